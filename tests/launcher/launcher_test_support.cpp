/*
 * Starts a program with its standard output and error on pipes and gathers what it writes without
 * letting a test hang. Bytes move from the pipes through Pump, which splits standard output into
 * finished lines and keeps standard error as one text. ReadLinesUntil, TakeArrivedLines and
 * WaitForExit call Pump, so they share its queue and the two descriptors, where -1 means closed. A
 * child is reaped once, either by WaitForExit or by the destructor, and reaped_ keeps the two
 * apart. Setup failures are reported to GoogleTest rather than thrown.
 */
#include "launcher_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "process_environment.h"
#include "program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace corvana::test {
namespace {

// Generous for a sanitizer build on a busy machine; a healthy run takes
// milliseconds.
constexpr auto kChildTimeout = std::chrono::seconds(30);
constexpr int kPumpSliceMilliseconds = 20;

}  // namespace

// Text after the last newline is dropped: "a\nb\nc" gives "a" and "b". Pump therefore passes only
// text that ends in a newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TemporaryFolder::TemporaryFolder() {
  // mkdtemp overwrites the X's in place, so it needs a writable string. path_ is set only on
  // success, and an empty one tells the destructor to do nothing.
  std::string pattern = "/tmp/corvana-launcher-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  else
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty())
    return;
  // Tests take the folder away from this user or open it to others; give it
  // back so that it can be emptied.
  if (lchown(path_.c_str(), geteuid(), getegid()) != 0 || chmod(path_.c_str(), 0700) != 0)
    ADD_FAILURE() << "cannot restore " << path_;
  // With an error_code, a failed removal does not throw, which would end the process if it left a
  // destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, BuiltFor machine) {
  int outputPipe[2];
  int errorPipe[2];
  // Close-on-exec keeps these descriptors out of spawned programs, where a stray write end would
  // hold back the end of file. The copies dup2 makes below do not inherit the flag.
  if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  // The child starts with the default reaction to the signals the tests send
  // and none of them blocked, whatever the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The set must still be empty here, as it is the mask; the same variable is then filled for the
  // default reactions.
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argumentStrings;
  if (machine == BuiltFor::Target) {
    argumentStrings = ProgramCommand(program, arguments);
  } else {
    argumentStrings = arguments;
    argumentStrings.insert(argumentStrings.begin(), program);
  }
  std::vector<std::string> environmentStrings = EnvironmentWith(environment);
  // posix_spawnp returns the error number instead of setting errno. The temporary pointer arrays
  // live until the call has returned.
  const int spawned =
      posix_spawnp(&process_, argumentStrings[0].c_str(), &actions, &attributes,
                   PointersTo(argumentStrings).data(), PointersTo(environmentStrings).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held a write end, the pipes would never report their end and WaitForExit
  // would drain until its deadline.
  close(outputPipe[1]);
  close(errorPipe[1]);
  output_ = outputPipe[0];
  error_ = errorPipe[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    process_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  if (process_ > 0 && !reaped_) {
    kill(process_, SIGKILL);
    waitpid(process_, nullptr, 0);
  }
  if (output_ >= 0)
    close(output_);
  if (error_ >= 0)
    close(error_);
}

bool ChildProcess::Pump(int timeoutMilliseconds) {
  // poll ignores negative descriptors and leaves their revents at 0, so one pipe can go on after
  // the other has closed.
  pollfd waits[] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  if ((output_ < 0 && error_ < 0) || poll(waits, 2, timeoutMilliseconds) <= 0)
    return false;
  for (std::size_t index = 0; index < 2; ++index) {
    // Any event counts, since a closed pipe may report POLLHUP without POLLIN.
    if (waits[index].revents == 0)
      continue;
    char buffer[4096];
    const ssize_t count = read(waits[index].fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      close(waits[index].fd);
      (index == 0 ? output_ : error_) = -1;
    } else if (index == 1) {
      errorOutput_.append(buffer, static_cast<std::size_t>(count));
    } else {
      pendingOutput_.append(buffer, static_cast<std::size_t>(count));
      // With "ab\ncd" pending, complete is 2: "ab" is queued and "cd" waits for its newline.
      const std::size_t complete = pendingOutput_.rfind('\n');
      if (complete != std::string::npos) {
        for (std::string& line : Lines(pendingOutput_.substr(0, complete + 1)))
          arrivedLines_.push_back(std::move(line));
        pendingOutput_.erase(0, complete + 1);
      }
    }
  }
  return true;
}

std::vector<std::string> ChildProcess::TakeArrivedLines() {
  while (Pump(0)) {
  }
  std::vector<std::string> lines(arrivedLines_.begin(), arrivedLines_.end());
  arrivedLines_.clear();
  return lines;
}

std::vector<std::string> ChildProcess::ReadLinesUntil(const std::string& last) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Lines after the wanted one stay queued for the next call.
    while (!arrivedLines_.empty()) {
      lines.push_back(std::move(arrivedLines_.front()));
      arrivedLines_.pop_front();
      if (lines.back() == last)
        return lines;
    }
    if (output_ < 0)
      break;
    Pump(kPumpSliceMilliseconds);
  }
  ADD_FAILURE() << "no line \"" << last << "\" from process " << process_ << "; standard error:\n"
                << errorOutput_;
  return lines;
}

std::optional<int> ChildProcess::WaitForExit() {
  if (process_ <= 0)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  int status = 0;
  // Pumping while waiting matters: a child blocked on a full pipe could not exit. Once both pipes
  // are closed Pump returns at once, and the sleep keeps this loop from spinning.
  while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
    reaped_ = waitpid(process_, &status, WNOHANG) == process_;
    if (!reaped_ && !Pump(kPumpSliceMilliseconds))
      std::this_thread::sleep_for(std::chrono::milliseconds(kPumpSliceMilliseconds));
  }
  // Take in what it wrote last, up to the end of both pipes.
  while (reaped_ && (output_ >= 0 || error_ >= 0) && std::chrono::steady_clock::now() < deadline)
    Pump(kPumpSliceMilliseconds);
  if (!reaped_) {
    ADD_FAILURE() << "process " << process_ << " did not end in time";
    return std::nullopt;
  }
  return ExitCodeOf(status);
}

}  // namespace corvana::test
