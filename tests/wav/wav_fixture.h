// WAV and AIFF files made by the tests, each stating the layout it needs, and
// the samples every stored bit of them should read as.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvana::test {

enum class SoundContainer { Wav, WavExtensible, Rf64, Aiff, AifcNone, AifcSowt, AifcFloat };

struct SoundFileShape {
  SoundContainer container = SoundContainer::Wav;
  int channels = 2;
  int rate = 44100;
  int sampleBytes = 2;  // as stored: 1 to 4, or 4 and 8 with floatSamples
  int validBits = 0;    // significant bits, 0 for all of sampleBytes
  bool floatSamples = false;
  uint32_t channelMask = 0;  // extensible WAV only
  int64_t frames = 1000;
};

struct SoundFile {
  std::vector<uint8_t> bytes;
  // Every sample, interleaved, moved to the top of 32 bits: what the reader
  // must deliver at 32 bits per sample (at 16, the upper half of each).
  std::vector<int32_t> expected;
};

// A file of `shape`'s layout holding a deterministic pseudo-random signal of
// every significant bit, the samples written byte by byte as the layout
// stores them.
SoundFile MakeSoundFile(const SoundFileShape& shape, uint32_t seed = 1);

// A short name for a shape, for traces and corpus files.
std::string ShapeName(const SoundFileShape& shape);

}  // namespace corvana::test
