// The launcher's own arguments, before they become the command line handed
// to the user interface.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace corvana::launcher {

// The arguments with each relative path that names an existing file or folder
// made absolute against workingFolder, so that the running instance, which
// has a working folder of its own, finds what this start meant. Words that
// start with '-' and everything else stay as they are.
std::vector<std::string> WithAbsoluteFilePaths(std::span<const char* const> arguments,
                                               const std::filesystem::path& workingFolder);

}  // namespace corvana::launcher
