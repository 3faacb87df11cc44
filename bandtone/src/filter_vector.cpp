// The vector path in the build's baseline instruction set.
#include "vector_kernel.h"
#include "vector_path.h"

namespace bandtone {

void FilterVector(EqState& state, int16_t* samples, int32_t frames, int32_t channels) {
  FilterInterleaved(state, samples, frames, channels);
}

}  // namespace bandtone
