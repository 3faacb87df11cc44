// The libbandtone functions the equalizer stage calls, loading the library on
// the first call: linked directly, it would be loaded at every start, also by
// runs that play without the equalizer.
#include "stages/bandtone_on_demand.h"

#include <bandtone/bandtone.h>
#include <corvana/node.h>
#include <dlfcn.h>

#include <filesystem>

#include "library_on_demand.h"

namespace {

using corvana::player::LibraryOnDemand;

constexpr char kBandtoneFile[] = "libbandtone.so";

// libbandtone lies beside the host library wherever the two are installed.
// Loaded by that path, it is found whoever calls dlopen: a search would
// follow the caller's run path, and a sanitizer's dlopen calls from a library
// of its own.
std::string BesideTheHost() {
  Dl_info host{};
  if (::dladdr(reinterpret_cast<const void*>(&NodeRegisterClass), &host) == 0 ||
      host.dli_fname == nullptr)
    return kBandtoneFile;
  return (std::filesystem::path(host.dli_fname).parent_path() / kBandtoneFile).string();
}

LibraryOnDemand& Bandtone() {
  static LibraryOnDemand library(BesideTheHost());
  return library;
}

template <auto ours>
decltype(ours) RealOf(const char* name) {
  return corvana::player::RealOf<ours>(Bandtone(), name);
}

}  // namespace

namespace corvana::player {

const std::string& EqualizerLibraryProblem() {
  static const std::string none;
  return Bandtone().Handle() == nullptr ? Bandtone().Error() : none;
}

}  // namespace corvana::player

extern "C" {

// Without the library there is no filter to hand a configuration to; the
// stage reports the library's absence before it filters.
void eq_setCfg(const EqCfg* cfg) {
  if (auto* real = RealOf<&eq_setCfg>("eq_setCfg"))
    real(cfg);
}

int32_t eq_process(int32_t sampleRate, int32_t mode, int32_t channels, int16_t* samples,
                   int32_t frames, uint8_t redesign) {
  auto* real = RealOf<&eq_process>("eq_process");
  return real == nullptr ? EQ_INVALID_ARGUMENT
                         : real(sampleRate, mode, channels, samples, frames, redesign);
}

}  // extern "C"
