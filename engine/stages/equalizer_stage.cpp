/*
 * Turns the user's gains and band centres into libbandtone's fixed-point configuration and runs
 * 16-bit blocks through its filters. The parsers check text on its own; whether the bands can be
 * held depends on the sample rate, so that is checked when samples arrive. Every change of
 * settings rewrites the one configuration the library points at and marks the filters for a new
 * design, which the next successful pass carries out. A change of rate has the same effect.
 */
#include "stages/equalizer_stage.h"

#include <bandtone/bandtone.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "stages/bandtone_on_demand.h"

namespace corvana::player {
namespace {

// The header repeats these two limits so that its users need not include the library's own; a
// mismatch stops the build here.
static_assert(kEqMaxChannels == EQ_MAX_CHANNELS);
static_assert(kEqBands == EQ_BANDS);

// Levels are given in hundredths of a decibel: with level 0 at position 0
// and 200 at position 200, a position is its level, and a gain of 0 dB
// leaves the band out exactly.
constexpr int32_t kMinLevel = 0;
constexpr int32_t kMaxLevel = 200;
constexpr double kHundredths = 100;

// %g keeps six significant digits and drops trailing zeros: 31 gives "31", 17992.8 stays as it is,
// and 1000000 becomes "1e+06".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string BandText(size_t band, double hertz) {
  return "equalizer band " + std::to_string(band + 1) + " at " + Number(hertz) + " Hz";
}

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr)
    *error = reason;
  return false;
}

bool IsBlank(char letter) {
  return letter == ' ' || letter == '\t';
}

}  // namespace

// Example: at 8000 Hz the limit is 0.408 * 8000 = 3264 Hz, so the default bands 31, 62 and 125
// pass, while a second band at 4000 Hz is reported as band 2.
std::string EqSettingsProblem(const EqSettings& settings, int sampleRate) {
  if (sampleRate <= 0)
    return "the equalizer needs a sample rate above 0 Hz";
  const double rate = sampleRate;
  const std::string rateText = std::to_string(sampleRate) + " Hz";
  // The bands the library does not apply are designed but never heard: at
  // any rate they leave the sound as it is.
  for (size_t band = 0; band < kEqAppliedBands; ++band) {
    // A band missing from the list takes its default centre, as in Configure: both must choose
    // alike, or the check would judge other filters than those designed.
    const double hertz = band < settings.frequenciesHz.size() ? settings.frequenciesHz[band]
                                                              : kDefaultEqFrequenciesHz[band];
    if (hertz >= kEqStableBandPerHertz * rate) {
      return BandText(band, hertz) + " cannot be held at " + rateText +
             ": its filter is unstable from " + Number(kEqStableBandPerHertz * rate) + " Hz (" +
             Number(kEqStableBandPerHertz) + " of the sample rate) up";
    }
  }
  return {};
}

// The list is emptied first and filled as items pass, so after a failure it holds the values read
// up to then.
bool ParseNumberList(const std::string& text, std::vector<double>* values, std::string* error) {
  values->clear();
  size_t from = 0;
  while (true) {
    // Without a further comma find gives npos, which min turns into the end of the text: the last
    // item ends there. "6," leaves an empty item after the comma and is refused.
    const size_t comma = std::min(text.find(',', from), text.size());
    std::string item = text.substr(from, comma - from);
    while (!item.empty() && IsBlank(item.back()))
      item.pop_back();
    item.erase(0, std::min(item.size(), item.find_first_not_of(" \t")));
    if (item.empty())
      return Fail(error, "an item is empty in '" + text + "'");
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(item.c_str(), &end);
    // The whole item must be consumed, so "3x" fails. An overflow such as 1e999 comes back
    // infinite and is refused here, which leaves only values near 0 for the range check below.
    if (*end != '\0' || !std::isfinite(value))
      return Fail(error, "'" + item + "' is not a number");
    // Below the smallest normal number a value loses its precision, or
    // becomes 0 altogether: it cannot be what was asked for.
    if (errno == ERANGE || (value != 0 && std::fabs(value) < std::numeric_limits<double>::min()))
      return Fail(error, "'" + item + "' is too close to 0 to be held (write 0)");
    values->push_back(value);
    if (values->size() > kEqBands) {
      // Appended rather than "text" + number: GCC 12 for 32-bit ARM warns
      // wrongly of overlapping copies in the latter.
      std::string tooMany = "more than ";
      tooMany += std::to_string(kEqBands);
      tooMany += " values";
      return Fail(error, tooMany);
    }
    if (comma == text.size())
      return true;
    // Here the comma lies inside the text, so the new start is at most the text's size and substr
    // accepts it.
    from = comma + 1;
  }
}

bool ParseEqGains(const std::string& text, std::vector<double>* gainsDb, std::string* error) {
  if (!ParseNumberList(text, gainsDb, error))
    return false;
  for (const double gain : *gainsDb) {
    if (std::fabs(gain) > kMaxEqGainDb)
      return Fail(error, "a gain of " + Number(gain) + " dB is beyond " + Number(kMaxEqGainDb) +
                             " dB either way");
  }
  return true;
}

bool ParseEqFrequencies(const std::string& text, std::vector<double>* frequenciesHz,
                        std::string* error) {
  if (!ParseNumberList(text, frequenciesHz, error))
    return false;
  // Starting at 0 lets the first band pass the ascending check, as it is above 0 by then. In the
  // message, the zero-based index doubles as the previous band's number counted from 1.
  double below = 0;
  for (size_t band = 0; band < frequenciesHz->size(); ++band) {
    const double hertz = (*frequenciesHz)[band];
    if (hertz <= 0 || hertz > kMaxEqFrequencyHz) {
      return Fail(error, Number(hertz) + " Hz is not above 0 and up to " +
                             Number(kMaxEqFrequencyHz) + " Hz");
    }
    if (hertz <= below) {
      return Fail(error, "the frequencies must ascend: band " + std::to_string(band + 1) + " at " +
                             Number(hertz) + " Hz is not above band " + std::to_string(band) +
                             " at " + Number(below) + " Hz");
    }
    below = hertz;
  }
  return true;
}

bool GainsBeyondAppliedBands(const EqSettings& settings) {
  const auto& gains = settings.gainsDb;
  // The size is tested first: with three gains or fewer, the iterator would start at or past the
  // end.
  return gains.size() > kEqAppliedBands && std::any_of(gains.begin() + kEqAppliedBands, gains.end(),
                                                       [](double gain) { return gain != 0; });
}

EqualizerStage::EqualizerStage(const EqSettings& settings)
    : settings_(settings), config_(std::make_unique<EqCfg>()) {
  Configure();
}

EqualizerStage::~EqualizerStage() {
  // The library must let go of the configuration before config_ is freed, which happens after this
  // body.
  eq_setCfg(nullptr);
}

void EqualizerStage::SetSettings(const EqSettings& settings) {
  settings_ = settings;
  Configure();
}

// Rewrites the configuration in place; the library may already point at it, so this must not run
// while a block is being filtered.
void EqualizerStage::Configure() {
  *config_ = {};
  for (int band = 0; band < kEqBands; ++band) {
    const size_t index = static_cast<size_t>(band);
    const double hertz = index < settings_.frequenciesHz.size() ? settings_.frequenciesHz[index]
                                                                : kDefaultEqFrequenciesHz[band];
    const double gainDb = index < settings_.gainsDb.size() ? settings_.gainsDb[index] : 0.0;
    // Rounded, not truncated: 0.29 * 100 is slightly below 29 in binary and would otherwise become
    // 28. A centre of 31 Hz is stored as 3100, a gain of -3.5 dB as -350.
    config_->freq[band] = static_cast<int32_t>(std::lround(hertz * kHundredths));
    config_->pos[band] = static_cast<int32_t>(std::lround(gainDb * kHundredths));
  }
  config_->minLevel = kMinLevel;
  config_->maxLevel = kMaxLevel;
  eq_setCfg(config_.get());
  redesign_ = true;
}

bool EqualizerStage::Process(int sampleRate, int channels, int16_t* samples, size_t frames) {
  const bool redesign = redesign_ || sampleRate != designedRate_;
  if (redesign) {
    // Filters that cannot hold the settings would turn the sound into noise.
    error_ = EqSettingsProblem(settings_, sampleRate);
    // Asked before filtering because eq_process answers EQ_INVALID_ARGUMENT for a missing library
    // too, which would be reported below as too many channels.
    if (error_.empty())
      error_ = EqualizerLibraryProblem();
    if (!error_.empty())
      return false;
  }
  // Reached only when the checks passed or were not due: after a failed check the next call at
  // this rate checks again.
  redesign_ = false;
  designedRate_ = sampleRate;
  if (eq_process(sampleRate, EQ_MODE_FILTER, channels, samples, static_cast<int32_t>(frames),
                 redesign) == EQ_INVALID_ARGUMENT) {
    error_ = "the equalizer takes at most " + std::to_string(kEqMaxChannels) + " channels, not " +
             std::to_string(channels);
    return false;
  }
  return true;
}

bool EqualizerStage::Process(Block* block) {
  const size_t count = block->frames * static_cast<size_t>(block->channels);
  // Filtering works on a copy, so the block's own samples stay unchanged for the clipping count
  // below and after a failure.
  buffer_.assign(block->samples, block->samples + count);
  if (!Process(block->sampleRate, block->channels, buffer_.data(), block->frames))
    return false;
  // The library saturates what goes beyond the 16-bit range.
  for (size_t i = 0; i < count; ++i) {
    const int16_t out = buffer_[i];
    const bool atAnEnd =
        out == std::numeric_limits<int16_t>::max() || out == std::numeric_limits<int16_t>::min();
    // An input of 30000 that comes out as 32767 counts as clipped; one that was 32767 already does
    // not.
    if (atAnEnd && out != block->samples[i])
      ++clippedSamples_;
  }
  block->samples = buffer_.data();
  // The deeper forms still hold the unfiltered sound; left in place, the volume stage would scale
  // them and pass them on beside the filtered samples.
  block->precise = nullptr;
  block->deep = nullptr;
  return true;
}

int64_t EqualizerStage::TakeClippedSamples() {
  return std::exchange(clippedSamples_, 0);
}

}  // namespace corvana::player
