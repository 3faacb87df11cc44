// DynamicLibrary on ELF systems.
#include <corvana/dynamic_library.h>

#include <dlfcn.h>

#include <utility>

namespace corvana {

// Wraps one dlopen handle per object: Open obtains it, Symbol looks names up through it, and Close
// gives it back.
DynamicLibrary DynamicLibrary::Open(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
  }
  return DynamicLibrary(handle);
}

bool DynamicLibrary::IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return false;
  // RTLD_NOLOAD still adds a reference when it finds the file loaded, so it is dropped again to
  // leave the count as it was.
  dlclose(handle);
  return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr)
    dlclose(std::exchange(handle_, nullptr));
}

}  // namespace corvana
