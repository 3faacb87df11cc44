// Streams as real files hold them, where STREAMINFO does not tell the truth
// or is missing: every frame is decoded exactly as its own header states it.
#include <gtest/gtest.h>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

struct Encoded {
  std::vector<uint8_t> file;
  std::vector<int16_t> expected;  // as delivered: the 16 most significant bits
};

Encoded Encode(uint32_t channels, uint32_t blockSize, size_t frames, uint32_t seed) {
  FlacSource source;
  source.channels = channels;
  source.blockSize = blockSize;
  source.samples = Noise(channels, 16, frames, seed);
  return {EncodeFlac(source), Expected16(source.samples, 16)};
}

template <typename Value>
std::vector<Value> Concatenated(std::vector<Value> first, const std::vector<Value>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A block of 65536 samples, one above what STREAMINFO can state (it says
// 65535 at most), then one of 4096.
Encoded BlockBeyondTheLimit() {
  const std::vector<int32_t> samples = Noise(2, 16, 65536 + 4096, 7);
  return {VerbatimFile(samples, {65536, 4096}), Expected16(samples, 16)};
}

// Frames are delivered whole and exact, in the layout and depth each states,
// and the stream ends cleanly: none of this is damage to the reader.
TEST(FlacHeader, FramesAreDecodedAsTheyAreWhateverStreamInfoSaysOrWhenItIsMissing) {
  const Encoded stereo = Encode(2, 4096, 3 * 4096 + 1000, 1);
  const Encoded mono = Encode(1, 4096, 2 * 4096 + 500, 2);
  const Encoded largeBlocks = Encode(2, 16384, 2 * 16384 + 1000, 3);
  const Encoded beyondLimit = BlockBeyondTheLimit();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<int16_t> expected;
    int32_t lastChannels;  // of the last frame
    int32_t storedBits;    // as STREAMINFO states them, or as the first frame does without one
    int64_t statedBlock;   // STREAMINFO's largest block; 0 without one
  };
  const Case cases[] = {
      {"largest block stated 4096, frames of 16384", WithBlockSizes(largeBlocks.file, 4096, 4096),
       largeBlocks.expected, 2, 16, 4096},
      {"a block of 65536 samples", beyondLimit.file, beyondLimit.expected, 2, 16, 65535},
      {"24 bits stated, frames of 16", WithBitsPerSample(stereo.file, 24), stereo.expected, 2, 24,
       4096},
      {"one channel stated, frames of two", WithChannels(stereo.file, 1), stereo.expected, 2, 16,
       4096},
      {"stereo, then mono: two encodes joined", Concatenated(stereo.file, FramesOf(mono.file)),
       Concatenated(stereo.expected, mono.expected), 1, 16, 4096},
      {"mono, then stereo: two encodes joined", Concatenated(mono.file, FramesOf(stereo.file)),
       Concatenated(mono.expected, stereo.expected), 2, 16, 4096},
      {"no signature and no STREAMINFO: cut at a frame", FramesOf(stereo.file), stereo.expected, 2,
       16, 0},
      {"cut at a frame, a block of 65536 samples first", FramesOf(beyondLimit.file),
       beyondLimit.expected, 2, 16, 0},
  };
  for (const Case& c : cases) {
    for (bool sizeKnown : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (sizeKnown ? "" : ", size unknown"));
      FlacSession flac(c.file, sizeKnown);
      ASSERT_EQ(flac.session->Open(), ResultOk);
      EXPECT_EQ(flac.session->Play(), ResultEndOfStream);
      EXPECT_TRUE(flac.Delivered() == c.expected)
          << flac.Delivered().size() << " samples delivered, " << c.expected.size() << " expected";
      Node* node = &flac.Reader().Base.Base;
      int32_t value32 = 0;
      ASSERT_EQ(node->Get(node, FormatPropertyFrameChannels, &value32, sizeof value32), ResultOk);
      EXPECT_EQ(value32, c.lastChannels);
      ASSERT_EQ(node->Get(node, FormatPropertyFrameBits, &value32, sizeof value32), ResultOk);
      EXPECT_EQ(value32, 16);
      ASSERT_EQ(node->Get(node, FormatPropertyStoredBits, &value32, sizeof value32), ResultOk);
      EXPECT_EQ(value32, c.storedBits);
      int64_t value64 = 0;
      ASSERT_EQ(node->Get(node, FormatPropertyStatedBlock, &value64, sizeof value64), ResultOk);
      EXPECT_EQ(value64, c.statedBlock);
      int64_t damage = -1;
      ASSERT_EQ(node->Get(node, FormatPropertyDamageReports, &damage, sizeof damage), ResultOk);
      EXPECT_EQ(damage, 0);
    }
  }
}

// Without STREAMINFO the first frame gives the stream its layout; the length
// is unknown, and a position is still found by libFLAC in a file.
TEST(FlacHeader, AStreamWithoutStreamInfoTakesItsLayoutFromItsFirstFrameAndSeeks) {
  const Encoded mono = Encode(1, 4096, 3 * 4096, 4);
  FlacSession flac(FramesOf(mono.file));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  const Stream* stream = flac.PlayedStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Format.ChannelCount, 1);
  EXPECT_EQ(stream->Format.SampleRate, 44100);
  EXPECT_EQ(flac.Reader().Base.Duration, 0);
  ASSERT_EQ(flac.session->Seek(TicksPerSecond / 4, -1), ResultOk);  // sample 11025
  EXPECT_EQ(flac.session->Play(), ResultEndOfStream);
  EXPECT_TRUE(flac.Delivered() == Slice(mono.expected, 1, 11025, 3 * 4096 - 11025));
}

}  // namespace
}  // namespace corvana::test
