/*
 * Builds the inputs of the equalizer tests and measures their outputs. Blocks are interleaved: the
 * sample of channel c in frame f sits at f * channels + c. A designed state starts from zeros and
 * keeps a pointer to its configuration, which must therefore stay alive for as long as that state
 * may be designed again.
 */
#include "equalizer_fixtures.h"

#include <cmath>
#include <numbers>
#include <random>

namespace bandtone::test {

EqCfg OctaveConfig(int32_t position) {
  EqCfg cfg{};
  for (int band = 0; band < EQ_BANDS; ++band) {
    cfg.freq[band] = kOctaveBands[band];
    cfg.pos[band] = position;
  }
  cfg.minLevel = kMinLevel;
  cfg.maxLevel = kMaxLevel;
  return cfg;
}

EqState DesignedState(const EqCfg& cfg, float sampleRate) {
  EqState state{};
  state.cfg = &cfg;
  eq_design(state, sampleRate);
  return state;
}

std::vector<int16_t> RandomBlock(size_t samples, uint32_t seed) {
  std::mt19937 generator(seed);
  // The standard fixes the generator's sequence but not how the distribution maps it, so another
  // standard library may give other samples for the same seed.
  std::uniform_int_distribution<int> value(INT16_MIN, INT16_MAX);
  std::vector<int16_t> block(samples);
  for (auto& sample : block)
    sample = static_cast<int16_t>(value(generator));
  return block;
}

std::vector<int16_t> SineBlock(double hertz, double sampleRate, double peak, size_t frames,
                               int channels) {
  std::vector<int16_t> block(frames * static_cast<size_t>(channels));
  for (size_t frame = 0; frame < frames; ++frame) {
    const double phase = 2.0 * std::numbers::pi * hertz * static_cast<double>(frame) / sampleRate;
    // A peak above 32767 would not fit the 16-bit sample.
    const auto sample = static_cast<int16_t>(std::lround(peak * std::sin(phase)));
    for (int channel = 0; channel < channels; ++channel) {
      block[frame * static_cast<size_t>(channels) + static_cast<size_t>(channel)] = sample;
    }
  }
  return block;
}

double ChannelRms(const std::vector<int16_t>& block, int channels, int channel, size_t firstFrame) {
  double sum = 0.0;
  size_t count = 0;
  // With two channels, channel 1 from frame 3 on reads samples 7, 9, 11 and so forth.
  for (size_t index = firstFrame * static_cast<size_t>(channels) + static_cast<size_t>(channel);
       index < block.size(); index += static_cast<size_t>(channels), ++count) {
    sum += static_cast<double>(block[index]) * static_cast<double>(block[index]);
  }
  // A first frame at or past the end leaves nothing to average and gives 0.
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

}  // namespace bandtone::test
