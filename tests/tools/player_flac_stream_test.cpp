// corvana-play on FLAC streams that do not keep one layout or lack their
// header: a stream that changes its channel count, one cut from a longer
// stream at a frame.
#include <gtest/gtest.h>

#include "flac_fixture.h"
#include "player_fixture.h"

namespace {

using corvana::test::AsSamples;
using corvana::test::EncodeFlac;
using corvana::test::Expected16;
using corvana::test::FlacSource;
using corvana::test::FramesOf;
using corvana::test::PlayerTest;
using corvana::test::ReadBytes;
using corvana::test::ReadWav;
using corvana::test::RunResult;
using corvana::test::Slice;

constexpr size_t kStereoFrames = 3 * 4096 + 100;  // the first encode: 0.281 s
constexpr size_t kMonoFrames = 2 * 4096;          // the second: 0.186 s

FlacSource Source(uint32_t channels, size_t frames, uint32_t seed) {
  FlacSource source;
  source.channels = channels;
  source.samples = corvana::test::Noise(channels, 16, frames, seed);
  return source;
}

// A file cannot change its channel count: the output ends at the change,
// with all before it, and the warning names the change, where it is and
// what was not written, counted from the frames (STREAMINFO states the
// first encode's total alone).
TEST_F(PlayerTest, AChannelChangeEndsAFileThereAndSaysWhereAndWhatWasNotWritten) {
  const FlacSource stereo = Source(2, kStereoFrames, 1);
  std::vector<uint8_t> joined = EncodeFlac(stereo);
  const std::vector<uint8_t> mono = FramesOf(EncodeFlac(Source(1, kMonoFrames, 2)));
  joined.insert(joined.end(), mono.begin(), mono.end());
  Write("joined.flac", joined);
  const std::string warning =
      "corvana-play: warning: joined.flac changes from stereo to mono at 0.281 s (sample frame "
      "12388), which the output cannot follow: the 0.186 s (8192 sample frames) from there on "
      "were not written\n";

  const RunResult toFile = Play({"-q", "joined.flac", "-o", "out.wav"});
  EXPECT_EQ(toFile.exitCode, 3);
  EXPECT_EQ(toFile.err, warning);
  const corvana::test::Wav wav = ReadWav(folder_ / "out.wav");
  EXPECT_EQ(wav.channels, 2);
  EXPECT_TRUE(wav.samples16 == Expected16(stereo.samples, 16));

  const RunResult raw = Play({"-q", "joined.flac", "-o", "-"});
  EXPECT_EQ(raw.exitCode, 3);
  EXPECT_EQ(raw.err, warning);
  EXPECT_TRUE(AsSamples({raw.out.begin(), raw.out.end()}) == Expected16(stereo.samples, 16));
}

// Without the signature and STREAMINFO, the frames tell what the stream
// holds: it plays from a file and from a pipe, and a start position is
// found; only its length is unknown. Bytes that start with no frame header
// are still no FLAC.
TEST_F(PlayerTest, AStreamThatStartsAtAFramePlaysWithoutItsHeader) {
  const FlacSource source = Source(2, kStereoFrames, 3);
  const std::vector<uint8_t> frames = FramesOf(EncodeFlac(source));
  const std::vector<int16_t> expected = Expected16(source.samples, 16);
  Write("cut.flac", frames);

  const RunResult fromFile = Play({"-q", "cut.flac", "-o", "file.wav"});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_TRUE(ReadWav(folder_ / "file.wav").samples16 == expected);
  const RunResult fromPipe = Play({"-q", "-", "-o", "pipe.wav"}, frames);
  EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
  EXPECT_TRUE(ReadWav(folder_ / "pipe.wav").samples16 == expected);
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    const RunResult started =
        pipe ? Play({"-q", "-", "-o", "start.wav", "-f", "--start", "0.1"}, frames)
             : Play({"-q", "cut.flac", "-o", "start.wav", "-f", "--start", "0.1"});
    EXPECT_EQ(started.exitCode, 0) << started.err;
    EXPECT_TRUE(ReadWav(folder_ / "start.wav").samples16 ==
                Slice(expected, 2, 4410, kStereoFrames - 4410));
  }
  const RunResult info = Play({"--info", "cut.flac"});
  EXPECT_NE(info.out.find("FLAC, 44100 Hz, 2 channels"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("duration:  unknown"), std::string::npos) << info.out;

  std::vector<uint8_t> noFrame = frames;
  noFrame[4] ^= 0x01;  // inside the first header: its CRC-8 no longer checks
  Write("no-frame.flac", noFrame);
  const RunResult refused = Play({"no-frame.flac", "-o", "refused.wav"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("is not a file of a format it reads"), std::string::npos)
      << refused.err;
}

}  // namespace
