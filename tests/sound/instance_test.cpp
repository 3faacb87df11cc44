// The single instance as a player, with real processes: the first start
// plays, later starts hand over files and words and end at once, however
// long the playing takes; what reaches the device is what the files hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "marked_audio.h"
#include "program.h"
#include "recording_device.h"
#include "sound_processes.h"

namespace {

namespace fs = std::filesystem;
using corvana::test::BuiltFor;
using corvana::test::ChildProcess;
using corvana::test::MarkedRun;
using corvana::test::PacedDevice;
using corvana::test::ProgramCommand;
using corvana::test::ReadFileBytes;
using corvana::test::RecordingDevice;
using corvana::test::TemporaryFolder;

const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
const std::string kPlayer = CORVANA_BIN_DIR "/corvana-play";
const std::string kAc3 = CORVANA_SOURCE_DIR "/tests/srd/data/stereo_48k.ac3";
constexpr size_t kBytesPerSecond = corvana::test::kMarkedRate * corvana::test::kMarkedFrameBytes;

class InstanceTest : public testing::Test {
 protected:
  std::vector<std::string> Environment(const std::string& device) const {
    return {"CORVANA_RUNTIME_DIR=" + folder_.Path() + "/runtime", device,
            "CORVANA_STORAGE_CARD=" + folder_.Path()};
  }

  std::string MarkedFlac(const std::string& path, double seconds, int mark) {
    corvana::test::FlacSource source;
    source.samples = corvana::test::MarkedSamples(
        static_cast<size_t>(seconds * corvana::test::kMarkedRate), mark);
    return corvana::test::WriteFlac(path, source);
  }

  // A later start that must end with 0 and print nothing.
  void HandOver(const std::vector<std::string>& arguments, const std::string& device) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ChildProcess later(kLauncher, arguments, Environment(device));
    EXPECT_EQ(later.WaitForExit(), 0);
    EXPECT_EQ(later.TakeArrivedLines(), std::vector<std::string>{});
    EXPECT_EQ(later.ErrorOutput(), "");
  }

  // What corvana-play writes with -o - for `input`.
  std::vector<uint8_t> Decoded(const std::string& input,
                               const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-q", "-o", "-", input});
    const std::string raw = folder_.Path() + "/decoded.raw";
    const auto run = corvana::test::RunToFile(ProgramCommand(kPlayer, arguments),
                                              {"CORVANA_STORAGE_CARD=" + folder_.Path()}, raw);
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    return ReadFileBytes(raw);
  }

  TemporaryFolder folder_;
};

TEST_F(InstanceTest, LaterStartsSteerTheOneThatPlaysWithoutWaitingForIt) {
  PacedDevice device;
  const std::string first = MarkedFlac(folder_.Path() + "/first.flac", 30, 0);
  // Named by a later start relative to its own folder.
  const std::string elsewhere = folder_.Path() + "/elsewhere";
  const std::string second = MarkedFlac(elsewhere + "/second.flac", 10, 1);
  const std::string format = " (FLAC, 44100 Hz, 2 ch)";

  ChildProcess instance(kLauncher, {first}, Environment(device.Environment()));
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + first + format).empty());
  {
    // The device takes nothing yet: the instance is held in its first
    // write, so this start ends only if taking it over does not decode.
    std::vector<std::string> fromElsewhere = {"-C", elsewhere};
    for (const std::string& word : ProgramCommand(kLauncher, {"--enqueue", "second.flac"}))
      fromElsewhere.push_back(word);
    ChildProcess later("env", fromElsewhere, Environment(device.Environment()),
                       BuiltFor::BuildMachine);
    EXPECT_EQ(later.WaitForExit(), 0) << later.ErrorOutput();
    EXPECT_EQ(later.ErrorOutput(), "");
  }
  EXPECT_FALSE(instance.ReadLinesUntil("interface: argument [" + second + "]").empty());

  size_t allowed = 0;
  const auto allow = [&](double seconds) {
    const auto bytes = static_cast<size_t>(seconds * kBytesPerSecond);
    allowed += bytes;
    device.Allow(bytes);
  };
  allow(1);
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  HandOver({"--pause"}, device.Environment());
  allow(2);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: paused").empty());
  // All that was allowed is played only once it plays again.
  HandOver({"--play"}, device.Environment());
  EXPECT_FALSE(instance.ReadLinesUntil("interface: resumed").empty());
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  HandOver({"--next"}, device.Environment());
  allow(2);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + second + format).empty());
  ASSERT_TRUE(device.WaitForRecorded(allowed));
  HandOver({"--stop"}, device.Environment());
  allow(2);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());
  HandOver({"--quit"}, device.Environment());
  EXPECT_EQ(instance.WaitForExit(), 0);
  EXPECT_EQ(instance.ErrorOutput(), "");

  // The first file from its start until --next, without a gap at the pause;
  // then the second from its start until --stop.
  const std::vector<MarkedRun> runs = corvana::test::MarkedRunsThroughFades(device.Recorded());
  ASSERT_EQ(runs.size(), 2u) << testing::PrintToString(runs);
  EXPECT_EQ(runs[0].mark, 0);
  EXPECT_EQ(runs[0].firstFrame, 0);
  EXPECT_GE(runs[0].frames, 3 * corvana::test::kMarkedRate);
  EXPECT_EQ(runs[1].mark, 1);
  EXPECT_EQ(runs[1].firstFrame, 0);
  EXPECT_LT(runs[1].frames, 10 * corvana::test::kMarkedRate);
}

TEST_F(InstanceTest, AQueuePlaysThroughWithoutAGapAndPastAFileItCannotPlay) {
  RecordingDevice device;
  const std::string first = MarkedFlac(folder_.Path() + "/first.flac", 1, 0);
  const std::string second = MarkedFlac(folder_.Path() + "/second.flac", 1, 1);
  // FLAC at a glance, so that only decoding finds it cannot be played.
  const std::string junk = folder_.Path() + "/junk.flac";
  std::ofstream(junk) << "fLaC and no stream after it\n";
  const std::string format = " (FLAC, 44100 Hz, 2 ch)";

  ChildProcess instance(kLauncher, {first, junk, second}, Environment(device.Environment()));
  auto lines = instance.ReadLinesUntil("interface: idle");
  ASSERT_GE(lines.size(), 4u);
  lines.erase(lines.begin(), lines.end() - 4);
  EXPECT_EQ(lines[0], "interface: playing " + first + format);
  EXPECT_TRUE(lines[1].starts_with("interface: cannot play " + junk + ": ")) << lines[1];
  EXPECT_EQ(lines[2], "interface: playing " + second + format);
  HandOver({"--enqueue", kAc3}, device.Environment());
  EXPECT_EQ(
      instance.ReadLinesUntil("interface: idle"),
      (std::vector<std::string>{
          "interface: foreground main window", "interface: command line [--enqueue " + kAc3 + "]",
          "interface: argument [" + kAc3 + "]",
          "interface: playing " + kAc3 + " (AC-3, 48000 Hz, 2 ch)", "interface: idle"}));
  HandOver({"--quit"}, device.Environment());
  EXPECT_EQ(instance.WaitForExit(), 0);
  EXPECT_EQ(instance.ErrorOutput(), "");

  std::vector<uint8_t> expected;
  for (const std::string& input : {first, second, kAc3}) {
    const std::vector<uint8_t> bytes = Decoded(input);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(device.Recorded() == expected)
      << device.Recorded().size() << " bytes recorded, " << expected.size() << " expected";
  // The two FLAC files of one format shared one opening of the device; the
  // AC-3 file, played after the queue had run out, needed another.
  EXPECT_EQ(device.Opens(), 2);
}

TEST_F(InstanceTest, WithoutASoundDeviceEachFileGetsOneLineAndTheQueueGoesOn) {
  const std::string configuration = folder_.Path() + "/asound.conf";
  // A default device on a sound card that this machine does not have.
  std::ofstream(configuration) << "pcm.!default { type hw card 31 }\n";
  const std::string first = MarkedFlac(folder_.Path() + "/first.flac", 1, 0);
  const std::string device = corvana::test::AlsaConfigurationEnvironment(configuration);

  ChildProcess instance(kLauncher, {first, kAc3}, Environment(device));
  auto lines = instance.ReadLinesUntil("interface: idle");
  HandOver({"--quit"}, device);
  EXPECT_EQ(instance.WaitForExit(), 0);
  ASSERT_GE(lines.size(), 3u);
  lines.erase(lines.begin(), lines.end() - 3);
  for (size_t file = 0; file < 2; ++file) {
    const std::string expected = "interface: cannot play " + (file == 0 ? first : kAc3) +
                                 ": cannot open the sound device default: ";
    EXPECT_TRUE(lines[file].starts_with(expected)) << lines[file];
  }
}

TEST_F(InstanceTest, ADisplayThatIsGoneLeavesTheInstanceHeadless) {
  RecordingDevice device;
  std::vector<std::string> environment = Environment(device.Environment());
  // A display left behind by a session that ended: no server listens for it.
  environment.push_back("DISPLAY=:4711");
  environment.push_back("WAYLAND_DISPLAY=gone-" + std::to_string(::getpid()));
  ChildProcess instance(kLauncher, {kAc3}, environment);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());
  HandOver({"--quit"}, device.Environment());
  EXPECT_EQ(instance.WaitForExit(), 0);
  EXPECT_TRUE(device.Recorded() == Decoded(kAc3));
}

TEST_F(InstanceTest, TheEqualizerWordEqualizesWhatPlaysNext) {
  RecordingDevice device;
  ChildProcess instance(kLauncher, {"--eq", "6,3,-3", kAc3}, Environment(device.Environment()));
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());
  HandOver({"--quit"}, device.Environment());
  EXPECT_EQ(instance.WaitForExit(), 0);
  EXPECT_TRUE(device.Recorded() == Decoded(kAc3, {"--eq", "6,3,-3"}));
}

}  // namespace
