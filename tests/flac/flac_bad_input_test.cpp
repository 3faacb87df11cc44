// Damaged files: every one ends in a clear result, without a hang, that tells
// the damage from a clean end, and the undamaged parts still play exactly.
#include <gtest/gtest.h>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

constexpr uint32_t kBlock = 4096;

struct Damage {
  const char* name;
  uint32_t channels;  // of the file that gets damaged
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

// Every damage ends in ResultInvalidData: the stream states its total, and
// less than that came out.
TEST(FlacBadInput, DamagedFilesEndAsInvalidDataAndPlayWhatIsIntact) {
  const Damage cases[] = {
      {"cut inside the last frame", 2, CutInsideLastFrame, {0, 1, 2}, false},
      {"cut inside the first frame", 2, CutInsideFirstFrame, {}, false},
      {"corrupted second frame", 2, CorruptSecondFrame, {0, 3}, true},
  };
  std::vector<uint8_t> files[3];
  std::vector<int16_t> expected[3];
  for (uint32_t channels : {1u, 2u}) {
    FlacSource source;
    source.channels = channels;
    source.samples = Noise(channels, 16, 3 * kBlock + 1000);
    files[channels] = EncodeFlac(source);
    expected[channels] = Expected16(source.samples, 16);
  }

  for (const Damage& damage : cases) {
    for (bool sizeKnown : {true, false}) {
      SCOPED_TRACE(testing::Message() << damage.name << (sizeKnown ? "" : ", size unknown"));
      FlacSession flac(damage.apply(files[damage.channels]), sizeKnown);
      ASSERT_EQ(flac.session->Open(), ResultOk);
      EXPECT_EQ(flac.session->Play(), ResultInvalidData);

      std::vector<std::vector<int16_t>> delivered;
      for (const auto& packet : flac.collector.Packets())
        delivered.push_back(AsSamples(packet.bytes));
      if (!damage.mayDeliverMore) {
        EXPECT_EQ(delivered.size(), damage.intactFrames.size());
      }
      // Each intact frame appears, in order.
      auto from = delivered.begin();
      for (size_t frame : damage.intactFrames) {
        const std::vector<int16_t> want =
            Slice(expected[damage.channels], damage.channels, frame * kBlock, kBlock);
        from = std::find(from, delivered.end(), want);
        EXPECT_NE(from, delivered.end()) << "frame " << frame;
      }
    }
  }
}

// Streams that state no total: libFLAC ends them as it ends a whole one, and
// only the bytes that no frame used tell the damage.
TEST(FlacBadInput, BytesNoFrameUsedMakeTheEndInvalidData) {
  FlacSource source;
  source.totalKnown = false;
  source.samples = Noise(2, 16, 3 * kBlock + 1000);
  const std::vector<uint8_t> file = EncodeFlac(source);
  const std::vector<int16_t> expected = Expected16(source.samples, 16);
  const auto metadataOnly = std::vector<uint8_t>(
      file.begin(), file.begin() + static_cast<std::ptrdiff_t>(FirstFrameOffset(file)));
  auto junkAfterMetadata = metadataOnly;
  junkAfterMetadata.insert(junkAfterMetadata.end(), 3000, 0);
  auto junkAtTheEnd = file;
  junkAtTheEnd.insert(junkAtTheEnd.end(), 300, 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    Result end;
    size_t samplesDelivered;  // per channel, all exact
  };
  const Case cases[] = {
      {"whole", file, ResultEndOfStream, 3 * kBlock + 1000},
      {"metadata and nothing else", metadataOnly, ResultEndOfStream, 0},
      {"cut inside the last frame", CutInsideLastFrame(file), ResultInvalidData, 3 * kBlock},
      {"cut inside the first frame", CutInsideFirstFrame(file), ResultInvalidData, 0},
      {"junk after the metadata", junkAfterMetadata, ResultInvalidData, 0},
      {"junk after the last frame", junkAtTheEnd, ResultInvalidData, 3 * kBlock + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlacSession flac(c.file);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    EXPECT_EQ(flac.session->Play(), c.end);
    EXPECT_TRUE(flac.Delivered() == Slice(expected, 2, 0, c.samplesDelivered));
    EXPECT_EQ(flac.session->Request(), c.end);
  }
}

// A stream that states its total and holds no frame at all.
TEST(FlacBadInput, MetadataWithoutTheFramesItAnnouncesIsInvalidData) {
  FlacSource source;
  source.samples = Noise(2, 16, kBlock);
  const std::vector<uint8_t> file = EncodeFlac(source);
  for (bool sizeKnown : {true, false}) {
    SCOPED_TRACE(sizeKnown ? "size known" : "size unknown");
    FlacSession flac(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(
                                                                           FirstFrameOffset(file))),
                     sizeKnown);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    EXPECT_EQ(flac.session->Play(), ResultInvalidData);
    EXPECT_TRUE(flac.collector.Packets().empty());
  }
}

}  // namespace
}  // namespace corvana::test
