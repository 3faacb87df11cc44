// The equalizer stage: libbandtone on 16-bit interleaved blocks, its gains
// changeable between blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sources/source.h"

struct EqCfg;  // libbandtone's configuration record

namespace corvana::player {

// The equalizer's ten bands, lowest first.
inline constexpr int kEqBands = 10;
inline constexpr double kDefaultEqFrequenciesHz[kEqBands] = {31,   62,   125,  250,  500,
                                                             1000, 2000, 4000, 8000, 16000};
// The library designs every band but applies only the lowest ones.
inline constexpr int kEqAppliedBands = 3;
// Channels the library filters at most.
inline constexpr int kEqMaxChannels = 6;

// What the equalizer's configuration can hold: levels and frequencies are
// stored in hundredths, as 32-bit integers.
inline constexpr double kMaxEqGainDb = 100;
inline constexpr double kMaxEqFrequencyHz = 1e6;

struct EqSettings {
  std::vector<double> gainsDb;  // from the lowest band; bands without a gain stay at 0 dB
  std::vector<double> frequenciesHz{std::begin(kDefaultEqFrequenciesHz),
                                    std::end(kDefaultEqFrequenciesHz)};
};

// True when a band the library does not apply has a gain other than 0 dB.
bool GainsBeyondAppliedBands(const EqSettings& settings);

// A band's filter is a resonator whose poles leave the unit circle once its
// half bandwidth (the centre frequency times the bandwidth factor, about
// 1.2247, over 2) reaches a quarter of the sample rate: from about 0.408 of
// the rate on it rings without end. Kept just below that limit.
inline constexpr double kEqStableBandPerHertz = 0.408;

// Empty when the filters can hold `settings` at `sampleRate`; otherwise one
// line naming the band and the rate: a band the library applies at or above
// its stability limit (which lies below half the rate).
std::string EqSettingsProblem(const EqSettings& settings, int sampleRate);

// Parses comma-separated numbers such as "6,0,-3.5"; blanks around a number
// do not count. False with a one-line reason (which may be null) when an item
// is empty or no number, lies so close to 0 that it cannot be held exactly,
// or there are more than kEqBands of them.
bool ParseNumberList(const std::string& text, std::vector<double>* values,
                     std::string* error = nullptr);

// Equalizer gains in dB like "6,0,-3.5", each within kMaxEqGainDb.
bool ParseEqGains(const std::string& text, std::vector<double>* gainsDb,
                  std::string* error = nullptr);

// Band centres in Hz like "60,250,1000": above 0, up to kMaxEqFrequencyHz,
// each above the one before.
bool ParseEqFrequencies(const std::string& text, std::vector<double>* frequenciesHz,
                        std::string* error);

// The library keeps one configuration for the whole process: one stage at a
// time. Not thread-safe; call every member from the thread that processes.
class EqualizerStage {
 public:
  explicit EqualizerStage(const EqSettings& settings);
  ~EqualizerStage();
  EqualizerStage(const EqualizerStage&) = delete;
  EqualizerStage& operator=(const EqualizerStage&) = delete;

  // Takes effect at the next block; the filters are designed again for it.
  void SetSettings(const EqSettings& settings);
  const EqSettings& Settings() const { return settings_; }

  // Filters `frames` interleaved frames in place. False with Error() when
  // the settings cannot be held at `sampleRate` (see EqSettingsProblem) or
  // the library refuses the layout (more than its channel limit).
  bool Process(int sampleRate, int channels, int16_t* samples, size_t frames);

  // Filters a block into the stage's own buffer and points the block at it
  // (valid until the next call). The block's precise samples are dropped:
  // the equalizer works on 16 bits. Counts the samples it clipped.
  bool Process(Block* block);

  // Why the last Process failed.
  const std::string& Error() const { return error_; }

  // Samples that the filters drove to an end of the 16-bit range, where the
  // input did not already stand, since the last call.
  int64_t TakeClippedSamples();

 private:
  void Configure();

  EqSettings settings_;
  bool redesign_ = true;
  int designedRate_ = 0;
  std::vector<int16_t> buffer_;
  int64_t clippedSamples_ = 0;
  std::string error_;
  // The library keeps a pointer to the configuration: it lives here.
  std::unique_ptr<EqCfg> config_;
};

}  // namespace corvana::player
