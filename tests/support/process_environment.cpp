/*
 * Prepares the environment and pointer arrays for starting a child program and turns its wait
 * status into one number.
 */
#include "process_environment.h"

#include <sys/wait.h>

extern char** environ;

namespace corvana::test {
namespace {

constexpr int kSignalExitBase = 128;

std::string NameOf(const std::string& variable) {
  // Without an equals sign, find gives npos and the whole string is the name.
  return variable.substr(0, variable.find('='));
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    bool replaced = false;
    // Whole names are compared, so a change to PATH leaves PATHEXT alone.
    for (const std::string& change : changes)
      replaced = replaced || NameOf(change) == NameOf(variable);
    if (!replaced)
      merged.push_back(variable);
  }
  merged.insert(merged.end(), changes.begin(), changes.end());
  return merged;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings)
    pointers.push_back(text.data());
  // exec and spawn find the end of the array by this null.
  pointers.push_back(nullptr);
  return pointers;
}

int ExitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus))
    return WEXITSTATUS(waitStatus);
  // A child ended by signal 9 gives 137.
  return WIFSIGNALED(waitStatus) ? kSignalExitBase + WTERMSIG(waitStatus) : -1;
}

}  // namespace corvana::test
