// corvana-plugins: loads every plug-in file in a folder, or one plug-in file,
// through the host and tells what each registers. The default folder is the
// one the plug-ins ship in (beside the program, or installed).
#include <corvana/host.h>
#include <corvana/layout/layout.h>
#include <corvana/version.h>

#ifdef CORVANA_LISTS_FORMATS
#include "sources/formats.h"
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace corvana::host;

namespace {

// Ships in the plug-ins' folder, whichever plug-ins were built.
constexpr std::string_view kHostLibraryFile = CORVANA_HOST_LIBRARY_FILE;

// A path as UTF-8, as the host takes paths and the terminal shows them,
// whatever the system's own path encoding is.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

bool IsPluginFile(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".plg" || extension == ".dll";
}

std::string Describe(ClassId id) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08X %s", id, ClassIdText(id).c_str());
  return text;
}

#ifdef CORVANA_LISTS_FORMATS
// Each row of the player's formats table: its plug-in file and whether that
// file, as loaded here, registers the row's class.
void PrintFormats(const fs::path& folder,
                  const std::map<std::string, std::vector<ClassId>>& registeredByFile) {
  std::printf("\nFormats the player reads:\n");
  for (const corvana::player::InputFormat& format : corvana::player::InputFormats()) {
    const auto file = registeredByFile.find(format.pluginFile);
    const char* state = "missing";
    if (file != registeredByFile.end()) {
      const bool registers = std::find(file->second.begin(), file->second.end(),
                                       format.nodeClass) != file->second.end();
      state = registers ? "ready" : "does not register its class";
    } else if (fs::exists(folder / format.pluginFile)) {
      state = "not loaded";
    }
    std::printf("  %-11s %-9s class 0x%08X  %s\n", format.name, format.pluginFile, format.nodeClass,
                state);
  }
}
#endif

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage() {
  std::printf(
      "Usage: corvana-plugins [FOLDER | FILE]\n"
      "Loads each plug-in file in FOLDER (by default the folder the plug-ins ship\n"
      "in), or the plug-in FILE alone, through the host and lists the classes\n"
      "each registers: id, parent, priority and node size.\n"
      "\n"
      "  -h, --help     this text\n"
      "      --version  the version\n"
      "\n"
      "Ends with 0 when every plug-in file loaded, 1 when one did not (or a named\n"
      "FILE is no plug-in, or the folder cannot be read), 2 for bad arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "corvana-plugins: one folder or file at most (see --help)\n");
    return kExitUsage;
  }
  const std::string_view argument = argc > 1 ? argv[1] : "";
  if (argument == "--version") {
    std::printf("corvana-plugins %s\n", corvana::kVersionText);
    return 0;
  }
  if (argument == "--help" || argument == "-h") {
    PrintUsage();
    return 0;
  }
  if (argument.starts_with("-")) {
    std::fprintf(stderr, "corvana-plugins: unknown option %s (see --help)\n", argv[1]);
    return kExitUsage;
  }
  const fs::path named =
      argc > 1
          ? fs::path(argument)
          : corvana::layout::Locate(corvana::layout::Kind::Library, kHostLibraryFile).parent_path();
  std::error_code error;
  // A file named on its own is loaded whatever its name ends with.
  const bool oneFile = fs::is_regular_file(named, error);
  const fs::path folder = oneFile ? named.parent_path() : named;
  std::vector<fs::path> files;
  if (oneFile) {
    files.push_back(named);
  } else {
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_regular_file())
        files.push_back(entry.path());
    }
  }
  if (error) {
    std::fprintf(stderr, "corvana-plugins: cannot read %s: %s\n", Utf8(named).c_str(),
                 error.message().c_str());
    return kExitFailure;
  }
  std::sort(files.begin(), files.end());

  std::printf("Built in %s:\n", Utf8(folder).c_str());
  for (const fs::path& file : files) {
    std::printf("  %-20s %10ju bytes\n", Utf8(file.filename()).c_str(),
                static_cast<uintmax_t>(fs::file_size(file)));
  }

  int failures = 0;
  std::map<std::string, std::vector<ClassId>> registeredByFile;
  std::printf("\nPlug-in files loaded through the host (interface version %d):\n",
              PluginInterfaceVersion);
  for (const fs::path& file : files) {
    if (!oneFile && !IsPluginFile(file))
      continue;
    std::string reason;
    PluginFile::Failure failure;
    auto plugin = PluginFile::Load(Utf8(file), &reason, PluginInterfaceVersion, &failure);
    if (!plugin && failure == PluginFile::Failure::NotAPlugin) {
      std::printf("  %s: not a host plug-in (no DLLRegister)\n", Utf8(file.filename()).c_str());
      // Asked for by name, a file that is no plug-in is a failure.
      failures += oneFile ? 1 : 0;
      continue;
    }
    if (!plugin) {
      std::fprintf(stderr, "  %s\n", reason.c_str());
      ++failures;
      continue;
    }
    std::printf("  %s\n", Utf8(file.filename()).c_str());
    registeredByFile[file.filename().string()] = plugin->RegisteredClasses();
    for (ClassId id : plugin->RegisteredClasses()) {
      ClassInfo info;
      if (!FindClass(id, &info))
        continue;
      std::printf("    class %s  parent %s  priority %4d  node size %4u bytes%s\n",
                  Describe(info.id).c_str(), Describe(info.parent).c_str(), info.priority,
                  info.sizeBytes, info.def->Create != nullptr ? "" : "  (no create function)");
    }
  }
#ifdef CORVANA_LISTS_FORMATS
  if (!oneFile)
    PrintFormats(folder, registeredByFile);
#endif
  return failures == 0 ? 0 : kExitFailure;
}
