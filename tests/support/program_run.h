// Starting one of the build's programs from a test and waiting for it,
// with its standard streams where the test wants them. Every wait is
// bounded: a program that does not end is killed and fails the test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvana::test {

struct ProgramSetup {
  std::vector<std::string> environment;  // NAME=value, replacing or adding to this process's
  std::string workingFolder;             // empty: this process's
  std::string outputPath;                // file for standard output; empty: this process's
  std::string errorPath;                 // file for standard error; empty: this process's
  int input = -1;                        // standard input's descriptor; -1: /dev/null
};

// Starts `command` (see ProgramCommand). Returns the process, or -1 after a
// test failure.
pid_t StartProgram(const std::vector<std::string>& command, const ProgramSetup& setup);

// Waits for `process` to end and returns its exit code (128 + the signal
// when a signal ended it); kills it and fails the test when that takes too
// long.
std::optional<int> WaitForProgram(pid_t process);

struct ProgramRun {
  int exitCode = -1;
  std::string errorOutput;
};

// Starts `command`, feeds it `input` on a pipe and waits for it to end.
// Standard error goes to `setup.errorPath` (a file beside `setup.outputPath`
// when empty), whose text is returned.
ProgramRun RunProgram(const std::vector<std::string>& command, ProgramSetup setup,
                      const std::string& input = "");

std::string ReadWholeFile(const std::string& path);

}  // namespace corvana::test
