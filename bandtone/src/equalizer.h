// The equalizer's state and its two steps, design and filtering, on a state
// passed in: the exported functions own the one process-wide state, tests and
// benchmarks make their own.
#pragma once

#include <bandtone/bandtone.h>

#include <cfloat>
#include <cstdint>
#include <limits>

namespace bandtone {

// Results are defined to the bit, so every float operation must round to
// single precision as written: no wider evaluation, no fused multiply-add
// (the build turns contraction off).
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
static_assert(FLT_EVAL_METHOD == 0, "float expressions must not be evaluated in wider precision");

constexpr int kBands = EQ_BANDS;
constexpr int kMaxChannels = EQ_MAX_CHANNELS;
// Band sections each sample passes through: bands 0 to 2, whatever the
// number of designed bands.
constexpr int kStages = 3;

// A section's s[n-1] and s[n-2].
enum HistoryIndex { kPrevious = 0, kBeforePrevious = 1 };

// One band's coefficients: feedback {D, -a}, forward {c, -1.005}. Section k
// computes s = (c*x + D*s1) + (-a)*s2 and y = ((-1.005)*s2 + s)*gain + x.
struct BandPairs {
  float feedback[2];
  float forward[2];
};

// All zero is the state at load: zero pairs pass every sample unchanged.
struct EqState {
  float history[kMaxChannels][kBands][2];
  float gain[kMaxChannels][kBands];  // G - 1 per channel, G the band's linear peak gain
  float feedback[kBands][2];
  float forward[kBands][2];
  int32_t bandCount;
  int32_t lastMode;
  const EqCfg* cfg;  // the caller's record, read only while designing
};

// Designs all bands for `sampleRate` (hertz) from state.cfg and clears the
// history. Without a configuration every band is reset to pass its input
// unchanged (zero gains and pairs, no designed band).
void eq_design(EqState& state, float sampleRate);

// One band: `f` is the centre frequency over the sample rate,
// `bandwidthFactor` the resonator's bandwidth over its centre frequency.
BandPairs eq_designBand(float f, float bandwidthFactor);

void ClearHistory(EqState& state);

// Passes `v` through sections 0 to 2 of channel `channel`, updating that
// channel's history; returns the third section's output.
float eq_filterSample(EqState& state, int channel, int16_t v);

// The 16-bit sample stored for a filter output: clipped to the 16-bit range,
// truncated toward zero, and 0 for NaN.
constexpr int16_t kNotANumberSample = 0;
int16_t ToSample(float y);

// The ways of filtering a block; all give identical results.
enum class FilterPath {
  kPlain,   // one channel after the other, one sample at a time
  kVector,  // the channels of a frame side by side in the baseline vector unit
  kWide,    // as kVector in the 256-bit unit (x86-64 with AVX2 only)
};

bool FilterPathAvailable(FilterPath path);

// The path eq_filterBlock takes on this machine.
FilterPath PreferredFilterPath();

// Filters `frames` frames of `channels` (0 to kMaxChannels) interleaved
// samples in place, through sections 0 to 2 with each channel's history, on
// the preferred path, or on `path` where this machine has it.
void eq_filterBlock(EqState& state, int16_t* samples, int32_t frames, int32_t channels);
void FilterBlockOn(FilterPath path, EqState& state, int16_t* samples, int32_t frames,
                   int32_t channels);

}  // namespace bandtone
