// Damage that libFLAC passes over on its own: the reader counts what libFLAC
// reports, keeps the stream's length and times, and tells tags appended after
// the last frame from bytes that no frame could use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

constexpr uint32_t kBlock = 4096;
constexpr size_t kFrames = 3 * kBlock + 1000;

std::vector<uint8_t> NoiseFile(bool totalKnown) {
  FlacSource source;
  source.totalKnown = totalKnown;
  source.samples = Noise(2, 16, kFrames);
  return EncodeFlac(source);
}

std::vector<int16_t> NoiseExpected() {
  return Expected16(Noise(2, 16, kFrames), 16);
}

// Noise barely compresses, so every frame stores its samples verbatim and
// the middle of the frames is the middle of the second frame's subframe
// data: one flipped bit there leaves the frame parseable, with a CRC that
// no longer matches.
std::vector<uint8_t> WithBitFlippedInSecondFrame(std::vector<uint8_t> file) {
  const size_t framesAt = FirstFrameOffset(file);
  file.at(framesAt + (file.size() - framesAt) / 2) ^= 0x10;
  return file;
}

// Bytes that hold no frame put between the first two frames: libFLAC loses
// sync there, finds the second frame again and decodes every frame whole.
// The second frame starts with the sync code and, after two bytes of block
// size, rate, channels and depth, frame number 1.
std::vector<uint8_t> WithJunkAfterFirstFrame(std::vector<uint8_t> file) {
  constexpr size_t kJunkBytes = 100;
  constexpr size_t kFrameNumberAt = 4;
  for (size_t at = FirstFrameOffset(file) + 1; at + kFrameNumberAt < file.size(); ++at) {
    if (file[at] == 0xFF && file[at + 1] == 0xF8 && file[at + kFrameNumberAt] == 1) {
      file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), kJunkBytes, 0);
      return file;
    }
  }
  ADD_FAILURE() << "no second frame";
  return file;
}

Tick TimeOfSample(size_t sample) {
  return static_cast<Tick>(static_cast<int64_t>(sample) * TicksPerSecond / 44100);
}

bool IsSilence(const std::vector<int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](int16_t sample) { return sample == 0; });
}

// A damaged frame comes out as silence or not at all; every packet after it
// is stamped with its own position, and the end tells the damage.
TEST(FlacDamage, ReportsAreCountedAndPacketsKeepTheirPositions) {
  const std::vector<int16_t> expected = NoiseExpected();
  for (bool totalKnown : {true, false}) {
    const std::vector<uint8_t> clean = NoiseFile(totalKnown);
    struct Case {
      const char* name;
      std::vector<uint8_t> file;
      bool damaged;
    };
    const Case cases[] = {
        {"clean", clean, false},
        {"one bit flipped in the second frame", WithBitFlippedInSecondFrame(clean), true},
        {"junk between the first two frames", WithJunkAfterFirstFrame(clean), true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (totalKnown ? "" : ", total unknown"));
      FlacSession flac(c.file);
      ASSERT_EQ(flac.session->Open(), ResultOk);
      EXPECT_EQ(flac.session->Play(), c.damaged ? ResultInvalidData : ResultEndOfStream);
      if (c.damaged) {
        EXPECT_GT(flac.Reader().DamageReports, 0);
      } else {
        EXPECT_EQ(flac.Reader().DamageReports, 0);
        EXPECT_TRUE(flac.Delivered() == expected);
      }
      EXPECT_EQ(flac.Reader().SamplePos, static_cast<int64_t>(kFrames));

      // Frames start at multiples of the block size: each packet's time
      // names one, and the packet holds that frame or silence in its place.
      const auto& packets = flac.collector.Packets();
      ASSERT_FALSE(packets.empty());
      for (const auto& packet : packets) {
        size_t frame = 0;
        while (frame * kBlock < kFrames && TimeOfSample(frame * kBlock) != packet.time)
          ++frame;
        ASSERT_LT(frame * kBlock, kFrames) << "time " << packet.time;
        const std::vector<int16_t> samples = AsSamples(packet.bytes);
        const bool intact = samples == Slice(expected, 2, frame * kBlock, kBlock);
        EXPECT_TRUE(intact || (c.damaged && IsSilence(samples))) << "frame " << frame;
      }
      // The first and the last frame are untouched by the damage.
      EXPECT_EQ(packets.front().time, 0);
      EXPECT_EQ(packets.back().time, TimeOfSample(3 * kBlock));
      EXPECT_TRUE(AsSamples(packets.front().bytes) == Slice(expected, 2, 0, kBlock));
    }
  }
}

// --- Tags after the last frame ---

std::vector<uint8_t> Id3v1Tag(const char* magic = "TAG") {
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), magic, 3);
  const std::string title = "A title";
  std::copy(title.begin(), title.end(), tag.begin() + 3);
  tag.back() = 12;  // genre
  return tag;
}

void PutLittleEndian32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes->push_back(static_cast<uint8_t>(value >> shift));
}

constexpr uint32_t kApeHasHeader = 0x80000000u;
constexpr uint32_t kApeIsHeader = 0x20000000u;

std::vector<uint8_t> ApeFrame(uint32_t sizeBytes, uint32_t flags) {
  std::vector<uint8_t> frame = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  PutLittleEndian32(&frame, 2000);  // version
  PutLittleEndian32(&frame, sizeBytes);
  PutLittleEndian32(&frame, 1);  // items
  PutLittleEndian32(&frame, flags);
  frame.resize(32, 0);
  return frame;
}

// An APEv2 tag of one item; `sizeError` is added to the size the footer
// states.
std::vector<uint8_t> ApeTag(bool withHeader, int32_t sizeError = 0) {
  std::vector<uint8_t> item;
  const std::string key = "Title";
  const std::string value = "A title";
  PutLittleEndian32(&item, static_cast<uint32_t>(value.size()));
  PutLittleEndian32(&item, 0);
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  item.insert(item.end(), value.begin(), value.end());
  const auto sizeBytes = static_cast<uint32_t>(static_cast<int32_t>(item.size() + 32) + sizeError);
  const uint32_t flags = withHeader ? kApeHasHeader : 0;
  std::vector<uint8_t> tag;
  if (withHeader) {
    tag = ApeFrame(sizeBytes, flags | kApeIsHeader);
  }
  tag.insert(tag.end(), item.begin(), item.end());
  const std::vector<uint8_t> footer = ApeFrame(sizeBytes, flags);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> file,
                            std::initializer_list<std::vector<uint8_t>> tails) {
  for (const std::vector<uint8_t>& tail : tails)
    file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

TEST(FlacDamage, TagsAfterTheLastFrameEndCleanlyAndAnythingElseIsInvalidData) {
  std::vector<uint8_t> oneByte = {0x00};
  std::vector<uint8_t> syncByte = {0xFF};
  std::vector<uint8_t> id3Cut = Id3v1Tag();
  id3Cut.pop_back();
  std::vector<uint8_t> headerFlagWithoutHeader = ApeTag(false);
  headerFlagWithoutHeader[headerFlagWithoutHeader.size() - 32 + 23] |= 0x80;
  std::vector<uint8_t> headerWithoutMagic = ApeTag(true);
  headerWithoutMagic[0] = 'X';
  // A size below the footer's own 32 bytes: with the header flag this one
  // would make the footer its own header.
  const std::vector<uint8_t> footerTooSmall = ApeFrame(0, kApeHasHeader);
  struct Case {
    const char* name;
    std::initializer_list<std::vector<uint8_t>> tails;
    Result end;
  };
  const Case cases[] = {
      {"ID3v1", {Id3v1Tag()}, ResultEndOfStream},
      {"APEv2 with its header", {ApeTag(true)}, ResultEndOfStream},
      {"APEv2 without a header", {ApeTag(false)}, ResultEndOfStream},
      {"APEv2, then ID3v1", {ApeTag(true), Id3v1Tag()}, ResultEndOfStream},
      // 0xFF could begin a frame's sync code: libFLAC waits for more and
      // reports nothing, so only the stream's length tells.
      {"one byte that could begin a frame", {syncByte}, ResultInvalidData},
      {"128 bytes that do not start with TAG", {Id3v1Tag("TAF")}, ResultInvalidData},
      {"a byte before ID3v1", {oneByte, Id3v1Tag()}, ResultInvalidData},
      {"ID3v1 one byte short", {id3Cut}, ResultInvalidData},
      {"a byte before APEv2", {oneByte, ApeTag(true)}, ResultInvalidData},
      {"APEv2 stating one byte less", {ApeTag(true, -1)}, ResultInvalidData},
      {"APEv2 stating one byte more", {ApeTag(false, 1)}, ResultInvalidData},
      {"APEv2 claiming a header it lacks", {headerFlagWithoutHeader}, ResultInvalidData},
      {"APEv2 whose header lacks its magic", {headerWithoutMagic}, ResultInvalidData},
      {"APEv2 footer stating less than itself", {footerTooSmall}, ResultInvalidData},
      {"ID3v1, then APEv2", {Id3v1Tag(), ApeTag(true)}, ResultInvalidData},
  };
  const std::vector<int16_t> expected = NoiseExpected();
  for (bool totalKnown : {true, false}) {
    const std::vector<uint8_t> file = NoiseFile(totalKnown);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (totalKnown ? "" : ", total unknown"));
      const std::vector<uint8_t> joined = Joined(file, c.tails);
      FlacSession flac(joined);
      ASSERT_EQ(flac.session->Open(), ResultOk);
      EXPECT_EQ(flac.session->Play(), c.end);
      // Looking at the tail moved the input about; it is back where libFLAC
      // left it, at the end.
      EXPECT_EQ(flac.Reader().Base.Reader.FilePos, static_cast<int32_t>(joined.size()));
      EXPECT_EQ(flac.session->Request(), c.end);
      EXPECT_TRUE(flac.Delivered() == expected);
      if (c.end == ResultEndOfStream) {
        EXPECT_EQ(flac.Reader().DamageReports, 0);
      }
    }
  }
}

// A seek after the end re-reads the stream: the check of the tail leaves the
// input where libFLAC expects it.
TEST(FlacDamage, AStreamEndedOnATagSeeksAndPlaysAgain) {
  FlacSession flac(Joined(NoiseFile(true), {ApeTag(true), Id3v1Tag()}));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  ASSERT_EQ(flac.session->Play(), ResultEndOfStream);
  flac.collector.Clear();
  constexpr Tick kQuarterSecond = TicksPerSecond / 4;
  constexpr size_t kQuarterSecondSamples = 44100 / 4;
  ASSERT_EQ(flac.session->Seek(kQuarterSecond, -1), ResultOk);
  EXPECT_EQ(flac.session->Play(), ResultEndOfStream);
  EXPECT_TRUE(flac.Delivered() ==
              Slice(NoiseExpected(), 2, kQuarterSecondSamples, kFrames - kQuarterSecondSamples));
}

}  // namespace
}  // namespace corvana::test
