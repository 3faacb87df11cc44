// The libsndfile functions the player calls, loading the library on the first
// call. Only output into a sound file needs it; linked directly, it and its
// codec libraries (Vorbis, Opus, MPEG…) would be loaded at every start, also
// for standard output and the sound device.
#include <sndfile.h>

#include "library_on_demand.h"

namespace {

using corvana::player::LibraryOnDemand;

LibraryOnDemand& Sndfile() {
  static LibraryOnDemand library("libsndfile.so.1");
  return library;
}

template <auto ours>
decltype(ours) RealOf(const char* name) {
  return corvana::player::RealOf<ours>(Sndfile(), name);
}

}  // namespace

extern "C" {

SNDFILE* sf_open_virtual(SF_VIRTUAL_IO* calls, int mode, SF_INFO* info, void* userData) {
  auto* real = RealOf<&sf_open_virtual>("sf_open_virtual");
  return real == nullptr ? nullptr : real(calls, mode, info, userData);
}

// Also reports why the library could not be loaded, for a failed open.
const char* sf_strerror(SNDFILE* file) {
  auto* real = RealOf<&sf_strerror>("sf_strerror");
  return real == nullptr ? Sndfile().Error().c_str() : real(file);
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
  return real == nullptr ? Sndfile().Error().c_str() : real(error);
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
