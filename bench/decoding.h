// Two ways to decode each input kind from memory to the nodes' output: through
// the plug-in node as a player drives it, and by a loop that calls the
// library directly with the same conversion. Both deliver the same samples,
// in the same layout, so that their times compare the node's own overhead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvana::bench {

struct Decoded {
  static Decoded Failed(std::string why) {
    Decoded decoded;
    decoded.error = std::move(why);
    return decoded;
  }

  bool ok = false;
  std::string error;       // why not, when not ok
  int64_t frames = 0;      // samples per channel delivered
  int32_t sampleRate = 0;  // of the last block
};

// Every block's samples in delivery order, planes one after the other, are
// appended to `output` when it is not null; a timed run passes null and only
// counts. `stream` must be followed by zero padding (see BenchInput).
//
// AC-3: stereo blocks of 256 signed samples with 30 fractional bits per
// channel, left plane then right. The node is fed in packets of a few KiB.
Decoded DecodeAc3WithNode(std::span<const uint8_t> stream, std::vector<uint8_t>* output);
Decoded DecodeAc3Directly(std::span<const uint8_t> stream, std::vector<uint8_t>* output);

// FLAC: one packet per frame of interleaved signed 16-bit samples. The node
// reads through the host's input with its read-ahead.
Decoded DecodeFlacWithNode(std::span<const uint8_t> stream, std::vector<uint8_t>* output);
Decoded DecodeFlacDirectly(std::span<const uint8_t> stream, std::vector<uint8_t>* output);

// MP3: one packet per frame of interleaved signed 16-bit samples, without
// the encoder's delay and padding. The node reads through the host's input;
// the direct loop hands libmpg123 the bytes from memory.
Decoded DecodeMp3WithNode(std::span<const uint8_t> stream, std::vector<uint8_t>* output);
Decoded DecodeMp3Directly(std::span<const uint8_t> stream, std::vector<uint8_t>* output);

// The direct loops handing each block to a consumer as it comes, for a
// program that streams them out: AC-3 blocks as above (256 Q30 samples of the
// left channel, then 256 of the right), FLAC frames as interleaved 16-bit
// samples. The FLAC loop takes its bytes from `source`, which fills up to
// `capacity` bytes of `buffer` and returns how many, 0 at the end of the
// stream and -1 on a read error.
using Ac3BlockSink = std::function<void(const int32_t* planes)>;
using FlacFrameSink = std::function<void(std::span<const int16_t> interleaved)>;
using ByteSource = std::function<ptrdiff_t(uint8_t* buffer, size_t capacity)>;
Decoded DecodeAc3DirectlyInto(std::span<const uint8_t> stream, const Ac3BlockSink& sink);
Decoded DecodeFlacDirectlyInto(const ByteSource& source, const FlacFrameSink& sink);

// Appends `count` bytes from `data` to `output` when it is not null.
inline void KeepBytes(std::vector<uint8_t>* output, const void* data, size_t count) {
  if (output == nullptr)
    return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  output->insert(output->end(), bytes, bytes + count);
}

}  // namespace corvana::bench
