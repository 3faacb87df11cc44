// Damage: a file cut short or with junk between its frames plays what it
// holds, counts what it lost and ends as damaged, never as a clean end.
#include <gtest/gtest.h>

#include "mp3_fixture.h"

namespace corvana::test {
namespace {

const Mp3Source kSource{2, 44100, 60'000, {"-b", "128"}};

struct DamageCase {
  const char* name;
  std::vector<uint8_t> file;
  bool wholeLength;  // every sample still comes out
};

std::vector<DamageCase> DamageCases(const std::vector<uint8_t>& clean) {
  const std::vector<size_t> frames = FrameOffsets(clean);
  EXPECT_GT(frames.size(), 40u);
  const size_t middle = frames[frames.size() / 2];
  auto cut = [&](size_t end) {
    return std::vector<uint8_t>(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(end));
  };
  auto inserted = [&](size_t at, std::vector<uint8_t> junk) {
    std::vector<uint8_t> file = clean;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
    return file;
  };
  // A frame header of another rate (MPEG-1 layer III, 128 kbit/s, 48 kHz)
  // with a frame's worth of zeros: junk that a decoder takes for one frame.
  std::vector<uint8_t> foreignFrame(384, 0);
  foreignFrame[0] = 0xFF;
  foreignFrame[1] = 0xFB;
  foreignFrame[2] = 0x94;
  foreignFrame[3] = 0x44;
  std::vector<uint8_t> pattern(3000);
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<uint8_t>(i * 37 + 11);
  return {
      {"CutInsideAFrame", cut(middle + 100), false},
      {"CutInsideTheLastFrame", cut(clean.size() - 50), false},
      {"ZerosBetweenTwoFrames", inserted(middle, std::vector<uint8_t>(700, 0)), true},
      {"LongJunkBetweenTwoFrames", inserted(middle, pattern), true},
      {"AFrameOfAnotherRateBetweenTwoFrames", inserted(middle, foreignFrame), true},
      {"JunkAfterTheLastFrame", Joined({clean, std::vector<uint8_t>(300, 0x55)}), true},
  };
}

TEST(Mp3Damage, IsCountedAndEndsTheStreamAsDamaged) {
  const std::vector<uint8_t> clean = EncodeMp3(kSource);
  const std::vector<int16_t> all = DecodeWithMpg123(clean);
  for (const DamageCase& c : DamageCases(clean)) {
    for (bool sizeKnown : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (sizeKnown ? " in a file" : " in a stream"));
      Mp3Session mp3(c.file, sizeKnown);
      ASSERT_EQ(mp3.session->Open(), ResultOk);
      EXPECT_EQ(mp3.session->Play(), ResultInvalidData);
      EXPECT_GE(mp3.Property64(FormatPropertyDamageReports), 1);
      // Asked again, the end stays the damaged one.
      EXPECT_EQ(mp3.session->Request(), ResultInvalidData);
      const std::vector<int16_t> delivered = mp3.Delivered();
      if (c.wholeLength) {
        EXPECT_EQ(delivered.size(), all.size());
      } else {
        // The packets stop where the data stops: what came is the start of
        // the whole decoding.
        EXPECT_LT(delivered.size(), all.size());
        EXPECT_GT(delivered.size(), all.size() / 3);
        EXPECT_TRUE(MatchesMpg123(delivered, all));
      }
    }
  }
}

TEST(Mp3Damage, ACleanFileCountsNone) {
  const std::vector<uint8_t> clean = EncodeMp3(kSource);
  for (bool sizeKnown : {true, false}) {
    Mp3Session mp3(clean, sizeKnown);
    ASSERT_EQ(mp3.session->Open(), ResultOk);
    EXPECT_EQ(mp3.session->Play(), ResultEndOfStream);
    EXPECT_EQ(mp3.Property64(FormatPropertyDamageReports), 0);
    EXPECT_EQ(mp3.session->Request(), ResultEndOfStream);
  }
}

}  // namespace
}  // namespace corvana::test
