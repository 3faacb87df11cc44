// Reads the run path a program or library carries for the dynamic loader.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvana::test {

// The entries of the file's DT_RPATH and DT_RUNPATH, split at ':' with empty
// entries kept; nothing if the file is not a little-endian ELF file. A file
// without either tag has no entries.
std::optional<std::vector<std::string>> RunPathEntries(const std::string& path);

}  // namespace corvana::test
