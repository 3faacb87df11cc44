// Keys told apart from what a terminal sends.
#include <gtest/gtest.h>

#include "terminal_keys.h"

namespace {

using corvana::player::Key;
using corvana::player::KeyDecoder;

struct KeysCase {
  const char* name;
  std::vector<std::string> reads;  // what each read from the terminal returned
  std::vector<Key> keys;
};

// GoogleTest prints a failing parameter through this; without it the message would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const KeysCase& keys) {
  return out << keys.name;
}

class KeyDecoderTest : public testing::TestWithParam<KeysCase> {};

TEST_P(KeyDecoderTest, GivesTheKeysTyped) {
  // One decoder takes all reads of a case, so an escape sequence begun in one read can end in a
  // later one: "\x1b", "[", "C " must give SeekForward, then PlayPause for the space.
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const std::string& bytes : GetParam().reads) {
    const auto decoded = decoder.Feed(bytes);
    keys.insert(keys.end(), decoded.begin(), decoded.end());
  }
  EXPECT_EQ(keys, GetParam().keys);
}

// A hex escape in a literal takes in every hex digit after it, so a new case with such a digit
// right behind \x1b needs the literal split there.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoderTest,
    testing::Values(
        KeysCase{"PlainKeys", {" qQ"}, {Key::PlayPause, Key::Quit, Key::Quit}},
        KeysCase{"Arrows", {"\x1b[C\x1b[D"}, {Key::SeekForward, Key::SeekBack}},
        KeysCase{"ArrowsInApplicationMode", {"\x1bOC\x1bOD"}, {Key::SeekForward, Key::SeekBack}},
        KeysCase{"ArrowSplitAcrossReads", {"\x1b", "[", "C "}, {Key::SeekForward, Key::PlayPause}},
        KeysCase{"OtherArrowsAndLettersIgnored", {"\x1b[Ax\x1b[B q"}, {Key::PlayPause, Key::Quit}},
        KeysCase{"BrokenSequenceDoesNotSwallowWhatFollows", {"\x1bx", " "}, {Key::PlayPause}}),
    [](const testing::TestParamInfo<KeysCase>& testInfo) {
      // GoogleTest makes this part of the test's name: letters and digits only, and no two cases
      // alike.
      return std::string(testInfo.param.name);
    });

}  // namespace
