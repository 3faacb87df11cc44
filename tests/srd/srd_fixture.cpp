/*
 * Runs compressed bytes through a loaded decoder node and turns the recorded output into 32-bit
 * samples that tests can compare. SetUp must succeed first, because the other SrdTest methods use
 * the driver it creates without checking it. DecodeInPackets goes through that driver and reads
 * the result from the consumer, while Process and ProcessWithoutInput call the node directly and
 * return its result. ChannelSamples and LargestDifference both build on PlaneSamples.
 */
#include "srd_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvana::srd::test {

Bytes ReadFixture(const std::string& name) {
  std::ifstream file(std::string(CORVANA_TEST_DATA_DIR "/") + name, std::ios::binary);
  // A missing file fails the test without stopping it, and the caller then gets an empty vector.
  EXPECT_TRUE(file.good()) << "missing fixture " << name;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<int32_t> PlaneSamples(const RecordingConsumer::Block& block, size_t plane) {
  std::vector<int32_t> samples;
  if (plane >= block.planes.size())
    return samples;
  const std::vector<uint8_t>& bytes = block.planes[plane];
  // Whole samples only: 10 bytes give 2 samples, and the last 2 bytes are dropped.
  samples.resize(bytes.size() / sizeof(int32_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int32_t));
  return samples;
}

std::vector<int32_t> ChannelSamples(const std::vector<RecordingConsumer::Block>& blocks,
                                    size_t plane) {
  std::vector<int32_t> samples;
  for (const RecordingConsumer::Block& block : blocks) {
    const std::vector<int32_t> part = PlaneSamples(block, plane);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return samples;
}

int64_t LargestDifference(const RecordingConsumer::Block& a, const RecordingConsumer::Block& b) {
  if (a.planes.size() != b.planes.size())
    return INT64_MAX;
  int64_t largest = 0;
  for (size_t plane = 0; plane < a.planes.size(); ++plane) {
    const std::vector<int32_t> first = PlaneSamples(a, plane);
    const std::vector<int32_t> second = PlaneSamples(b, plane);
    if (first.size() != second.size())
      return INT64_MAX;
    for (size_t i = 0; i < first.size(); ++i) {
      // Widened before subtracting, since INT32_MAX minus INT32_MIN is 4294967295, too large for
      // 32 bits.
      largest = std::max(largest, std::abs(int64_t{first[i]} - second[i]));
    }
  }
  return largest;
}

PacketFormat AudioInput(int32_t channelCount, int32_t sampleRate) {
  PacketFormat format;
  PacketFormatClear(&format);
  format.Kind = KindAudio;
  format.ChannelCount = channelCount;
  format.SampleRate = sampleRate;
  return format;
}

void SrdTest::SetUp() {
  std::string error;
  file_ = host::PluginFile::Load(CORVANA_BIN_DIR "/srd.plg", &error);
  // A failed ASSERT leaves SetUp at once and the test body is skipped, so a null driver is never
  // used.
  ASSERT_NE(file_, nullptr) << error;
  driver_ = host::CodecDriver::Create(kA52Class, &error);
  ASSERT_NE(driver_, nullptr) << error;
  driver_->Connect(&consumer_);
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
}

Result SrdTest::Process(std::span<const uint8_t> bytes, Tick time) {
  Packet packet{};
  packet.Planes[0] = bytes.data();
  packet.PlaneSize = static_cast<int32_t>(bytes.size());
  packet.Time = time;
  return Codec()->ProcessPacket(Codec(), &packet);
}

Result SrdTest::ProcessWithoutInput() {
  return Codec()->ProcessPacket(Codec(), nullptr);
}

std::vector<RecordingConsumer::Block> SrdTest::DecodeInPackets(std::span<const uint8_t> stream,
                                                               size_t packetBytes) {
  // Clears the recording only; nothing here resets the node between calls.
  consumer_.Clear();
  for (size_t offset = 0; offset < stream.size(); offset += packetBytes) {
    // 2500 bytes in packets of 1000 go out as 1000, 1000 and 500. packetBytes must not be zero, or
    // offset would never advance.
    const size_t length = std::min(packetBytes, stream.size() - offset);
    EXPECT_EQ(driver_->Feed(stream.subspan(offset, length)), ResultOk) << "at " << offset;
  }
  return consumer_.Blocks();
}

}  // namespace corvana::srd::test
