// What every test that starts a program of its own prepares before the fork
// or spawn, and how it reads the status the program ended with.
#pragma once

#include <string>
#include <vector>

namespace corvana::test {

// This process's environment with `changes` (NAME=value) replacing the
// variables of the same names or added to them.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// The null-terminated array of C strings that exec and spawn take; valid
// while `strings` lives unchanged.
std::vector<char*> PointersTo(std::vector<std::string>& strings);

// A wait status as a shell tells it: the exit code, or 128 + the signal that
// ended the program; -1 for neither.
int ExitCodeOf(int waitStatus);

}  // namespace corvana::test
