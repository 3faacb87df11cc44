// The libsndfile functions the player calls, loading the library on the first
// call. Only output into a sound file needs it; linked directly, it and its
// codec libraries (Vorbis, Opus, MPEG…) would be loaded at every start, also
// for standard output and the sound device.
#include <dlfcn.h>
#include <sndfile.h>

#include <string>

namespace {

constexpr const char* kLibraryFile = "libsndfile.so.1";

// The library's handle, loaded once and kept for the life of the process;
// null, with the reason in LoadError(), when it cannot be loaded.
std::string& LoadError() {
  static std::string error;
  return error;
}

void* Library() {
  static void* const library = [] {
    void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      LoadError() = std::string("cannot load ") + kLibraryFile + ": " + ::dlerror();
    return handle;
  }();
  return library;
}

// The library's function `name`, which `ours` stands in for, looked up once;
// null when the library or the function is missing.
template <auto ours>
decltype(ours) RealOf(const char* name) {
  static const auto real = [name] {
    void* library = Library();
    return library == nullptr ? nullptr : reinterpret_cast<decltype(ours)>(::dlsym(library, name));
  }();
  return real;
}

}  // namespace

extern "C" {

SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int closeDescriptor) {
  auto* real = RealOf<&sf_open_fd>("sf_open_fd");
  return real == nullptr ? nullptr : real(fd, mode, info, closeDescriptor);
}

// Also reports why the library could not be loaded, for a failed open.
const char* sf_strerror(SNDFILE* file) {
  auto* real = RealOf<&sf_strerror>("sf_strerror");
  return real == nullptr ? LoadError().c_str() : real(file);
}

// The functions below take a file that only a loaded library can have opened.

int sf_close(SNDFILE* file) {
  return RealOf<&sf_close>("sf_close")(file);
}

int sf_command(SNDFILE* file, int command, void* data, int size) {
  return RealOf<&sf_command>("sf_command")(file, command, data, size);
}

const char* sf_error_number(int error) {
  auto* real = RealOf<&sf_error_number>("sf_error_number");
  return real == nullptr ? LoadError().c_str() : real(error);
}

const char* sf_get_string(SNDFILE* file, int type) {
  return RealOf<&sf_get_string>("sf_get_string")(file, type);
}

int sf_set_string(SNDFILE* file, int type, const char* text) {
  return RealOf<&sf_set_string>("sf_set_string")(file, type, text);
}

sf_count_t sf_writef_short(SNDFILE* file, const short* frames, sf_count_t count) {
  return RealOf<&sf_writef_short>("sf_writef_short")(file, frames, count);
}

sf_count_t sf_writef_int(SNDFILE* file, const int* frames, sf_count_t count) {
  return RealOf<&sf_writef_int>("sf_writef_int")(file, frames, count);
}

sf_count_t sf_writef_float(SNDFILE* file, const float* frames, sf_count_t count) {
  return RealOf<&sf_writef_float>("sf_writef_float")(file, frames, count);
}

}  // extern "C"
