// A platform held entirely in memory: a scene of top-level windows, named
// mutexes held by other processes and loadable modules, set up by a test or a
// fuzz target, and a log of every effect the launcher has on it, in order.
#pragma once

#include <corvana/platform/platform.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvana::platform {

class MemoryPlatform final : public Platform {
 public:
  // Scene. Windows enumerate in the order they were added.
  Window AddWindow(std::u16string className, Window owner = kNoWindow, bool enabled = true);
  void SetOwner(Window window, Window owner);
  void SetExecutablePath(std::u16string path);
  // A module that LoadModule finds under exactly this path or bare name. Each
  // export, when called as the entry, logs its name and arguments.
  void AddModule(std::u16string pathOrName, std::vector<std::u16string> exportNames);
  // A file under this path that is there but does not load, for that reason.
  void AddBrokenModule(std::u16string pathOrName, std::string reason);
  // What every entry called returns (0 unless set).
  void SetEntryResult(std::int32_t result) { entryResult_ = result; }
  // How the windows answer a handed-over command line (0 and no text unless
  // set).
  void AnswerCommandLines(std::int64_t status, std::string text);
  // A mutex that another process holds open, and lets go.
  void AddForeignMutex(std::u16string name);
  void ReleaseForeignMutex(const std::u16string& name);
  // Changes the scene once Sleep has brought the clock to `milliseconds`,
  // as another process would meanwhile.
  void At(std::uint32_t milliseconds, std::function<void(MemoryPlatform&)> change);
  // Another process that does not answer: a search that finds no window
  // reports kErrorTimeout.
  void AddSilentProcess() { silentProcess_ = true; }
  // The windows do not take messages: each send reports kErrorTimeout.
  void RefuseMessages() { messagesRefused_ = true; }
  // There is no place to create mutexes (kErrorAccessDenied).
  void RefuseMutexes() { mutexesRefused_ = true; }

  // Effects, one line each: mutex, close, cursor, load, export, call, free,
  // foreground, send (with " -> not taken" when refused). Windows are named
  // by their class.
  const std::vector<std::string>& Log() const { return log_; }
  // The command-line addresses the entry received and a copy-data record
  // carried, in order, so that callers can check they are the ones passed in.
  const std::vector<const char16_t*>& EntryCommandLines() const { return entryCommandLines_; }
  const std::vector<const void*>& CopyDataAddresses() const { return copyDataAddresses_; }
  // What the launcher still holds: open handles and loaded modules.
  std::size_t OpenHandleCount() const { return handles_.size(); }
  std::size_t LoadedModuleCount() const { return loadCount_; }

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
  // The clock stands still but for Sleep, which is not logged.
  std::uint32_t TickCount() override { return now_; }
  void Sleep(std::uint32_t milliseconds) override;

 private:
  struct WindowRecord {
    Window handle;
    std::u16string className;
    Window owner;
    bool enabled;
  };
  struct ModuleRecord {
    std::u16string pathOrName;
    std::vector<std::u16string> exportNames;
  };
  // An export is identified by its module's index and its own, both from 1.
  struct ExportRecord {
    std::size_t module;
    std::size_t index;
  };

  const WindowRecord* Find(Window window) const;
  std::string NameOf(Window window) const;

  std::vector<WindowRecord> windows_;
  std::u16string executablePath_;
  std::vector<ModuleRecord> modules_;
  std::map<std::u16string, std::string> brokenModules_;  // path -> why it does not load
  std::string loadFailureReason_;
  std::int32_t entryResult_ = 0;
  std::int64_t answerStatus_ = 0;
  std::string answerText_;
  std::vector<ExportRecord> exports_;  // Procedure n is exports_[n - 1]
  std::map<std::u16string, int> mutexOpenCounts_;
  std::map<Handle, std::u16string> handles_;  // open handle -> mutex name
  Handle nextHandle_ = 1;
  std::size_t loadCount_ = 0;
  std::uint32_t lastError_ = kErrorNone;
  bool silentProcess_ = false;
  bool messagesRefused_ = false;
  bool mutexesRefused_ = false;
  std::vector<std::string> log_;
  std::uint32_t now_ = 0;
  std::multimap<std::uint32_t, std::function<void(MemoryPlatform&)>> changes_;  // by time
  std::vector<const char16_t*> entryCommandLines_;
  std::vector<const void*> copyDataAddresses_;
};

}  // namespace corvana::platform
