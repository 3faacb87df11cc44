#include <corvana/launcher/launcher.h>
#include <corvana/platform/text.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

namespace corvana::launcher {

using platform::CopyData;
using platform::Handle;
using platform::Module;
using platform::Platform;
using platform::Procedure;
using platform::Window;

namespace {

// From the main window along the chain of owned windows to the first one that
// is enabled or owns none: the window in front of a modal dialog chain.
Window FrontWindowOf(Platform& platform, Window mainWindow) {
  Window current = mainWindow;
  // An owner chain may loop back on itself; following it would never end, so
  // the descent stops before a window it has already passed.
  std::unordered_set<Window> passed{current};
  while (!platform.IsEnabled(current)) {
    Window next = current;
    platform.EnumerateTopLevelWindows(&FindOwnedWindowProc, &next);
    if (next == current || !passed.insert(next).second)
      break;
    current = next;
  }
  return current;
}

}  // namespace

WindowClassName BuildWindowClassName(std::u16string_view applicationName) {
  WindowClassName className;
  className.Append(applicationName);
  className.Append(kWindowClassSuffix);
  return className;
}

bool FindOwnedWindowProc(Platform& platform, Window window, void* context) {
  auto& current = *static_cast<Window*>(context);
  if (platform.OwnerOf(window) != current)
    return true;
  current = window;
  return false;
}

Activation ActivateRunningInstance(Platform& platform, const char16_t* commandLine,
                                   Answer& answer) {
  const WindowClassName className = BuildWindowClassName(kApplicationName);
  const Window mainWindow = platform.FindTopLevelWindow(className.View());
  if (mainWindow == platform::kNoWindow) {
    return platform.LastError() == platform::kErrorTimeout ? Activation::NoneAnswered
                                                           : Activation::NoneFound;
  }
  platform.BringToForeground(FrontWindowOf(platform, mainWindow));
  if (commandLine == nullptr || *commandLine == u'\0')
    return Activation::Activated;
  const std::size_t unitsWithTerminator = std::char_traits<char16_t>::length(commandLine) + 1;
  // A byte count that does not fit the record would cut off the terminator.
  if (unitsWithTerminator > std::numeric_limits<std::uint32_t>::max() / sizeof(char16_t))
    return Activation::HandOverFailed;
  const CopyData record{platform::kCommandLineTag,
                        static_cast<std::uint32_t>(unitsWithTerminator * sizeof(char16_t)),
                        commandLine};
  answer.status = platform.SendAndWait(mainWindow, platform::kMessageCopyData, mainWindow, &record,
                                       &answer.text);
  return platform.LastError() == platform::kErrorTimeout ? Activation::HandOverFailed
                                                         : Activation::Activated;
}

Module LoadInterfaceLibrary(Platform& platform, std::string& reason) {
  LibraryPath path;
  path.SetLength(platform.ExecutablePath(path.Storage()));
  // Keep the folder with its separator. A name without a folder leaves
  // nothing, so the file name alone is tried, never the executable's name
  // with the library's glued on.
  const auto separator = platform.FindLastPathSeparator(path.View());
  path.SetLength(separator ? *separator + 1 : 0);
  path.Append(kInterfaceLibraryName);
  Module library = platform.LoadModule(path.CString());
  if (library != platform::kNoModule)
    return library;
  // A library in the launcher's own folder that would not load is the one
  // meant, so its reason counts more than the search's.
  reason = platform.LoadFailureReason();
  const bool noneInFolder = platform.LastError() == platform::kErrorFileNotFound;
  library = platform.LoadModule(kInterfaceLibraryName);
  if (library == platform::kNoModule && noneInFolder)
    reason = platform.LoadFailureReason();
  return library;
}

namespace {

// A result the user interface or the running instance gave, as the status a
// process can end with; anything else counts as a failure.
int ExitStatusOf(std::int64_t result) {
  constexpr std::int64_t kLargestExitStatus = 255;
  return result >= 0 && result <= kLargestExitStatus ? static_cast<int>(result) : kExitFailure;
}

Ending Failed(Outcome outcome, std::string problem) {
  // A reason may quote a path, and a path may hold any character but zero;
  // the problem stays one line.
  std::replace_if(
      problem.begin(), problem.end(),
      [](char character) { return character == '\n' || character == '\r'; }, ' ');
  return {outcome, kExitFailure, {}, std::move(problem)};
}

// The first start: runs the user interface while holding the mutex.
Ending RunInterface(Platform& platform, const char16_t* commandLine) {
  Ending ending;
  platform.UseSystemCursor(platform::kCursorWait);
  std::string reason;
  if (const Module library = LoadInterfaceLibrary(platform, reason);
      library != platform::kNoModule) {
    Procedure entry = platform.FindExport(library, kEntryName);
    if (entry == platform::kNoProcedure)
      entry = platform.FindExport(library, kDecoratedEntryName);
    if (entry != platform::kNoProcedure) {
      ending.exitStatus = ExitStatusOf(
          platform.CallEntry(entry, kApplicationName, kVersion, kInterfaceMode, commandLine));
    } else {
      ending = Failed(
          Outcome::EntryMissing,
          "cannot start the user interface: " + platform::Utf16ToUtf8(kInterfaceLibraryName) +
              " exports neither " + platform::Utf16ToUtf8(kEntryName) + " nor " +
              platform::Utf16ToUtf8(kDecoratedEntryName));
    }
    platform.FreeModule(library);
  } else {
    ending = Failed(Outcome::InterfaceMissing, "cannot load the user interface: " + reason);
  }
  return ending;
}

}  // namespace

Ending RunLauncher(Platform& platform, const char16_t* commandLine) {
  const std::uint32_t started = platform.TickCount();
  for (;;) {
    Answer answer;
    const Activation activation = ActivateRunningInstance(platform, commandLine, answer);
    if (activation == Activation::Activated) {
      const int status = ExitStatusOf(answer.status);
      return {Outcome::InstanceActivated, status, std::move(answer.text), {}};
    }
    if (activation == Activation::HandOverFailed) {
      return Failed(Outcome::HandOverFailed,
                    "the running instance did not take the command line in time; it was not "
                    "handed over");
    }
    const Handle mutex = platform.CreateNamedMutex(kApplicationName, false);
    const std::uint32_t mutexError = platform.LastError();
    if (mutexError == platform::kErrorAlreadyExists) {
      // Closed although the process ends next, so that a caller that runs the
      // launcher more than once (a test, a fuzz target) is left nothing open.
      platform.CloseHandle(mutex);
      if (activation == Activation::NoneAnswered) {
        return Failed(Outcome::InstanceSilent,
                      "an instance is running but does not answer; nothing was handed over");
      }
      // Another start holds the mutex and has no window yet. It may become
      // the instance, or end without one (a start that only steers a player,
      // finding none); either way this start waits for its turn.
      if (platform.TickCount() - started < kStartingWaitMilliseconds) {
        platform.Sleep(kStartingPollMilliseconds);
        continue;
      }
      const bool nothingToHandOver = commandLine == nullptr || *commandLine == u'\0';
      if (nothingToHandOver)
        return {Outcome::InstanceStarting, kExitSuccess, {}, {}};
      return Failed(Outcome::CommandLineLost,
                    "another start has held the instance's mutex for " +
                        std::to_string(kStartingWaitMilliseconds / 1000) +
                        " seconds without showing a window; the command line was not handed "
                        "over");
    }
    // No place to meet: an instance started now could never be found. The
    // platform has said why.
    if (mutexError == platform::kErrorAccessDenied)
      return Failed(Outcome::CannotMeet, {});
    Ending ending = RunInterface(platform, commandLine);
    if (mutex != platform::kNoHandle)
      platform.CloseHandle(mutex);
    platform.UseSystemCursor(platform::kCursorArrow);
    return ending;
  }
}

}  // namespace corvana::launcher
