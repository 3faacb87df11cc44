#include "plot/eq_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvana::player {
namespace {

// The first impulse tried: the highest power of two whose 0 dB response
// stays clear of the 16-bit range's ends.
constexpr int kLargestImpulse = 1 << 14;

// A response has died away when the last part of the output, this fraction
// of it, is all zero; until then the measurement is repeated twice as long.
constexpr size_t kSilentTailDivisor = 4;
constexpr int kLongestMeasurementSeconds = 16;

// Rounds of dither averaged: the truncation noise left falls with their
// square root.
constexpr int kDitherRounds = 16;
// The dither's peak is the impulse's height over this: loud enough to spread
// every output sample's truncation over a step, quiet enough to leave room.
constexpr int kImpulsePerDitherPeak = 128;
// Past the last sample the plain impulse leaves nonzero the response goes on
// below one step; the dithered rounds keep this many times that length.
constexpr size_t kKeptPerAudibleLength = 2;
constexpr size_t kShortestKept = 64;

bool Saturated(std::span<const int16_t> samples) {
  return std::any_of(samples.begin(), samples.end(), [](int16_t sample) {
    return sample == std::numeric_limits<int16_t>::max() ||
           sample == std::numeric_limits<int16_t>::min();
  });
}

bool SilentTail(std::span<const int16_t> samples) {
  const auto tail = samples.last(samples.size() / kSilentTailDivisor);
  return std::all_of(tail.begin(), tail.end(), [](int16_t sample) { return sample == 0; });
}

size_t AudibleLength(std::span<const int16_t> samples) {
  size_t length = samples.size();
  while (length > 0 && samples[length - 1] == 0)
    --length;
  return length;
}

// Uniform values from -peak to peak, the same sequence for a seed on every
// machine (a linear congruential generator of 32 bits).
class Dither {
 public:
  explicit Dither(uint32_t seed) : state_(seed) {}
  int16_t Next(int peak) {
    state_ = state_ * 1664525u + 1013904223u;
    const auto span = static_cast<uint32_t>(2 * peak + 1);
    return static_cast<int16_t>(static_cast<int>((state_ >> 8) % span) - peak);
  }

 private:
  uint32_t state_;
};

double ToDb(double magnitude) {
  return 20.0 * std::log10(magnitude);
}

// The summed differences of the dithered rounds, or empty when a round
// reached the ends of the 16-bit range.
std::vector<int64_t> DitheredDifferences(const MonoFilter& filter, int amplitude, size_t frames) {
  std::vector<int64_t> sums(frames);
  const int ditherPeak = std::max(1, amplitude / kImpulsePerDitherPeak);
  std::vector<int16_t> alone(frames), withImpulse(frames);
  for (int round = 0; round < kDitherRounds; ++round) {
    Dither dither(static_cast<uint32_t>(round) + 1);
    std::generate(alone.begin(), alone.end(), [&] { return dither.Next(ditherPeak); });
    withImpulse = alone;
    withImpulse[0] = static_cast<int16_t>(withImpulse[0] + amplitude);
    filter(alone);
    filter(withImpulse);
    if (Saturated(alone) || Saturated(withImpulse))
      return {};
    for (size_t n = 0; n < frames; ++n)
      sums[n] += withImpulse[n] - alone[n];
  }
  return sums;
}

}  // namespace

bool MeasureImpulseResponse(const MonoFilter& filter, int sampleRate, size_t frames,
                            ImpulseResponse* response, std::string* error) {
  std::vector<int16_t> plain(frames);
  for (int amplitude = kLargestImpulse; amplitude >= 1 && !plain.empty(); amplitude /= 2) {
    std::fill(plain.begin(), plain.end(), int16_t{0});
    plain[0] = static_cast<int16_t>(amplitude);
    filter(plain);
    if (Saturated(plain))
      continue;
    const size_t kept =
        std::min(frames, std::max(kShortestKept, AudibleLength(plain) * kKeptPerAudibleLength));
    std::vector<int64_t> sums = DitheredDifferences(filter, amplitude, kept);
    if (sums.empty())
      continue;
    while (!sums.empty() && sums.back() == 0)
      sums.pop_back();
    const double scale = 1.0 / (static_cast<double>(amplitude) * kDitherRounds);
    response->sampleRate = sampleRate;
    response->amplitude = amplitude;
    response->samples.resize(sums.size());
    std::transform(sums.begin(), sums.end(), response->samples.begin(),
                   [scale](int64_t sum) { return static_cast<double>(sum) * scale; });
    // Each kept sample is off by about one step over the square root of the
    // rounds, and those errors add up as noise over the response.
    response->floorDb = ToDb(std::sqrt(static_cast<double>(kept) / kDitherRounds) / amplitude);
    response->complete = SilentTail(plain);
    return true;
  }
  *error =
      "the equalizer's response overflows 16 bits even for an impulse of height 1: with these "
      "settings its filters are unstable or their gains too high";
  return false;
}

bool MeasureEqualizer(const EqSettings& settings, int sampleRate, ImpulseResponse* response,
                      std::string* error) {
  if (*error = EqSettingsProblem(settings, sampleRate); !error->empty())
    return false;
  bool refused = false;
  const auto filter = [&](std::span<int16_t> samples) {
    // A new stage designs the filters afresh, which clears their history.
    EqualizerStage stage(settings);
    refused = refused || !stage.Process(sampleRate, 1, samples.data(), samples.size());
  };
  const auto longest = static_cast<size_t>(sampleRate) * kLongestMeasurementSeconds;
  for (auto frames = static_cast<size_t>(sampleRate);; frames *= 2) {
    if (!MeasureImpulseResponse(filter, sampleRate, frames, response, error))
      return false;
    if (refused) {
      *error = "the equalizer refused the impulse's block";
      return false;
    }
    if (response->complete || frames >= longest)
      return true;
  }
}

bool WriteEqPlot(const EqSettings& settings, int sampleRate, const std::string& path,
                 bool overwrite, std::string* error) {
  ImpulseResponse response;
  return CheckEqPlotPath(path, error) && MeasureEqualizer(settings, sampleRate, &response, error) &&
         DrawEqPlot(settings, response, path, error, overwrite);
}

int WriteEqPlotAtRateOf(Player& player, const std::string& input, const EqSettings& settings,
                        const std::string& path, bool overwrite, std::string* error,
                        bool* refused) {
  *refused = false;
  MediaInfo info;
  if (!CheckEqPlotPath(path, error) || !player.Probe(input, &info, error))
    return 0;
  if (const std::string problem = EqSettingsProblem(settings, info.sampleRate); !problem.empty()) {
    *error = InputDisplayName(input) + ": " + problem;
    *refused = true;
    return 0;
  }
  return WriteEqPlot(settings, info.sampleRate, path, overwrite, error) ? info.sampleRate : 0;
}

}  // namespace corvana::player
