// The instance as a process: every command line handed to its main window
// gets a status, whatever it holds; control words alone start no player;
// its own output failing never stops it.
#include <corvana/platform/linux_platform.h>
#include <corvana/platform/text.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "command_line_message.h"
#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "marked_audio.h"
#include "program.h"
#include "recording_device.h"

namespace {

namespace fs = std::filesystem;
using corvana::test::ChildProcess;
using corvana::test::TemporaryFolder;

const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
const std::string kInterface = CORVANA_BIN_DIR "/interface.plg";

// Gives each test its own temporary folder with a runtime folder inside. The launcher gets that
// runtime folder through the environment and HandOver opens the same one, so both meet at one
// instance and stay apart from those of other tests.
class AnswersTest : public testing::Test {
 protected:
  // Builds the variables for a child process. `device` is one complete NAME=value entry, and an
  // empty one adds nothing, for tests that play no sound.
  std::vector<std::string> Environment(const std::string& device = "") const {
    std::vector<std::string> environment = {"CORVANA_RUNTIME_DIR=" + runtime_,
                                            "CORVANA_STORAGE_CARD=" + folder_.Path()};
    if (!device.empty())
      environment.push_back(device);
    return environment;
  }

  // Writes a marked test song and returns its path. The length becomes a sample count by
  // multiplying with the rate, so 1 second gives kMarkedRate samples, and a fraction of a sample
  // is cut off.
  std::string Flac(const std::string& name, double seconds) {
    corvana::test::FlacSource source;
    source.samples =
        corvana::test::MarkedSamples(static_cast<size_t>(seconds * corvana::test::kMarkedRate), 0);
    return corvana::test::WriteFlac(folder_.Path() + "/" + name, source);
  }

  // Hands `arguments` to the running instance's main window, as a later
  // start does, and gives back its status; nothing if no window answers.
  std::optional<std::int64_t> HandOver(const std::vector<std::string>& arguments) {
    corvana::platform::LinuxPlatform platform(runtime_);
    const auto window = platform.FindTopLevelWindow(corvana::interface::kMainWindowClass);
    if (window == corvana::platform::kNoWindow)
      return std::nullopt;
    std::vector<const char*> words;
    for (const std::string& argument : arguments)
      words.push_back(argument.c_str());
    const std::u16string line = corvana::platform::JoinCommandLine(words);
    // The size is in bytes and includes the terminating zero: a line of 6 characters gives (6 + 1)
    // * 2 = 14. The record only points into `line`, which therefore has to live until SendAndWait
    // returns.
    const corvana::platform::CopyData record{
        corvana::platform::kCommandLineTag,
        static_cast<std::uint32_t>((line.size() + 1) * sizeof(char16_t)), line.c_str()};
    const auto status =
        platform.SendAndWait(window, corvana::platform::kMessageCopyData, window, &record, nullptr);
    // A status of 0 is a valid answer, so a failed send is told by LastError and becomes an empty
    // result, which no expected status equals.
    if (platform.LastError() != corvana::platform::kErrorNone)
      return std::nullopt;
    return status;
  }

  // Waits, within a bound, for the instance's main window to appear.
  bool WindowAppears() {
    // 500 attempts with pauses of 20 ms give the instance about 10 seconds, and a window found
    // earlier ends the wait at once.
    for (int attempt = 0; attempt < 500; ++attempt) {
      corvana::platform::LinuxPlatform platform(runtime_);
      if (platform.FindTopLevelWindow(corvana::interface::kMainWindowClass) !=
          corvana::platform::kNoWindow) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Tells whether a "windows-" entry remains in the runtime folder. A folder that was never made
  // counts as nothing left; without that check the directory iterator would throw.
  bool InstanceLeft() const {
    if (!fs::exists(runtime_))
      return false;
    for (const auto& entry : fs::directory_iterator(runtime_)) {
      if (entry.path().filename().string().starts_with("windows-"))
        return true;
    }
    return false;
  }

  // folder_ must stay declared before runtime_, whose initializer uses its path: members are
  // initialized in the order of declaration.
  TemporaryFolder folder_;
  std::string runtime_ = folder_.Path() + "/runtime";
};

TEST_F(AnswersTest, ControlWordsAloneStartNoPlayer) {
  const std::vector<std::string> lines[] = {
      {"--pause"},         {"--play"},        {"--play-pause"}, {"--next"},
      {"--previous"},      {"--stop"},        {"--status"},     {"--quit"},
      {"--volume", "50%"}, {"--eq", "3,3,3"}, {"--eq", "off"},  {"--seek", "+10"},
  };
  for (const std::vector<std::string>& words : lines) {
    SCOPED_TRACE(testing::PrintToString(words));
    ChildProcess start(kLauncher, words, Environment());
    // Any exit status will do here, as long as the process ends; the next test checks the value
    // itself at the interface's entry.
    EXPECT_TRUE(start.WaitForExit().has_value()) << "it ends by itself";
    EXPECT_EQ(start.TakeArrivedLines(), std::vector<std::string>{});
    EXPECT_EQ(start.ErrorOutput(), std::string(corvana::interface::kNoPlayerRunning) + "\n");
    EXPECT_FALSE(InstanceLeft());
  }
}

// Loads the interface into the test process and calls its entry directly, so the returned status
// is seen without the launcher in between.
TEST_F(AnswersTest, TheEntryEndsWithStatusOneForControlWordsAlone) {
  void* library = dlopen(kInterface.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym gives an untyped address, so the compiler cannot check this cast: InterfaceEntry has to
  // match the signature of the library's Main.
  const auto entry = reinterpret_cast<corvana::platform::InterfaceEntry>(dlsym(library, "Main"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(u"Corvana", u"0.72RC1", 3, u"--pause"), 1);
  EXPECT_EQ(entry(u"Corvana", u"0.72RC1", 3, u"--stop --status"), 1);
  // Words with values steer too: alone they start no idle player.
  for (const char16_t* line : {u"--volume 50%", u"--eq 3,3,3", u"--eq off", u"--seek +10"})
    EXPECT_EQ(entry(u"Corvana", u"0.72RC1", 3, line), 1);
  // Status 2 marks a line that cannot be understood, as opposed to 1 for a well-formed line with
  // no player to steer.
  EXPECT_EQ(entry(u"Corvana", u"0.72RC1", 3, u"--volume loud"), 2) << "a bad value starts nothing";
  dlclose(library);
}

// One instance answers all the cases in turn, so each also shows that the refusals before it did
// no lasting harm. The statuses are 0 for a line carried out, 1 for a file that cannot be played
// and 2 for a line that is not understood.
TEST_F(AnswersTest, EveryHandedOverLineGetsTheStatusOfWhatItAsks) {
  corvana::test::RecordingDevice device;
  const std::string song = Flac("song.flac", 1);
  fs::create_directory(folder_.Path() + "/folder");
  const std::string pipe = folder_.Path() + "/pipe";
  // An ordinary open for reading blocks on a named pipe without a writer. No one writes to this
  // one, so the case also shows that the instance does not hang on it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ChildProcess instance(kLauncher, {"--headless", song}, Environment(device.Environment()));
  // Reads past the first song's idle line before the cases begin, so that the idle line expected
  // after --enqueue belongs to the added song.
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());

  const struct {
    std::vector<std::string> arguments;
    std::int64_t status;
    std::string instancePrints;  // the line the instance prints last for it
  } cases[] = {
      {{"--status"}, 0, "interface: command line [--status]"},
      {{"--volume", "-6dB"}, 0, "interface: command line [--volume -6dB]"},
      {{"--enqueue", song}, 0, "interface: idle"},
      {{folder_.Path() + "/missing.flac"},
       1,
       "interface: cannot play " + folder_.Path() + "/missing.flac: No such file or directory"},
      {{folder_.Path() + "/folder"},
       1,
       "interface: cannot play " + folder_.Path() + "/folder: a folder, not a file"},
      {{pipe}, 1, "interface: cannot play " + pipe + ": a named pipe, not a file"},
      {{"/dev/zero"}, 1, "interface: cannot play /dev/zero: a device, not a file"},
      {{"--eq", "bogus"},
       2,
       "interface: --eq takes up to 10 comma-separated gains in dB, from -100 to 100, or on or "
       "off: bogus"},
      {{"--frobnicate"}, 2, "interface: unknown word --frobnicate"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(testing::PrintToString(each.arguments));
    EXPECT_EQ(HandOver(each.arguments), each.status);
    // Reading up to the case's last line keeps its output from being taken for that of the next
    // case.
    EXPECT_FALSE(instance.ReadLinesUntil(each.instancePrints).empty());
  }
  EXPECT_EQ(HandOver({"--quit"}), 0);
  EXPECT_EQ(instance.WaitForExit(), 0);
}

// `true` exits without reading, which leaves the instance writing to a pipe with no reader; by
// default the resulting SIGPIPE would end it. With pipefail the shell returns the instance's
// failure instead of the success of `true`.
TEST_F(AnswersTest, TheInstancePlaysOnWhenItsOutputPipeCloses) {
  corvana::test::RecordingDevice device;
  const std::string song = Flac("song.flac", 1);
  // The reader of the instance's output ends at once.
  std::vector<std::string> pipeline = {"-c", "set -o pipefail; \"$@\" | true", "pipeline"};
  // The word "pipeline" becomes the shell's $0, so the words added here are exactly what "$@"
  // expands to.
  for (const std::string& word : corvana::test::ProgramCommand(kLauncher, {"--headless", song}))
    pipeline.push_back(word);
  // The shell itself belongs to the build machine, while ProgramCommand has already put in front
  // of the launcher whatever is needed to run it there.
  ChildProcess shell("bash", pipeline, Environment(device.Environment()),
                     corvana::test::BuiltFor::BuildMachine);
  // The instance's output goes to `true`, so no printed line can tell that it is ready; its window
  // has to be polled for instead.
  ASSERT_TRUE(WindowAppears());
  // Each makes the instance write to the closed pipe.
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(HandOver({"--status"}), 0);
  EXPECT_EQ(HandOver({"--quit"}), 0);
  EXPECT_EQ(shell.WaitForExit(), 0) << shell.ErrorOutput();
}

#ifdef CORVANA_INTERFACE_QT
TEST_F(AnswersTest, TheWindowsSettingsComeBackAtTheNextStart) {
  corvana::test::RecordingDevice device;
  const std::string song = Flac("song.flac", 1);
  const std::string config = folder_.Path() + "/config";
  std::vector<std::string> environment = Environment(device.Environment());
  // A window offscreen, settings in a folder of the test's own, no bus.
  environment.insert(environment.end(), {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config,
                                         "HOME=" + folder_.Path(), "DBUS_SESSION_BUS_ADDRESS="});
  {
    // The inner block ends the first process before the second starts, and its exit is awaited so
    // that the settings are saved by then.
    ChildProcess first(kLauncher, {song}, environment);
    EXPECT_FALSE(
        first
            .ReadLinesUntil("interface: settings from " + config +
                            "/corvana/corvana.conf: 0 queued, volume 100% (0 dB), equalizer off")
            .empty());
    EXPECT_FALSE(first.ReadLinesUntil("interface: idle").empty());
    EXPECT_EQ(HandOver({"--volume", "-6dB", "--eq", "3,2,1"}), 0);
    EXPECT_EQ(HandOver({"--quit"}), 0);
    EXPECT_EQ(first.WaitForExit(), 0);
  }
  // Started without arguments, so the queue, the volume and the equalizer it reports can only come
  // from the saved settings. The volume of -6 dB reads as 79%, not the 50% of a plain amplitude
  // ratio, so the percentage follows another scale.
  ChildProcess second(kLauncher, {}, environment);
  EXPECT_FALSE(second
                   .ReadLinesUntil("interface: settings from " + config +
                                   "/corvana/corvana.conf: 1 queued, volume 79% (-6.0 dB), "
                                   "equalizer 3,2,1 dB")
                   .empty());
  // A player is running now, so --play alone is carried out, and the path printed next shows that
  // the restored queue holds the same song.
  EXPECT_EQ(HandOver({"--play"}), 0);
  EXPECT_FALSE(
      second.ReadLinesUntil("interface: playing " + song + " (FLAC, 44100 Hz, 2 ch)").empty());
  EXPECT_EQ(HandOver({"--quit"}), 0);
  EXPECT_EQ(second.WaitForExit(), 0);
}

TEST_F(AnswersTest, SettingsThatAreNoValuesAreRefusedAndSaidSo) {
  corvana::test::RecordingDevice device;
  const std::string config = folder_.Path() + "/config";
  fs::create_directories(config + "/corvana");
  const std::string file = config + "/corvana/corvana.conf";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // launcher starts. Each list mixes usable numbers with one bad one, 1e300 or inf, to show that a
  // single bad number refuses the whole key.
  std::ofstream(file) << "[volume]\ndb=nan\n[equalizer]\non=false\ngainsDb=1e300, 3\n"
                         "centresHz=31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, inf\n";
  std::vector<std::string> environment = Environment(device.Environment());
  environment.insert(environment.end(), {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config,
                                         "HOME=" + folder_.Path(), "DBUS_SESSION_BUS_ADDRESS="});
  ChildProcess start(kLauncher, {}, environment);
  // The keys stand in the order in which the instance reports them, since each wait reads on from
  // the previous one.
  for (const char* key : {"volume/db", "equalizer/gainsDb", "equalizer/centresHz"}) {
    EXPECT_FALSE(start
                     .ReadLinesUntil("interface: settings in " + file + ": " + key +
                                     " refused, the default kept")
                     .empty());
  }
  EXPECT_FALSE(start
                   .ReadLinesUntil("interface: settings from " + file +
                                   ": 0 queued, volume 100% (0 dB), equalizer off")
                   .empty());
  EXPECT_EQ(HandOver({"--quit"}), 0);
  // The file is read back only after the exit, once the instance has had its chance to save.
  EXPECT_EQ(start.WaitForExit(), 0);
  // An empty queue is left out rather than written as a value that is none.
  std::ifstream saved(file);
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // QSettings writes an invalid QVariant as "@Invalid()", which is what an empty queue must not
  // turn into.
  EXPECT_EQ(text.find("@Invalid"), std::string::npos) << text;
}
#endif

}  // namespace
