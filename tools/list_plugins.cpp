// corvana-plugins: loads every plug-in file in a folder through the host and
// tells what each registers. Usage: corvana-plugins [--version | FOLDER];
// the default is the folder the plug-ins ship in (beside the program, or
// installed).
#include <corvana/host.h>
#include <corvana/layout/layout.h>
#include <corvana/version.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace corvana::host;

namespace {

// Ships in the plug-ins' folder, whichever plug-ins were built.
constexpr std::string_view kHostLibraryFile = "libcommon.so";

bool IsPluginFile(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".plg" || extension == ".dll";
}

std::string Describe(ClassId id) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08X %s", id, ClassIdText(id).c_str());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("corvana-plugins %s\n", corvana::kVersionText);
    return 0;
  }
  const fs::path folder =
      argc > 1
          ? fs::path(argv[1])
          : corvana::layout::Locate(corvana::layout::Kind::Library, kHostLibraryFile).parent_path();
  std::error_code error;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file())
      files.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "corvana-plugins: cannot read %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::printf("Built in %s:\n", folder.c_str());
  for (const fs::path& file : files) {
    std::printf("  %-20s %10ju bytes\n", file.filename().c_str(),
                static_cast<uintmax_t>(fs::file_size(file)));
  }

  int failures = 0;
  std::printf("\nPlug-in files loaded through the host (interface version %d):\n",
              PluginInterfaceVersion);
  for (const fs::path& file : files) {
    if (!IsPluginFile(file))
      continue;
    std::string reason;
    PluginFile::Failure failure;
    auto plugin = PluginFile::Load(file.string(), &reason, PluginInterfaceVersion, &failure);
    if (!plugin && failure == PluginFile::Failure::NotAPlugin) {
      std::printf("  %s: not a host plug-in (no DLLRegister)\n", file.filename().c_str());
      continue;
    }
    if (!plugin) {
      std::fprintf(stderr, "  %s\n", reason.c_str());
      ++failures;
      continue;
    }
    std::printf("  %s\n", file.filename().c_str());
    for (ClassId id : plugin->RegisteredClasses()) {
      ClassInfo info;
      if (!FindClass(id, &info))
        continue;
      std::printf("    class %s  parent %s  priority %4d  node size %4u bytes%s\n",
                  Describe(info.id).c_str(), Describe(info.parent).c_str(), info.priority,
                  info.sizeBytes, info.def->Create != nullptr ? "" : "  (no create function)");
    }
  }
  return failures == 0 ? 0 : 1;
}
