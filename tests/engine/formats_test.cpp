// The formats table: each row recognises its own inputs and nothing else,
// and the engine's reading of an AC-3 frame header is liba52's.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "flac_fixture.h"
#include "sources/formats.h"

extern "C" {
#include <a52dec/a52.h>
}

namespace corvana::player {
namespace {

// The start of a file, at most kInputKindProbeBytes long. Taking the smaller size keeps resize
// from padding a short file with zeros. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> Head(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  bytes.resize(std::min(bytes.size(), kInputKindProbeBytes));
  return bytes;
}

std::vector<uint8_t> SmallFlac() {
  test::FlacSource source;
  source.samples = test::Noise(2, 16, 4096);
  return test::EncodeFlac(source);
}

TEST(FormatsTable, EachRowRecognisesItsInputsAndNoOther) {
  const std::string ac3Folder = CORVANA_SOURCE_DIR "/tests/srd/data/";
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  // The sync word followed by zeros only: those two bytes must not be enough for an input to count
  // as AC-3.
  const std::vector<uint8_t> lone = {0x0B, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    InputKind kind;
  };
  const Case cases[] = {
      {"FLAC made by libFLAC", SmallFlac(), InputKind::Flac},
      {"AC-3 stereo at 48 kHz", Head(ac3Folder + "stereo_48k.ac3"), InputKind::Ac3},
      {"AC-3 5.1", Head(ac3Folder + "surround51_48k.ac3"), InputKind::Ac3},
      {"AC-3 after junk", Head(ac3Folder + "junk_first.ac3"), InputKind::Ac3},
      {"text", text, InputKind::Unknown},
      {"a lone AC-3 sync word", lone, InputKind::Unknown},
      {"nothing", {}, InputKind::Unknown},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // An empty head for a known kind means its file was not read. Stopping here keeps that from
    // looking like a recognition failure.
    ASSERT_FALSE(each.head.empty() && each.kind != InputKind::Unknown);
    const InputFormat* found = RecogniseFormat(each.head);
    EXPECT_EQ(found != nullptr ? found->kind : InputKind::Unknown, each.kind);
    // RecogniseFormat returns a single row, which would hide a second one claiming the same input.
    // Asking each row directly shows that exactly one accepts a known input and none an unknown
    // one.
    int recognisedBy = 0;
    for (const InputFormat& row : InputFormats())
      recognisedBy += row.recognise(each.head) ? 1 : 0;
    EXPECT_EQ(recognisedBy, each.kind == InputKind::Unknown ? 0 : 1);
  }
}

TEST(FormatsTable, RowsNameTheirPluginAndOpenTheirInputs) {
  for (const InputFormat& row : InputFormats()) {
    SCOPED_TRACE(row.name);
    // Compares addresses: FormatOf must return the table's own row, so two rows sharing a kind
    // would fail here as well.
    EXPECT_EQ(FormatOf(row.kind), &row);
    EXPECT_STREQ(InputKindName(row.kind), row.name);
    EXPECT_TRUE(std::filesystem::exists(std::string(CORVANA_BIN_DIR "/") + row.pluginFile));
    EXPECT_NE(row.open, nullptr);
  }
  EXPECT_EQ(FormatNames(), "FLAC, AC-3");
  EXPECT_EQ(FormatOf(InputKind::Unknown), nullptr);
}

// Every value of the bytes a header's fields live in (4 to 6), beside
// liba52's own reading.
TEST(Ac3Header, ReadsEveryHeaderAsLiba52Does) {
  uint8_t header[kAc3HeaderBytes] = {0x0B, 0x77, 0x12, 0x34, 0, 0, 0};
  int mismatches = 0;
  // 24 bits run through all 16,777,216 values of the three bytes. The loop gives up after five
  // mismatches, so that a general disagreement does not flood the log.
  for (uint32_t fields = 0; fields < (1u << 24) && mismatches < 5; ++fields) {
    // The highest byte goes first: fields 0x104040 gives bytes 0x10, 0x40, 0x40.
    header[4] = static_cast<uint8_t>(fields >> 16);
    header[5] = static_cast<uint8_t>(fields >> 8);
    header[6] = static_cast<uint8_t>(fields);
    int flags = 0, sampleRate = 0, bitRate = 0;
    const int bytes = a52_syncinfo(header, &flags, &sampleRate, &bitRate);
    const Ac3FrameHeader ours = ParseAc3FrameHeader(header);
    // liba52 returns the frame's length in bytes, or 0 for a header it rejects. For a rejected
    // header only our zero length counts; otherwise length, flags and both rates must agree.
    const bool same = bytes <= 0
                          ? ours.frameBytes == 0
                          : ours.frameBytes == static_cast<size_t>(bytes) && ours.flags == flags &&
                                ours.sampleRate == sampleRate && ours.bitRate == bitRate;
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "bytes 4-6 " << std::hex << fields << ": liba52 " << std::dec << bytes
                    << " bytes, flags " << flags << ", " << sampleRate << " Hz, " << bitRate
                    << " bit/s; ours " << ours.frameBytes << ", " << ours.flags << ", "
                    << ours.sampleRate << ", " << ours.bitRate;
    }
  }
  // The second sync byte is 0x78 instead of 0x77, while the later fields would pass, so the
  // rejection comes from the sync word alone.
  const uint8_t noSync[kAc3HeaderBytes] = {0x0B, 0x78, 0, 0, 0x10, 0x40, 0x40};
  EXPECT_EQ(ParseAc3FrameHeader(noSync).frameBytes, 0u);
  EXPECT_EQ(ParseAc3FrameHeader(std::span(header, 6)).frameBytes, 0u);
}

TEST(Ac3Header, StoredChannelsFollowTheMode) {
  EXPECT_EQ(Ac3StoredChannels(A52_STEREO), 2);
  EXPECT_EQ(Ac3StoredChannels(A52_MONO), 1);
  // Three front and two rear channels make five, and the LFE flag adds the sixth.
  EXPECT_EQ(Ac3StoredChannels(A52_3F2R | A52_LFE), 6);
  EXPECT_EQ(Ac3StoredChannels(A52_DOLBY), 2);
  // The engine's own constants must equal liba52's, because the flags of both are compared bit for
  // bit above.
  EXPECT_EQ(kAc3Lfe, A52_LFE);
  EXPECT_EQ(kAc3Dolby, A52_DOLBY);
  EXPECT_EQ(kAc3ChannelMask, A52_CHANNEL_MASK);
}

}  // namespace
}  // namespace corvana::player
