// The library's three exported functions, on the one equalizer state and the
// one timing log of the process.
#include <bandtone/bandtone.h>

#include "equalizer.h"
#include "timing_log.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Zero at load, like every field of the state.
constinit bandtone::EqState gState{};
constinit bandtone::TimingLog gTimingLog{};

// A rejected block changes nothing, so the checks come before any step.
bool ValidBlock(int32_t channels, const int16_t* samples, int32_t frames) {
  if (channels < 0 || channels > EQ_MAX_CHANNELS || frames < 0)
    return false;
  return samples != nullptr || channels == 0 || frames == 0;
}

}  // namespace

extern "C" {

void eq_setCfg(const EqCfg* cfg) {
  gState.cfg = cfg;
}

void eq_init(float sampleRate) {
  bandtone::eq_design(gState, sampleRate);
}

int32_t eq_process(int32_t sampleRate, int32_t mode, int32_t channels, int16_t* samples,
                   int32_t frames, uint8_t redesign) {
  if (!ValidBlock(channels, samples, frames))
    return EQ_INVALID_ARGUMENT;
  if (redesign != 0)
    bandtone::eq_design(gState, static_cast<float>(sampleRate));
  if (mode != gState.lastMode) {
    gState.lastMode = mode;
    bandtone::ClearHistory(gState);
  }
  const uint32_t start = bandtone::MillisecondTicks();
  if (mode == EQ_MODE_FILTER)
    bandtone::eq_filterBlock(gState, samples, frames, channels);
  const uint32_t end = bandtone::MillisecondTicks();
  return gTimingLog.Record(static_cast<int32_t>(end - start));
}

#if defined(_WIN32)
// The library has nothing to do when threads start or end.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif

}  // extern "C"
