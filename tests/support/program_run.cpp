/*
 * Forks and executes a program with redirected streams, then polls for its end. RunProgram joins
 * the steps: it makes a pipe, starts the child on the read end, writes the input, closes the pipe
 * and only then waits and reads the error file. Failures in the parent are recorded as test
 * failures, while the child can report its own only through an exit code.
 */
#include "program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "process_environment.h"

namespace corvana::test {
namespace {

// Generous for a sanitizer build or an emulator on a busy machine; a
// healthy run takes a second or two.
constexpr auto kLongestRun = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// The shell's code for a command it cannot find, so a failed start looks like a program that
// exited with 127.
constexpr int kCannotStart = 127;

// In the child between fork and exec: only calls that are safe there.
void RedirectOrLeave(const std::string& path, int flags, int target) {
  if (path.empty())
    return;
  const int descriptor = open(path.c_str(), flags, 0600);
  if (descriptor < 0 || dup2(descriptor, target) < 0)
    _exit(kCannotStart);
}

}  // namespace

pid_t StartProgram(const std::vector<std::string>& command, const ProgramSetup& setup) {
  // Built before the fork: the child only redirects and replaces itself.
  std::vector<std::string> arguments = command;
  std::vector<std::string> variables = EnvironmentWith(setup.environment);
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(variables);
  const pid_t child = fork();
  if (child == 0) {
    // Comes before the redirections, so relative output paths are resolved in the working folder.
    if (!setup.workingFolder.empty() && chdir(setup.workingFolder.c_str()) != 0)
      _exit(kCannotStart);
    if (setup.input >= 0) {
      // The copy made by dup2 does not inherit close-on-exec, so standard input survives execvpe
      // although the pipe's own descriptors do not.
      if (dup2(setup.input, STDIN_FILENO) < 0)
        _exit(kCannotStart);
    } else {
      RedirectOrLeave("/dev/null", O_RDONLY, STDIN_FILENO);
    }
    RedirectOrLeave(setup.outputPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    RedirectOrLeave(setup.errorPath, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when execvpe fails; _exit keeps the child from running the test process's exit
    // handlers or flushing its copied buffers.
    _exit(kCannotStart);
  }
  if (child < 0)
    ADD_FAILURE() << "cannot start " << command.front() << ": " << std::strerror(errno);
  return child;
}

std::optional<int> WaitForProgram(pid_t process) {
  // To waitpid and kill, 0 and -1 mean groups of processes, not one child.
  if (process <= 0)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t reaped = waitpid(process, &status, WNOHANG);
    if (reaped == process)
      return ExitCodeOf(status);
    if (reaped < 0)
      return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "process " << process << " did not end in time";
  kill(process, SIGKILL);
  // Blocks until the killed child is reaped, so that no zombie remains.
  waitpid(process, &status, 0);
  return std::nullopt;
}

ProgramRun RunProgram(const std::vector<std::string>& command, ProgramSetup setup,
                      const std::string& input) {
  if (setup.errorPath.empty())
    setup.errorPath = setup.outputPath + ".stderr";
  int feed[2];
  // Without close-on-exec the program would inherit the write end and never see the end of its own
  // input.
  if (pipe2(feed, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {};
  }
  setup.input = feed[0];
  const pid_t child = StartProgram(command, setup);
  // With the parent's copy closed, writing fails once the child has gone, instead of filling a
  // pipe nobody reads.
  close(feed[0]);
  // A program that stops reading early closes the pipe: the rest is dropped.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < input.size();) {
    const ssize_t wrote = write(feed[1], input.data() + done, input.size() - done);
    if (wrote <= 0)
      break;
    done += static_cast<size_t>(wrote);
  }
  // Gives the program its end of input; a program that reads until then would otherwise run into
  // the time limit.
  close(feed[1]);
  std::signal(SIGPIPE, previous);
  ProgramRun run;
  // Here -1 covers a failed fork, a failed wait and a timeout alike.
  run.exitCode = WaitForProgram(child).value_or(-1);
  run.errorOutput = ReadWholeFile(setup.errorPath);
  return run;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace corvana::test
