// The side of a process that has top-level windows: it publishes them in the
// runtime directory, where LinuxPlatform in any process of the same user finds
// them, and answers questions and messages about them on its own thread.
#pragma once

#include <corvana/platform/platform.h>
#include <corvana/platform/runtime_directory.h>

#include <sys/types.h>

#include <map>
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
  // data is valid during the call only; the result goes back to the sender,
  // and so does what the procedure writes to replyText (UTF-8 lines, cut to
  // kMaxReplyTextBytes; it starts empty and may stay so).
  virtual std::int64_t OnCopyData(Window window, std::uint64_t argument, std::uint32_t tag,
                                  std::span<const std::uint8_t> data, std::string* replyText) = 0;
  virtual void OnForeground(Window window) = 0;
};

class WindowServer {
 public:
  // How long the server gives one connection, from accepting it to the last
  // byte of the reply, so that a slow or silent peer lets go.
  static constexpr int kConnectionTimeMilliseconds = 10000;

  // Starts listening in the runtime directory at that path; on failure returns
  // nullptr with the reason in error.
  static std::unique_ptr<WindowServer> Open(
      const std::string& runtimeDirectoryPath, std::string& error,
      int connectionTimeMilliseconds = kConnectionTimeMilliseconds);
  // Withdraws every window this process still has.
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // A new window goes on top of this process's windows. procedure must outlive
  // the window.
  Window CreateWindow(std::u16string className, Window owner, WindowProcedure& procedure);
  void DestroyWindow(Window window);
  void EnableWindow(Window window, bool enabled);

  // Readable when there is something to do: a process connects, sends part
  // of a request, can take more of its reply, or has run out of time.
  int Descriptor() const { return events_; }
  // One round of service: does what is ready on every connection, never
  // waiting for a peer. Many requests are in flight at once, so a slow or
  // silent peer delays no other, and a connection is dropped once it has
  // had its connection time from its acceptance.
  void ServeOne();
  // The process whose request a WindowProcedure call answers, or 0 outside
  // such a call or when the system did not say.
  pid_t RequestingProcess() const { return requestingProcess_; }

 private:
  struct WindowRecord {
    Window handle;
    std::u16string className;
    Window owner;
    bool enabled;
    WindowProcedure* procedure;
  };
  struct Connection;

  WindowServer(std::unique_ptr<RuntimeDirectory> directory, int listener, int events, int timer,
               int connectionTimeMilliseconds);
  WindowRecord* Find(Window window);
  std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> request);
  void AcceptWaiting();
  // Reads or writes what the connection allows; false once it is finished.
  bool Progress(int socket, Connection& connection);
  void Drop(int socket);
  void DropExpired();
  void ArmTimerForNextDeadline();

  std::unique_ptr<RuntimeDirectory> directory_;
  int listener_;
  int events_;  // epoll set of the listener, the timer and every connection
  int timer_;   // fires at the earliest deadline of a connection
  int connectionTimeMilliseconds_;
  std::map<int, std::unique_ptr<Connection>> connections_;  // by socket
  std::uint32_t lastWindowNumber_ = 0;
  std::vector<WindowRecord> windows_;  // topmost first
  pid_t requestingProcess_ = 0;
};

}  // namespace corvana::platform
