// What the launcher's tests on Linux share: a private temporary folder and a
// child process whose output the test reads, with every wait bounded.
#pragma once

#include <sys/types.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace corvana::test {

// A folder made with mode 0700 under /tmp, removed with its contents at the
// end, whatever its mode and owner became meanwhile.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Which machine a program is built for. In a cross build the target's
// programs run through its emulator, while the build machine's own tools
// (a resource compiler, say) run as they are.
enum class BuiltFor { Target, BuildMachine };

// A program started with its standard output and error on pipes. The
// destructor kills and reaps it if it is still running.
class ChildProcess {
 public:
  // environment lists NAME=value entries that replace or add to this
  // process's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, BuiltFor machine = BuiltFor::Target);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Id() const { return process_; }
  // Lines of standard output up to and including last; fails the test if it
  // does not come in time.
  std::vector<std::string> ReadLinesUntil(const std::string& last);
  // The complete lines of standard output that have arrived and not been
  // taken yet.
  std::vector<std::string> TakeArrivedLines();
  // The exit code once the program has ended and closed its output (128 +
  // the signal if a signal ended it), or nothing if that takes too long.
  std::optional<int> WaitForExit();
  const std::string& ErrorOutput() const { return errorOutput_; }

 private:
  // Reads once from each pipe that holds data or has ended, waiting at most
  // timeoutMilliseconds for one to; false if none did.
  bool Pump(int timeoutMilliseconds);

  pid_t process_ = -1;
  bool reaped_ = false;
  int output_ = -1;
  int error_ = -1;
  std::string pendingOutput_;  // the start of a line still being written
  std::deque<std::string> arrivedLines_;
  std::string errorOutput_;
};

std::vector<std::string> Lines(const std::string& text);

}  // namespace corvana::test
