/*
 * Converts a volume between percent, decibels and text, and applies it to blocks as one linear
 * factor. Decibels are the common form: parsed text ends up as a gain in dB, and SetGainDb derives
 * from it the factor that Process multiplies by. Process writes each sample form a block carries
 * to a buffer of the stage and redirects the block there.
 */
#include "stages/volume_stage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace corvana::player {
namespace {

constexpr double kPercent = 100;

// The sample scaled, held within what `Sample` holds; `clipped` counts it
// when it had to be held.
template <typename Sample>
Sample Scaled(Sample sample, double gain, int64_t* clipped) {
  // A double holds every 16-bit and 32-bit sample exactly. The range is tested before the cast,
  // since converting a value out of range is undefined: 30000 at gain 2 gives 60000, held at 32767
  // and counted.
  const double scaled = std::nearbyint(static_cast<double>(sample) * gain);
  constexpr auto kLowest = static_cast<double>(std::numeric_limits<Sample>::lowest());
  constexpr auto kHighest = static_cast<double>(std::numeric_limits<Sample>::max());
  if (scaled < kLowest || scaled > kHighest) {
    ++*clipped;
    return static_cast<Sample>(scaled < kLowest ? kLowest : kHighest);
  }
  return static_cast<Sample>(scaled);
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

bool Refuse(std::string* error, std::string_view text) {
  if (error != nullptr) {
    *error = "a percentage from 0 to " + Number(kMaxVolumePercent, 0) +
             " (50 or 50%) or a gain in dB from " + Number(kMinVolumeDb, 0) + " to +" +
             Number(kMaxVolumeDb, 0) + " (-6dB), not \"" + std::string(text) + "\"";
  }
  return false;
}

// How many times louder a cube of the fraction is than the fraction, in dB.
constexpr double kPercentCurveDb = 3 * 20;

}  // namespace

double VolumePercentToDb(double percent) {
  // Written as a negation so that a NaN also ends up silent.
  if (!(percent > 0))
    return kMinVolumeDb;
  // 50 % gives 60 * log10(0.5), about -18.1 dB. Below about 2.5 % the curve falls under -96 dB and
  // is held there, which is silence.
  return std::max(kMinVolumeDb, kPercentCurveDb * std::log10(percent / kPercent));
}

double VolumeDbToPercent(double gainDb) {
  // The floor means silence, so it reads as 0 % and not as the 2.5 % the curve would give.
  if (!(gainDb > kMinVolumeDb))
    return 0;
  return kPercent * std::pow(10.0, gainDb / kPercentCurveDb);
}

// A number without a unit is a percentage. The gain is written only on success.
bool ParseVolume(std::string_view text, double* gainDb, std::string* error) {
  std::string_view number = Trimmed(text);
  bool decibels = false;
  if (number.ends_with('%')) {
    number.remove_suffix(1);
  } else if (number.size() > 2 && (number.ends_with("dB") || number.ends_with("db") ||
                                   number.ends_with("DB") || number.ends_with("Db"))) {
    number.remove_suffix(2);
    decibels = true;
  }
  // Trimmed again for a blank between number and unit, as in "+3 dB".
  number = Trimmed(number);
  // strtod needs a terminating zero, which a view does not promise.
  const std::string digits(number);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(digits.c_str(), &end);
  if (digits.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) ||
      digits.find_first_of("xXnN") != std::string::npos)
    return Refuse(error, text);
  if (decibels) {
    if (value < kMinVolumeDb || value > kMaxVolumeDb)
      return Refuse(error, text);
    *gainDb = value;
    return true;
  }
  if (value < 0 || value > kMaxVolumePercent)
    return Refuse(error, text);
  *gainDb = VolumePercentToDb(value);
  return true;
}

std::string VolumeText(double gainDb) {
  if (!(gainDb > kMinVolumeDb))
    return "silent";
  // Comparing with 0 also catches a negative zero, which would print as "-0.0".
  const std::string decibels = gainDb == 0 ? "0" : Number(gainDb, 1);
  return Number(VolumeDbToPercent(gainDb), 0) + "% (" + decibels + " dB)";
}

void VolumeStage::SetGainDb(double gainDb) {
  gainDb_ = std::isnan(gainDb) ? kMinVolumeDb : std::clamp(gainDb, kMinVolumeDb, kMaxVolumeDb);
  // The floor gets an exact 0: the formula would give about 0.0000158, and a sample of 32767 would
  // still round to 1.
  gain_ = gainDb_ <= kMinVolumeDb ? 0.0f : static_cast<float>(std::pow(10.0, gainDb_ / 20));
}

void VolumeStage::Process(Block* block) {
  if (gainDb_ == 0)
    return;
  const size_t count = block->frames * static_cast<size_t>(block->channels);
  // Each form of the block is scaled from its own samples, so that the
  // deeper ones keep their precision; only the 16-bit ones are counted, as
  // every block has them.
  samples_.resize(count);
  for (size_t i = 0; i < count; ++i)
    samples_[i] = Scaled<int16_t>(block->samples[i], gain_, &clipped_);
  // Redirected only after the loop, which reads the incoming samples through this pointer.
  block->samples = samples_.data();
  if (block->deep != nullptr) {
    int64_t ignored = 0;
    deep_.resize(count);
    for (size_t i = 0; i < count; ++i)
      deep_[i] = Scaled<int32_t>(block->deep[i], gain_, &ignored);
    block->deep = deep_.data();
  }
  if (block->precise != nullptr) {
    precise_.resize(count);
    // Floating-point samples are held at full scale, -1 to 1, without being counted.
    for (size_t i = 0; i < count; ++i)
      precise_[i] = std::clamp(block->precise[i] * gain_, -1.0f, 1.0f);
    block->precise = precise_.data();
  }
}

int64_t VolumeStage::TakeClippedSamples() {
  return std::exchange(clipped_, 0);
}

}  // namespace corvana::player
