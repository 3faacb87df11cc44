// The launcher: keeps one instance of the player. A start while an instance
// runs hands its command line to that instance's main window, brings the
// instance to the front and ends; the first start runs the user-interface
// library from the launcher's own folder until it returns.
//
// The logic only talks to a platform::Platform, so it runs the same on any.
#pragma once

#include <corvana/platform/platform.h>
#include <corvana/version.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvana::launcher {

inline constexpr char16_t kApplicationName[] = u"Corvana";
inline constexpr char16_t kVersion[] = u"" CORVANA_VERSION;
inline constexpr char16_t kWindowClassSuffix[] = u"_Win";
inline constexpr char16_t kInterfaceLibraryName[] = u"interface.plg";
inline constexpr char16_t kEntryName[] = u"Main";
inline constexpr char16_t kDecoratedEntryName[] = u"_Main@16";
inline constexpr std::int32_t kInterfaceMode = 3;

// How long a start that meets another start holding the mutex, with no
// window yet, waits for that window or for the mutex to come free, and how
// often it looks.
inline constexpr std::uint32_t kStartingWaitMilliseconds = 10000;
inline constexpr std::uint32_t kStartingPollMilliseconds = 20;

inline constexpr std::size_t kWindowClassUnits = 32;  // with the terminator
inline constexpr std::size_t kPathUnits = 256;        // with the terminator

// Text in a fixed buffer of Capacity UTF-16 units, always terminated, so at
// most Capacity - 1 units long.
template <std::size_t Capacity>
class UnitBuffer {
 public:
  // Appends as much of text as fits.
  void Append(std::u16string_view text) {
    const std::size_t count = std::min(text.size(), Capacity - 1 - length_);
    text.copy(units_.data() + length_, count);
    length_ += count;
    units_[length_] = u'\0';
  }
  // Keeps the first length units (after a writer filled Storage(), the ones
  // it wrote).
  void SetLength(std::size_t length) {
    length_ = std::min(length, Capacity - 1);
    units_[length_] = u'\0';
  }
  std::span<char16_t> Storage() { return units_; }
  const char16_t* CString() const { return units_.data(); }
  std::u16string_view View() const { return {units_.data(), length_}; }

 private:
  std::array<char16_t, Capacity> units_{};
  std::size_t length_ = 0;
};

using WindowClassName = UnitBuffer<kWindowClassUnits>;
using LibraryPath = UnitBuffer<kPathUnits>;

// The class of the instance's main window: the application name followed by
// "_Win", cut to 31 units.
WindowClassName BuildWindowClassName(std::u16string_view applicationName);

// How a start ended.
enum class Outcome {
  InterfaceRan,       // the first start: it ran the user interface
  InterfaceMissing,   // the first start found no user-interface library to load
  EntryMissing,       // the library it loaded exports neither entry name
  InstanceActivated,  // a running instance came to the front and took the line
  InstanceStarting,   // another start held the mutex and showed no window
                      // while this one waited, and there was no command
                      // line to hand over
  CommandLineLost,    // the same with a command line, which nobody took
  InstanceSilent,     // an instance holds the mutex and did not answer
  HandOverFailed,     // the running instance did not take the command line
  CannotMeet,         // the place where processes meet was refused
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// What a start did and what the program makes of it.
struct Ending {
  Outcome outcome = Outcome::InterfaceRan;
  // The user interface's result for the first start, the running instance's
  // for a start that handed its command line over; 1 for a start that failed.
  int exitStatus = kExitSuccess;
  // The running instance's reply to the command line, UTF-8 lines: for
  // standard output when exitStatus is 0, else for standard error.
  std::string answer;
  // Why the start failed, one line without its end of line, when nobody else
  // has said so (the platform reports a refused meeting place itself).
  std::string problem;
};

// The whole launcher; commandLine may be null.
Ending RunLauncher(platform::Platform& platform, const char16_t* commandLine);

// What became of a look for a running instance.
enum class Activation {
  NoneFound,
  NoneAnswered,  // no window found, but a process that might have one was silent
  Activated,
  HandOverFailed,
};

// The running instance's result and reply text for a handed-over command line.
struct Answer {
  std::int64_t status = 0;
  std::string text;
};

// Looks for a running instance; if there is one, brings its front window
// forward and hands it a non-empty command line, whose answer goes to answer.
Activation ActivateRunningInstance(platform::Platform& platform, const char16_t* commandLine,
                                   Answer& answer);

// Enumeration callback: context is the address of the current window W. The
// first window that W owns becomes W and ends the enumeration.
bool FindOwnedWindowProc(platform::Platform& platform, platform::Window window, void* context);

// Loads interface.plg from the launcher's folder, else by bare name. On
// failure, reason tells why in one sentence: of the load from the folder,
// unless no file was there, then of the search by name.
platform::Module LoadInterfaceLibrary(platform::Platform& platform, std::string& reason);

}  // namespace corvana::launcher
