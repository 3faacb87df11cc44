/*
 * Rewrites the arguments that name existing files or folders to absolute paths, giving one result
 * for each argument in the same order.
 */
#include <corvana/launcher/arguments.h>

#include <system_error>

namespace corvana::launcher {

std::vector<std::string> WithAbsoluteFilePaths(std::span<const char* const> arguments,
                                               const std::filesystem::path& workingFolder) {
  std::vector<std::string> result;
  for (const char* argument : arguments) {
    const std::filesystem::path path(argument);
    std::error_code error;
    // With an error code to fill, exists answers false instead of throwing, so a path that cannot
    // be checked stays as typed.
    const bool namesFile = argument[0] != '\0' && argument[0] != '-' && path.is_relative() &&
                           std::filesystem::exists(workingFolder / path, error);
    result.push_back(namesFile ? (workingFolder / path).string() : std::string(argument));
  }
  return result;
}

}  // namespace corvana::launcher
