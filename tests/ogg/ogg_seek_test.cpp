// Seeking the Ogg reader: to the sample, against the whole decode, by time
// and by byte position; refused past the end and on a pipe.
#include <gtest/gtest.h>

#include "ogg_fixture.h"

namespace corvana::test {
namespace {

constexpr int32_t kChannels = 2;
constexpr size_t kSourceFrames = 96'000;
// Sample frames compared after each seek.
constexpr size_t kComparedFrames = 6000;

struct Decoded {
  std::vector<uint8_t> file;
  std::vector<int16_t> whole;
};

Decoded MakeFile(Codec codec) {
  // Tones high enough that a sample's shift shows as a large error.
  Decoded decoded{Encode(codec, Tones(kChannels, 48000, kSourceFrames, {3000, 4100})), {}};
  OggSession session(codec, decoded.file);
  EXPECT_EQ(session.Host().Open(), ResultOk);
  EXPECT_EQ(session.Host().Play(), ResultEndOfStream);
  decoded.whole = session.Delivered();
  return decoded;
}

// The sample a seek to `ticks` lands on: the nearest, a half rounded up.
int64_t SampleAt(Tick ticks, int32_t rate) {
  return (int64_t{ticks} * rate + TicksPerSecond / 2) / TicksPerSecond;
}

// Requests packets until `frames` sample frames came or the data ended.
void Take(OggSession& session, size_t frames) {
  while (session.Delivered().size() < frames * kChannels) {
    const Result answer = session.Host().Request();
    if (answer != ResultOk && answer != ResultNeedMoreData)
      break;
  }
}

void ExpectAlignedAndNear(const std::vector<int16_t>& expected,
                          const std::vector<int16_t>& delivered) {
  constexpr size_t kMargin = kChannels;  // one sample frame
  const auto middle = [&](const std::vector<int16_t>& samples, size_t at) {
    return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                samples.end() - static_cast<std::ptrdiff_t>(2 * kMargin - at));
  };
  const double aligned = SnrDb(middle(expected, kMargin), middle(delivered, kMargin));
  EXPECT_GE(aligned, 12);
  for (size_t shifted : {size_t{0}, 2 * kMargin})
    EXPECT_LT(SnrDb(middle(expected, kMargin), middle(delivered, shifted)), aligned - 6);
}

TEST(OggSeek, LandsOnTheSampleTheWholeDecodeHasThere) {
  const Tick lastTick = static_cast<Tick>((kSourceFrames - 100) * TicksPerSecond / 48000);
  const Tick targets[] = {0, 1, 8191, 16384, 16385, 25'000, lastTick, 3};
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    SCOPED_TRACE(NameOf(codec));
    const Decoded decoded = MakeFile(codec);
    OggSession session(codec, decoded.file);
    ASSERT_EQ(session.Host().Open(), ResultOk);
    Take(session, 3000);  // somewhere in the middle first
    for (Tick target : targets) {
      SCOPED_TRACE(target);
      ASSERT_EQ(session.Host().Seek(target, -1), ResultOk);
      const int64_t sample = SampleAt(target, 48000);
      EXPECT_EQ(session.Property(FormatPropertySamplePosition), sample);
      session.Collector().Clear();
      Take(session, kComparedFrames);
      const std::vector<int16_t> expected =
          Slice(decoded.whole, kChannels, static_cast<size_t>(sample), kComparedFrames);
      std::vector<int16_t> delivered = session.Delivered();
      delivered.resize(std::min(delivered.size(), expected.size()));
      ASSERT_EQ(delivered.size(), expected.size());
      // Vorbis decodes the same samples again. Opus rebuilds its state by
      // pre-roll, but its noise filling draws from a generator whose state
      // the skipped part set: the samples are near, and nearest unshifted.
      if (codec == Codec::Vorbis) {
        EXPECT_EQ(delivered, expected);
      } else {
        ExpectAlignedAndNear(expected, delivered);
      }
    }
  }
}

TEST(OggSeek, ByBytePositionGoesToTheSampleOfThatShareOfTheFile) {
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    SCOPED_TRACE(NameOf(codec));
    const Decoded decoded = MakeFile(codec);
    OggSession session(codec, decoded.file);
    ASSERT_EQ(session.Host().Open(), ResultOk);
    const auto half = static_cast<int32_t>(decoded.file.size() / 2);
    ASSERT_EQ(session.Host().Seek(-1, half), ResultOk);
    const int64_t sample = session.Property(FormatPropertySamplePosition);
    EXPECT_NEAR(static_cast<double>(sample), kSourceFrames / 2.0, kSourceFrames / 100.0);
    Take(session, 1000);
    const std::vector<int16_t> expected =
        Slice(decoded.whole, kChannels, static_cast<size_t>(sample), 1000);
    std::vector<int16_t> delivered = session.Delivered();
    delivered.resize(expected.size());
    if (codec == Codec::Vorbis) {
      EXPECT_EQ(delivered, expected);
    } else {
      ExpectAlignedAndNear(expected, delivered);
    }
  }
}

TEST(OggSeek, APositionPastTheEndIsRefusedAndPlayingGoesOn) {
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    SCOPED_TRACE(NameOf(codec));
    const Decoded decoded = MakeFile(codec);
    OggSession session(codec, decoded.file);
    ASSERT_EQ(session.Host().Open(), ResultOk);
    Take(session, 10'000);
    const int64_t before = session.Property(FormatPropertySamplePosition);
    const Tick pastEnd = static_cast<Tick>(3 * TicksPerSecond);
    EXPECT_EQ(session.Host().Seek(pastEnd, -1), ResultSeekFailed);
    EXPECT_EQ(session.Property(FormatPropertySamplePosition), before);
    EXPECT_EQ(session.Host().Play(), ResultEndOfStream);
    EXPECT_EQ(session.Delivered().size(), decoded.whole.size());
  }
}

// A pipe is decoded on as it comes; it has no size and cannot go back.
TEST(OggSeek, APipeRefusesToSeekAndPlaysOn) {
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    SCOPED_TRACE(NameOf(codec));
    const Decoded decoded = MakeFile(codec);
    OggSession session(codec, decoded.file, Input::Pipe);
    ASSERT_EQ(session.Host().Open(), ResultOk);
    EXPECT_EQ(session.Property(FormatPropertyTotalSamples), 0);
    Take(session, 10'000);
    EXPECT_EQ(session.Host().Seek(0, -1), ResultSeekFailed);
    EXPECT_EQ(session.Host().Seek(-1, 100), ResultSeekFailed);
    EXPECT_EQ(session.Host().Play(), ResultEndOfStream);
    EXPECT_EQ(session.Delivered(), decoded.whole);
  }
}

}  // namespace
}  // namespace corvana::test
