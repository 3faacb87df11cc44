// The equalizer and the AC-3 decoder give, to the bit, the output the x86-64
// build wrote into data/ (by data/make_vectors.sh), whatever machine this
// runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crossarch_cases.h"

namespace corvana::crossarch {
namespace {

// Reads a stored file from the test data folder. An unreadable file gives nothing, so callers
// assert on the result before using it.
std::optional<std::vector<uint8_t>> Vector(const std::string& name) {
  return ReadFileBytes(std::string(CORVANA_TEST_DATA_DIR "/") + name);
}

TEST(StoredForm, SamplesAndDigestsReadBackAsWritten) {
  const std::vector<int16_t> samples = {0, 1, -1, INT16_MAX, INT16_MIN, 0x1234, -0x1234};
  // Fixed bytes pin the order itself, since a round trip alone would also pass if both directions
  // swapped the bytes. As 16 bits, -2 is 0xfffe, so 0xfe comes first.
  EXPECT_EQ(LittleEndianBytes({0x1234, -2}), (std::vector<uint8_t>{0x34, 0x12, 0xfe, 0xff}));
  EXPECT_EQ(SamplesFromLittleEndian(LittleEndianBytes(samples)), samples);
  EXPECT_EQ(SamplesFromLittleEndian({1, 2, 3}), std::nullopt) << "odd byte count";

  // Published FNV-1a test values.
  EXPECT_EQ(Fnv1a64({}), 0xcbf29ce484222325u);
  EXPECT_EQ(Fnv1a64({'a'}), 0xaf63dc4c8601ec8cu);
  // The hash of "foo" is the starting value for "bar", giving the hash of "foobar". DigestConsumer
  // relies on this chaining to hash block by block.
  EXPECT_EQ(Fnv1a64({'b', 'a', 'r'}, Fnv1a64({'f', 'o', 'o'})), 0x85944171f73967e8u);

  const std::vector<NamedDigest> table = {{"one.ac3", {6, 3072, 0x0123456789abcdefu}},
                                          {"two.ac3", {0, 0, 0}}};
  EXPECT_EQ(ParseDigestTable(DigestTableText(table)), table);
  // A missing field, an extra one and a count that is no number: one bad line rejects the whole
  // table.
  for (const char* broken : {"one.ac3 6 3072\n", "one.ac3 6 3072 12 extra\n", "one.ac3 x 1 2\n"})
    EXPECT_EQ(ParseDigestTable(broken), std::nullopt) << broken;
}

TEST(CrossMachine, EqualizerOutputMatchesTheStoredVectors) {
  for (const EqualizerCase& equalizerCase : EqualizerCases()) {
    SCOPED_TRACE(equalizerCase.name);
    const auto stored = Vector(EqualizerVectorName(equalizerCase));
    ASSERT_TRUE(stored.has_value()) << "missing " << EqualizerVectorName(equalizerCase);
    const auto expected = SamplesFromLittleEndian(*stored);
    ASSERT_TRUE(expected.has_value());
    const std::vector<int16_t> output = EqualizerOutput(equalizerCase);
    // Must stop the test on a difference: std::mismatch below takes no end for the stored samples
    // and would read past them if they were fewer.
    ASSERT_EQ(output.size(), expected->size());
    const auto [differs, expectedAt] =
        std::mismatch(output.begin(), output.end(), expected->begin());
    if (differs != output.end()) {
      ADD_FAILURE() << "sample " << (differs - output.begin()) << " is " << *differs << ", stored "
                    << *expectedAt;
    }
  }
}

TEST(CrossMachine, Ac3DecoderOutputMatchesTheStoredDigests) {
  const auto stored = Vector(kAc3DigestFile);
  ASSERT_TRUE(stored.has_value()) << "missing " << kAc3DigestFile;
  const auto table = ParseDigestTable(std::string(stored->begin(), stored->end()));
  ASSERT_TRUE(table.has_value()) << kAc3DigestFile << " does not parse";

  std::vector<std::string> tabled;
  for (const NamedDigest& entry : *table)
    tabled.push_back(entry.name);
  // Ac3FixtureNames sorts its names, so the table's lines must be in that order too. A fixture
  // without a digest and a digest without a fixture both fail here.
  EXPECT_EQ(tabled, Ac3FixtureNames()) << "every fixture has its digest";

  for (const NamedDigest& entry : *table) {
    SCOPED_TRACE(entry.name);
    EXPECT_GT(entry.digest.blocks, 0u) << "a digest of nothing proves nothing";
    std::string error;
    const auto digest = DecodeAc3Fixture(entry.name, &error);
    ASSERT_TRUE(digest.has_value()) << error;
    // Compared as table lines, so a failure prints the counts and the hexadecimal hash in the
    // stored file's own form.
    EXPECT_EQ(DigestTableText({{entry.name, *digest}}), DigestTableText({entry}));
  }
}

}  // namespace
}  // namespace corvana::crossarch
