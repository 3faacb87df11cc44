/*
 * Turns EqSettings into the library's integer record and runs 16-bit samples through it. Configure
 * rebuilds the whole record, hands its address to the library and raises redesign_, which the next
 * Process call consumes.
 */
#include "equalizer_stage.h"

#include <bandtone/bandtone.h>

#include <algorithm>
#include <cmath>

namespace corvana::player {
namespace {

// The header states these limits without the library's own header; kEqBands also bounds the writes
// into the record's arrays.
static_assert(kEqMaxChannels == EQ_MAX_CHANNELS);
static_assert(kEqBands == EQ_BANDS);

// Levels are given in hundredths of a decibel: with level 0 at position 0
// and 200 at position 200, a position is its level, and a gain of 0 dB
// leaves the band out exactly.
constexpr int32_t kMinLevel = 0;
constexpr int32_t kMaxLevel = 200;
constexpr double kHundredths = 100;

}  // namespace

bool GainsBeyondAppliedBands(const EqSettings& settings) {
  const auto& gains = settings.gainsDb;
  // The size test comes first so that the start iterator stays inside the vector: gains {0, 0, 0,
  // 2} give true, {5, 5, 5} false.
  return gains.size() > kEqAppliedBands && std::any_of(gains.begin() + kEqAppliedBands, gains.end(),
                                                       [](double gain) { return gain != 0; });
}

EqualizerStage::EqualizerStage(const EqSettings& settings)
    : settings_(settings), config_(std::make_unique<EqCfg>()) {
  Configure();
}

EqualizerStage::~EqualizerStage() {
  // The library must let go of the record before config_ frees it.
  eq_setCfg(nullptr);
}

void EqualizerStage::SetSettings(const EqSettings& settings) {
  settings_ = settings;
  Configure();
}

void EqualizerStage::Configure() {
  *config_ = {};
  for (int band = 0; band < kEqBands; ++band) {
    const size_t index = static_cast<size_t>(band);
    const double hertz = index < settings_.frequenciesHz.size() ? settings_.frequenciesHz[index]
                                                                : kDefaultEqFrequenciesHz[band];
    const double gainDb = index < settings_.gainsDb.size() ? settings_.gainsDb[index] : 0.0;
    // 31 Hz is stored as 3100, and a gain of -3.5 dB below as -350.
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
  redesign_ = false;
  designedRate_ = sampleRate;
  return eq_process(sampleRate, EQ_MODE_FILTER, channels, samples, static_cast<int32_t>(frames),
                    redesign) != EQ_INVALID_ARGUMENT;
}

bool EqualizerStage::Process(Block* block) {
  buffer_.assign(block->samples,
                 block->samples + block->frames * static_cast<size_t>(block->channels));
  // On refusal the block still points at its original samples.
  if (!Process(block->sampleRate, block->channels, buffer_.data(), block->frames))
    return false;
  block->samples = buffer_.data();
  // These would still hold the unfiltered samples, so later stages must not find them.
  block->precise = nullptr;
  block->deep = nullptr;
  return true;
}

}  // namespace corvana::player
