// Paths for the Windows file and library calls.
#pragma once

#include <string>

namespace corvana::host::internal {

// `path` (UTF-8) as UTF-16 for the wide calls. A path with a folder becomes
// the full path in its extended-length form (\\?\C:\...), which has no
// MAX_PATH limit; a bare file name stays bare, for the system to search.
std::wstring WidePath(const std::string& path);

// The last error's text, in one line.
std::string LastErrorText();

}  // namespace corvana::host::internal
