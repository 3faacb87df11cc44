// Damaged files: every one ends in a clear result, without a hang, and the
// undamaged parts still play exactly.
#include <gtest/gtest.h>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

constexpr uint32_t kBlock = 4096;

struct Damage {
  const char* name;
  std::vector<uint8_t> (*apply)(const std::vector<uint8_t>& file);
  // Frames (of the four in the file) that must still come out exactly, in order.
  std::vector<size_t> intactFrames;
  bool mayDeliverMore;  // damaged frames may come out as well (as silence)
};

std::vector<uint8_t> CutInsideLastFrame(const std::vector<uint8_t>& file) {
  return {file.begin(), file.end() - 100};
}

std::vector<uint8_t> CutInsideFirstFrame(const std::vector<uint8_t>& file) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(FirstFrameOffset(file) + 500)};
}

// Overwrites bytes in the middle of the second frame.
std::vector<uint8_t> CorruptSecondFrame(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> damaged = file;
  const size_t frameBytes = (file.size() - FirstFrameOffset(file)) / 4;
  const size_t middle = FirstFrameOffset(file) + frameBytes + frameBytes / 2;
  for (size_t i = middle; i < middle + 64; ++i)
    damaged[i] ^= 0x5A;
  return damaged;
}

// STREAMINFO claims frames of at most 1000 samples: the three full frames do
// not fit the buffer, the last one (1000 samples) does.
std::vector<uint8_t> FramesAboveTheMaximum(const std::vector<uint8_t>& file) {
  return WithBlockSizes(file, 1000, 1000);
}

// STREAMINFO claims one channel; every frame has two.
std::vector<uint8_t> FramesWithOtherChannels(const std::vector<uint8_t>& file) {
  return WithChannels(file, 1);
}

TEST(FlacBadInput, DamagedFilesEndCleanlyAndPlayWhatIsIntact) {
  const Damage cases[] = {
      {"cut inside the last frame", CutInsideLastFrame, {0, 1, 2}, false},
      {"cut inside the first frame", CutInsideFirstFrame, {}, false},
      {"corrupted second frame", CorruptSecondFrame, {0, 3}, true},
      {"frames above the maximum block size", FramesAboveTheMaximum, {3}, false},
      {"frames with another channel count", FramesWithOtherChannels, {}, false},
  };
  FlacSource source;
  source.samples = Noise(2, 16, 3 * kBlock + 1000);
  const std::vector<uint8_t> file = EncodeFlac(source);
  const std::vector<int16_t> expected = Expected16(source.samples, 16);

  for (const Damage& damage : cases) {
    for (bool sizeKnown : {true, false}) {
      SCOPED_TRACE(testing::Message() << damage.name << (sizeKnown ? "" : ", size unknown"));
      FlacSession flac(damage.apply(file), sizeKnown);
      ASSERT_EQ(flac.session->Open(), ResultOk);
      EXPECT_EQ(flac.session->Play(), ResultEndOfStream);

      std::vector<std::vector<int16_t>> delivered;
      for (const auto& packet : flac.collector.Packets())
        delivered.push_back(AsSamples(packet.bytes));
      if (!damage.mayDeliverMore) {
        EXPECT_EQ(delivered.size(), damage.intactFrames.size());
      }
      // Each intact frame appears, in order.
      auto from = delivered.begin();
      for (size_t frame : damage.intactFrames) {
        const std::vector<int16_t> want = Slice(expected, 2, frame * kBlock, kBlock);
        from = std::find(from, delivered.end(), want);
        EXPECT_NE(from, delivered.end()) << "frame " << frame;
      }
    }
  }
}

}  // namespace
}  // namespace corvana::test
