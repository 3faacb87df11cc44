// Filter design: the band gains from the level positions, the number of bands
// below the limit frequency, and each band's coefficients. Which steps run in
// single and which in double precision is part of the result.
#include <cmath>
#include <cstring>

#include "equalizer.h"

namespace bandtone {
namespace {

// A position step is 1/200 of the level range.
constexpr float kLevelPerPosition = 0.005f;
// Hundredths of a decibel to decibels over 20, the exponent of the amplitude.
constexpr float kLevelToExponent = 0.0005f;
constexpr double kHundredthsToHertz = 0.01;
// Bands above the sample rate over 2.3 are not designed.
constexpr double kBandLimitPerHertz = 0.4347826086956522;
constexpr double kTwoPi = 6.283185307179586;
// The resonator's bandwidth over its centre frequency: about the square root
// of 1.5, a constant Q of about 0.8165.
constexpr float kBandwidthFactor = 1.2247449f;
// The weight of s[n-2] in a section's output. Slightly above 1 in magnitude,
// so a band's response at the sample rate's extremes is not exactly flat.
constexpr float kSecondForward = -1.005f;

float BandGain(const EqCfg& cfg, int32_t position) {
  // The device forms the level product in 32 bits and lets it wrap; unsigned
  // arithmetic gives the same wrap without undefined behaviour.
  const uint32_t range = static_cast<uint32_t>(cfg.maxLevel) - static_cast<uint32_t>(cfg.minLevel);
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(position) * range);
  const float level =
      static_cast<float>(product) * kLevelPerPosition + static_cast<float>(cfg.minLevel);
  const float exponent = level * kLevelToExponent;
  const auto peakGain = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  return static_cast<float>(static_cast<double>(peakGain) - 1.0);
}

// Drops bands from the top while the highest remaining one lies above the
// limit; a band exactly at the limit stays.
int32_t CountBands(const EqCfg& cfg, float sampleRate) {
  const double limitHertz = static_cast<double>(sampleRate) * kBandLimitPerHertz;
  int32_t count = kBands;
  while (count > 0 && static_cast<double>(cfg.freq[count - 1]) * kHundredthsToHertz > limitHertz) {
    --count;
  }
  return count;
}

}  // namespace

BandPairs eq_designBand(float f, float bandwidthFactor) {
  const auto w0 = static_cast<float>(static_cast<double>(f) * kTwoPi);
  const float halfBandwidth = (w0 * bandwidthFactor) * 0.5f;
  const double t = std::tan(static_cast<double>(halfBandwidth));
  const auto a = static_cast<float>((1.0 - t) / (t + 1.0));
  const auto d =
      static_cast<float>(static_cast<double>(a + 1.0f) * std::cos(static_cast<double>(w0)));
  const auto c = static_cast<float>((1.0 - static_cast<double>(a)) * 0.5);
  return BandPairs{.feedback = {d, a * -1.0f}, .forward = {c, kSecondForward}};
}

void ClearHistory(EqState& state) {
  std::memset(state.history, 0, sizeof state.history);
}

void eq_design(EqState& state, float sampleRate) {
  ClearHistory(state);
  if (state.cfg == nullptr) {
    const int32_t lastMode = state.lastMode;
    state = EqState{};
    state.lastMode = lastMode;
    return;
  }
  const EqCfg& cfg = *state.cfg;
  for (int band = 0; band < kBands; ++band) {
    const float gain = BandGain(cfg, cfg.pos[band]);
    for (auto& row : state.gain)
      row[band] = gain;
  }
  state.bandCount = CountBands(cfg, sampleRate);
  for (int band = 0; band < state.bandCount; ++band) {
    const auto f = static_cast<float>(static_cast<double>(cfg.freq[band]) * kHundredthsToHertz /
                                      static_cast<double>(sampleRate));
    const BandPairs pairs = eq_designBand(f, kBandwidthFactor);
    std::memcpy(state.feedback[band], pairs.feedback, sizeof pairs.feedback);
    std::memcpy(state.forward[band], pairs.forward, sizeof pairs.forward);
  }
}

}  // namespace bandtone
