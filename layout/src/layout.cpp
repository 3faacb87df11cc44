/*
 * Finds shipped files by trying two places in order, both built from the program's folder, which
 * ProgramFolder takes from the platform's ProgramPath.
 */
#include <corvana/layout/layout.h>

#include <array>
#include <system_error>

namespace corvana::layout {
namespace fs = std::filesystem;
namespace {

// The installed tree's folders, relative to the folder of the programs.
constexpr std::string_view kInstalledLibraryFolder = "../lib/corvana";
constexpr std::string_view kInstalledDataFolder = "../share/corvana";

std::string_view InstalledFolder(Kind kind) {
  return kind == Kind::Library ? kInstalledLibraryFolder : kInstalledDataFolder;
}

}  // namespace

fs::path ProgramFolder() {
  return ProgramPath().parent_path();
}

fs::path Locate(Kind kind, std::string_view name, const fs::path& programFolder) {
  const fs::path beside = programFolder / name;
  // Folds the ".." by text alone: /usr/bin and a.mp3 as Data give /usr/share/corvana/a.mp3.
  const std::array candidates{beside,
                              (programFolder / InstalledFolder(kind) / name).lexically_normal()};
  for (const fs::path& candidate : candidates) {
    // With an error code, a place that cannot be examined counts as absent instead of throwing.
    std::error_code error;
    if (fs::exists(candidate, error))
      return candidate;
  }
  return beside;
}

}  // namespace corvana::layout
