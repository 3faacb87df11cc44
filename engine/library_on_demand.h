// A shared library loaded by the first call that needs it, for stand-ins of
// its functions: linked directly, it would be loaded at every start, also by
// runs that never call it.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>

namespace corvana::player {

class LibraryOnDemand {
 public:
  // `file` as dlopen takes it: a name to search for, or a path.
  explicit LibraryOnDemand(std::string file) : file_(std::move(file)) {}

  // Loaded once and kept for the life of the process; null, with the reason
  // in Error(), when it cannot be loaded.
  void* Handle() {
    std::call_once(loaded_, [this] {
      handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr)
        error_ = "cannot load " + file_ + ": " + ::dlerror();
    });
    return handle_;
  }
  const std::string& Error() const { return error_; }

 private:
  std::string file_;
  std::once_flag loaded_;
  void* handle_ = nullptr;
  std::string error_;
};

// The function `name` of `library` that `ours` stands in for, looked up
// once; null when the library or the function is missing.
template <auto ours>
decltype(ours) RealOf(LibraryOnDemand& library, const char* name) {
  static const auto real = [&library, name] {
    void* handle = library.Handle();
    return handle == nullptr ? nullptr : reinterpret_cast<decltype(ours)>(::dlsym(handle, name));
  }();
  return real;
}

}  // namespace corvana::player
