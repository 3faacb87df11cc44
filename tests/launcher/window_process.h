// A process that plays the running instance's part in tests: it publishes a
// main window and answers for it with a window procedure the test gives.
#pragma once

#include <corvana/platform/window_server.h>
#include <sys/types.h>

#include <string>

namespace corvana::test {

// A process of its own that publishes one main window (class "Corvana_Win")
// in a runtime folder and serves it with procedure, until the object ends
// and kills it. The procedure runs in that process, on its copy of the
// object as it was when this one was made.
class WindowProcess {
 public:
  WindowProcess(const std::string& runtimeFolder, platform::WindowProcedure& procedure);
  ~WindowProcess();
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;
  pid_t Id() const { return process_; }

 private:
  pid_t process_ = -1;
};

}  // namespace corvana::test
