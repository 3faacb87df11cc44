// The vector path built for AVX2: this unit alone is compiled with -mavx2, and
// is entered only on processors that have it (WidePathAvailable).
#include "vector_kernel.h"
#include "vector_path.h"

namespace bandtone {

void FilterWide(EqState& state, int16_t* samples, int32_t frames, int32_t channels) {
  FilterInterleaved(state, samples, frames, channels);
}

}  // namespace bandtone
