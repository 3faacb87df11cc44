// Configurations and blocks shared by the equalizer tests.
#pragma once

#include <bandtone/bandtone.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equalizer.h"

namespace bandtone::test {

// Centre frequencies of the usual ten bands, 31.25 Hz to 16 kHz, in
// hundredths of a hertz.
inline constexpr int32_t kOctaveBands[EQ_BANDS] = {3125,   6250,   12500,  25000,  50000,
                                                   100000, 200000, 400000, 800000, 1600000};

// Levels from -12 dB at position 0 to +12 dB at position 200, so position 100
// is 0 dB and each position step is 0.12 dB.
inline constexpr int32_t kMinLevel = -1200;
inline constexpr int32_t kMaxLevel = 1200;
inline constexpr int32_t kFlatPosition = 100;

// The octave bands, every one at `position`.
EqCfg OctaveConfig(int32_t position);

// A state of its own designed from `cfg`, which it keeps pointing to.
EqState DesignedState(const EqCfg& cfg, float sampleRate);

// Pseudo-random samples over the whole 16-bit range, the same for each seed.
std::vector<int16_t> RandomBlock(size_t samples, uint32_t seed);

// `frames` frames of a sine of `hertz` at `sampleRate` with the given peak,
// the same in every channel.
std::vector<int16_t> SineBlock(double hertz, double sampleRate, double peak, size_t frames,
                               int channels);

// Root mean square of one channel's samples from frame `firstFrame` on.
double ChannelRms(const std::vector<int16_t>& block, int channels, int channel, size_t firstFrame);

}  // namespace bandtone::test
