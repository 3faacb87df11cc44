/*
 * Turns a typed volume into decibels and applies it to blocks as a linear factor. A new gain is
 * only stored when set; the next processed block glides to it from the gain the previous block
 * ended on. Scaled samples go into buffers the stage owns, and the block's pointers are redirected
 * there, so the input samples are never modified.
 */
#include "volume_stage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "fade.h"

namespace corvana::player {
namespace {

constexpr double kPercent = 100;

// The sample scaled, held within what `Sample` holds; `clipped` counts it
// when it had to be held.
template <typename Sample>
Sample Scaled(Sample sample, double gain, int64_t* clipped) {
  const double scaled = std::nearbyint(static_cast<double>(sample) * gain);
  constexpr auto kLowest = static_cast<double>(std::numeric_limits<Sample>::lowest());
  constexpr auto kHighest = static_cast<double>(std::numeric_limits<Sample>::max());
  // The range check comes before the cast because converting an out-of-range double to an integer
  // is undefined. For 16 bits, 30000 at gain 2 gives 60000, held at 32767.
  if (scaled < kLowest || scaled > kHighest) {
    ++*clipped;
    return static_cast<Sample>(scaled < kLowest ? kLowest : kHighest);
  }
  return static_cast<Sample>(scaled);
}

// `text` without the blanks around it.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ParseVolume(const std::string& text, double* gainDb) {
  std::string number = Trimmed(text);
  bool percent = false;
  if (number.size() > 1 && number.back() == '%') {
    percent = true;
    number.pop_back();
  } else if (number.size() > 2 &&
             (number.ends_with("dB") || number.ends_with("db") || number.ends_with("DB"))) {
    number.resize(number.size() - 2);
  }
  // Trimming again drops the blank left before a removed unit, as in "-6 dB"; strtod would stop at
  // it and the text would be refused.
  number = Trimmed(number);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
    return false;
  double db = value;
  if (percent) {
    if (value < 0)
      return false;
    // Zero has no finite logarithm, so it maps to the floor; 50% gives about -6.02 dB.
    db = value == 0 ? kMinVolumeDb : 20 * std::log10(value / kPercent);
  }
  if (db < kMinVolumeDb || db > kMaxVolumeDb)
    return false;
  *gainDb = db;
  return true;
}

VolumeStage::VolumeStage(double gainDb) {
  SetGainDb(gainDb);
  // Starting with both gains equal keeps the first block from gliding.
  heldGain_ = gain_;
}

void VolumeStage::SetGainDb(double gainDb) {
  gainDb_ = std::clamp(gainDb, kMinVolumeDb, kMaxVolumeDb);
  gain_ = static_cast<float>(std::pow(10.0, gainDb_ / 20));
}

void VolumeStage::Process(Block* block) {
  const float from = std::exchange(heldGain_, gain_);
  // A glide back to 0 dB must still be processed, hence the second condition.
  if (gainDb_ == 0 && from == gain_)
    return;
  const auto channels = static_cast<size_t>(block->channels);
  const size_t count = block->frames * channels;
  const auto gainAt = [&](size_t i) -> float {
    if (from == gain_)
      return gain_;
    // The integer division gives every channel of a frame the same gain: in stereo with 480
    // frames, samples 480 and 481 are both frame 240, progress 0.5.
    const double progress = static_cast<double>(i / channels) / static_cast<double>(block->frames);
    return static_cast<float>(from + (gain_ - from) * RaisedCosine(progress));
  };
  // Each form of the block is scaled from its own samples, so that the
  // deeper ones keep their precision; only the 16-bit ones are counted, as
  // every block has them.
  samples_.resize(count);
  for (size_t i = 0; i < count; ++i)
    samples_[i] = Scaled<int16_t>(block->samples[i], gainAt(i), &clipped_);
  block->samples = samples_.data();
  if (block->deep != nullptr) {
    int64_t ignored = 0;
    deep_.resize(count);
    for (size_t i = 0; i < count; ++i)
      deep_[i] = Scaled<int32_t>(block->deep[i], gainAt(i), &ignored);
    block->deep = deep_.data();
  }
  if (block->precise != nullptr) {
    precise_.resize(count);
    for (size_t i = 0; i < count; ++i)
      precise_[i] = std::clamp(block->precise[i] * gainAt(i), -1.0f, 1.0f);
    block->precise = precise_.data();
  }
}

int64_t VolumeStage::TakeClippedSamples() {
  return std::exchange(clipped_, 0);
}

}  // namespace corvana::player
