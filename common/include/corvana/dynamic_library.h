// A library loaded at run time: dlopen on ELF systems, LoadLibraryW on
// Windows. Both count the loads of one file, whatever path named it, and
// unload it when the last load is closed.
#pragma once

#include <string>
#include <utility>

namespace corvana {

class DynamicLibrary {
 public:
  // Loads the file at `path` (UTF-8; a bare file name leaves the search to
  // the system), binding every symbol now and keeping them to the library.
  // On failure the result is empty and `error`, when given, says why.
  static DynamicLibrary Open(const std::string& path, std::string* error = nullptr);
  // Whether the file at `path` is loaded into this process, loading nothing.
  static bool IsLoaded(const std::string& path);

  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { Close(); }

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of the exported function or object, or null.
  void* Symbol(const char* name) const;
  // The same for two loads of one file, and for no other.
  const void* Identity() const { return handle_; }
  // Gives up this load; the library is empty afterwards.
  void Close();

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace corvana
