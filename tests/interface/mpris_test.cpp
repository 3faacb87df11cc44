// The player on the session bus as playerctl sees it. Runs under its own
// dbus-run-session (see CMakeLists.txt), so that it meets no other player.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "marked_audio.h"
#include "program.h"
#include "sound_processes.h"

namespace {

using corvana::test::ChildProcess;
using corvana::test::TemporaryFolder;

const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
constexpr size_t kBytesPerSecond = corvana::test::kMarkedRate * corvana::test::kMarkedFrameBytes;

class MprisTest : public testing::Test {
 protected:
  std::vector<std::string> Environment() const {
    return {"CORVANA_RUNTIME_DIR=" + folder_.Path() + "/runtime",
            "CORVANA_STORAGE_CARD=" + folder_.Path(), device_.Environment()};
  }

  std::string TaggedFlac(const std::string& name, const std::string& title, int mark) {
    corvana::test::FlacSource source;
    source.samples = corvana::test::MarkedSamples(30 * corvana::test::kMarkedRate, mark);
    source.comments = {"TITLE=" + title, "ARTIST=Tester"};
    return corvana::test::WriteFlac(folder_.Path() + "/" + name, source);
  }

  // playerctl's one line of output for `arguments`.
  std::string Playerctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"-p", "corvana"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess playerctl("playerctl", command, {}, corvana::test::BuiltFor::BuildMachine);
    EXPECT_EQ(playerctl.WaitForExit(), 0) << playerctl.ErrorOutput();
    const std::vector<std::string> lines = playerctl.TakeArrivedLines();
    return lines.empty() ? std::string() : lines.front();
  }

  // The device plays as a sound card would, for `seconds`.
  void PlayInRealTime(double seconds) {
    constexpr int kSteps = 10;
    for (int step = 0; step < seconds * kSteps; ++step) {
      device_.Allow(kBytesPerSecond / kSteps);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSteps));
    }
  }

  // Lets the device play until playerctl's answer is `expected`.
  bool Reaches(const std::vector<std::string>& arguments, const std::string& expected) {
    for (int round = 0; round < 50; ++round) {
      if (Playerctl(arguments) == expected)
        return true;
      PlayInRealTime(0.2);
    }
    return false;
  }

  TemporaryFolder folder_;
  corvana::test::PacedDevice device_;
};

TEST_F(MprisTest, PlayerctlSeesAndSteersThePlayer) {
  const std::string first = TaggedFlac("first.flac", "First Light", 0);
  const std::string second = TaggedFlac("second.flac", "Second Wind", 1);
  ChildProcess instance(kLauncher, {"--headless", first, second}, Environment());
  PlayInRealTime(0.5);
  EXPECT_FALSE(
      instance.ReadLinesUntil("interface: playing " + first + " (FLAC, 44100 Hz, 2 ch)").empty());
  EXPECT_TRUE(Reaches({"status"}, "Playing"));
  EXPECT_EQ(Playerctl({"metadata", "xesam:title"}), "First Light");
  EXPECT_EQ(Playerctl({"metadata", "xesam:artist"}), "Tester");
  EXPECT_EQ(Playerctl({"metadata", "mpris:length"}), "30000000");
  EXPECT_EQ(Playerctl({"metadata", "xesam:url"}), "file://" + first);

  const double before = std::stod(Playerctl({"position"}));
  PlayInRealTime(2);
  const double after = std::stod(Playerctl({"position"}));
  EXPECT_GT(after, before + 1) << "the position moves on as the device plays";

  // Each change is told: playerctl follows them as they come.
  ChildProcess follow("playerctl", {"-p", "corvana", "--follow", "status"}, {},
                      corvana::test::BuiltFor::BuildMachine);
  EXPECT_FALSE(follow.ReadLinesUntil("Playing").empty());
  Playerctl({"pause"});
  EXPECT_TRUE(Reaches({"status"}, "Paused"));
  EXPECT_FALSE(follow.ReadLinesUntil("Paused").empty());
  Playerctl({"play"});
  EXPECT_TRUE(Reaches({"status"}, "Playing"));
  EXPECT_FALSE(follow.ReadLinesUntil("Playing").empty());

  Playerctl({"next"});
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "Second Wind"));

  Playerctl({"volume", "0.5"});
  EXPECT_EQ(Playerctl({"volume"}), "0.500000");

  ChildProcess quit(kLauncher, {"--quit"}, Environment());
  device_.AllowAll();
  EXPECT_EQ(quit.WaitForExit(), 0);
  EXPECT_EQ(instance.WaitForExit(), 0);
}

TEST_F(MprisTest, OpenUriPlaysAFileNowAndRefusesOneItCannotPlay) {
  const std::string first = TaggedFlac("first.flac", "First Light", 0);
  const std::string second = TaggedFlac("second.flac", "Second Wind", 1);
  const std::string third = TaggedFlac("third.flac", "Third Eye", 2);
  const std::string notes = folder_.Path() + "/notes.txt";
  std::ofstream(notes) << "not audio at all\n";
  ChildProcess instance(kLauncher, {"--headless", first, second}, Environment());
  PlayInRealTime(0.5);
  EXPECT_FALSE(
      instance.ReadLinesUntil("interface: playing " + first + " (FLAC, 44100 Hz, 2 ch)").empty());
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "First Light"));

  for (const std::string& uri : {"file://" + notes, "file://" + folder_.Path() + "/missing.flac",
                                 std::string("http://example.invalid/a.mp3")}) {
    SCOPED_TRACE(uri);
    ChildProcess open("playerctl", {"-p", "corvana", "open", uri}, {},
                      corvana::test::BuiltFor::BuildMachine);
    EXPECT_NE(open.WaitForExit(), 0);
    EXPECT_NE(open.ErrorOutput().find(uri.starts_with("http") ? "only file URIs" : "cannot play"),
              std::string::npos)
        << open.ErrorOutput();
  }
  PlayInRealTime(0.5);
  EXPECT_EQ(Playerctl({"status"}), "Playing") << "what plays goes on";
  EXPECT_EQ(Playerctl({"metadata", "xesam:title"}), "First Light");

  Playerctl({"open", "file://" + third});
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "Third Eye"));
  Playerctl({"next"});
  EXPECT_TRUE(Reaches({"metadata", "xesam:title"}, "Second Wind")) << "the rest of the queue stays";

  ChildProcess quit(kLauncher, {"--quit"}, Environment());
  device_.AllowAll();
  EXPECT_EQ(quit.WaitForExit(), 0);
  EXPECT_EQ(instance.WaitForExit(), 0);
}

}  // namespace
