/*
 * Forks a child that opens a window server, creates one window and then serves requests until it
 * is killed. The child writes one byte to a pipe once the window exists, and the constructor waits
 * for it, so a test can search for the window straight away. The destructor kills the child and
 * reaps it.
 */
#include "window_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace corvana::test {
namespace {

// Generous for a sanitizer build on a busy machine; a window opens in
// milliseconds.
constexpr int kOpenTimeoutMilliseconds = 30000;

}  // namespace

WindowProcess::WindowProcess(const std::string& runtimeFolder,
                             platform::WindowProcedure& procedure) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  process_ = fork();
  if (process_ == 0) {
    close(ready[0]);
    std::string error;
    const auto server = platform::WindowServer::Open(runtimeFolder, error);
    if (server == nullptr)
      _exit(1);
    server->CreateWindow(u"Corvana_Win", platform::kNoWindow, procedure);
    const char byte = 'r';
    if (write(ready[1], &byte, 1) != 1)
      _exit(1);
    for (;;) {
      pollfd wait{server->Descriptor(), POLLIN, 0};
      if (poll(&wait, 1, -1) > 0)
        server->ServeOne();
    }
  }
  // With the parent's copy closed, a child that exits early ends the pipe, and read returns 0 at
  // once instead of waiting out the timeout.
  close(ready[1]);
  if (process_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
  } else {
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    if (poll(&wait, 1, kOpenTimeoutMilliseconds) != 1 || read(ready[0], &byte, 1) != 1)
      ADD_FAILURE() << "the window process did not open its window";
  }
  close(ready[0]);
}

WindowProcess::~WindowProcess() {
  if (process_ > 0) {
    kill(process_, SIGKILL);
    waitpid(process_, nullptr, 0);
  }
}

}  // namespace corvana::test
