// The volume stage: one gain for every channel, after the equalizer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sources/source.h"

namespace corvana::player {

// The quietest and loudest gains the stage takes. At kMinVolumeDb and below
// it is silent: every sample becomes 0.
inline constexpr double kMinVolumeDb = -96;
inline constexpr double kMaxVolumeDb = 12;
// The loudest percentage a volume is given as (about +10.6 dB).
inline constexpr double kMaxVolumePercent = 150;

// Percentages follow a perceptual curve, as a desktop's sliders do: the
// amplitude is the cube of the fraction of 100 %, so 50 % is about -18 dB,
// 100 % is 0 dB (every sample as it is) and 0 % is silence.
double VolumePercentToDb(double percent);
double VolumeDbToPercent(double gainDb);

// A volume as a user writes it: "50" or "50%" (a percentage), "-6dB" or
// "+3 dB" (decibels); blanks around it allowed. False with a one-line reason
// when it is none of these or lies beyond 0..kMaxVolumePercent or
// kMinVolumeDb..kMaxVolumeDb.
bool ParseVolume(std::string_view text, double* gainDb, std::string* error = nullptr);

// "50% (-18.1 dB)", "silent" or "100% (0 dB)".
std::string VolumeText(double gainDb);

class VolumeStage {
 public:
  explicit VolumeStage(double gainDb = 0) { SetGainDb(gainDb); }

  // Takes effect at the next block; held within kMinVolumeDb..kMaxVolumeDb
  // (a value that is no number is silence).
  void SetGainDb(double gainDb);
  double GainDb() const { return gainDb_; }

  // Scales the block into the stage's own buffers and points the block at
  // them (valid until the next call); at 0 dB the block stays as it is.
  // Samples beyond full scale are held there and counted.
  void Process(Block* block);

  // Samples held at full scale since the count was last taken.
  int64_t TakeClippedSamples();

 private:
  double gainDb_ = 0;
  float gain_ = 1;
  int64_t clipped_ = 0;
  std::vector<int16_t> samples_;
  std::vector<int32_t> deep_;
  std::vector<float> precise_;
};

}  // namespace corvana::player
