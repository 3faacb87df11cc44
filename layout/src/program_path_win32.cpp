#include <corvana/layout/layout.h>

#include <windows.h>

#include <string>

namespace corvana::layout {

std::filesystem::path ProgramPath() {
  // The buffer grows until the whole path fits: it may be longer than
  // MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace corvana::layout
