// The volume stage: one gain for every channel, after the equalizer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source.h"

namespace corvana::player {

// The quietest and loudest gains the stage takes.
inline constexpr double kMinVolumeDb = -96;
inline constexpr double kMaxVolumeDb = 24;

// A gain like "-6", "-6 dB" or "50%" (of full amplitude), blanks around
// the number allowed. False when it is none of these or lies outside
// kMinVolumeDb..kMaxVolumeDb; "0%" is the quietest gain.
bool ParseVolume(const std::string& text, double* gainDb);

class VolumeStage {
 public:
  explicit VolumeStage(double gainDb = 0);

  // Takes effect at the next block, which glides from the gain before to
  // this one, so that the change does not click.
  void SetGainDb(double gainDb);
  double GainDb() const { return gainDb_; }

  // Scales the block into the stage's own buffers and points the block at
  // them (valid until the next call); at 0 dB, with no glide in progress,
  // the block stays as it is.
  // Samples beyond full scale are held there and counted.
  void Process(Block* block);

  // Samples held at full scale since the count was last taken.
  int64_t TakeClippedSamples();

 private:
  double gainDb_ = 0;
  float gain_ = 1;
  float heldGain_ = 1;  // where the last block ended
  int64_t clipped_ = 0;
  std::vector<int16_t> samples_;
  std::vector<int32_t> deep_;
  std::vector<float> precise_;
};

}  // namespace corvana::player
