// Starting the build's Windows programs from a test and waiting for them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace corvana::test {

std::string ReadWhole(const std::filesystem::path& path);

// Starts `program` with `arguments` (a command line as the program takes it),
// both output streams into the file `output`. Null after a test failure.
HANDLE Start(const std::filesystem::path& program, const std::wstring& arguments,
             const std::filesystem::path& output);

// Waits for the process to end and gives its exit code; -1 after a test
// failure when it did not end in time (it is ended then).
int Finish(HANDLE process);

}  // namespace corvana::test
