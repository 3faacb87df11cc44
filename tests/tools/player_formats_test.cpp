// corvana-play on WAV and AIFF files: every stored bit reaches a sound file,
// --start and --end cut to the sample, a pipe gives what the file gives, a
// cut file is damage; and outputs that cannot hold what they are given are
// refused with one line of ours.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "flac_fixture.h"
#include "player_fixture.h"
#include "wav_fixture.h"

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

// Every sample of a sound file, at the top of 32 bits, as libsndfile reads it.
std::vector<int32_t> ReadInt32(const fs::path& path, int* channels) {
  // sf_open in read mode takes the format from the file itself, so info starts zeroed and is
  // filled in by the call.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // A file that does not open gives no samples and leaves *channels as the caller set it, so
  // callers start it at a value no real file has.
  if (file == nullptr)
    return {};
  *channels = info.channels;
  std::vector<int32_t> samples(static_cast<size_t>(info.frames * info.channels));
  // The buffer is sized from the frame count in the header, then shrunk to what was really read,
  // so a file holding less than its header states compares unequal instead of passing with
  // trailing zeros.
  samples.resize(static_cast<size_t>(
      sf_read_int(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
  sf_close(file);
  return samples;
}

using PlayerFormatsTest = PlayerTest;

// MakeSoundFile returns both the file's bytes and the samples they stand for, so each case
// compares the player's output with the fixture and not with a second decode.
TEST_F(PlayerFormatsTest, EveryStoredBitReachesTheSoundFile) {
  struct Case {
    SoundFileShape shape;
    const char* output;
  };
  // Each pair needs an output that can hold the input's depth: the 20 valid bits stored in 3 bytes
  // fit FLAC, which takes at most 24, and the float input goes to CAF. The mask 0x60F has six bits
  // set, one for each of the six channels.
  const Case cases[] = {
      {{.container = SoundContainer::Wav, .channels = 2, .sampleBytes = 3}, "out.wav"},
      {{.container = SoundContainer::Wav, .channels = 1, .sampleBytes = 4}, "out.aiff"},
      {{.container = SoundContainer::WavExtensible,
        .channels = 6,
        .sampleBytes = 3,
        .validBits = 20,
        .channelMask = 0x60F},
       "out.flac"},
      {{.container = SoundContainer::Wav, .channels = 2, .sampleBytes = 4, .floatSamples = true},
       "out.caf"},
      {{.container = SoundContainer::Aiff, .channels = 2, .sampleBytes = 3}, "out.wav"},
      {{.container = SoundContainer::AifcSowt, .channels = 2, .sampleBytes = 2}, "out.wav"},
      {{.container = SoundContainer::Rf64, .channels = 2, .sampleBytes = 1}, "out.wav"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(ShapeName(each.shape) + " to " + each.output);
    const SoundFile file = MakeSoundFile(each.shape);
    Write("in", file.bytes);
    // The input's name has no extension, so it says nothing of the container. Several cases write
    // out.wav, hence -f.
    const RunResult run = Play({"-q", "-f", "-o", each.output, "in"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    int channels = 0;
    // This call also fills channels, so it has to come before the check of the count.
    EXPECT_TRUE(ReadInt32(folder_ / each.output, &channels) == file.expected);
    EXPECT_EQ(channels, each.shape.channels);
  }
}

// The speakers an extensible WAV file names go on to the WAV file written;
// without a mask of its own, a file's channels are those its count implies.
TEST_F(PlayerFormatsTest, TheChannelMaskNamesTheSpeakersWritten) {
  struct Case {
    uint32_t channelMask;
    std::vector<int> speakers;  // libsndfile's names
  };
  // Each set bit names one speaker, lowest bit first: 0x603 is bits 0, 1, 9 and 10, giving left,
  // right, side left and side right; 0x107 is bits 0, 1, 2 and 8. With 0, four channels are
  // expected as front and rear pairs.
  const Case cases[] = {
      {0x603,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
        SF_CHANNEL_MAP_SIDE_RIGHT}},
      {0x107,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
        SF_CHANNEL_MAP_REAR_CENTER}},
      {0,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.channelMask);
    // A plain WAV header has no field for a mask, so the 0 case uses that container to leave the
    // speakers unstated.
    Write("in.wav",
          MakeSoundFile({.container = each.channelMask != 0 ? SoundContainer::WavExtensible
                                                            : SoundContainer::Wav,
                         .channels = 4,
                         .channelMask = each.channelMask})
              .bytes);
    const RunResult run = Play({"-q", "-f", "-o", "out.wav", "in.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SF_INFO info{};
    SNDFILE* file = sf_open((folder_ / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // libsndfile wants room for exactly one int per channel and fails the command on another size;
    // every case here has four channels.
    std::vector<int> speakers(4);
    EXPECT_EQ(sf_command(file, SFC_GET_CHANNEL_MAP_INFO, speakers.data(),
                         static_cast<int>(speakers.size() * sizeof(int))),
              SF_TRUE);
    sf_close(file);
    EXPECT_EQ(speakers, each.speakers);
  }
}

TEST_F(PlayerFormatsTest, StartAndEndCutToTheSampleAndAPipeGivesWhatTheFileGives) {
  const SoundFileShape shapes[] = {
      {.container = SoundContainer::Wav,
       .channels = 2,
       .rate = 44100,
       .sampleBytes = 2,
       .frames = 44100},
      {.container = SoundContainer::AifcNone,
       .channels = 1,
       .rate = 48000,
       .sampleBytes = 3,
       .frames = 48000},
  };
  // The text goes to the command line and the number computes the expected cut, so both must state
  // the same position.
  struct Range {
    const char* start;
    const char* end;
    double startSeconds;
    double endSeconds;
  };
  // The second range ends exactly at the end of these one-second streams. The third is shorter
  // than a millisecond: 0.00005 s is 2.205 frames at 44100 Hz and 2.4 at 48000 Hz, so 2 frames in
  // both.
  const Range ranges[] = {
      {"0.1", "0.2", 0.1, 0.2}, {"0.5", "1", 0.5, 1.0}, {"0", "0.00005", 0, 0.00005}};
  for (const SoundFileShape& shape : shapes) {
    SCOPED_TRACE(ShapeName(shape));
    const SoundFile file = MakeSoundFile(shape);
    Write("in", file.bytes);
    const RunResult whole = Play({"-q", "-o", "-", "in"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // Raw output has 2 bytes a sample here, even for the input that stores 3.
    const size_t frameBytes = 2 * static_cast<size_t>(shape.channels);
    // The cuts below are taken from this output, and substr throws on a start past the end, so a
    // wrong size must stop the test here.
    ASSERT_EQ(whole.out.size(), static_cast<size_t>(shape.frames) * frameBytes);
    for (const Range& range : ranges) {
      SCOPED_TRACE(std::string(range.start) + " to " + range.end);
      // Rounding keeps a product that lands just under a whole number from losing a frame. At
      // 44100 Hz, 0.1 to 0.2 gives frames 4410 up to but not including 8820: 17640 bytes of stereo
      // from offset 17640.
      const auto first = static_cast<size_t>(std::llround(range.startSeconds * shape.rate));
      const auto last = static_cast<size_t>(std::llround(range.endSeconds * shape.rate));
      const std::string expected =
          whole.out.substr(first * frameBytes, (last - first) * frameBytes);
      for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "from a pipe" : "from the file");
        // The "-" after -o is standard output; the last one is standard input, fed with the file's
        // bytes.
        const RunResult cut =
            piped ? Play({"-q", "--start", range.start, "--end", range.end, "-o", "-", "-"},
                         file.bytes)
                  : Play({"-q", "--start", range.start, "--end", range.end, "-o", "-", "in"});
        EXPECT_EQ(cut.exitCode, 0) << cut.err;
        // Compared as a bool, because EXPECT_EQ would print the raw audio on a mismatch.
        EXPECT_TRUE(cut.out == expected);
      }
    }
    const RunResult piped = Play({"-q", "-o", "-", "-"}, file.bytes);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == whole.out);
  }
}

TEST_F(PlayerFormatsTest, ACutFileIsDamage) {
  const SoundFileShape shape{
      .container = SoundContainer::Wav, .channels = 2, .sampleBytes = 2, .frames = 4410};
  SoundFile file = MakeSoundFile(shape);
  // Cuts 441 whole frames of 4 bytes and one byte more, which breaks a further frame. Of 17640
  // data bytes 15875 remain: 3968 whole frames and 3 stray bytes, so 442 frames count as lost.
  file.bytes.resize(file.bytes.size() - 441 * 4 - 1);
  Write("cut.wav", file.bytes);
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "from a pipe" : "from the file");
    const RunResult run = piped ? Play({"-o", "-", "-"}, file.bytes) : Play({"-o", "-", "cut.wav"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The whole frames before the cut are still written, 15872 bytes; the broken one is not.
    EXPECT_EQ(run.out.size(), (4410 - 442) * 4u);
    EXPECT_TRUE(Contains(run.err, "442 sample frames")) << run.err;
  }
}

// A file type that cannot take the stream is refused before anything is
// written: status 2, one line, no file.
TEST_F(PlayerFormatsTest, OutputsThatCannotTakeTheStreamAreRefused) {
  FlacSource deep;
  // The depth set here and the one given to Noise must agree.
  deep.bits = 32;
  deep.samples = Noise(2, 32, 4096);
  Write("deep.flac", EncodeFlac(deep));
  Write("deep.wav", MakeSoundFile({.sampleBytes = 4}).bytes);
  Write("high.wav", MakeSoundFile({.rate = 96000}).bytes);
  Write("cd.wav", MakeSoundFile({.rate = 44100}).bytes);
  struct Case {
    const char* input;
    const char* output;
    const char* says;
  };
  // The 32-bit refusal is tried from both FLAC and WAV input, as it depends on the depth and not
  // on the container.
  const Case cases[] = {
      {"deep.flac", "out.flac", "FLAC output holds at most 24-bit samples, not 32"},
      {"deep.wav", "out.flac", "FLAC output holds at most 24-bit samples, not 32"},
      {"high.wav", "out.mp3",
       "MP3 output takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz only, not "
       "96000 Hz"},
      {"cd.wav", "out.opus",
       "Ogg Opus output takes 8000, 12000, 16000, 24000, 48000 Hz only, not 44100 Hz"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.input) + " to " + each.output);
    // Run without -f: out.flac is the target twice, and the first refusal must leave nothing
    // there.
    const RunResult run = Play({"-q", "-o", each.output, each.input});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, std::string("cannot write ") + each.output + ": " + each.says))
        << run.err;
    EXPECT_FALSE(fs::exists(folder_ / each.output));
  }
  // Within what the type holds, the same inputs are written.
  EXPECT_EQ(Play({"-q", "-o", "out.wav", "deep.flac"}).exitCode, 0);
  // 44100 Hz is on the MP3 list above though not on the Opus one, so cd.wav is refused only for
  // the type asked for.
  EXPECT_EQ(Play({"-q", "-o", "out.mp3", "cd.wav"}).exitCode, 0);
}

}  // namespace
}  // namespace corvana::test
