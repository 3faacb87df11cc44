/*
 * Asks the kernel's link for the running executable; a failed read gives an empty path, not an
 * exception.
 */
#include <corvana/layout/layout.h>

#include <system_error>

namespace corvana::layout {

std::filesystem::path ProgramPath() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
}

}  // namespace corvana::layout
