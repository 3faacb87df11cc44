// The ALSA functions the sound device calls, loading libasound on the first
// call. Only playing on the device needs it; linked directly, it would be
// loaded at every start, also for writing a file or standard output.
#include <alsa/asoundlib.h>

#include "library_on_demand.h"

#include <cerrno>

namespace {

using corvana::player::LibraryOnDemand;

LibraryOnDemand& Alsa() {
  static LibraryOnDemand library("libasound.so.2");
  return library;
}

template <auto ours>
decltype(ours) RealOf(const char* name) {
  return corvana::player::RealOf<ours>(Alsa(), name);
}

// What a stand-in answers when the library is missing: no device opens, so
// the others are never reached with a device.
constexpr int kMissing = -ENOENT;

}  // namespace

extern "C" {

int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
  auto* real = RealOf<&snd_lib_error_set_handler>("snd_lib_error_set_handler");
  return real == nullptr ? kMissing : real(handler);
}

// Also tells why the library could not be loaded, for a failed open.
const char* snd_strerror(int error) {
  auto* real = RealOf<&snd_strerror>("snd_strerror");
  return real == nullptr ? Alsa().Error().c_str() : real(error);
}

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  auto* real = RealOf<&snd_pcm_open>("snd_pcm_open");
  return real == nullptr ? kMissing : real(pcm, name, stream, mode);
}

// The functions below take a device that only a loaded library can have opened.

int snd_pcm_set_params(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access,
                       unsigned int channels, unsigned int rate, int resample,
                       unsigned int latency) {
  return RealOf<&snd_pcm_set_params>("snd_pcm_set_params")(pcm, format, access, channels, rate,
                                                           resample, latency);
}

int snd_pcm_get_params(snd_pcm_t* pcm, snd_pcm_uframes_t* bufferSize,
                       snd_pcm_uframes_t* periodSize) {
  return RealOf<&snd_pcm_get_params>("snd_pcm_get_params")(pcm, bufferSize, periodSize);
}

int snd_pcm_close(snd_pcm_t* pcm) {
  return RealOf<&snd_pcm_close>("snd_pcm_close")(pcm);
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
  return RealOf<&snd_pcm_writei>("snd_pcm_writei")(pcm, buffer, size);
}

int snd_pcm_recover(snd_pcm_t* pcm, int error, int silent) {
  return RealOf<&snd_pcm_recover>("snd_pcm_recover")(pcm, error, silent);
}

int snd_pcm_drain(snd_pcm_t* pcm) {
  return RealOf<&snd_pcm_drain>("snd_pcm_drain")(pcm);
}

int snd_pcm_drop(snd_pcm_t* pcm) {
  return RealOf<&snd_pcm_drop>("snd_pcm_drop")(pcm);
}

int snd_pcm_prepare(snd_pcm_t* pcm) {
  return RealOf<&snd_pcm_prepare>("snd_pcm_prepare")(pcm);
}

snd_pcm_sframes_t snd_pcm_rewindable(snd_pcm_t* pcm) {
  return RealOf<&snd_pcm_rewindable>("snd_pcm_rewindable")(pcm);
}

snd_pcm_sframes_t snd_pcm_rewind(snd_pcm_t* pcm, snd_pcm_uframes_t frames) {
  return RealOf<&snd_pcm_rewind>("snd_pcm_rewind")(pcm, frames);
}

snd_pcm_sframes_t snd_pcm_forward(snd_pcm_t* pcm, snd_pcm_uframes_t frames) {
  return RealOf<&snd_pcm_forward>("snd_pcm_forward")(pcm, frames);
}

int snd_pcm_delay(snd_pcm_t* pcm, snd_pcm_sframes_t* delay) {
  return RealOf<&snd_pcm_delay>("snd_pcm_delay")(pcm, delay);
}

int snd_pcm_set_chmap(snd_pcm_t* pcm, const snd_pcm_chmap_t* map) {
  return RealOf<&snd_pcm_set_chmap>("snd_pcm_set_chmap")(pcm, map);
}

snd_pcm_chmap_t* snd_pcm_get_chmap(snd_pcm_t* pcm) {
  return RealOf<&snd_pcm_get_chmap>("snd_pcm_get_chmap")(pcm);
}

}  // extern "C"
