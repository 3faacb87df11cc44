// Writes the WAV and AIFF reader's seed corpus (fuzz/corpus/wav_reader): small
// files of every layout the reader takes, made as its tests make them, each
// behind the fuzz target's [flags] [seek time] [seek position].
// Usage: make-wav-corpus FOLDER
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "wav_fixture.h"

using namespace corvana::test;

namespace {

// The cast to unsigned makes the shifts well defined for negative values, so a seek position of -1
// goes out as four 0xFF bytes.
void PutLe32(std::string* out, int32_t value) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
}

}  // namespace

// Crosses every shape with every run, eight by three, and writes 24 files. The folder must already
// exist, since ofstream creates files but not folders. Rate and seed are left to their defaults,
// so a repeated run writes the same bytes again.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-wav-corpus FOLDER\n");
    return 2;
  }
  const SoundFileShape shapes[] = {
      {.container = SoundContainer::Wav, .channels = 1, .sampleBytes = 1, .frames = 64},
      {.container = SoundContainer::Wav, .channels = 2, .sampleBytes = 3, .frames = 64},
      {.container = SoundContainer::Wav,
       .channels = 2,
       .sampleBytes = 8,
       .floatSamples = true,
       .frames = 32},
      {.container = SoundContainer::WavExtensible,
       .channels = 6,
       .sampleBytes = 3,
       .validBits = 20,
       .channelMask = 0x60F,
       .frames = 32},
      {.container = SoundContainer::Rf64, .channels = 2, .sampleBytes = 2, .frames = 64},
      {.container = SoundContainer::Aiff,
       .channels = 2,
       .sampleBytes = 2,
       .validBits = 12,
       .frames = 64},
      {.container = SoundContainer::AifcSowt, .channels = 1, .sampleBytes = 2, .frames = 64},
      {.container = SoundContainer::AifcFloat,
       .channels = 2,
       .sampleBytes = 4,
       .floatSamples = true,
       .frames = 32},
  };
  // One seek request, put in front of each sound file as a nine-byte prefix: one byte of flags,
  // then two little-endian 32-bit values.
  struct Flags {
    const char* label;
    uint8_t bits;  // the container's bit is added per file
    int32_t seekTime;
    int32_t seekPosition;
  };
  const Flags runs[] = {{"known", 8, 100, 60}, {"unknown", 1, 50, -1}, {"refusing", 2, 100000, 80}};
  for (const SoundFileShape& shape : shapes) {
    const SoundFile file = MakeSoundFile(shape);
    // Relies on the enum listing the AIFF kinds after all the WAV kinds.
    const bool aiff = shape.container >= SoundContainer::Aiff;
    for (const Flags& run : runs) {
      // The runs leave bit 4 free for the container: "known" is stored as 8 before a WAV file and
      // as 12 before an AIFF one.
      std::string bytes(1, static_cast<char>(run.bits | (aiff ? 4 : 0)));
      PutLe32(&bytes, run.seekTime);
      PutLe32(&bytes, run.seekPosition);
      bytes.append(file.bytes.begin(), file.bytes.end());
      // The label keeps the three runs of one shape from overwriting each other.
      const std::string path = std::string(argv[1]) + "/" + ShapeName(shape) + "-" + run.label;
      std::ofstream(path, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}
