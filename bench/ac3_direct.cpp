// AC-3 decoding straight through liba52, with the codec's conversion to Q30.
#include <cstdint>

extern "C" {
// liba52's header uses the fixed-width types without including their header.
#include <a52dec/a52.h>
}

#include "decoding.h"
#include "q30.h"

namespace corvana::bench {
namespace {

constexpr int kBlockSamples = 256;
constexpr int kBlocksPerFrame = 6;
constexpr int kChannels = 2;
constexpr int kHeaderBytes = 7;  // what a52_syncinfo reads
constexpr uint32_t kNoAcceleration = 0;
constexpr sample_t kUnityLevel = 1.0f;
constexpr sample_t kNoBias = 0.0f;

// Tells the compiler that the memory at `data` is read, as Google
// Benchmark's DoNotOptimize does, without linking that library: this loop
// also runs in a program of its own.
inline void MarkRead(const void* data) {
  asm volatile("" : : "r"(data) : "memory");
}

// liba52's frame loop with the codec's conversion; `keepBlock` receives each
// block's Q30 samples, left plane then right.
template <typename KeepBlock>
Decoded DecodeAc3Frames(std::span<const uint8_t> stream, KeepBlock&& keepBlock) {
  a52_state_t* decoder = a52_init(kNoAcceleration);
  if (decoder == nullptr)
    return Decoded::Failed("a52_init failed");
  const sample_t* samples = a52_samples(decoder);
  alignas(16) int32_t q30[kChannels][kBlockSamples];
  Decoded decoded;
  size_t position = 0;
  while (position + kHeaderBytes <= stream.size()) {
    // liba52 only reads the frame, though its functions take a mutable pointer.
    uint8_t* frame = const_cast<uint8_t*>(stream.data()) + position;
    int flags = 0;
    int bitRate = 0;
    const int frameBytes = a52_syncinfo(frame, &flags, &decoded.sampleRate, &bitRate);
    if (frameBytes == 0) {
      ++position;
      continue;
    }
    if (position + static_cast<size_t>(frameBytes) > stream.size())
      break;
    flags = A52_STEREO;
    sample_t level = kUnityLevel;
    if (a52_frame(decoder, frame, &flags, &level, kNoBias) != 0) {
      ++position;
      continue;
    }
    position += static_cast<size_t>(frameBytes);
    for (int block = 0; block < kBlocksPerFrame && a52_block(decoder) == 0; ++block) {
      srd::ConvertToQ30(samples, q30[0], kChannels * kBlockSamples);
      // A consumer reads them: the conversion must not be optimised away.
      MarkRead(q30);
      keepBlock(q30[0]);
      decoded.frames += kBlockSamples;
    }
  }
  a52_free(decoder);
  decoded.ok = true;
  return decoded;
}

}  // namespace

Decoded DecodeAc3Directly(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
  return DecodeAc3Frames(stream, [output](const int32_t* planes) {
    KeepBytes(output, planes, sizeof(int32_t) * kChannels * kBlockSamples);
  });
}

Decoded DecodeAc3DirectlyInto(std::span<const uint8_t> stream, const Ac3BlockSink& sink) {
  return DecodeAc3Frames(stream, sink);
}

}  // namespace corvana::bench
