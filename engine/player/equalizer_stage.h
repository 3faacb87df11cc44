// The equalizer stage: libbandtone on 16-bit interleaved blocks, its gains
// changeable between blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "source.h"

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

  // Filters `frames` interleaved frames in place. False when the library
  // refuses the layout (more than its channel limit).
  bool Process(int sampleRate, int channels, int16_t* samples, size_t frames);

  // Filters a block into the stage's own buffer and points the block at it
  // (valid until the next call). The block's precise samples are dropped:
  // the equalizer works on 16 bits.
  bool Process(Block* block);

 private:
  void Configure();

  EqSettings settings_;
  bool redesign_ = true;
  int designedRate_ = 0;
  std::vector<int16_t> buffer_;
  // The library keeps a pointer to the configuration: it lives here.
  std::unique_ptr<EqCfg> config_;
};

}  // namespace corvana::player
