// The platform on Linux. Top-level windows are those that WindowServer
// publishes in the runtime directory, from any process of this user except
// this one (a process knows its own windows itself, and asking its own socket
// would wait for an answer only it could give). A named mutex is a lock file
// there that exists, for CreateNamedMutex, while its first opener holds it.
// A process that does not answer in time has no windows for the rest of this
// platform's life, and a socket nobody listens on is removed when met.
// Cursors are only recorded. Libraries load through dlopen.
//
// If the runtime directory is refused, one line on standard error says why,
// no window is found and no mutex can be created (kErrorAccessDenied).
#pragma once

#include <corvana/platform/platform.h>
#include <corvana/platform/runtime_directory.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvana::platform {
namespace wire {
struct Reply;
}

// How long a start waits for other processes, all of them together.
struct PeerWaits {
  // For an answer about their windows; a running instance answers at once.
  int questionMilliseconds = 3000;
  // For the instance to take a handed-over command line.
  int handOverMilliseconds = 10000;
};

class LinuxPlatform final : public Platform {
 public:
  // Meets the other processes in DefaultRuntimeDirectoryPath().
  LinuxPlatform();
  explicit LinuxPlatform(std::string runtimeDirectoryPath, PeerWaits waits = {});
  ~LinuxPlatform() override;

  const std::vector<std::uint32_t>& CursorLog() const { return cursorLog_; }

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
  std::int32_t CallEntry(Procedure entry, const char16_t* applicationName, const char16_t* version,
                         std::int32_t mode, const char16_t* commandLine) override;
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;

 private:
  struct ListedWindow {
    Window handle;
    std::u16string className;
  };

  // The checked directory, or nullptr after reporting the refusal once.
  const RuntimeDirectory* Directory();
  // The windows of every process that answers in time; with wantedClass, as
  // soon as one process lists a window of that class.
  std::vector<ListedWindow> ListWindows(std::u16string_view wantedClass = {});
  static std::vector<ListedWindow> WindowsInReply(const wire::Reply& reply);
  // Removes a socket nobody listens on; remembers a process that did not
  // answer, so that it is not waited for again.
  void Heard(const RuntimeDirectory& directory, const wire::Reply& reply);
  // Sends a request about one window to the process that has it.
  std::optional<std::vector<std::uint8_t>> AskOwnerOf(Window window,
                                                      std::span<const std::uint8_t> request,
                                                      int timeoutMilliseconds);

  std::optional<std::string> runtimeDirectoryPath_;  // none: the default one
  PeerWaits waits_;
  std::unique_ptr<RuntimeDirectory> directory_;
  std::map<Handle, int> mutexFiles_;  // open handle -> locked file descriptor
  std::set<pid_t> silentProcesses_;
  Handle lastHandle_ = kNoHandle;
  std::uint32_t lastError_ = kErrorNone;
  std::vector<std::uint32_t> cursorLog_;
  std::string loadFailureReason_;
};

}  // namespace corvana::platform
