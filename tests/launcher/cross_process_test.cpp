// The launcher across processes on Linux: a first start runs interface.plg,
// later starts hand their command lines over and end, each in its own
// process, meeting in a runtime directory made for the test.
#include <corvana/platform/linux_platform.h>
#include <corvana/version.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher_test_support.h"

namespace {

using corvana::test::ChildProcess;
using corvana::test::Lines;
using corvana::test::TemporaryFolder;

// Runs the real launcher as child processes that share one runtime directory, and checks which of
// them becomes the instance, what it prints and how the others end. CrossProcessTest carries the
// common path: StartInstance waits until the first process has taken its command line,
// ExpectHandOvers sends it later ones, and ExpectQuit or ExpectInstanceGone sees it end and leave
// nothing behind. Reading a process's lines uses them up, so each check covers just what was
// printed since the one before. Other tests put a launcher in a folder of its own to choose the
// user interface it finds.
const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
constexpr uid_t kOtherUser = 65534;
// What the instance says of an argument that names no file.
const std::string kMissing = "No such file or directory";

// Cases list the instance's lines without the prefix they carry on its standard output.
std::vector<std::string> FromInterface(const std::vector<std::string>& lines) {
  std::vector<std::string> prefixed;
  for (const std::string& line : lines)
    prefixed.push_back("interface: " + line);
  return prefixed;
}

// A later start and what the running instance prints while it is handled.
struct LaterStart {
  // Given to the launcher as they are; an empty list is a start with nothing to hand over.
  std::vector<std::string> arguments;
  std::vector<std::string> instancePrints;
  // The instance's answer: each name of no file makes a line on the start's
  // standard error and ends it with 1.
  std::vector<std::string> notFound = {};
};

// One line for each name, in the order given. Without names the text is empty, which is what a
// successful start must leave on standard error.
std::string CannotPlay(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names)
    lines += "cannot play " + name + ": " + kMissing + "\n";
  return lines;
}

// The runtime directory is only named here, not made, so a test can leave its creation to the
// first start or prepare it in a certain state.
class CrossProcessTest : public testing::Test {
 protected:
  // Adds the test's runtime directory to the environment, which keeps these processes away from
  // any instance the user has running.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                      const std::string& launcher = kLauncher,
                                      std::vector<std::string> environment = {}) {
    environment.push_back("CORVANA_RUNTIME_DIR=" + runtimeDirectory_);
    return std::make_unique<ChildProcess>(launcher, arguments, environment);
  }

  // A first start that has shown its main window and taken its command line.
  std::unique_ptr<ChildProcess> StartInstance(const std::vector<std::string>& arguments,
                                              const std::string& lastLine) {
    auto instance = Start(arguments);
    // Waiting for the last line of the first command line makes sure that the instance is up, and
    // takes its opening lines out of the way of later checks.
    const auto lines = instance->ReadLinesUntil("interface: " + lastLine);
    EXPECT_FALSE(lines.empty());
    // An EXPECT does not end the function, so front() has to be kept from an empty list.
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(),
                std::string("interface: started Corvana ") + CORVANA_VERSION + " mode 3");
    }
    return instance;
  }

  // Each start must end with the instance's answer; the instance must print
  // exactly what the case says before the start has ended.
  void ExpectHandOvers(ChildProcess& instance, const std::vector<LaterStart>& starts) {
    // The order within a round matters: a start ends only with the instance's answer, so once it
    // has ended the instance's lines are there and can be taken without waiting. Three names of no
    // file, for example, give exit status 1, three error lines and the instance's prints for that
    // line alone.
    for (const LaterStart& start : starts) {
      SCOPED_TRACE(testing::PrintToString(start.arguments));
      auto later = Start(start.arguments);
      EXPECT_EQ(later->WaitForExit(), start.notFound.empty() ? 0 : 1);
      EXPECT_EQ(later->TakeArrivedLines(), std::vector<std::string>{});
      EXPECT_EQ(later->ErrorOutput(), CannotPlay(start.notFound));
      EXPECT_EQ(instance.TakeArrivedLines(), FromInterface(start.instancePrints));
    }
  }

  // A last start whose command line ends the instance, which prints
  // lastPrints and takes its windows and mutex with it.
  void ExpectQuit(ChildProcess& instance, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& lastPrints) {
    // The start that asks for the end is itself answered, so it ends with 0 before the instance is
    // looked at.
    auto later = Start(arguments);
    EXPECT_EQ(later->WaitForExit(), 0);
    ExpectInstanceGone(instance, lastPrints);
  }

  // Waits for the exit first, so that the lines taken afterwards are complete to the last.
  void ExpectInstanceGone(ChildProcess& instance, const std::vector<std::string>& lastPrints) {
    EXPECT_EQ(instance.WaitForExit(), 0);
    EXPECT_EQ(instance.TakeArrivedLines(), FromInterface(lastPrints));
    EXPECT_EQ(instance.ErrorOutput(), "");
    for (const auto& entry : std::filesystem::directory_iterator(runtimeDirectory_))
      EXPECT_FALSE(entry.path().filename().string().starts_with("windows-")) << entry.path();
    // Creating the mutex without an error shows that nobody else holds it. It is closed at once,
    // or this check would itself stand in the way of the next start.
    corvana::platform::LinuxPlatform platform(runtimeDirectory_);
    platform.CloseHandle(platform.CreateNamedMutex(u"Corvana", false));
    EXPECT_EQ(platform.LastError(), corvana::platform::kErrorNone) << "mutex still held";
  }

  // Must stay before runtimeDirectory_, whose initializer asks it for the path.
  TemporaryFolder folder_;
  std::string runtimeDirectory_ = folder_.Path() + "/runtime";
};

TEST_F(CrossProcessTest, LaterStartsHandTheirCommandLineToTheFirst) {
  // A folder that is there already must be private to its owner, or the launcher refuses it;
  // create_directory alone would leave the mode to the umask.
  std::filesystem::create_directory(runtimeDirectory_);
  chmod(runtimeDirectory_.c_str(), 0700);
  auto instance = StartInstance({"first"}, "cannot play first: No such file or directory");
  // "c d" travels as one argument and is quoted only in the printed line. The start without
  // arguments brings the window forward and hands over no command line. The last one shows that an
  // empty argument and a two-byte character survive the way.
  ExpectHandOvers(*instance,
                  {
                      {{"a", "b", "c d"},
                       {"foreground main window", R"(command line [a b "c d"])", "argument [a]",
                        "argument [b]", "argument [c d]", "cannot play a: " + kMissing,
                        "cannot play b: " + kMissing, "cannot play c d: " + kMissing},
                       {"a", "b", "c d"}},
                      {{}, {"foreground main window"}},
                      {{"", "\xC3\xA9"},
                       {"foreground main window", "command line [\"\" \xC3\xA9]", "argument []",
                        "argument [\xC3\xA9]", "cannot play : " + kMissing,
                        "cannot play \xC3\xA9: " + kMissing},
                       {"", "\xC3\xA9"}},
                  });
  ExpectQuit(*instance, {"--quit"}, {"foreground main window", "command line [--quit]", "ended"});
}

TEST_F(CrossProcessTest, DialogComesForwardAndTheMainWindowTakesTheLine) {
  // Made by the first start itself: a missing folder is created private.
  auto instance = StartInstance({"--dialog"}, "dialog 1 opened");
  // The newest open dialog comes forward, while the command line is still carried out: dialog 1
  // for x, dialog 2 for y once it has opened, and the main window again for z after both are
  // closed. Two --close-dialog words in one line close 2 first, then 1.
  ExpectHandOvers(
      *instance,
      {
          {{"x"},
           {"foreground dialog 1", "command line [x]", "argument [x]",
            "cannot play x: " + kMissing},
           {"x"}},
          {{"--dialog"}, {"foreground dialog 1", "command line [--dialog]", "dialog 2 opened"}},
          {{"y"},
           {"foreground dialog 2", "command line [y]", "argument [y]",
            "cannot play y: " + kMissing},
           {"y"}},
          {{}, {"foreground dialog 2"}},
          {{"--close-dialog", "--close-dialog"},
           {"foreground dialog 2", "command line [--close-dialog --close-dialog]",
            "dialog 2 closed", "dialog 1 closed"}},
          {{"z"},
           {"foreground main window", "command line [z]", "argument [z]",
            "cannot play z: " + kMissing},
           {"z"}},
      });
  // With no dialog left open the numbering begins at 1 again, and the quit in the same line closes
  // the new dialog before the instance ends.
  ExpectQuit(*instance, {"--dialog", "--quit"},
             {"foreground main window", "command line [--dialog --quit]", "dialog 1 opened",
              "dialog 1 closed", "ended"});
}

TEST_F(CrossProcessTest, EndsOnTerminationSignals) {
  // Both rounds use the same runtime directory, so the second instance can start only if the first
  // one left neither its mutex nor its window behind.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    auto instance = StartInstance({"--dialog"}, "dialog 1 opened");
    ASSERT_EQ(kill(instance->Id(), signal), 0);
    // A signal takes the orderly way out: the open dialog is closed, the end is printed and the
    // exit status is 0.
    ExpectInstanceGone(*instance, {"dialog 1 closed", "ended"});
  }
}

TEST_F(CrossProcessTest, StartBetweenMutexAndWindowWaitsItsTurn) {
  // The test holds the mutex itself and never makes a window, which is the state a first start is
  // in before its window exists.
  corvana::platform::LinuxPlatform firstStart(runtimeDirectory_);
  const auto mutex = firstStart.CreateNamedMutex(u"Corvana", false);
  ASSERT_EQ(firstStart.LastError(), corvana::platform::kErrorNone);

  // Once this start becomes the instance, --quit ends it again, so it needs no further command.
  auto waiting = Start({"--headless", "--quit"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A start that never got to run the player would have ended by now.
  siginfo_t ended{};
  // WNOHANG returns at once and WNOWAIT leaves the exit status in place for ChildProcess to
  // collect. For a child that still runs, the call gives 0 and si_pid stays 0.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(waiting->Id()), &ended, WEXITED | WNOHANG | WNOWAIT),
            0);
  EXPECT_EQ(ended.si_pid, 0) << "the start did not wait: " << waiting->ErrorOutput();
  // From here on the mutex is free, and the waiting start must carry out its own command line as
  // the instance.
  firstStart.CloseHandle(mutex);
  const auto lines = waiting->ReadLinesUntil("interface: command line [--headless --quit]");
  EXPECT_FALSE(lines.empty()) << "the start that waited became the instance";
  ExpectInstanceGone(*waiting, {"ended"});
}

// A start that only steers a player races a first start that brings a file,
// a few milliseconds apart. Whichever takes the mutex first, the one with
// the file becomes the instance, and nobody is told of an instance starting.
TEST_F(CrossProcessTest, AStartThatOnlySteersNeverKeepsTheFirstStartFromPlaying) {
  const std::string noPlayer = "corvana: no player is running; start one with a file to play\n";
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto steering = Start({"--status"});
    // Delays of 0, 4, 8 up to 28 ms move the second start across the first one's short life, so
    // that different orders of taking the mutex get a chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * trial));
    auto withFile = Start({"--headless", "missing.flac"});
    EXPECT_FALSE(
        withFile->ReadLinesUntil("interface: cannot play missing.flac: " + kMissing).empty());
    // Holds no value if the start did not end in time; that equals neither 1 nor 0, so the trial
    // fails in the else branch.
    const std::optional<int> steered = steering->WaitForExit();
    // It met no player and said so, or it met the instance and was answered.
    if (steered == 1)
      EXPECT_EQ(steering->ErrorOutput(), noPlayer);
    else
      EXPECT_EQ(steered, 0) << steering->ErrorOutput();
    // Ends the instance within each trial, so that the next one begins again without a player.
    auto quit = Start({"--quit"});
    EXPECT_EQ(quit->WaitForExit(), 0);
    EXPECT_EQ(withFile->WaitForExit(), 0) << withFile->ErrorOutput();
  }
}

TEST_F(CrossProcessTest, OnlyAStartWithFilesOrNothingBringsTheWindowForward) {
  // Without --headless, so there is a main window to raise; the offscreen platform spares it a
  // display, and its settings go to the test's folder.
  auto instance = Start({"first"}, kLauncher,
                        {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + folder_.Path(),
                         "DBUS_SESSION_BUS_ADDRESS="});
  ASSERT_FALSE(instance->ReadLinesUntil("interface: cannot play first: " + kMissing).empty());
  const std::string raised = "interface: raised main window";
  // Words that only steer the player: each must be answered with 0 and leave the window where it
  // is.
  for (const std::vector<std::string>& steering :
       {std::vector<std::string>{"--status"}, {"--next"}, {"--volume", "50%"}, {"--pause"}}) {
    auto start = Start(steering);
    EXPECT_EQ(start->WaitForExit(), 0) << start->ErrorOutput();
  }
  // A start with nothing to hand over: the window comes forward once that
  // start has ended, and only then, so no raise before it is missed here.
  auto empty = Start({});
  EXPECT_EQ(empty->WaitForExit(), 0);
  // These lines hold all that was printed since the first command line, the four steering starts
  // included. A single raise among them is the empty start's own, so steering caused none.
  const std::vector<std::string> lines = instance->ReadLinesUntil(raised);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), raised), 1) << testing::PrintToString(lines);

  auto withFile = Start({"second"});
  // The name matches no file, so the start fails with 1, and still the window has to come forward.
  EXPECT_EQ(withFile->WaitForExit(), 1);
  const std::vector<std::string> fileLines =
      instance->ReadLinesUntil("interface: cannot play second: " + kMissing);
  // The lines read end with the complaint about the file, so the raise must have been printed
  // before it.
  EXPECT_NE(std::find(fileLines.begin(), fileLines.end(), raised), fileLines.end())
      << testing::PrintToString(fileLines);

  auto quit = Start({"--quit"});
  EXPECT_EQ(quit->WaitForExit(), 0);
  EXPECT_EQ(instance->WaitForExit(), 0);
}

TEST(LauncherHelp, NamesEveryWordTheInstanceUnderstands) {
  ChildProcess help(kLauncher, {"--help"}, {});
  EXPECT_EQ(help.WaitForExit(), 0);
  // Whole words are compared, not pieces of text: "--play" has to stand on its own and is not
  // found inside "--play-pause".
  std::set<std::string> tokens;
  for (const std::string& line : help.TakeArrivedLines()) {
    std::string token;
    // The added space ends the last word of a line, which would otherwise never be inserted.
    // "--next, --previous" gives two words, as the comma ends the first and the space after it
    // adds nothing.
    for (const char character : line + " ") {
      if (character == ' ' || character == ',') {
        if (!token.empty())
          tokens.insert(token);
        token.clear();
      } else {
        token += character;
      }
    }
  }
  for (const char* word : {"--enqueue", "--play", "--pause", "--play-pause", "--next", "--previous",
                           "--stop", "--status", "--volume", "--eq", "--dialog", "--close-dialog",
                           "--quit", "--headless", "--help", "--version"})
    EXPECT_TRUE(tokens.contains(word)) << word;
  EXPECT_EQ(help.ErrorOutput(), "");
}

// Puts another interface.plg beside a copied launcher and passes it a status as its argument; the
// launcher must end with that same status and print no error of its own.
TEST_F(CrossProcessTest, FirstStartEndsWithTheUserInterfacesResult) {
  const std::string alone = folder_.Path() + "/alone";
  std::filesystem::create_directory(alone);
  std::filesystem::copy_file(kLauncher, alone + "/corvana");
  std::filesystem::copy_file(CORVANA_STATUS_INTERFACE, alone + "/interface.plg");
  // Each start is the first one again, since the one before has ended by the time the next is
  // made.
  for (const int status : {0, 1, 2, 7}) {
    auto start = std::make_unique<ChildProcess>(
        alone + "/corvana", std::vector<std::string>{std::to_string(status)},
        std::vector<std::string>{"CORVANA_RUNTIME_DIR=" + runtimeDirectory_});
    EXPECT_EQ(start->WaitForExit(), status);
    EXPECT_EQ(start->ErrorOutput(), "");
  }
}

// What lies in the place of interface.plg: no file, a text file, or a real library that lacks the
// entry function.
enum class Library { None, NotALibrary, WithoutEntry };

struct UnusableCase {
  const char* name;
  Library library;
  std::vector<std::string> errorParts;  // what its one line says, in order
};

std::ostream& operator<<(std::ostream& out, const UnusableCase& unusable) {
  return out << unusable.name;
}

// Takes the runtime directory and process helpers from CrossProcessTest and adds the case as a
// parameter.
class UnusableInterfaceTest : public CrossProcessTest,
                              public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableInterfaceTest, IsNamedInOneLineAndTheStartFails) {
  // A launcher in a folder of its own, with no user interface or a file in
  // its place that cannot serve as one.
  const std::string alone = folder_.Path() + "/alone";
  std::filesystem::create_directory(alone);
  // The launcher looks for interface.plg in its own folder, so a copy on its own finds just what
  // the case puts there.
  std::filesystem::copy_file(kLauncher, alone + "/corvana");
  switch (GetParam().library) {
    case Library::None:
      break;
    case Library::NotALibrary:
      std::ofstream(alone + "/interface.plg") << "not a library";
      break;
    case Library::WithoutEntry:
      // A proper shared library that loads without trouble, so the failure comes only when its
      // entry is looked up.
      std::filesystem::copy_file(CORVANA_BIN_DIR "/libbandtone.so", alone + "/interface.plg");
      break;
  }
  auto start = std::make_unique<ChildProcess>(
      alone + "/corvana", std::vector<std::string>{"song.flac"},
      std::vector<std::string>{"CORVANA_RUNTIME_DIR=" + runtimeDirectory_});
  EXPECT_EQ(start->WaitForExit(), 1);
  EXPECT_EQ(start->TakeArrivedLines(), std::vector<std::string>{});
  const auto errorLines = Lines(start->ErrorOutput());
  // Exactly one line, and an ASSERT because errorLines[0] is read below.
  ASSERT_EQ(errorLines.size(), 1u) << start->ErrorOutput();
  std::size_t position = 0;
  for (const std::string& part : GetParam().errorParts) {
    // Each search begins where the part before was found, so the parts must appear in the order
    // listed; the text between them is left open.
    position = errorLines[0].find(part, position);
    ASSERT_NE(position, std::string::npos) << errorLines[0] << " lacks " << part;
  }
  // A start that fails must let go of the mutex too, or later starts would wait for an instance
  // that never comes.
  corvana::platform::LinuxPlatform platform(runtimeDirectory_);
  platform.CloseHandle(platform.CreateNamedMutex(u"Corvana", false));
  EXPECT_EQ(platform.LastError(), corvana::platform::kErrorNone) << "mutex still held";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusableInterfaceTest,
    testing::Values(
        UnusableCase{"Missing",
                     Library::None,
                     {"corvana: cannot load the user interface: ", "interface.plg",
                      "No such file or directory"}},
        UnusableCase{"NotALibrary",
                     Library::NotALibrary,
                     {"corvana: cannot load the user interface: ", "/alone/interface.plg"}},
        UnusableCase{"WithoutEntry",
                     Library::WithoutEntry,
                     {"corvana: cannot start the user interface: interface.plg exports neither "
                      "Main nor _Main@16"}}),
    [](const testing::TestParamInfo<UnusableCase>& testInfo) { return testInfo.param.name; });

// Ways to make a runtime directory unacceptable: its mode, its owner, or a link in its place.
enum class Spoil { OpenToOthers, OtherOwner, SymbolicLink };

struct RefusalCase {
  const char* name;
  Spoil spoil;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& refusal) {
  return out << refusal.name;
}

class RefusedRuntimeDirectoryTest : public CrossProcessTest,
                                    public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRuntimeDirectoryTest, NothingIsHandedOverOrFoundThroughIt) {
  // Decided before any process is started, so a skipped case leaves no instance running.
  if (GetParam().spoil == Spoil::OtherOwner && geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  // The instance starts while the directory is still in order. Spoiling it afterwards shows that a
  // later start checks for itself, even when a player is there to be found.
  auto instance = StartInstance({"first"}, "cannot play first: No such file or directory");
  // A launcher alone in its folder, so that after the refusal no user
  // interface starts and every line on its standard error is its own.
  const std::string alone = folder_.Path() + "/alone";
  std::filesystem::create_directory(alone);
  std::filesystem::copy_file(kLauncher, alone + "/corvana");
  // The path given to the refused start. It differs from the instance's directory only in the link
  // case, where the target itself stays private and correctly owned.
  std::string handedOver = runtimeDirectory_;
  switch (GetParam().spoil) {
    case Spoil::OpenToOthers:
      // 0755 lets group and others read and enter the directory, but not write to it; that alone
      // must be enough for a refusal.
      ASSERT_EQ(chmod(runtimeDirectory_.c_str(), 0755), 0);
      break;
    case Spoil::OtherOwner:
      ASSERT_EQ(chown(runtimeDirectory_.c_str(), kOtherUser, kOtherUser), 0);
      break;
    case Spoil::SymbolicLink:
      handedOver = folder_.Path() + "/link";
      std::filesystem::create_directory_symlink(runtimeDirectory_, handedOver);
      break;
  }

  auto refused =
      std::make_unique<ChildProcess>(alone + "/corvana", std::vector<std::string>{"a", "b"},
                                     std::vector<std::string>{"CORVANA_RUNTIME_DIR=" + handedOver});
  EXPECT_EQ(refused->WaitForExit(), 1);
  EXPECT_EQ(refused->TakeArrivedLines(), std::vector<std::string>{});
  const auto errorLines = Lines(refused->ErrorOutput());
  ASSERT_EQ(errorLines.size(), 1u) << refused->ErrorOutput();
  // The message names the path as it was given, so in the link case it shows the link and not its
  // target.
  EXPECT_TRUE(errorLines[0].starts_with("corvana: runtime directory " + handedOver + " refused: "))
      << errorLines[0];

  // Owner and mode are put back before the instance is ended, because ExpectInstanceGone opens the
  // same directory and needs it accepted. Where a case changed neither, both calls change nothing.
  ASSERT_EQ(chown(runtimeDirectory_.c_str(), geteuid(), getegid()), 0);
  ASSERT_EQ(chmod(runtimeDirectory_.c_str(), 0700), 0);
  ASSERT_EQ(kill(instance->Id(), SIGTERM), 0);
  // Nothing between its first command line and its end: it heard nothing.
  ExpectInstanceGone(*instance, {"ended"});
}

INSTANTIATE_TEST_SUITE_P(Spoils, RefusedRuntimeDirectoryTest,
                         testing::Values(RefusalCase{"OpenToOthers", Spoil::OpenToOthers},
                                         RefusalCase{"OtherOwner", Spoil::OtherOwner},
                                         RefusalCase{"SymbolicLink", Spoil::SymbolicLink}),
                         [](const testing::TestParamInfo<RefusalCase>& testInfo) {
                           return testInfo.param.name;
                         });

}  // namespace
