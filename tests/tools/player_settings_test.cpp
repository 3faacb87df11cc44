// corvana-play refuses what it cannot do right instead of writing wrong
// audio with status 0: settings a file cannot take, positions beyond any
// stream, names of types it cannot write; and it says what it changed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "flac_fixture.h"
#include "player_fixture.h"

namespace corvana::test {
namespace {

namespace fs = std::filesystem;

// A stereo sine of `amplitude` (of 32767) at `hertz`, one second long.
FlacSource Tone(double hertz, double amplitude, uint32_t rate = 44100) {
  FlacSource source;
  source.rate = rate;
  for (uint32_t i = 0; i < rate; ++i) {
    const auto sample = static_cast<int32_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hertz * i / rate)));
    source.samples.insert(source.samples.end(), {sample, sample});
  }
  return source;
}

using PlayerSettingsTest = PlayerTest;

// A band at or above about 0.408 of a file's rate has an unstable filter: it
// boosts or turns the sound into noise. Such a file is refused, named with
// its rate; the same bands are fine for a file of a higher rate.
TEST_F(PlayerSettingsTest, EqualizerBandsTheFiltersCannotHoldAtTheFilesRateAreRefused) {
  Write("tone44.flac", EncodeFlac(Tone(440, 8000)));
  Write("tone96.flac", EncodeFlac(Tone(440, 8000, 96000)));
  struct Case {
    std::string freqs;
    std::string input;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"19000,19500,20000", "tone44.flac", 2, "band 1 at 19000 Hz cannot be held at 44100 Hz"},
      {"20000,21000,22000", "tone44.flac", 2, "band 1 at 20000 Hz cannot be held at 44100 Hz"},
      {"100,1000,18500", "tone44.flac", 2, "band 3 at 18500 Hz cannot be held at 44100 Hz"},
      {"19000,19500,20000", "tone96.flac", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freqs + " on " + c.input);
    const RunResult run =
        Play({c.input, "-o", "out.wav", "-q", "--eq-freqs", c.freqs, "--eq", "3,3,3"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::exists(folder_ / "out.wav"));
      fs::remove(folder_ / "out.wav");
      continue;
    }
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(FilesBesides({"tone44.flac", "tone96.flac", "time.txt"}), std::vector<std::string>{});
    // The picture of the same settings at that rate is refused alike.
    const RunResult plot =
        Play({c.input, "--eq-plot", "eq.svg", "--eq-freqs", c.freqs, "--eq", "3,3,3"});
    EXPECT_EQ(plot.exitCode, 2) << plot.err;
    EXPECT_TRUE(Contains(plot.err, c.message)) << plot.err;
  }
  const RunResult descending = Play({"tone44.flac", "-o", "out.wav", "--eq-freqs", "100,50"});
  EXPECT_EQ(descending.exitCode, 2);
  EXPECT_TRUE(Contains(descending.err, "must ascend")) << descending.err;
}

// The library saturates what a boost drives past the 16-bit range; the
// summary counts those samples, and the status stays 0.
TEST_F(PlayerSettingsTest, SamplesTheEqualizerClipsAreCountedInTheSummary) {
  Write("loud.flac", EncodeFlac(Tone(60, 30000)));
  const RunResult boosted = Play({"loud.flac", "-o", "boosted.wav", "--eq", "12,12,12"});
  ASSERT_EQ(boosted.exitCode, 0) << boosted.err;
  const std::vector<int16_t> samples = ReadWav(folder_ / "boosted.wav").samples16;
  const auto atTheEnds = std::count_if(samples.begin(), samples.end(), [](int16_t sample) {
    return sample == INT16_MAX || sample == INT16_MIN;
  });
  ASSERT_GT(atTheEnds, 0);
  EXPECT_TRUE(Contains(boosted.out, ", " + std::to_string(atTheEnds) + " samples clipped"))
      << boosted.out;

  const RunResult flat = Play({"loud.flac", "-o", "flat.wav", "--eq", "0,0,0"});
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  EXPECT_FALSE(Contains(flat.out, "clipped")) << flat.out;
}

// Positions are checked when read: beyond what 64-bit sample frames hold is
// a usage error, as is a range that holds no sample; an end past the
// stream's end plays to its end; a start past it is "beyond the end".
TEST_F(PlayerSettingsTest, PositionsAreRefusedClippedOrPlayedToTheEnd) {
  FlacSource source = Tone(440, 8000);
  Write("tone.flac", EncodeFlac(source));
  source.totalKnown = false;
  Write("untold.flac", EncodeFlac(source));
  struct Case {
    std::vector<std::string> options;
    std::string input;
    int exitCode;
    std::string message;  // empty: the whole stream is written
  };
  const Case cases[] = {
      {{"--start", "1e300"}, "tone.flac", 2, "do not fit 64 bits"},
      {{"--end", "1e300"}, "tone.flac", 2, "do not fit 64 bits"},
      {{"--duration", "1e300"}, "tone.flac", 2, "do not fit 64 bits"},
      {{"--duration", "0"}, "tone.flac", 2, "--duration must be above 0"},
      {{"--end", "0.00001"}, "tone.flac", 2, "leaves nothing of tone.flac to play"},
      {{"--start", "1e12"}, "tone.flac", 1, "beyond the end"},
      {{"--start", "1e12"}, "untold.flac", 1, "beyond the end"},
      {{"--start", "8e12"}, "untold.flac", 1, "beyond the end"},
      {{"--end", "1e12"}, "tone.flac", 0, ""},
      {{"--duration", "8e12"}, "untold.flac", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1] + " on " + c.input);
    std::vector<std::string> args = {c.input, "-o", "part.wav", "-f", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Play(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadWav(folder_ / "part.wav").samples16.size(), source.samples.size());
      continue;
    }
    // One line, and no sanitizer's report of an overflow beside it.
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(fs::exists(folder_ / "part.wav"));
  }
}

TEST_F(PlayerSettingsTest, InfoSaysDownmixedOnlyForTheAc3ThatIsDownmixed) {
  FlacSource eight;
  eight.channels = 8;
  eight.samples = Noise(8, 16, 4096);
  Write("eight.flac", EncodeFlac(eight));
  const RunResult flac = Play({"--info", "eight.flac"});
  ASSERT_EQ(flac.exitCode, 0) << flac.err;
  EXPECT_TRUE(Contains(flac.out, "8 channels")) << flac.out;
  EXPECT_FALSE(Contains(flac.out, "downmixed")) << flac.out;
  ASSERT_EQ(Play({"eight.flac", "-o", "eight.wav"}).exitCode, 0);
  EXPECT_EQ(ReadWav(folder_ / "eight.wav").channels, 8);

  const RunResult ac3 = Play({"--info", CORVANA_SOURCE_DIR "/tests/srd/data/surround51_48k.ac3"});
  ASSERT_EQ(ac3.exitCode, 0) << ac3.err;
  EXPECT_TRUE(Contains(ac3.out, "5.1, downmixed to stereo")) << ac3.out;
}

// A name whose type libsndfile can write is written as that type; any other
// is refused before anything is decoded.
TEST_F(PlayerSettingsTest, OutputsAreWrittenAsTheTypeTheirNameSaysOrRefused) {
  Write("tone.flac", EncodeFlac(Tone(440, 8000)));
  struct Case {
    std::string name;
    std::string input;
    int exitCode;
    int format;  // the container and coding libsndfile reads back
  };
  const Case cases[] = {
      {"out.ogg", "tone.flac", 0, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"out.oga", "tone.flac", 0, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"out.caf", "tone.flac", 0, SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      {"out.mp3", "tone.flac", 0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"out.opus", kAc3Stereo, 0, SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"out.mp4", "tone.flac", 2, 0},
      {"out.aifc", "tone.flac", 2, 0},
      {"out", "tone.flac", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Play({c.input, "-o", c.name, "-q"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(CountLines(run.err), 1u) << run.err;
      EXPECT_TRUE(Contains(run.err, "cannot write " + c.name)) << run.err;
      EXPECT_FALSE(fs::exists(folder_ / c.name));
      continue;
    }
    EXPECT_EQ(ReadWav(folder_ / c.name).format, c.format);
  }
  const RunResult floats = Play({"tone.flac", "-o", "float.ogg", "--float"});
  EXPECT_EQ(floats.exitCode, 2) << floats.err;
  EXPECT_TRUE(Contains(floats.err, "--float needs WAV, AIFF or CAF")) << floats.err;
}

TEST_F(PlayerSettingsTest, EqualizerGainsParseAlikeWithBlanksAndRefuseWhatTheyCannotHold) {
  Write("tone.flac", EncodeFlac(Tone(60, 8000)));
  ASSERT_EQ(Play({"tone.flac", "-o", "plain.wav", "--eq", "5"}).exitCode, 0);
  const std::vector<int16_t> plain = ReadWav(folder_ / "plain.wav").samples16;
  for (const char* blanks : {"5 ", " 5", " 5 ,0"}) {
    const RunResult run = Play({"tone.flac", "-o", "blank.wav", "-f", "--eq", blanks});
    EXPECT_EQ(run.exitCode, 0) << "'" << blanks << "': " << run.err;
    EXPECT_EQ(ReadWav(folder_ / "blank.wav").samples16, plain) << "'" << blanks << "'";
  }
  struct Refusal {
    std::string gains;
    std::string message;
  };
  const Refusal refusals[] = {
      {"5,", "an item is empty"},   {"5,,3", "an item is empty"},
      {"1e-310", "too close to 0"}, {"-4e-320", "too close to 0"},
      {"1e-400", "too close to 0"}, {"loud", "'loud' is not a number"},
      {"101", "beyond 100 dB"},
  };
  for (const Refusal& refusal : refusals) {
    const RunResult run = Play({"tone.flac", "-o", "refused.wav", "--eq", refusal.gains});
    EXPECT_EQ(run.exitCode, 2) << refusal.gains;
    EXPECT_EQ(CountLines(run.err), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, refusal.message)) << refusal.gains << ": " << run.err;
  }
  const RunResult empty = Play({"tone.flac", "-o", ""});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_TRUE(Contains(empty.err, "-o takes a path")) << empty.err;
}

// The reader hands each tag over in a buffer of 256 characters: a longer one
// is cut, and --info and the summary say so once.
TEST_F(PlayerSettingsTest, TagsCutToTheReadersBufferAreSaidToBeShortened) {
  FlacSource source = Tone(440, 8000);
  source.comments = {"TITLE=" + std::string(300, 't'), "ALBUM=" + std::string(400, 'a'),
                     "ARTIST=short"};
  Write("long.flac", EncodeFlac(source));
  source.comments = {"TITLE=short"};
  Write("short.flac", EncodeFlac(source));
  const RunResult info = Play({"--info", "long.flac"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "TITLE=" + std::string(249, 't') + "\n")) << info.out;
  const std::string note = "tags shortened";
  EXPECT_EQ(info.out.find(note), info.out.rfind(note)) << info.out;
  EXPECT_TRUE(Contains(info.out, note)) << info.out;
  const RunResult summary = Play({"long.flac", "-o", "long.wav"});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_TRUE(Contains(summary.out, note)) << summary.out;

  EXPECT_FALSE(Contains(Play({"--info", "short.flac"}).out, note));
  EXPECT_FALSE(Contains(Play({"short.flac", "-o", "short.wav"}).out, note));
}

}  // namespace
}  // namespace corvana::test
