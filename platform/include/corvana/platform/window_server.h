// The side of a process that has top-level windows: it publishes them in the
// runtime directory, where LinuxPlatform in any process of the same user finds
// them, and answers questions and messages about them on its own thread.
#pragma once

#include <corvana/platform/platform.h>
#include <corvana/platform/runtime_directory.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvana::platform {

// What a window does with what other processes send it. Calls come from
// WindowServer::ServeOne and may create, destroy or change windows.
class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;
  // data is valid during the call only; the result goes back to the sender.
  virtual std::int64_t OnCopyData(Window window, std::uint64_t argument, std::uint32_t tag,
                                  std::span<const std::uint8_t> data) = 0;
  virtual void OnForeground(Window window) = 0;
};

class WindowServer {
 public:
  // Starts listening in the runtime directory at that path; on failure returns
  // nullptr with the reason in error.
  static std::unique_ptr<WindowServer> Open(const std::string& runtimeDirectoryPath,
                                            std::string& error);
  // Withdraws every window this process still has.
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // A new window goes on top of this process's windows. procedure must outlive
  // the window.
  Window CreateWindow(std::u16string className, Window owner, WindowProcedure& procedure);
  void DestroyWindow(Window window);
  void EnableWindow(Window window, bool enabled);

  // Readable when another process waits for an answer.
  int Descriptor() const { return listener_; }
  // Answers one waiting process, if there is one; never waits for one.
  void ServeOne();

 private:
  struct WindowRecord {
    Window handle;
    std::u16string className;
    Window owner;
    bool enabled;
    WindowProcedure* procedure;
  };

  WindowServer(std::unique_ptr<RuntimeDirectory> directory, int listener);
  WindowRecord* Find(Window window);
  std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> request);

  std::unique_ptr<RuntimeDirectory> directory_;
  int listener_;
  std::uint32_t lastWindowNumber_ = 0;
  std::vector<WindowRecord> windows_;  // topmost first
};

}  // namespace corvana::platform
