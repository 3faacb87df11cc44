// AC-3 decoding through the codec node and straight through liba52.
#include <benchmark/benchmark.h>
#include <corvana/codec_host.h>

#include <algorithm>
#include <cstdint>

extern "C" {
// liba52's header uses the fixed-width types without including their header.
#include <a52dec/a52.h>
}

#include "decoding.h"
#include "q30.h"

namespace corvana::bench {
namespace {

constexpr ClassId kAc3CodecClass = ClassIdLsbFirst("A52_");
// What a player hands the codec at a time: a read of a file's bytes.
constexpr size_t kPacketBytes = 4096;

constexpr int kBlockSamples = 256;
constexpr int kBlocksPerFrame = 6;
constexpr int kChannels = 2;
constexpr int kHeaderBytes = 7;  // what a52_syncinfo reads
constexpr uint32_t kNoAcceleration = 0;
constexpr sample_t kUnityLevel = 1.0f;
constexpr sample_t kNoBias = 0.0f;

class BlockCounter : public host::CodecConsumer {
 public:
  explicit BlockCounter(std::vector<uint8_t>* output) : output_(output) {}

  Result FormatChanged(int32_t, const PacketFormat& format) override {
    decoded_.sampleRate = format.SampleRate;
    return format.ChannelCount == kChannels ? ResultOk : ResultInvalidData;
  }

  Result Receive(const PacketFormat&, const Packet& block) override {
    for (int channel = 0; channel < kChannels; ++channel)
      KeepBytes(output_, block.Planes[channel], static_cast<size_t>(block.PlaneSize));
    decoded_.frames += block.PlaneSize / static_cast<int32_t>(sizeof(int32_t));
    return ResultOk;
  }

  Decoded& Outcome() { return decoded_; }

 private:
  std::vector<uint8_t>* output_;
  Decoded decoded_;
};

}  // namespace

Decoded DecodeAc3WithNode(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
  std::string error;
  std::unique_ptr<host::CodecDriver> driver = host::CodecDriver::Create(kAc3CodecClass, &error);
  if (driver == nullptr)
    return Decoded::Failed(error);
  BlockCounter consumer(output);
  driver->Connect(&consumer);
  PacketFormat audio{};
  audio.Kind = KindAudio;
  if (driver->SetInputFormat(audio) != ResultOk)
    return Decoded::Failed("the codec refuses audio input");
  for (size_t offset = 0; offset < stream.size(); offset += kPacketBytes) {
    const size_t length = std::min(kPacketBytes, stream.size() - offset);
    if (driver->Feed(stream.subspan(offset, length)) != ResultOk)
      return Decoded::Failed("the codec stopped at byte " + std::to_string(offset));
  }
  consumer.Outcome().ok = true;
  return consumer.Outcome();
}

Decoded DecodeAc3Directly(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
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
      benchmark::DoNotOptimize(q30);
      KeepBytes(output, q30, sizeof q30);
      decoded.frames += kBlockSamples;
    }
  }
  a52_free(decoder);
  decoded.ok = true;
  return decoded;
}

}  // namespace corvana::bench
