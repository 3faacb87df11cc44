// The vector paths of block filtering: the channels of a frame side by side in
// the lanes of one vector, each lane computing exactly what the plain path
// computes for its channel.
#pragma once

#include "equalizer.h"

namespace bandtone {

// In the baseline instruction set of the build.
void FilterVector(EqState& state, int16_t* samples, int32_t frames, int32_t channels);

#if defined(BANDTONE_WIDE_PATH)
// With 256-bit vectors; only where WidePathAvailable() says so.
bool WidePathAvailable();
void FilterWide(EqState& state, int16_t* samples, int32_t frames, int32_t channels);
#else
inline bool WidePathAvailable() {
  return false;
}
inline void FilterWide(EqState& state, int16_t* samples, int32_t frames, int32_t channels) {
  FilterVector(state, samples, frames, channels);
}
#endif

}  // namespace bandtone
