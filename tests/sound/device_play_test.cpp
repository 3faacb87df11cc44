// corvana-play on the sound device, as a user runs it: what reaches the
// device is exactly what -o - writes; a device that does not exist ends it
// with one line; on a terminal, keys pause, seek and quit, and the
// terminal's mode comes back however it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "flac_fixture.h"
#include "marked_audio.h"
#include "program.h"
#include "program_run.h"
#include "recording_device.h"
#include "sound_processes.h"

namespace {

using corvana::test::FlacSource;
using corvana::test::MarkedRun;
using corvana::test::PacedDevice;
using corvana::test::ProgramCommand;
using corvana::test::ReadFileBytes;
using corvana::test::RecordingDevice;
using corvana::test::TemporaryFolder;
using corvana::test::TerminalChild;
using corvana::test::WriteFlac;

const std::string kPlayer = CORVANA_BIN_DIR "/corvana-play";
constexpr size_t kBytesPerSecond = corvana::test::kMarkedRate * corvana::test::kMarkedFrameBytes;
constexpr int64_t kSeekStepFrames = 10 * corvana::test::kMarkedRate;
// What the device may hold when a seek comes: less than a second.
constexpr int64_t kBufferedAtMostFrames = corvana::test::kMarkedRate;

std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

class DevicePlayTest : public testing::Test {
 protected:
  // The equalizer's timing log goes to the test's folder.
  std::string StorageCard() const { return "CORVANA_STORAGE_CARD=" + folder_.Path(); }

  std::string FlacFixture(const std::string& name, std::vector<int32_t> samples) {
    FlacSource source;
    source.samples = std::move(samples);
    return WriteFlac(folder_.Path() + "/" + name, source);
  }

  TemporaryFolder folder_;
};

struct BytesCase {
  const char* name;
  const char* input;  // a fixture of the srd tests, or empty for a FLAC made here
  std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const BytesCase& bytes) {
  return out << bytes.name;
}

class DeviceBytesTest : public DevicePlayTest, public testing::WithParamInterface<BytesCase> {};

TEST_P(DeviceBytesTest, TheDeviceGetsExactlyWhatStandardOutputGets) {
  const BytesCase& bytes = GetParam();
  const std::string input =
      *bytes.input != '\0' ? std::string(CORVANA_SOURCE_DIR "/tests/srd/data/") + bytes.input
                           : FlacFixture("noise.flac", corvana::test::Noise(2, 16, 3 * 4096 + 77));
  RecordingDevice device;
  std::vector<std::string> arguments = bytes.options;
  arguments.insert(arguments.end(), {"-q", input});
  const auto played = corvana::test::RunToFile(ProgramCommand(kPlayer, arguments),
                                               {device.Environment(), StorageCard()},
                                               folder_.Path() + "/played.out");
  ASSERT_EQ(played.exitCode, 0) << played.errorOutput;
  EXPECT_EQ(played.errorOutput, "");

  arguments.insert(arguments.end() - 1, {"-o", "-"});
  const std::string rawPath = folder_.Path() + "/decoded.raw";
  const auto decoded =
      corvana::test::RunToFile(ProgramCommand(kPlayer, arguments), {StorageCard()}, rawPath);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errorOutput;
  const std::vector<uint8_t> expected = ReadFileBytes(rawPath);
  EXPECT_GT(expected.size(), 10000u);
  EXPECT_TRUE(device.Recorded() == expected)
      << "device " << device.Recorded().size() << " bytes, standard output " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DeviceBytesTest,
    testing::Values(BytesCase{"Flac", "", {}}, BytesCase{"FlacEqualized", "", {"--eq", "6,3,-3"}},
                    BytesCase{"Ac3", "stereo_48k.ac3", {}},
                    BytesCase{"Ac3Equalized", "stereo_48k.ac3", {"--eq", "-4,8,2"}},
                    BytesCase{"Ac3MonoFromTheMiddle", "mono_32k.ac3", {"--start", "0.05"}},
                    BytesCase{"FlacEqualizedAndLouder", "", {"--eq", "6,3,-3", "--volume", "3"}},
                    BytesCase{"Ac3AtHalfAmplitude", "stereo_48k.ac3", {"--volume", "50%"}}),
    [](const testing::TestParamInfo<BytesCase>& testInfo) {
      return std::string(testInfo.param.name);
    });

// Six channels of tones, each its own pitch, in FLAC's order FL FR FC LFE
// BL BR.
std::vector<int32_t> SurroundTones(size_t frames) {
  constexpr size_t kChannels = 6;
  constexpr double kRate = 44100, kLowestHz = 220, kAmplitude = 8000;
  std::vector<int32_t> samples(frames * kChannels);
  for (size_t frame = 0; frame < frames; ++frame) {
    for (size_t channel = 0; channel < kChannels; ++channel) {
      const double hz = kLowestHz * static_cast<double>(channel + 1);
      samples[frame * kChannels + channel] = static_cast<int32_t>(std::lround(
          kAmplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / kRate)));
    }
  }
  return samples;
}

TEST_F(DevicePlayTest, FiveOneFlacChannelsReachTheirSpeakers) {
  constexpr size_t kChannels = 6;
  FlacSource source;
  source.channels = kChannels;
  source.samples = SurroundTones(3 * 4096 + 11);
  const std::string input = WriteFlac(folder_.Path() + "/surround.flac", source);
  const std::string rawPath = folder_.Path() + "/decoded.raw";
  const auto decoded = corvana::test::RunToFile(ProgramCommand(kPlayer, {"-q", "-o", "-", input}),
                                                {StorageCard()}, rawPath);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errorOutput;
  const std::vector<int16_t> fileOrder = corvana::test::AsSamples(ReadFileBytes(rawPath));
  ASSERT_EQ(fileOrder.size(), source.samples.size());

  // A sound card wired in ALSA's surround order, and a device that names no
  // order (as a sound server's plug-in), which means that same order: FL FR
  // RL RR FC LFE. Each gets the stream channel of its position.
  const std::vector<size_t> streamChannelOf = {0, 1, 4, 5, 2, 3};
  for (const char* deviceMap : {"FL,FR,RL,RR,FC,LFE", ""}) {
    SCOPED_TRACE(deviceMap);
    RecordingDevice device(deviceMap);
    const auto played = corvana::test::RunToFile(ProgramCommand(kPlayer, {"-q", input}),
                                                 {device.Environment(), StorageCard()},
                                                 folder_.Path() + "/played.out");
    ASSERT_EQ(played.exitCode, 0) << played.errorOutput;
    std::vector<int16_t> expected(fileOrder.size());
    for (size_t frame = 0; frame < fileOrder.size() / kChannels; ++frame) {
      for (size_t target = 0; target < kChannels; ++target)
        expected[frame * kChannels + target] =
            fileOrder[frame * kChannels + streamChannelOf[target]];
    }
    EXPECT_TRUE(corvana::test::AsSamples(device.Recorded()) == expected);
  }
}

// A FLAC file that names its speakers in the tag kept for a WAVE channel
// mask (here 5.1 with sides: FL FR FC LFE SL SR) has them heard there: on a
// device that names no map, ALSA's 7.1 order, whose sides are its last two.
TEST_F(DevicePlayTest, SpeakersAFlacFileNamesAreThoseItIsHeardOn) {
  constexpr size_t kChannels = 6, kDeviceChannels = 8;
  FlacSource source;
  source.channels = kChannels;
  source.samples = SurroundTones(4096);
  source.comments = {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F"};
  const std::string input = WriteFlac(folder_.Path() + "/sides.flac", source);
  RecordingDevice device;
  const auto played = corvana::test::RunToFile(ProgramCommand(kPlayer, {"-q", input}),
                                               {device.Environment(), StorageCard()},
                                               folder_.Path() + "/played.out");
  ASSERT_EQ(played.exitCode, 0) << played.errorOutput;
  const std::vector<int16_t> heard = corvana::test::AsSamples(device.Recorded());
  ASSERT_EQ(heard.size(), 4096 * kDeviceChannels);
  // FL FR RL RR FC LFE SL SR: the backs silent.
  const int streamChannelOf[kDeviceChannels] = {0, 1, -1, -1, 2, 3, 4, 5};
  for (size_t frame = 0; frame < 4096; ++frame) {
    for (size_t target = 0; target < kDeviceChannels; ++target) {
      const int from = streamChannelOf[target];
      const int32_t expected =
          from < 0 ? 0 : source.samples[frame * kChannels + static_cast<size_t>(from)];
      ASSERT_EQ(heard[frame * kDeviceChannels + target], expected)
          << "frame " << frame << ", device channel " << target;
    }
  }
}

TEST_F(DevicePlayTest, WhatCannotBePlayedEndsItWithOneLine) {
  RecordingDevice device;
  const std::string ac3 = CORVANA_SOURCE_DIR "/tests/srd/data/stereo_48k.ac3";
  const std::string text = folder_.Path() + "/text.flac";
  std::ofstream(text) << "hello\n";
  // Each gets one line on standard error that holds `reason`.
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const Case cases[] = {
      {{"-d", "corvana_no_such_device", ac3},
       "corvana-play: cannot open the sound device corvana_no_such_device: " +
           std::string(std::strerror(ENOENT)) + "; use -o FILE to write a file instead\n"},
      {{folder_.Path() + "/missing.flac"}, folder_.Path() + "/missing.flac"},
      {{text}, text + " is not a file of a format it reads (FLAC, AC-3)\n"},
  };
  for (const Case& each : cases) {
    const auto played = corvana::test::RunToFile(ProgramCommand(kPlayer, each.arguments),
                                                 {device.Environment(), StorageCard()},
                                                 folder_.Path() + "/played.out");
    EXPECT_EQ(played.exitCode, 1) << each.reason;
    EXPECT_TRUE(played.errorOutput.starts_with("corvana-play: ")) << played.errorOutput;
    EXPECT_TRUE(played.errorOutput.ends_with("\n")) << played.errorOutput;
    EXPECT_EQ(std::count(played.errorOutput.begin(), played.errorOutput.end(), '\n'), 1)
        << played.errorOutput;
    EXPECT_NE(played.errorOutput.find(each.reason), std::string::npos) << played.errorOutput;
  }
  EXPECT_EQ(device.Recorded(), std::vector<uint8_t>{});
}

// Equalizer bands a file's rate cannot hold are refused for that file, on
// the device as in a file: nothing of it plays, and the run ends with 2; a
// file of a rate that holds them plays.
TEST_F(DevicePlayTest, EqualizerBandsAFileCannotHoldAreRefusedForThatFile) {
  const std::string low = FlacFixture("low.flac", corvana::test::Noise(2, 16, 4096));
  FlacSource high;
  high.rate = 96000;
  high.samples = corvana::test::Noise(2, 16, 4096);
  const std::string highPath = WriteFlac(folder_.Path() + "/high.flac", high);
  const std::vector<std::string> settings = {"-q", "--eq-freqs", "19000,19500,20000", "--eq", "3"};
  struct Case {
    std::vector<std::string> inputs;
    bool somethingPlays;
  };
  const Case cases[] = {{{low}, false}, {{low, highPath}, true}};
  for (const Case& each : cases) {
    RecordingDevice device;
    std::vector<std::string> arguments = settings;
    arguments.insert(arguments.end(), each.inputs.begin(), each.inputs.end());
    const auto played = corvana::test::RunToFile(ProgramCommand(kPlayer, arguments),
                                                 {device.Environment(), StorageCard()},
                                                 folder_.Path() + "/played.out");
    EXPECT_EQ(played.exitCode, 2) << played.errorOutput;
    EXPECT_EQ(std::count(played.errorOutput.begin(), played.errorOutput.end(), '\n'), 1)
        << played.errorOutput;
    EXPECT_NE(played.errorOutput.find("cannot be held at 44100 Hz"), std::string::npos)
        << played.errorOutput;
    EXPECT_EQ(device.Recorded().empty(), !each.somethingPlays);
  }
}

// A summary line without where the audio went and, for a file, how fast it
// was written: what the two modes cannot share.
std::string WithoutDestinationAndSpeed(std::string summary) {
  const std::string arrow = " -> ";
  const std::string audio = " s of audio";
  if (const size_t from = summary.find(arrow); from != std::string::npos) {
    const size_t to = summary.find(": ", from);
    summary.erase(from + arrow.size(), to - (from + arrow.size()));
  }
  if (const size_t from = summary.find(audio + " in "); from != std::string::npos) {
    const size_t speedEnd = summary.find("x)", from);
    summary.erase(from + audio.size(), speedEnd + 2 - (from + audio.size()));
  }
  return summary;
}

TEST_F(DevicePlayTest, PlayingAndWritingAFileSayTheSameOfIt) {
  const std::vector<uint8_t> stereo =
      ReadFileBytes(CORVANA_SOURCE_DIR "/tests/srd/data/stereo_48k.ac3");
  std::vector<uint8_t> junked = stereo;
  junked.insert(junked.begin() + static_cast<std::ptrdiff_t>(stereo.size() / 2), 333, 0x5A);
  const std::string cases[] = {
      CORVANA_SOURCE_DIR "/tests/srd/data/surround51_48k.ac3",
      WriteFile(folder_.Path() + "/junked.ac3", junked),
      FlacFixture("noise.flac", corvana::test::Noise(2, 16, 2 * 4096 + 5)),
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    RecordingDevice device;
    const std::string playedPath = folder_.Path() + "/played.out";
    const auto played = corvana::test::RunToFile(ProgramCommand(kPlayer, {"--eq", "6,-2.5", input}),
                                                 {device.Environment(), StorageCard()}, playedPath);
    const std::string writtenPath = folder_.Path() + "/written.out";
    const auto written = corvana::test::RunToFile(
        ProgramCommand(kPlayer,
                       {"--eq", "6,-2.5", "-f", "-o", folder_.Path() + "/decoded.wav", input}),
        {StorageCard()}, writtenPath);
    EXPECT_EQ(played.exitCode, written.exitCode);
    EXPECT_EQ(played.errorOutput, written.errorOutput);
    const std::vector<uint8_t> playedBytes = ReadFileBytes(playedPath);
    const std::vector<uint8_t> writtenBytes = ReadFileBytes(writtenPath);
    const std::string playedSummary(playedBytes.begin(), playedBytes.end());
    const std::string writtenSummary(writtenBytes.begin(), writtenBytes.end());
    EXPECT_NE(playedSummary.find(", equalizer 6,-2.5 dB"), std::string::npos) << playedSummary;
    EXPECT_EQ(WithoutDestinationAndSpeed(playedSummary),
              WithoutDestinationAndSpeed(writtenSummary));
  }
}

// Waits until the terminal shows `text`, taking in what it shows meanwhile.
bool WaitUntilShown(TerminalChild& player, const std::string& text) {
  for (size_t waited = 0; waited < 6000; ++waited) {
    player.Collect();
    if (player.Shown().find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(DevicePlayTest, KeysPauseSeekAndQuitOnATerminal) {
  const std::string input =
      FlacFixture("marked.flac", corvana::test::MarkedSamples(30 * corvana::test::kMarkedRate, 0));
  PacedDevice device;
  TerminalChild player(ProgramCommand(kPlayer, {"--eq", "0", "-d", PacedDevice::kName, input}),
                       {device.Environment(), StorageCard()});
  size_t allowed = 0;
  // Lets the device play two more seconds and waits until it has.
  const auto playOn = [&] {
    allowed += 2 * kBytesPerSecond;
    device.Allow(2 * kBytesPerSecond);
    ASSERT_TRUE(device.WaitForRecorded(allowed)) << player.Shown();
  };
  playOn();
  player.Type(" ");
  device.Allow(kBytesPerSecond);
  allowed += kBytesPerSecond;
  ASSERT_TRUE(WaitUntilShown(player, "paused")) << player.Shown();
  // While paused the device gets nothing, so all that was allowed is only
  // played once playing resumes.
  player.Type(" ");
  playOn();
  player.Type("\x1b[C");
  playOn();
  player.Type("\x1b[D");
  playOn();
  player.Type("q");
  device.AllowAll();
  EXPECT_EQ(player.WaitForExit(), 0) << player.Shown();

  EXPECT_EQ(player.Mode().c_lflag, player.ModeBefore().c_lflag);
  EXPECT_NE(player.Shown().find("equalizer 0 dB"), std::string::npos) << player.Shown();
  const std::vector<MarkedRun> runs = corvana::test::MarkedRunsThroughFades(device.Recorded());
  // From the start to the forward seek, across the pause without a frame
  // lost or repeated; on from there to the backward seek; then to the end.
  ASSERT_EQ(runs.size(), 3u) << testing::PrintToString(runs);
  EXPECT_EQ(runs[0].firstFrame, 0);
  const int64_t forward = runs[1].firstFrame - (runs[0].firstFrame + runs[0].frames);
  const int64_t back = runs[2].firstFrame - (runs[1].firstFrame + runs[1].frames);
  EXPECT_LE(forward, kSeekStepFrames);
  EXPECT_GT(forward, kSeekStepFrames - kBufferedAtMostFrames);
  EXPECT_LE(back, -kSeekStepFrames);
  EXPECT_GT(back, -kSeekStepFrames - kBufferedAtMostFrames);
  // Quit before the end.
  EXPECT_LT(runs[2].firstFrame + runs[2].frames, 30 * corvana::test::kMarkedRate);
}

TEST_F(DevicePlayTest, TheTerminalModeComesBackWhenASignalEndsIt) {
  const std::string input =
      FlacFixture("marked.flac", corvana::test::MarkedSamples(20 * corvana::test::kMarkedRate, 0));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    PacedDevice device;
    TerminalChild player(ProgramCommand(kPlayer, {"-d", PacedDevice::kName, input}),
                         {device.Environment(), StorageCard()});
    device.Allow(kBytesPerSecond);
    ASSERT_TRUE(device.WaitForRecorded(kBytesPerSecond));
    // Playing, so the terminal is in key mode by now.
    ASSERT_EQ(kill(player.Id(), signal), 0);
    device.AllowAll();
    EXPECT_EQ(player.WaitForExit(), 128 + signal) << player.Shown();
    EXPECT_EQ(player.Mode().c_lflag, player.ModeBefore().c_lflag);
  }
}

TEST_F(DevicePlayTest, SignalsTheCallerIgnoresLeaveThePlayAlone) {
  const std::string input =
      FlacFixture("marked.flac", corvana::test::MarkedSamples(3 * corvana::test::kMarkedRate, 0));
  for (const int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    PacedDevice device;
    corvana::test::ProgramSetup setup;
    setup.environment = {device.Environment(), StorageCard()};
    setup.outputPath = folder_.Path() + "/played.out";
    setup.errorPath = folder_.Path() + "/played.err";
    // Ignored across exec, as under nohup or in a script's background job.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal, &ignore, &previous);
    const pid_t player = corvana::test::StartProgram(
        ProgramCommand(kPlayer, {"-q", "-d", PacedDevice::kName, input}), setup);
    ::sigaction(signal, &previous, nullptr);
    ASSERT_GT(player, 0);
    device.Allow(kBytesPerSecond);
    ASSERT_TRUE(device.WaitForRecorded(kBytesPerSecond));
    ASSERT_EQ(kill(player, signal), 0);
    device.AllowAll();
    EXPECT_EQ(corvana::test::WaitForProgram(player), 0)
        << corvana::test::ReadWholeFile(setup.errorPath);
    EXPECT_GE(device.Recorded().size(), 3 * kBytesPerSecond);
  }
}

}  // namespace
