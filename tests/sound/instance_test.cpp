// The single instance as a player, with real processes: the first start
// plays, later starts hand over files and words and end at once, however
// long the playing takes; what reaches the device is what the files hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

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
  const std::vector<MarkedRun> runs = corvana::test::MarkedRuns(device.Recorded());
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

constexpr char kFlacFormat[] = " (FLAC, 44100 Hz, 2 ch)";

// The instance's processor time so far, in clock ticks: every thread's.
long ProcessorTicks(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which ends at the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15)
      ticks += std::stol(field);
  }
  return ticks;
}

TEST_F(InstanceTest, PausedWithFilesQueuedItSleeps) {
  PacedDevice device;
  const std::string first = MarkedFlac(folder_.Path() + "/first.flac", 30, 0);
  const std::string second = MarkedFlac(folder_.Path() + "/second.flac", 1, 1);
  ChildProcess instance(kLauncher, {first, second}, Environment(device.Environment()));
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + first + kFlacFormat).empty());
  device.Allow(kBytesPerSecond / 2);
  ASSERT_TRUE(device.WaitForRecorded(kBytesPerSecond / 2));
  HandOver({"--pause"}, device.Environment());
  // The playback thread takes the word once the device takes its write.
  device.Allow(kBytesPerSecond);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: paused").empty());
  const long before = ProcessorTicks(instance.Id());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = ProcessorTicks(instance.Id()) - before;
  // A thread that waits for work it counts while paused takes a whole core:
  // about 100 ticks in that second.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks used in a second paused";
  HandOver({"--quit"}, device.Environment());
  device.AllowAll();
  EXPECT_EQ(instance.WaitForExit(), 0);
}

TEST_F(InstanceTest, TheEqualizerSwitchesOnAndOffWhileAFilePlays) {
  PacedDevice device;
  const std::string song = MarkedFlac(folder_.Path() + "/song.flac", 30, 0);
  ChildProcess instance(kLauncher, {song}, Environment(device.Environment()));
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + song + kFlacFormat).empty());
  size_t allowed = 0;
  const auto play = [&](double seconds) {
    allowed += static_cast<size_t>(seconds * kBytesPerSecond) / 4 * 4;
    device.Allow(static_cast<size_t>(seconds * kBytesPerSecond) / 4 * 4);
    ASSERT_TRUE(device.WaitForRecorded(allowed));
  };
  play(1);
  HandOver({"--eq", "6,3,-3"}, device.Environment());
  play(3);
  const std::vector<uint8_t> equalized = device.Recorded();
  const std::vector<uint8_t> plain = Decoded(song);
  ASSERT_GE(plain.size(), allowed);
  // What was played before the word is as the file holds it; the last second
  // is equalized.
  EXPECT_TRUE(std::equal(equalized.begin(), equalized.begin() + kBytesPerSecond, plain.begin()));
  const auto lastSecond = equalized.end() - kBytesPerSecond;
  EXPECT_FALSE(
      std::equal(lastSecond, equalized.end(), plain.begin() + (lastSecond - equalized.begin())));
  // Off and on again, while the file plays, any number of times.
  for (const char* state : {"off", "on", "off", "on", "off"}) {
    HandOver({"--eq", state}, device.Environment());
    play(0.2);
  }
  play(3);
  const std::vector<uint8_t> after = device.Recorded();
  const auto lastAfter = after.end() - kBytesPerSecond;
  EXPECT_TRUE(std::equal(lastAfter, after.end(), plain.begin() + (lastAfter - after.begin())))
      << "switched off, the file sounds as it is";
  HandOver({"--quit"}, device.Environment());
  device.AllowAll();
  EXPECT_EQ(instance.WaitForExit(), 0);
}

TEST_F(InstanceTest, ALaterStartsFilesPlayNowAndTheRestOfTheQueueStays) {
  PacedDevice device;
  const std::string first = MarkedFlac(folder_.Path() + "/first.flac", 30, 0);
  const std::string second = MarkedFlac(folder_.Path() + "/second.flac", 1, 1);
  const std::string third = MarkedFlac(folder_.Path() + "/third.flac", 1, 2);
  // The first start names a playlist, as a file manager hands one over.
  const std::string playlist = folder_.Path() + "/list.m3u";
  std::ofstream(playlist) << "first.flac\nsecond.flac\n";
  ChildProcess instance(kLauncher, {playlist}, Environment(device.Environment()));
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + first + kFlacFormat).empty());
  device.Allow(kBytesPerSecond / 2);
  ASSERT_TRUE(device.WaitForRecorded(kBytesPerSecond / 2));
  HandOver({third}, device.Environment());
  device.AllowAll();
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + third + kFlacFormat).empty());
  EXPECT_FALSE(instance.ReadLinesUntil("interface: playing " + second + kFlacFormat).empty());
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());
  HandOver({"--quit"}, device.Environment());
  EXPECT_EQ(instance.WaitForExit(), 0);
  const std::vector<MarkedRun> runs = corvana::test::MarkedRuns(device.Recorded());
  ASSERT_EQ(runs.size(), 3u) << testing::PrintToString(runs);
  EXPECT_EQ(runs[0].mark, 0);
  EXPECT_EQ(runs[1], (MarkedRun{2, 0, corvana::test::kMarkedRate}));
  EXPECT_EQ(runs[2], (MarkedRun{1, 0, corvana::test::kMarkedRate}));
}

}  // namespace
