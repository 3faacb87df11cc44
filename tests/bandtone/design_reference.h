// The design's coefficients and gains as an independent model computed them
// once (data/make_design_reference.py), read from data/design_reference.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "equalizer.h"

namespace bandtone::test {

struct BandReference {
  float sampleRate;
  int32_t freq;  // hundredths of a hertz
  BandPairs pairs;
};

struct GainReference {
  int32_t position;
  int32_t minLevel;
  int32_t maxLevel;
  float gain;  // G - 1
};

// A centre frequency that lies exactly on the band limit at a sample rate.
struct LimitReference {
  float sampleRate;
  int32_t freq;  // hundredths of a hertz
};

struct DesignReference {
  std::vector<BandReference> bands;
  std::vector<GainReference> gains;
  std::vector<LimitReference> limits;
};

// Reads the reference file at `path`. False with a one-line reason when it
// cannot be read or a line is malformed.
bool LoadDesignReference(const std::string& path, DesignReference* reference, std::string* error);

}  // namespace bandtone::test
