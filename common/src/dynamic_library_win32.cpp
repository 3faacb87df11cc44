// DynamicLibrary on Windows.
#include <corvana/dynamic_library.h>

#include "wide_path.h"

#include <windows.h>

#include <utility>

namespace corvana {

using host::internal::WidePath;

DynamicLibrary DynamicLibrary::Open(const std::string& path, std::string* error) {
  // A library's own dependencies are searched in its folder first, as on the
  // device, where the host loads plug-ins from beside itself.
  const std::wstring wide = WidePath(path);
  const DWORD search = wide.starts_with(L"\\\\?\\")
                           ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                           : 0;
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, search);
  if (module == nullptr && error != nullptr)
    *error = host::internal::LastErrorText();
  return DynamicLibrary(module);
}

bool DynamicLibrary::IsLoaded(const std::string& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, WidePath(path).c_str(),
                            &module) != 0;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr
             ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
             : nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr)
    FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace corvana
