// The platform on Windows: the system's own top-level windows, named mutex,
// cursors and libraries. A hand-over's status is the result of the message;
// its reply text comes back through the receiving window's answer board, a
// named shared memory that the receiver fills while it handles the message
// (PostAnswerText) and the sender reads once the message returns. Senders
// take turns on a named mutex of the window, so that one sender never reads
// another's answer.
#pragma once

#include <corvana/platform/platform.h>

#include <string>
#include <string_view>

namespace corvana::platform {

class Win32Platform final : public Platform {
 public:
  // How long a start waits for the running instance to take a hand-over.
  explicit Win32Platform(unsigned handOverMilliseconds = 10000);

  Window FindTopLevelWindow(std::u16string_view className) override;
  bool IsEnabled(Window window) override;
  void EnumerateTopLevelWindows(EnumWindowsProc proc, void* context) override;
  Window OwnerOf(Window window) override;
  void BringToForeground(Window window) override;
  std::intptr_t SendAndWait(Window window, std::uint32_t message, std::uint64_t argument,
                            const void* parameter, std::string* replyText) override;
  Handle CreateNamedMutex(std::u16string_view name, bool initiallyOwned) override;
  std::uint32_t LastError() override { return lastError_; }
  void CloseHandle(Handle handle) override;
  void UseSystemCursor(std::uint32_t cursorId) override;
  std::size_t ExecutablePath(std::span<char16_t> buffer) override;
  std::optional<std::size_t> FindLastPathSeparator(std::u16string_view path) override;
  Module LoadModule(const char16_t* pathOrName) override;
  std::string LoadFailureReason() override { return loadFailureReason_; }
  Procedure FindExport(Module module, const char16_t* name) override;
  void FreeModule(Module module) override;
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  std::int32_t CallEntry(Procedure entry, const char16_t* applicationName, const char16_t* version,
                         std::int32_t mode, const char16_t* commandLine) override;

 private:
  unsigned handOverMilliseconds_;
  std::uint32_t lastError_ = kErrorNone;
  std::string loadFailureReason_;
};

// For the window that receives a hand-over: the reply text (UTF-8 lines, cut
// to kMaxReplyTextBytes) for the start that sent it. Called while the window
// handles the copy-data message, before it returns its status.
void PostAnswerText(Window receiver, std::string_view text);

}  // namespace corvana::platform
