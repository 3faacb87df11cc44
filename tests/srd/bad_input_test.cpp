// Input that is no AC-3, or broken AC-3: the node neither crashes nor reads
// outside its buffer (the sanitizer build checks), keeps its memory bounded
// and finds the frames that follow.
#include <algorithm>
#include <random>

#include "srd_fixture.h"

namespace corvana::srd::test {
namespace {

constexpr size_t kStereoFrameBytes = 512;
constexpr size_t kLargestFrameBytes = 3840;
constexpr int32_t kGrowStepBytes = 2048;
// 0x0B77 sync, no CRC check, 48 kHz and the smallest frame (32 kbit/s, 128
// bytes), A/52 bitstream id 8, then 2/0 mode.
constexpr uint8_t kSmallFrameHeader[] = {0x0B, 0x77, 0x00, 0x00, 0x00, 0x40, 0x40};

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(count);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(byte(generator));
  return bytes;
}

// Frames of the smallest size whose headers are valid and whose bodies are
// noise: the decoder parses the noise as audio data.
Bytes HeadersWithGarbage(size_t frames, uint32_t seed) {
  Bytes stream = RandomBytes(frames * 128, seed);
  for (size_t frame = 0; frame < frames; ++frame) {
    std::copy(std::begin(kSmallFrameHeader), std::end(kSmallFrameHeader),
              stream.begin() + static_cast<ptrdiff_t>(frame * 128));
  }
  return stream;
}

// Every frame cut short, the next frame's header right after the cut.
Bytes TruncatedFrames(const Bytes& stream) {
  Bytes cut;
  for (size_t frame = 0; frame + kStereoFrameBytes <= stream.size(); frame += kStereoFrameBytes) {
    const auto begin = stream.begin() + static_cast<ptrdiff_t>(frame);
    cut.insert(cut.end(), begin, begin + 200);
  }
  return cut;
}

Bytes SyncWordsEverywhere(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = i % 2 == 0 ? 0x0B : 0x77;
  return bytes;
}

struct BadStream {
  const char* name;
  Bytes bytes;
};

std::vector<BadStream> BadStreams() {
  const Bytes stereo = ReadFixture("stereo_48k.ac3");
  std::vector<BadStream> streams = {
      {"random bytes", RandomBytes(64 * 1024, 1)},
      {"truncated frames", TruncatedFrames(stereo)},
      {"sync words everywhere", SyncWordsEverywhere(8 * 1024)},
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    streams.push_back({"valid headers with garbage", HeadersWithGarbage(8, seed)});
  }
  return streams;
}

// Writes values most significant bit first, as AC-3 stores them.
class BitWriter {
 public:
  void Put(uint32_t value, int bitCount) {
    for (int bit = bitCount - 1; bit >= 0; --bit) {
      if (bitsUsed_ % 8 == 0)
        bytes_.push_back(0);
      if ((value >> bit) & 1)
        bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitsUsed_ % 8));
      ++bitsUsed_;
    }
  }
  void PutEach(uint32_t value, int bitCount, int times) {
    for (int i = 0; i < times; ++i)
      Put(value, bitCount);
  }
  Bytes Padded(size_t byteCount) const {
    Bytes padded = bytes_;
    padded.resize(byteCount, 0);
    return padded;
  }

 private:
  Bytes bytes_;
  size_t bitsUsed_ = 0;
};

// A well-formed 128-byte 3/2 frame whose first block asks for the widest
// band, flat loud exponents and the highest signal-to-noise offsets: every
// coefficient of all five channels then takes 16 bits, in every block,
// although the frame holds almost none of them. The decoder reads on past the
// frame's end, 2.5 KB per block.
Bytes FrameReadingFarPastItsEnd() {
  constexpr int kChannels = 5;
  constexpr int kExponentGroups = 21;  // the widest band in groups of 12
  BitWriter frame;
  frame.Put(0x0B77, 16);                    // sync word
  frame.Put(0, 16);                         // CRC
  frame.Put(0, 2);                          // 48 kHz
  frame.Put(0, 6);                          // 32 kbit/s: 128 bytes
  frame.Put(8, 5);                          // bitstream id
  frame.Put(0, 3);                          // service
  frame.Put(7, 3);                          // 3/2
  frame.Put(0, 2 + 2 + 1 + 5 + 3 + 2 + 3);  // mix levels, no LFE, dialogue level, no extras
  frame.PutEach(0, 1, 2 * kChannels);       // long blocks, no dither
  frame.Put(0, 1);                          // no dynamic range word
  frame.Put(0b10, 2);                       // coupling strategy given: not in use
  frame.PutEach(3, 2, kChannels);           // new exponents for each channel, in groups of 12
  frame.PutEach(60, 6, kChannels);          // widest bandwidth: 253 coefficients
  for (int channel = 0; channel < kChannels; ++channel) {
    frame.Put(0, 4);                        // loudest first exponent
    frame.PutEach(62, 7, kExponentGroups);  // no change
    frame.Put(0, 2);                        // gain range
  }
  frame.Put(1, 1);                          // bit allocation parameters follow
  frame.Put(0b00'00'11'11'111, 11);         // decays, gain, dB per bit, no floor
  frame.Put(1, 1);                          // signal-to-noise offsets follow
  frame.Put(63, 6);                         // highest coarse offset
  frame.PutEach(0b1111'111, 7, kChannels);  // highest fine offsets and gains
  frame.Put(0, 1 + 1);                      // no delta bit allocation, no skip field
  return frame.Padded(128);
}

using BadInputTest = SrdTest;

TEST_F(BadInputTest, DecoderReadsStayInsideTheInputBufferForAFrameThatAsksForTooMuch) {
  const Bytes frame = FrameReadingFarPastItsEnd();
  ASSERT_EQ(Process(frame), ResultOk);
  // Where liba52 takes its next input word from, seen through its state.
  auto readEnd = [this] { return reinterpret_cast<const uint8_t*>(Node()->Decoder->buffer_start); };
  const Buffer& input = Node()->InputBytes;
  const uint8_t* storageEnd = input.Bytes + input.Capacity + BufferPaddingBytes;
  int blocks = 1;
  while (ProcessWithoutInput() == ResultOk) {
    ++blocks;
    EXPECT_LE(readEnd(), storageEnd) << "block " << blocks;
  }
  EXPECT_EQ(blocks, A52BlocksPerFrame);
  // The frame does what it is made for, so this test keeps its point.
  EXPECT_GT(readEnd() - (input.Bytes + input.Filled), 12 * 1024);
}

TEST_F(BadInputTest, NoCrashBoundedMemoryAndSyncFoundAgain) {
  const Bytes stereo = ReadFixture("stereo_48k.ac3");
  const auto reference = DecodeInPackets(stereo, stereo.size());
  // After the bad bytes, the last frames of a good stream must decode exactly
  // as they do on their own.
  constexpr size_t kComparedBlocks = 4 * A52BlocksPerFrame;
  ASSERT_GT(reference.size(), kComparedBlocks);

  for (const BadStream& bad : BadStreams()) {
    for (size_t packetBytes : {size_t{1}, size_t{13}, size_t{4096}}) {
      SCOPED_TRACE(std::string(bad.name) + ", packets of " + std::to_string(packetBytes));
      ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
      Bytes stream = bad.bytes;
      stream.insert(stream.end(), stereo.begin(), stereo.end());
      const auto blocks = DecodeInPackets(stream, packetBytes);

      const Buffer& input = Node()->InputBytes;
      EXPECT_LE(input.Capacity,
                static_cast<int32_t>(kLargestFrameBytes + packetBytes) + kGrowStepBytes);
      ASSERT_GE(blocks.size(), kComparedBlocks);
      for (size_t i = 1; i <= kComparedBlocks; ++i) {
        ASSERT_LT(LargestDifference(blocks[blocks.size() - i], reference[reference.size() - i]),
                  kDitherTolerance)
            << "block " << i << " from the end";
      }
    }
  }
}

TEST_F(BadInputTest, ATruncatedStreamEndsWithoutTheIncompleteFrame) {
  const Bytes stereo = ReadFixture("stereo_48k.ac3");
  const Bytes cut(stereo.begin(), stereo.end() - 100);
  const auto blocks = DecodeInPackets(cut, 777);
  EXPECT_EQ(blocks.size(), (stereo.size() / kStereoFrameBytes - 1) * A52BlocksPerFrame);
  EXPECT_EQ(Node()->FrameBytes, static_cast<int32_t>(kStereoFrameBytes));
  EXPECT_EQ(Node()->InputBytes.Filled - Node()->InputBytes.Cursor,
            static_cast<int32_t>(kStereoFrameBytes - 100));
}

}  // namespace
}  // namespace corvana::srd::test
