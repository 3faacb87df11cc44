// Block filtering: the plain path, which follows one channel after the other
// one sample at a time, and the choice between it and the vector paths.
#include "equalizer.h"
#include "vector_path.h"

namespace bandtone {

namespace {

constexpr float kLowestSample = -32768.0f;
constexpr float kHighestSample = 32767.0f;

void FilterPlain(EqState& state, int16_t* samples, int32_t frames, int32_t channels) {
  for (int32_t channel = channels - 1; channel >= 0; --channel) {
    int16_t* sample = samples + channel;
    for (int32_t frame = 0; frame < frames; ++frame, sample += channels) {
      *sample = ToSample(eq_filterSample(state, channel, *sample));
    }
  }
}

// ARMv7's vector unit flushes subnormal floats to zero, so there the baseline
// vector path runs in the scalar unit and gains nothing over the plain one.
constexpr bool kBaselineHasExactVectorUnit =
#if defined(__SSE2__) || defined(__aarch64__)
    true;
#else
    false;
#endif

}  // namespace

#if defined(BANDTONE_WIDE_PATH)
bool WidePathAvailable() {
  return __builtin_cpu_supports("avx2");
}
#endif

int16_t ToSample(float y) {
  if (y < kLowestSample)
    return INT16_MIN;
  if (y > kHighestSample)
    return INT16_MAX;
  if (y != y)
    return kNotANumberSample;
  return static_cast<int16_t>(y);
}

float eq_filterSample(EqState& state, int channel, int16_t v) {
  auto x = static_cast<float>(v);
  for (int k = 0; k < kStages; ++k) {
    float* history = state.history[channel][k];
    const float h0 = history[kPrevious];
    const float h1 = history[kBeforePrevious];
    const float s =
        (state.forward[k][0] * x + state.feedback[k][0] * h0) + state.feedback[k][1] * h1;
    const float y = (state.forward[k][1] * h1 + s) * state.gain[channel][k] + x;
    history[kBeforePrevious] = h0;
    history[kPrevious] = s;
    x = y;
  }
  return x;
}

bool FilterPathAvailable(FilterPath path) {
  switch (path) {
    case FilterPath::kPlain:
    case FilterPath::kVector:
      return true;
    case FilterPath::kWide:
      return WidePathAvailable();
  }
  return false;
}

FilterPath PreferredFilterPath() {
  if (WidePathAvailable())
    return FilterPath::kWide;
  return kBaselineHasExactVectorUnit ? FilterPath::kVector : FilterPath::kPlain;
}

void FilterBlockOn(FilterPath path, EqState& state, int16_t* samples, int32_t frames,
                   int32_t channels) {
  // An empty block may come without samples: no address is formed from it.
  if (frames == 0 || channels == 0)
    return;
  if (!FilterPathAvailable(path))
    path = PreferredFilterPath();
  switch (path) {
    case FilterPath::kPlain:
      FilterPlain(state, samples, frames, channels);
      return;
    case FilterPath::kVector:
      FilterVector(state, samples, frames, channels);
      return;
    case FilterPath::kWide:
      FilterWide(state, samples, frames, channels);
      return;
  }
}

void eq_filterBlock(EqState& state, int16_t* samples, int32_t frames, int32_t channels) {
  FilterBlockOn(PreferredFilterPath(), state, samples, frames, channels);
}

}  // namespace bandtone
