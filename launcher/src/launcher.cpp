#include <corvana/launcher/launcher.h>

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

Activation ActivateRunningInstance(Platform& platform, const char16_t* commandLine) {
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
  // The answer itself means nothing to the launcher; whether the message
  // was taken at all does.
  platform.SendAndWait(mainWindow, platform::kMessageCopyData, mainWindow, &record);
  return platform.LastError() == platform::kErrorTimeout ? Activation::HandOverFailed
                                                         : Activation::Activated;
}

Module LoadInterfaceLibrary(Platform& platform) {
  LibraryPath path;
  path.SetLength(platform.ExecutablePath(path.Storage()));
  // Keep the folder with its separator. A name without a folder leaves
  // nothing, so the file name alone is tried, never the executable's name
  // with the library's glued on.
  const auto separator = platform.FindLastPathSeparator(path.View());
  path.SetLength(separator ? *separator + 1 : 0);
  path.Append(kInterfaceLibraryName);
  Module library = platform.LoadModule(path.CString());
  if (library == platform::kNoModule)
    library = platform.LoadModule(kInterfaceLibraryName);
  return library;
}

Outcome RunLauncher(Platform& platform, const char16_t* commandLine) {
  const Activation activation = ActivateRunningInstance(platform, commandLine);
  if (activation == Activation::Activated)
    return Outcome::InstanceActivated;
  if (activation == Activation::HandOverFailed)
    return Outcome::HandOverFailed;
  const Handle mutex = platform.CreateNamedMutex(kApplicationName, false);
  const std::uint32_t mutexError = platform.LastError();
  if (mutexError == platform::kErrorAlreadyExists) {
    // Closed although the process ends next, so that a caller that runs the
    // launcher more than once (a test, a fuzz target) is left nothing open.
    platform.CloseHandle(mutex);
    if (activation == Activation::NoneAnswered)
      return Outcome::InstanceSilent;
    const bool nothingToHandOver = commandLine == nullptr || *commandLine == u'\0';
    return nothingToHandOver ? Outcome::InstanceStarting : Outcome::CommandLineLost;
  }
  // No place to meet: an instance started now could never be found.
  if (mutexError == platform::kErrorAccessDenied)
    return Outcome::CannotMeet;
  platform.UseSystemCursor(platform::kCursorWait);
  if (const Module library = LoadInterfaceLibrary(platform); library != platform::kNoModule) {
    Procedure entry = platform.FindExport(library, kEntryName);
    if (entry == platform::kNoProcedure)
      entry = platform.FindExport(library, kDecoratedEntryName);
    if (entry != platform::kNoProcedure)
      platform.CallEntry(entry, kApplicationName, kVersion, kInterfaceMode, commandLine);
    platform.FreeModule(library);
  }
  if (mutex != platform::kNoHandle)
    platform.CloseHandle(mutex);
  platform.UseSystemCursor(platform::kCursorArrow);
  return Outcome::InterfaceRan;
}

}  // namespace corvana::launcher
