// The plug-in file a fuzz target drives, loaded once for the whole run.
#pragma once

#include <corvana/host.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace corvana::fuzz {

// Loads `fileName` from the build's bin folder, or ends the run: a target
// without its plug-in would find nothing.
inline std::unique_ptr<host::PluginFile> LoadPluginOrAbort(const char* fileName) {
  std::string error;
  auto file = host::PluginFile::Load(std::string(CORVANA_BIN_DIR "/") + fileName, &error);
  if (file == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return file;
}

}  // namespace corvana::fuzz
