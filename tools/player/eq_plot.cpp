/*
 * Finds an equalizer's frequency response by measurement: an impulse goes through the real 16-bit
 * EqualizerStage, and the Fourier sum of what comes out gives the gain at a frequency.
 * MeasureEqualizer chooses how long to listen and MeasureImpulseResponse how high the impulse is.
 * WriteEqPlot hands the result to DrawEqPlot, while MagnitudeDb and LogSpacedResponse turn a
 * stored response into decibels.
 */
#include "eq_plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <numbers>

namespace corvana::player {
namespace {

// The first impulse tried: the highest power of two whose 0 dB response
// stays clear of the 16-bit range's ends.
constexpr int kLargestImpulse = 1 << 14;

// A response has died away when the last part of the output, this fraction
// of it, is all zero; until then the measurement is repeated twice as long.
constexpr size_t kSilentTailDivisor = 4;
// Lengths run 1, 2, 4, 8 and 16 seconds; a response still sounding at the last is accepted as it
// is.
constexpr int kLongestMeasurementSeconds = 16;

// A sample at either end of the range may have been clipped there, so it counts as overflow.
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

double ToDb(double magnitude) {
  return 20.0 * std::log10(magnitude);
}

}  // namespace

// Halves the impulse from 16384 down to 1 until the output stays within 16 bits; the first height
// that fits gives the finest steps. The filter works in place and must start each call without
// history, or one try would leak into the next.
bool MeasureImpulseResponse(const MonoFilter& filter, int sampleRate, size_t frames,
                            ImpulseResponse* response, std::string* error) {
  std::vector<int16_t> block(frames);
  for (int amplitude = kLargestImpulse; amplitude >= 1; amplitude /= 2) {
    std::fill(block.begin(), block.end(), int16_t{0});
    if (block.empty())
      break;
    block[0] = static_cast<int16_t>(amplitude);
    filter(block);
    if (Saturated(block))
      continue;
    // Trailing zeros add nothing to the Fourier sum, so dropping them just saves work. An all-zero
    // output leaves no samples.
    size_t length = block.size();
    while (length > 0 && block[length - 1] == 0)
      --length;
    response->sampleRate = sampleRate;
    response->amplitude = amplitude;
    response->samples.resize(length);
    std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length),
                   response->samples.begin(),
                   [amplitude](int16_t sample) { return static_cast<double>(sample) / amplitude; });
    // Estimates the level where 16-bit rounding hides the response, taking the error to grow with
    // the root of the length: 4096 samples at height 16384 give 64/16384, about -48 dB. The
    // minimum of 1 keeps the logarithm finite.
    response->floorDb =
        ToDb(std::sqrt(static_cast<double>(std::max<size_t>(length, 1))) / amplitude);
    return true;
  }
  *error =
      "the equalizer's response overflows 16 bits even for an impulse of height 1: with these "
      "settings its filters are unstable or their gains too high";
  return false;
}

bool MeasureEqualizer(const EqSettings& settings, int sampleRate, ImpulseResponse* response,
                      std::string* error) {
  if (sampleRate <= 0) {
    *error = "the equalizer's response needs a sample rate above 0 Hz";
    return false;
  }
  // `died` is overwritten by each call, so it describes the last height tried, the one whose
  // response is kept. `refused` stays set once true.
  bool died = false;
  bool refused = false;
  const auto filter = [&](std::span<int16_t> samples) {
    // A new stage designs the filters afresh, which clears their history.
    EqualizerStage stage(settings);
    refused = refused || !stage.Process(sampleRate, 1, samples.data(), samples.size());
    died = SilentTail(samples);
  };
  const auto longest = static_cast<size_t>(sampleRate) * kLongestMeasurementSeconds;
  for (auto frames = static_cast<size_t>(sampleRate);; frames *= 2) {
    if (!MeasureImpulseResponse(filter, sampleRate, frames, response, error))
      return false;
    if (refused) {
      *error = "the equalizer refused the impulse's block";
      return false;
    }
    if (died || frames >= longest)
      return true;
  }
}

// The Fourier sum at one frequency. A lone sample of 1 gives 0 dB at any frequency; no samples, or
// a sum of zero, gives minus infinity.
double MagnitudeDb(const ImpulseResponse& response, double hertz) {
  const double radiansPerSample = 2.0 * std::numbers::pi * hertz / response.sampleRate;
  // e^(-iwn) by repeated rotation: the rounding that adds up over even a
  // million samples stays far below the 16-bit steps of the response.
  const std::complex<double> step = std::polar(1.0, -radiansPerSample);
  std::complex<double> rotation = 1.0;
  std::complex<double> sum = 0.0;
  for (const double sample : response.samples) {
    sum += sample * rotation;
    rotation *= step;
  }
  return ToDb(std::abs(sum));
}

// Neighbouring points differ by a constant factor: 4 points from 20 to 20000 Hz fall on 20, 200,
// 2000 and 20000. `fromHertz` must be above 0, and a count of 1 is handled apart because it would
// divide by zero.
std::vector<ResponsePoint> LogSpacedResponse(const ImpulseResponse& response, double fromHertz,
                                             double toHertz, int count) {
  std::vector<ResponsePoint> points;
  const double ratio = toHertz / fromHertz;
  for (int index = 0; index < count; ++index) {
    const double hertz =
        count == 1 ? fromHertz
                   : fromHertz * std::pow(ratio, static_cast<double>(index) / (count - 1));
    points.push_back({hertz, MagnitudeDb(response, hertz)});
  }
  return points;
}

// Case is ignored, so "Plot.SVG" is an SVG. The lambda takes unsigned char because std::tolower is
// undefined for negative values other than EOF.
PlotFormat PlotFormatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  if (extension == ".svg")
    return PlotFormat::kSvg;
  if (extension == ".png")
    return PlotFormat::kPng;
  return PlotFormat::kUnknown;
}

bool CheckEqPlotPath(const std::string& path, std::string* error) {
  if (PlotFormatOf(path) == PlotFormat::kUnknown) {
    *error = "the equalizer plot must be an .svg or .png file: " + path;
    return false;
  }
  return true;
}

// Stops at the first step that fails, with that step's error; the cheap path check comes before
// the measurement.
bool WriteEqPlot(const EqSettings& settings, int sampleRate, const std::string& path,
                 std::string* error) {
  ImpulseResponse response;
  return CheckEqPlotPath(path, error) && MeasureEqualizer(settings, sampleRate, &response, error) &&
         DrawEqPlot(settings, response, path, error);
}

// Returns the input's sample rate, at which the filters are measured, or 0 on failure. The two
// cannot be confused, since MeasureEqualizer rejects rates of 0 and below. Checking the path first
// spares probing the input for a plot that could not be written.
int WriteEqPlotAtRateOf(Player& player, const std::string& input, const EqSettings& settings,
                        const std::string& path, std::string* error) {
  MediaInfo info;
  if (!CheckEqPlotPath(path, error) || !player.Probe(input, &info, error) ||
      !WriteEqPlot(settings, info.sampleRate, path, error)) {
    return 0;
  }
  return info.sampleRate;
}

}  // namespace corvana::player
