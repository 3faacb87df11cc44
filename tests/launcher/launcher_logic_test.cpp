// The launcher's logic on the in-memory platform: each case sets up a scene
// (windows, a mutex held elsewhere, the executable's path, loadable modules),
// runs the launcher once and compares every effect it had, in order, and how
// the start ended.
#include <corvana/launcher/launcher.h>
#include <corvana/platform/memory_platform.h>
#include <corvana/version.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using corvana::launcher::BuildWindowClassName;
using corvana::launcher::Ending;
using corvana::launcher::Outcome;
using corvana::launcher::RunLauncher;
using corvana::platform::MemoryPlatform;
using corvana::platform::Window;

// Indexes into the scene start at 0, so -1 can never name a window. The test checks for it before
// it uses `owner` as an index.
constexpr int kNoOwner = -1;

// One window of the scene. Its place in the list is both the index that `owner` refers to and its
// place in the enumeration, so reordering a scene changes its meaning. With Dialog_A and Dialog_B
// both owned by a disabled main window, the one listed first is expected in front.
struct WindowSetup {
  std::u16string className;
  // May name a later window, or the window itself, which lets a scene hold a cycle. In
  // OwnerCycleEnds windows 0 and 1 own each other and both are disabled: the descent goes from
  // Corvana_Win to Dialog, would meet Corvana_Win again, and stops with Dialog in front.
  int owner = kNoOwner;  // index of the owning window in the scene
  // A disabled main window sends the launcher down to the windows it owns, until one is enabled or
  // owns nothing new. Only the window brought to the front changes; the command line still goes to
  // Corvana_Win.
  bool enabled = true;
};

// A library that can be loaded under exactly this text. A path and a bare name are separate
// entries: with only `interface.plg` present, loading it by the launcher's folder gives "none" and
// the bare name is tried next.
struct ModuleSetup {
  std::u16string pathOrName;
  std::vector<std::u16string> exports;
};

// A scene and what one run in it must do. The defaults describe an empty scene and a successful
// start (InterfaceRan, status 0, no answer, no problem), so a case writes down only what differs.
// Designated initializers must follow the order of declaration, so moving a field here breaks the
// cases that name it.
struct LauncherCase {
  std::string name;
  std::vector<WindowSetup> windows = {};
  bool mutexHeldElsewhere = false;
  // When the start holding it lets it go, or shows its main window; never
  // unless set.
  std::optional<std::uint32_t> mutexReleasedAt = {};
  // The mutex stays held when the window appears. A window is thus enough to end the wait, without
  // the mutex being let go.
  std::optional<std::uint32_t> windowShownAt = {};
  // Counts only together with a held mutex: the launcher then gives up after a single look instead
  // of polling. Without the mutex it starts the interface as if the process were not there.
  bool silentProcess = false;
  // The send is still attempted and logged, with "-> not taken" at its end, after the window has
  // already come to the front. The prepared answer must then not show up in the ending.
  bool messagesRefused = false;
  // The mutex can be neither created nor found. The launcher then ends before it touches the
  // cursor or loads a library, so the refusal is the only line in the log.
  bool mutexesRefused = false;
  // Left empty in cases where a main window is there from the start, since those end before any
  // library is looked for.
  std::u16string executablePath = {};
  // The libraries that load. An export list without `Main` and `_Main@16` makes the start fail
  // after loading, and the library must still be freed.
  std::vector<ModuleSetup> modules = {};
  // Such a library is found but fails to load. Its reason is reported only if the bare name does
  // not load either, and then it is preferred to "no such file". Each line break character in it
  // becomes one space, so "\r\n" turns into two.
  std::vector<std::pair<std::u16string, std::string>> brokenModules = {};  // path, reason
  // Wider than the exit status a process can end with: 1 passes through unchanged, while 256 must
  // become 1. Cut to its low eight bits, 256 would be 0 and look like success.
  std::int32_t entryResult = 0;
  // Becomes the exit status of the later start, under the same rule as the entry's result: 2 stays
  // 2, and -1 becomes 1.
  std::int64_t answerStatus = 0;  // how the instance answers a command line
  // What the instance would say if it were asked. It is kept apart from `expectedAnswer` because a
  // line that is empty or not taken must bring back no text at all.
  std::string answerText = {};
  // A pointer and not a string, for two reasons: null and empty are different inputs, and the test
  // compares the address that arrives with this one. It must point to storage that outlives the
  // run, as the constants below do.
  const char16_t* commandLine = nullptr;
  // The complete log, not an excerpt: an additional effect, a missing one or a changed order fails
  // the case.
  std::vector<std::string> expectedLog = {};
  Outcome outcome = Outcome::InterfaceRan;
  // Being unable to hand over is a failure only if something was lost. When the wait runs out, the
  // status is 1 for "a b" but 0 for an empty line. A silent instance gives 1 even for an empty
  // line.
  int exitStatus = 0;
  // The instance's text unchanged, line breaks included, whatever its status. It does not go into
  // `problem`, which stays empty even when the instance answers with status 2.
  std::string expectedAnswer = {};
  std::string problem = {};
};

// GoogleTest prints a parameter with this operator when it finds one beside the type. Otherwise a
// failing case would be shown as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LauncherCase& launcherCase) {
  return out << launcherCase.name;
}

const std::u16string kExecutable = uR"(\Program Files\Corvana\corvana.exe)";
// The folder of `kExecutable`, up to and including its last backslash, followed by the library's
// name. This is the first place the launcher tries.
const std::u16string kLibraryInFolder = uR"(\Program Files\Corvana\interface.plg)";
// The log is narrow text while paths are UTF-16, so the path is spelled again here. It has to be
// changed together with `kLibraryInFolder`. The result of the load, such as " -> loaded", is added
// by each case.
const std::string kLoadFromFolder = R"(load \Program Files\Corvana\interface.plg)";
const std::string kFreeFromFolder = R"(free \Program Files\Corvana\interface.plg)";
// The second attempt after the folder, and the only one when the executable's path has no folder.
// In that case the decoy `corvana.exeinterface.plg` would catch a launcher that appended the
// library's name to the file name.
const std::u16string kBareLibrary = u"interface.plg";
const std::vector<std::u16string> kMainOnly = {u"Main"};

// These are arrays of static storage, so each has one fixed address for the whole run. The test
// relies on that when it checks that the launcher passes on the pointer itself.
const char16_t kCommandLine[] = u"a b";
// A valid pointer to a lone terminator, unlike the null of a case without a command line. Neither
// is sent to a running instance, but the entry must receive each as it is: "" here, null there.
const char16_t kEmptyCommandLine[] = u"";
// é and a character beyond the basic plane (two units): 3 units, 8 bytes
// with the terminator.
const char16_t kWideCommandLine[] = u"\u00e9\U0001D11E";

// The mutex is asked for without ownership. Whether it was "created" or "existed" is what tells a
// start if it is the first.
const std::string kMutexCreated = "mutex Corvana not owned -> created";
// Looks that met another start's mutex and no window, `rounds` times.
std::vector<std::string> Waited(std::uint32_t rounds) {
  // Each look opens the mutex and closes it again before the next wait, so a round adds two lines.
  // A handle kept from one look to the next would show up as a missing "close Corvana".
  std::vector<std::string> log;
  for (std::uint32_t round = 0; round < rounds; ++round)
    log.insert(log.end(), {"mutex Corvana not owned -> existed", "close Corvana"});
  return log;
}
// One look at once and one after each wait until the last is over.
constexpr std::uint32_t kRoundsUntilGivingUp =
    corvana::launcher::kStartingWaitMilliseconds / corvana::launcher::kStartingPollMilliseconds + 1;
// Has to be shorter than the launcher's whole wait, or the launcher would give up before the scene
// changes.
constexpr std::uint32_t kHeldForMilliseconds = 100;
// Counts the looks before the change; the look at 100 ms already sees it. With a poll of 20 ms,
// say, the looks at 0, 20, 40, 60 and 80 make 100 / 20 = 5. This holds only if the poll divides
// the time evenly: with 30 ms the division gives 3, but 0, 30, 60 and 90 are 4 looks.
constexpr std::uint32_t kRoundsWhileHeld =
    kHeldForMilliseconds / corvana::launcher::kStartingPollMilliseconds;
// The log line of a call of the user interface's entry `entry` with this
// build's version and `commandLine` as the log writes it.
std::string EntryCall(const std::string& entry, const std::string& commandLine) {
  // The caller brings the quotes around the command line, because a missing one is logged as a
  // bare null. For `Main` and "a b" the line ends in `3, "a b")`.
  return "call " + entry + R"((")" + "Corvana" + R"(", ")" + CORVANA_VERSION + R"(", 3, )" +
         commandLine + ")";
}

const std::string kCallMain = EntryCall("Main", R"("a b")");
// Names the bare library and not the path in the folder: when neither is found, the second attempt
// supplies the reason.
const std::string kNoInterface = "cannot load the user interface: interface.plg: no such file";
// The 8 bytes are the three units of "a b" and the terminator, two bytes each. In this raw string
// the `\0` is a backslash and a zero, the way the log writes the terminator.
const std::string kSendToMain =
    R"(send Corvana_Win message 74 argument Corvana_Win tag 0 bytes 8 "a b\0")";

// A folder path of exactly the given length in units, separators included.
template <typename Text>
Text FolderOf(std::size_t units) {
  // A length of 4 gives `\dd\`. The length must be at least 1, since an empty string has no front
  // or back to overwrite.
  Text folder(units, 'd');
  folder.front() = '\\';
  folder.back() = '\\';
  return folder;
}
// For scenes around the limit of 255 units. `interface.plg` has 13, so a folder of 242 fits
// exactly (242 + 13 = 255), one of 243 loses the last letter and asks for `interface.pl`, and one
// of 250 leaves room only for `inter`. A cut name is still tried, found missing, and followed by
// the bare name.
std::u16string Folder(std::size_t units) {
  return FolderOf<std::u16string>(units);
}
// The same folder as it stands in the log. It is all ASCII, so bytes here and units in `Folder`
// come to the same length.
std::string FolderText(std::size_t units) {
  return FolderOf<std::string>(units);
}

// Returns the cases by value, so the helpers below need to live only while the list is built. A
// case that breaks one thing usually sets up the rest to succeed, for instance a loadable library
// beside a held mutex, so that a launcher which wrongly went on would leave traces in the log.
std::vector<LauncherCase> Cases() {
  // The whole first start of a library that the loads find.
  auto firstStart = [](std::vector<std::string> loads, const std::string& freed,
                       std::vector<std::string> entry) {
    // The mutex is the first thing created and stays open while the library is loaded and its
    // entry runs. Other starts can therefore see that there is an instance during all that time.
    std::vector<std::string> log = {kMutexCreated, "cursor wait"};
    log.insert(log.end(), loads.begin(), loads.end());
    log.insert(log.end(), entry.begin(), entry.end());
    // The library is freed before the mutex is closed, also when it has neither entry. `freed`
    // must match the load that succeeded: the path in the folder or the bare name.
    log.push_back(freed);
    log.insert(log.end(), {"close Corvana", "cursor arrow"});
    return log;
  };
  // Once `Main` is found, `_Main@16` is not looked up, not even when the library exports both.
  const std::vector<std::string> mainFound = {"export Main -> found", kCallMain};
  // Both attempts fail, so there is nothing to call or free, but the mutex is still closed and the
  // cursor set back to the arrow.
  const std::vector<std::string> noLibrary = {
      kMutexCreated,   "cursor wait", kLoadFromFolder + " -> none", "load interface.plg -> none",
      "close Corvana", "cursor arrow"};
  // Cases with a main window from the start expect no mutex line at all: the launcher looks for
  // the window first and turns to the mutex only if there is none.
  return {
      {.name = "NoInstanceRunsTheLibraryInTheLaunchersFolder",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}, {kBareLibrary, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder, mainFound)},
      {.name = "LibraryFoundOnlyByBareName",
       .executablePath = kExecutable,
       .modules = {{kBareLibrary, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> none", "load interface.plg -> loaded"},
                                 "free interface.plg", mainFound)},
      {.name = "NoLibraryAnywhere",
       .executablePath = kExecutable,
       .commandLine = kCommandLine,
       .expectedLog = noLibrary,
       .outcome = Outcome::InterfaceMissing,
       .exitStatus = 1,
       .problem = kNoInterface},
      {.name = "BrokenLibraryInTheFolderIsTheReason",
       .executablePath = kExecutable,
       .brokenModules = {{kLibraryInFolder, "undefined symbol: Engine"}},
       .commandLine = kCommandLine,
       .expectedLog = {kMutexCreated, "cursor wait", kLoadFromFolder + " -> broken",
                       "load interface.plg -> none", "close Corvana", "cursor arrow"},
       .outcome = Outcome::InterfaceMissing,
       .exitStatus = 1,
       .problem = "cannot load the user interface: undefined symbol: Engine"},
      {.name = "ReasonStaysOneLine",
       .executablePath = kExecutable,
       .brokenModules = {{kLibraryInFolder, "/odd\nfolder/interface.plg:\r\nnot ELF"}},
       .commandLine = kCommandLine,
       .expectedLog = {kMutexCreated, "cursor wait", kLoadFromFolder + " -> broken",
                       "load interface.plg -> none", "close Corvana", "cursor arrow"},
       .outcome = Outcome::InterfaceMissing,
       .exitStatus = 1,
       .problem = "cannot load the user interface: /odd folder/interface.plg:  not ELF"},
      {.name = "BrokenLibraryInTheFolderGivesWayToTheSearch",
       .executablePath = kExecutable,
       .modules = {{kBareLibrary, kMainOnly}},
       .brokenModules = {{kLibraryInFolder, "undefined symbol: Engine"}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> broken", "load interface.plg -> loaded"},
                                 "free interface.plg", mainFound)},
      {.name = "EntryResultIsTheExitStatus",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .entryResult = 1,
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder, mainFound),
       .exitStatus = 1},
      {.name = "EntryResultNoProcessCanEndWithIsAFailure",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .entryResult = 256,
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder, mainFound),
       .exitStatus = 1},
      {.name = "OnlyTheDecoratedEntry",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, {u"_Main@16"}}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart(
           {kLoadFromFolder + " -> loaded"}, kFreeFromFolder,
           {"export Main -> none", "export _Main@16 -> found", EntryCall("_Main@16", R"("a b")")})},
      {.name = "BothEntriesMainFirst",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, {u"_Main@16", u"Main"}}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder, mainFound)},
      {.name = "NoEntryFreesTheLibrary",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, {u"Other"}}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder,
                                 {"export Main -> none", "export _Main@16 -> none"}),
       .outcome = Outcome::EntryMissing,
       .exitStatus = 1,
       .problem = "cannot start the user interface: interface.plg exports neither Main nor "
                  "_Main@16"},
      {.name = "EmptyCommandLineReachesTheEntry",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kEmptyCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder,
                                 {"export Main -> found", EntryCall("Main", R"("")")})},
      {.name = "MissingCommandLineReachesTheEntry",
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder,
                                 {"export Main -> found", EntryCall("Main", "null")})},
      {.name = "MutexHeldWithoutAWindowUntilTheWaitIsOverLosesTheLine",
       .mutexHeldElsewhere = true,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = Waited(kRoundsUntilGivingUp),
       .outcome = Outcome::CommandLineLost,
       .exitStatus = 1,
       .problem = "another start has held the instance's mutex for 10 seconds without showing a "
                  "window; the command line was not handed over"},
      {.name = "MutexHeldWithoutAWindowAndNothingToHandOver",
       .mutexHeldElsewhere = true,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kEmptyCommandLine,
       .expectedLog = Waited(kRoundsUntilGivingUp),
       .outcome = Outcome::InstanceStarting},
      // A start that only steered, found no player and ended: this start
      // becomes the instance.
      {.name = "MutexLetGoWhileWaitingMakesThisStartTheInstance",
       .mutexHeldElsewhere = true,
       .mutexReleasedAt = kHeldForMilliseconds,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog =
           [&] {
             // The looks made while the other start still holds the mutex. The next one, at 100
             // ms, finds it gone.
             std::vector<std::string> log = Waited(kRoundsWhileHeld);
             const auto run =
                 firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder, mainFound);
             // That next look is the first line of `run`, "created", and its handle is kept. From
             // there on the log equals that of a start which never had to wait.
             log.insert(log.end(), run.begin(), run.end());
             return log;
           }()},
      {.name = "WindowShownWhileWaitingTakesTheLine",
       .mutexHeldElsewhere = true,
       .windowShownAt = kHeldForMilliseconds,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog =
           [&] {
             std::vector<std::string> log = Waited(kRoundsWhileHeld);
             // No mutex line comes before the window here, although the mutex is still held: each
             // look searches for the window first.
             log.insert(log.end(), {"foreground Corvana_Win", kSendToMain});
             return log;
           }(),
       .outcome = Outcome::InstanceActivated},
      {.name = "MutexHeldBySilentInstance",
       .mutexHeldElsewhere = true,
       .silentProcess = true,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kEmptyCommandLine,
       .expectedLog = {"mutex Corvana not owned -> existed", "close Corvana"},
       .outcome = Outcome::InstanceSilent,
       .exitStatus = 1,
       .problem = "an instance is running but does not answer; nothing was handed over"},
      {.name = "SilentProcessButNoMutexStartsTheInterface",
       .silentProcess = true,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({kLoadFromFolder + " -> loaded"}, kFreeFromFolder, mainFound)},
      {.name = "CommandLineNotTakenByTheInstance",
       .windows = {{u"Corvana_Win"}},
       .messagesRefused = true,
       .answerStatus = 2,
       .answerText = "never heard\n",
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Corvana_Win", kSendToMain + " -> not taken"},
       .outcome = Outcome::HandOverFailed,
       .exitStatus = 1,
       .problem = "the running instance did not take the command line in time; it was not "
                  "handed over"},
      {.name = "NoPlaceToMeetRunsNothing",
       .mutexesRefused = true,
       .executablePath = kExecutable,
       .modules = {{kLibraryInFolder, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = {"mutex Corvana -> refused"},
       .outcome = Outcome::CannotMeet,
       .exitStatus = 1},
      {.name = "OtherClassesAreNoInstance",
       .windows = {{u"Corvana"}, {u"Corvana_Wi"}, {u"corvana_win"}},
       .executablePath = kExecutable,
       .commandLine = kCommandLine,
       .expectedLog = noLibrary,
       .outcome = Outcome::InterfaceMissing,
       .exitStatus = 1,
       .problem = kNoInterface},
      {.name = "RunningInstanceEmptyCommandLine",
       .windows = {{u"Corvana_Win"}},
       .commandLine = kEmptyCommandLine,
       .expectedLog = {"foreground Corvana_Win"},
       .outcome = Outcome::InstanceActivated},
      {.name = "RunningInstanceMissingCommandLine",
       .windows = {{u"Corvana_Win"}},
       .expectedLog = {"foreground Corvana_Win"},
       .outcome = Outcome::InstanceActivated},
      {.name = "InstanceRefusingTheLineGivesItsStatusAndLines",
       .windows = {{u"Corvana_Win"}},
       .answerStatus = 2,
       .answerText = "unknown word --bogus\nsee corvana --help\n",
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Corvana_Win", kSendToMain},
       .outcome = Outcome::InstanceActivated,
       .exitStatus = 2,
       .expectedAnswer = "unknown word --bogus\nsee corvana --help\n"},
      {.name = "InstanceAnsweringTextWithSuccess",
       .windows = {{u"Corvana_Win"}},
       .answerStatus = 0,
       .answerText = "playing a.flac",
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Corvana_Win", kSendToMain},
       .outcome = Outcome::InstanceActivated,
       .expectedAnswer = "playing a.flac"},
      {.name = "InstanceStatusNoProcessCanEndWithIsAFailure",
       .windows = {{u"Corvana_Win"}},
       .answerStatus = -1,
       .answerText = "",
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Corvana_Win", kSendToMain},
       .outcome = Outcome::InstanceActivated,
       .exitStatus = 1},
      {.name = "NothingToHandOverIsNotAnswered",
       .windows = {{u"Corvana_Win"}},
       .answerStatus = 2,
       .answerText = "never asked\n",
       .commandLine = kEmptyCommandLine,
       .expectedLog = {"foreground Corvana_Win"},
       .outcome = Outcome::InstanceActivated},
      {.name = "EnabledMainWindowTakesTheCommandLine",
       .windows = {{u"Other_Win"}, {u"Corvana_Win"}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Corvana_Win", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "ByteCountCoversTheTerminatorInUnits",
       .windows = {{u"Corvana_Win"}},
       .commandLine = kWideCommandLine,
       .expectedLog = {"foreground Corvana_Win",
                       "send Corvana_Win message 74 argument Corvana_Win tag 0 bytes 8 "
                       "\"\u00e9\U0001D11E\\0\""},
       .outcome = Outcome::InstanceActivated},
      {.name = "DisabledMainWindowBringsItsDialogForward",
       .windows = {{u"Corvana_Win", kNoOwner, false}, {u"Dialog", 0}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "ChainOfTwoDialogs",
       .windows = {{u"Corvana_Win", kNoOwner, false}, {u"Dialog_1", 0, false}, {u"Dialog_2", 1}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog_2", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "ChainEnumeratedInnermostFirst",
       .windows = {{u"Dialog_2", 2}, {u"Corvana_Win", kNoOwner, false}, {u"Dialog_1", 1, false}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog_2", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "DescentStopsAtTheFirstEnabledWindow",
       .windows = {{u"Corvana_Win", kNoOwner, false}, {u"Dialog_1", 0}, {u"Dialog_2", 1}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog_1", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "DescentStopsAtAWindowOwningNone",
       .windows = {{u"Corvana_Win", kNoOwner, false}, {u"Dialog_1", 0, false}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog_1", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "FirstOwnedWindowInEnumerationOrder",
       .windows = {{u"Corvana_Win", kNoOwner, false}, {u"Dialog_A", 0}, {u"Dialog_B", 0}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog_A", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "OwnerCycleEnds",
       .windows = {{u"Corvana_Win", 1, false}, {u"Dialog", 0, false}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "LongerOwnerCycleEnds",
       .windows = {{u"Dialog_3", 3, false},
                   {u"Corvana_Win", 0, false},
                   {u"Dialog_1", 1, false},
                   {u"Dialog_2", 2, false}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Dialog_3", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "SelfOwnedDisabledWindow",
       .windows = {{u"Corvana_Win", 0, false}},
       .commandLine = kCommandLine,
       .expectedLog = {"foreground Corvana_Win", kSendToMain},
       .outcome = Outcome::InstanceActivated},
      {.name = "PathOfExactly255Units",
       .executablePath = Folder(242) + u"corvana.exe",
       .modules = {{Folder(242) + u"interface.plg", kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog =
           firstStart({std::string("load ") + FolderText(242) + "interface.plg -> loaded"},
                      std::string("free ") + FolderText(242) + "interface.plg", mainFound)},
      {.name = "LibraryNameCutAt255Units",
       .executablePath = Folder(243) + u"corvana.exe",
       .modules = {{Folder(243) + u"interface.plg", kMainOnly}, {kBareLibrary, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({std::string("load ") + FolderText(243) + "interface.pl -> none",
                                  "load interface.plg -> loaded"},
                                 "free interface.plg", mainFound)},
      {.name = "ExecutablePathCutAt255Units",
       .executablePath = Folder(250) + std::u16string(300, u'x'),
       .modules = {{kBareLibrary, kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog = firstStart({std::string("load ") + FolderText(250) + "inter -> none",
                                  "load interface.plg -> loaded"},
                                 "free interface.plg", mainFound)},
      {.name = "ExecutableNameWithoutFolder",
       .executablePath = u"corvana.exe",
       .modules = {{kBareLibrary, kMainOnly}, {u"corvana.exeinterface.plg", kMainOnly}},
       .commandLine = kCommandLine,
       .expectedLog =
           firstStart({"load interface.plg -> loaded"}, "free interface.plg", mainFound)},
  };
}

class LauncherLogicTest : public testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherLogicTest, HasExactlyTheExpectedEffects) {
  const LauncherCase& launcherCase = GetParam();
  MemoryPlatform platform;
  // Runs parallel to the case's list, so an index in the scene is also an index here.
  std::vector<Window> windows;
  for (const WindowSetup& setup : launcherCase.windows)
    windows.push_back(
        platform.AddWindow(setup.className, corvana::platform::kNoWindow, setup.enabled));
  // Owners are set in a second pass, when every window exists. In ChainEnumeratedInnermostFirst
  // window 0 belongs to window 2, which could not be named while window 0 was being added.
  for (std::size_t index = 0; index < windows.size(); ++index) {
    if (launcherCase.windows[index].owner != kNoOwner)
      platform.SetOwner(windows[index], windows[launcherCase.windows[index].owner]);
  }
  if (launcherCase.mutexHeldElsewhere)
    platform.AddForeignMutex(u"Corvana");
  if (launcherCase.mutexReleasedAt) {
    // Planned before the run, because the launcher is called once and does not return until its
    // wait is over. The callback is given the platform and needs to capture nothing.
    platform.At(*launcherCase.mutexReleasedAt,
                [](MemoryPlatform& scene) { scene.ReleaseForeignMutex(u"Corvana"); });
  }
  if (launcherCase.windowShownAt) {
    // Adds the class name the launcher looks for. Any other name, even `corvana_win`, would leave
    // it waiting until it gives up.
    platform.At(*launcherCase.windowShownAt,
                [](MemoryPlatform& scene) { scene.AddWindow(u"Corvana_Win"); });
  }
  if (launcherCase.silentProcess)
    platform.AddSilentProcess();
  if (launcherCase.messagesRefused)
    platform.RefuseMessages();
  if (launcherCase.mutexesRefused)
    platform.RefuseMutexes();
  platform.SetExecutablePath(launcherCase.executablePath);
  for (const ModuleSetup& module : launcherCase.modules)
    platform.AddModule(module.pathOrName, module.exports);
  for (const auto& [path, reason] : launcherCase.brokenModules)
    platform.AddBrokenModule(path, reason);
  // The entry's result and the instance's answer are set in every scene, also where neither is
  // asked for. An ending that used them wrongly would then differ from the expected one.
  platform.SetEntryResult(launcherCase.entryResult);
  platform.AnswerCommandLines(launcherCase.answerStatus, launcherCase.answerText);

  const Ending ending = RunLauncher(platform, launcherCase.commandLine);
  // These are EXPECT checks, so a case that fails in one still reports the others, and the log
  // along with them.
  EXPECT_EQ(ending.outcome, launcherCase.outcome);
  EXPECT_EQ(ending.exitStatus, launcherCase.exitStatus);
  EXPECT_EQ(ending.answer, launcherCase.expectedAnswer);
  EXPECT_EQ(ending.problem, launcherCase.problem);

  EXPECT_EQ(platform.Log(), launcherCase.expectedLog);
  // The command line travels as the very string the launcher was given.
  for (const char16_t* received : platform.EntryCommandLines())
    EXPECT_EQ(received, launcherCase.commandLine);
  // Compares addresses, not text, so a copy with equal content fails. If nothing was sent the loop
  // checks nothing; whether something should have been sent is settled by the log.
  for (const void* sent : platform.CopyDataAddresses())
    EXPECT_EQ(sent, launcherCase.commandLine);
  // Counts the launcher's own handles only: a mutex that is still held elsewhere when the run ends
  // does not keep this from being 0.
  EXPECT_EQ(platform.OpenHandleCount(), 0u) << "mutex handle left open";
  EXPECT_EQ(platform.LoadedModuleCount(), 0u) << "library left loaded";
}

INSTANTIATE_TEST_SUITE_P(Scenes, LauncherLogicTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LauncherCase>& testInfo) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires each to be unique, so a case's name must keep to
                           // that.
                           return testInfo.param.name;
                         });

// A name and the window class name made from it, both in UTF-16 units, in which the limit is
// counted.
struct ClassNameCase {
  std::u16string applicationName;
  std::u16string expected;
};

TEST(WindowClassName, IsTheNameAndSuffixCutTo31Units) {
  // The suffix has 4 units, so 27 is the longest name that keeps it whole (27 + 4 = 31). With 28
  // the last letter goes and `_Wi` remains, with 31 no suffix is left, and a name of 40 is itself
  // cut to 31.
  const std::u16string name27(27, u'n');
  const std::u16string name28(28, u'n');
  const std::u16string name31(31, u'n');
  const ClassNameCase cases[] = {
      {u"Corvana", u"Corvana_Win"},       {name27, name27 + u"_Win"},
      {name28, name28 + u"_Wi"},          {name31, name31},
      {std::u16string(40, u'n'), name31}, {u"", u"_Win"},
  };
  for (const ClassNameCase& nameCase : cases) {
    const auto className = BuildWindowClassName(nameCase.applicationName);
    // A failure prints the length of the name, which tells the cases apart; a UTF-16 string cannot
    // be written to the message directly.
    EXPECT_EQ(className.View(), nameCase.expected) << nameCase.applicationName.size() << " units";
    // The terminator must follow directly after the last unit. For a full name of 31 units that is
    // index 31, so the storage needs room for 32.
    EXPECT_EQ(className.CString()[className.View().size()], u'\0');
  }
}

}  // namespace
