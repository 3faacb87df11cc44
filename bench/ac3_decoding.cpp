// AC-3 decoding through the codec node.
#include <corvana/codec_host.h>

#include <algorithm>
#include <cstdint>

#include "decoding.h"

namespace corvana::bench {
namespace {

constexpr ClassId kAc3CodecClass = ClassIdLsbFirst("A52_");
// What a player hands the codec at a time: a read of a file's bytes.
constexpr size_t kPacketBytes = 4096;

constexpr int kChannels = 2;

// Hands each block's raw planes on, left before right, and keeps the sample rate and a running
// frame count for the result.
class BlockCounter : public host::CodecConsumer {
 public:
  explicit BlockCounter(std::vector<uint8_t>* output) : output_(output) {}

  // Anything but stereo is refused, because Receive reads exactly two planes from every block.
  Result FormatChanged(int32_t, const PacketFormat& format) override {
    decoded_.sampleRate = format.SampleRate;
    return format.ChannelCount == kChannels ? ResultOk : ResultInvalidData;
  }

  Result Receive(const PacketFormat&, const Packet& block) override {
    for (int channel = 0; channel < kChannels; ++channel)
      KeepBytes(output_, block.Planes[channel], static_cast<size_t>(block.PlaneSize));
    // PlaneSize is the byte size of one plane of 32-bit samples, so 1024 bytes are 256 frames.
    // Both planes cover the same frames, which therefore count once.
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
  // Packets are cut without regard to AC-3 frame borders, and the last may be short: 10000 bytes
  // go in as 4096, 4096 and 1808.
  for (size_t offset = 0; offset < stream.size(); offset += kPacketBytes) {
    const size_t length = std::min(kPacketBytes, stream.size() - offset);
    if (driver->Feed(stream.subspan(offset, length)) != ResultOk)
      return Decoded::Failed("the codec stopped at byte " + std::to_string(offset));
  }
  // Reached only when every packet was accepted; an empty stream also ends here, with no frames.
  consumer.Outcome().ok = true;
  return consumer.Outcome();
}

}  // namespace corvana::bench
