// The window-manager and kernel services the launcher uses, one operation per
// role, so that the launcher's logic runs unchanged on Linux (LinuxPlatform)
// and in memory for tests (MemoryPlatform).
//
// Every operation is called on the launcher's only thread. Text is UTF-16 and,
// where a pointer is passed, terminated by a zero unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvana::platform {

// A top-level window. A handle is unique among the windows alive at one time.
using Window = std::uint64_t;
inline constexpr Window kNoWindow = 0;

// A loaded library, a kernel object (the named mutex), an exported function.
using Module = std::uintptr_t;
inline constexpr Module kNoModule = 0;
using Handle = std::uintptr_t;
inline constexpr Handle kNoHandle = 0;
using Procedure = std::uintptr_t;
inline constexpr Procedure kNoProcedure = 0;

inline constexpr std::uint32_t kMessageCopyData = 74;

// Codes that LastError reports.
inline constexpr std::uint32_t kErrorNone = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorOpenFailed = 110;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorBadFormat = 193;
inline constexpr std::uint32_t kErrorTimeout = 1460;

// System cursors.
inline constexpr std::uint32_t kCursorArrow = 32512;
inline constexpr std::uint32_t kCursorWait = 32514;

// The record a copy-data message points to. The receiver may read sizeBytes
// bytes at data only while it handles the message; it copies what it keeps.
struct CopyData {
  std::uint32_t tag;
  std::uint32_t sizeBytes;
  const void* data;
};

// The tag of a copy-data message that hands a command line to the main window.
// The receiver's result is the exit status of the start that handed it over:
// 0 done, 1 a file that cannot be played or found, 2 an unknown word or a bad
// value; its reply text is what that start prints.
inline constexpr std::uint32_t kCommandLineTag = 0;

// Longer reply text is cut, so that no receiver can make a sender hold or
// print without limit.
inline constexpr std::size_t kMaxReplyTextBytes = 64 * 1024;

// The entry's calling convention: on 32-bit x86 Windows stdcall, as its
// decorated name _Main@16 says; elsewhere the system has one.
#if defined(_WIN32) && defined(__i386__)
#define CORVANA_ENTRY_CALL __stdcall
#else
#define CORVANA_ENTRY_CALL
#endif

// The entry of the user-interface library: application name, version, mode
// and the command line, each string UTF-16 and terminated.
using InterfaceEntry = std::int32_t(CORVANA_ENTRY_CALL*)(const char16_t* applicationName,
                                                         const char16_t* version, std::int32_t mode,
                                                         const char16_t* commandLine);

class Platform;

// Called once per top-level window during an enumeration; returns false to
// stop it. context is what the caller of EnumerateTopLevelWindows passed.
using EnumWindowsProc = bool (*)(Platform& platform, Window window, void* context);

class Platform {
 public:
  virtual ~Platform() = default;

  // The first top-level window of the class, whatever its title, or kNoWindow.
  // LastError then reads kErrorTimeout if a process that might have had one
  // did not answer.
  virtual Window FindTopLevelWindow(std::u16string_view className) = 0;
  virtual bool IsEnabled(Window window) = 0;
  // Calls proc for each top-level window in the system's order (topmost
  // first) until it returns false.
  virtual void EnumerateTopLevelWindows(EnumWindowsProc proc, void* context) = 0;
  // The window that owns window, or kNoWindow.
  virtual Window OwnerOf(Window window) = 0;
  virtual void BringToForeground(Window window) = 0;
  // Delivers the message and returns once the receiver has handled it, with
  // the receiver's result. For kMessageCopyData, parameter points to a
  // CopyData record, and replyText (if not null) receives the text the
  // receiver answered with: UTF-8 lines, at most kMaxReplyTextBytes, often
  // none. LastError then reads kErrorTimeout if the receiver did not take the
  // message in time.
  virtual std::intptr_t SendAndWait(Window window, std::uint32_t message, std::uint64_t argument,
                                    const void* parameter, std::string* replyText) = 0;

  // Opens the mutex of that name, creating it if no process has it open.
  // LastError then reads kErrorAlreadyExists if it existed before, kErrorNone
  // if this call created it; on failure the result is kNoHandle.
  virtual Handle CreateNamedMutex(std::u16string_view name, bool initiallyOwned) = 0;
  virtual std::uint32_t LastError() = 0;
  virtual void CloseHandle(Handle handle) = 0;

  // Loads the system cursor (kCursorArrow, kCursorWait) and makes it current.
  virtual void UseSystemCursor(std::uint32_t cursorId) = 0;

  // Writes the running executable's full path into buffer, cut to
  // buffer.size() - 1 units and terminated; returns the length written.
  virtual std::size_t ExecutablePath(std::span<char16_t> buffer) = 0;
  // The position of the last separator between folder and file name in path.
  virtual std::optional<std::size_t> FindLastPathSeparator(std::u16string_view path) = 0;

  // A path (with a folder) loads that file; a bare file name leaves the
  // search to the system. On failure LastError reads kErrorFileNotFound if
  // there was no such file, kErrorBadFormat if there was one that could not be
  // loaded, and LoadFailureReason tells why in one sentence.
  virtual Module LoadModule(const char16_t* pathOrName) = 0;
  virtual std::string LoadFailureReason() = 0;
  virtual Procedure FindExport(Module module, const char16_t* name) = 0;
  virtual void FreeModule(Module module) = 0;
  // Calls an export found by FindExport as the user-interface entry; returns
  // once the entry returns.
  virtual std::int32_t CallEntry(Procedure entry, const char16_t* applicationName,
                                 const char16_t* version, std::int32_t mode,
                                 const char16_t* commandLine) = 0;
  // Milliseconds from a fixed moment, for measuring a wait (it wraps).
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

}  // namespace corvana::platform
