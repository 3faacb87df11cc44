// What the decoder tests share: srd.plg loaded through the host, a driver on
// a new A52_ node whose output feeds a recording consumer, and the fixtures.
#pragma once

#include <corvana/codec_host.h>
#include <corvana/host.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "a52_codec.h"

namespace corvana::srd::test {

inline constexpr ClassId kA52Class = ClassIdLsbFirst("A52_");
inline constexpr int32_t kBlockBytes = A52BlockSamples * 4;

using Bytes = std::vector<uint8_t>;
using host::RecordingConsumer;

// The bytes of a file in tests/srd/data.
Bytes ReadFixture(const std::string& name);

// The samples of one plane of a recorded block.
std::vector<int32_t> PlaneSamples(const RecordingConsumer::Block& block, size_t plane);

// Every sample of one channel, block after block.
std::vector<int32_t> ChannelSamples(const std::vector<RecordingConsumer::Block>& blocks,
                                    size_t plane);

// The largest difference between two blocks' samples, over both planes; the
// largest possible when their shapes differ. liba52 adds dither noise from a
// generator that runs across frames, so the same frame decoded after a
// different history comes out a little differently.
int64_t LargestDifference(const RecordingConsumer::Block& a, const RecordingConsumer::Block& b);
// Far above that noise, far below the differences between two blocks.
inline constexpr int64_t kDitherTolerance = (int64_t{1} << 30) / 1000;

// An audio input format that gives the channel count and rate (0: unknown).
PacketFormat AudioInput(int32_t channelCount = 0, int32_t sampleRate = 0);

class SrdTest : public testing::Test {
 protected:
  void SetUp() override;

  A52Codec* Node() const { return reinterpret_cast<A52Codec*>(driver_->Codec()); }
  CodecNode* Codec() const { return driver_->Codec(); }

  // One direct call of the node's ProcessPacket, with the bytes as a packet
  // of `time`, or without a packet.
  Result Process(std::span<const uint8_t> bytes, Tick time = TickNone);
  Result ProcessWithoutInput();

  // Feeds `stream` through the driver in packets of `packetBytes` and returns
  // every block delivered.
  std::vector<RecordingConsumer::Block> DecodeInPackets(std::span<const uint8_t> stream,
                                                        size_t packetBytes);

  std::unique_ptr<host::PluginFile> file_;
  RecordingConsumer consumer_;
  std::unique_ptr<host::CodecDriver> driver_;
};

}  // namespace corvana::srd::test
