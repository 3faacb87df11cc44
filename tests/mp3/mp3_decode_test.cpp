// Decoding through the host: the samples mpg123 -s gives, the source's
// exact length (the encoder's delay and padding removed), from a file and
// from a stream of unknown size alike.
#include <gtest/gtest.h>

#include <cstring>

#include "mp3_fixture.h"

namespace corvana::test {
namespace {

struct DecodeCase {
  const char* name;
  Mp3Source source;
  // lame leaves the Info frame out where it does not fit a frame, or when
  // told to: the stream then keeps the delay and padding, as for mpg123.
  bool infoFrame = true;
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& decodeCase) {
  return out << decodeCase.name;
}

// MPEG-1 at 32, 44.1 and 48 kHz, MPEG-2 at 16, 22.05 and 24 kHz, MPEG-2.5
// at 8 kHz; mono,
// joint and plain stereo; constant and variable bit rates; lengths that end
// inside a frame and one shorter than a frame.
const DecodeCase kDecodeCases[] = {
    {"Mpeg1Stereo44k1Cbr", {2, 44100, 100'003, {"-b", "128"}}},
    {"Mpeg1Mono48kVbr", {1, 48000, 50'000, {"-V", "4"}}},
    {"Mpeg1Stereo32k", {2, 32000, 40'000, {"-b", "96", "-m", "s"}}},
    {"Mpeg2Stereo22k05", {2, 22050, 30'001, {"-b", "64"}}},
    {"Mpeg2Mono24kVbr", {1, 24000, 24'000, {"-V", "6"}}},
    {"Mpeg2Mono16k", {1, 16000, 20'000, {"-b", "48"}}},
    {"Mpeg25Mono8k", {1, 8000, 9'000, {"-b", "32"}}},
    {"ShorterThanAFrame", {2, 44100, 700, {"-b", "128"}}},
    {"WithoutInfoFrame", {2, 44100, 30'000, {"-b", "128", "-t"}}, false},
    {"Mpeg2TooSmallForAnInfoFrame", {1, 16000, 20'000, {"-b", "32"}}, false},
};

class Mp3Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Mp3Decode, GivesMpg123sSamplesAtTheSourcesExactLength) {
  const Mp3Source& source = GetParam().source;
  const std::vector<uint8_t> file = EncodeMp3(source);
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> reference = DecodeWithMpg123(file);
  const auto referenceFrames = static_cast<int64_t>(reference.size()) / source.channels;
  if (GetParam().infoFrame) {
    ASSERT_EQ(referenceFrames, static_cast<int64_t>(source.frames))
        << "mpg123 itself removes the delay and padding";
  }

  for (bool sizeKnown : {true, false}) {
    SCOPED_TRACE(sizeKnown ? "file" : "stream");
    Mp3Session mp3(file, sizeKnown);
    ASSERT_EQ(mp3.session->Open(), ResultOk);
    const Stream* stream = mp3.session->PlayedStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Format.SampleRate, source.rate);
    EXPECT_EQ(stream->Format.ChannelCount, source.channels);
    EXPECT_EQ(stream->Format.SampleBits, 16);
    EXPECT_EQ(stream->Format.BlockAlign, 2 * source.channels);
    // The Info frame states the length, so a stream knows it too; without
    // one a file is indexed, and a stream's length is unknown.
    const bool lengthKnown = GetParam().infoFrame || sizeKnown;
    EXPECT_EQ(mp3.Property64(FormatPropertyTotalSamples), lengthKnown ? referenceFrames : 0);
    EXPECT_EQ(mp3.Property32(FormatPropertyFrameRate), 0) << "before the first frame";

    EXPECT_EQ(mp3.session->Play(), ResultEndOfStream);
    EXPECT_EQ(mp3.Delivered().size(), reference.size());
    EXPECT_TRUE(MatchesMpg123(mp3.Delivered(), reference));
    EXPECT_EQ(mp3.Property64(FormatPropertyDamageReports), 0);
    EXPECT_EQ(mp3.Property64(FormatPropertySamplePosition), referenceFrames);
    EXPECT_EQ(mp3.Property32(FormatPropertyFrameRate), source.rate);
    EXPECT_EQ(mp3.Property32(FormatPropertyStoredBits), 16);

    // Each packet is stamped with the time of its first sample.
    int64_t position = 0;
    for (const host::PacketCollector::Received& packet : mp3.collector.Packets()) {
      EXPECT_EQ(packet.time, static_cast<Tick>(position * TicksPerSecond / source.rate));
      position += static_cast<int64_t>(packet.bytes.size()) / (2 * source.channels);
    }
  }
}

TEST_P(Mp3Decode, ThirtyTwoBitPacketsHoldTheSamplesAtTheTop) {
  const Mp3Source& source = GetParam().source;
  const std::vector<uint8_t> file = EncodeMp3(source);
  Mp3Session narrow(file);
  ASSERT_EQ(narrow.session->Open(), ResultOk);
  ASSERT_EQ(narrow.session->Play(), ResultEndOfStream);
  const std::vector<int16_t> expected = narrow.Delivered();

  Mp3Session deep(file, true, 32);
  ASSERT_EQ(deep.session->Open(), ResultOk);
  EXPECT_EQ(deep.Property32(FormatPropertyPacketBits), 32);
  EXPECT_EQ(deep.session->PlayedStream()->Format.SampleBits, 32);
  EXPECT_EQ(deep.session->PlayedStream()->Format.BlockAlign, 4 * source.channels);
  ASSERT_EQ(deep.session->Play(), ResultEndOfStream);
  std::vector<int16_t> top;
  for (const host::PacketCollector::Received& packet : deep.collector.Packets()) {
    for (size_t at = 0; at + 4 <= packet.bytes.size(); at += 4) {
      int32_t sample = 0;
      std::memcpy(&sample, packet.bytes.data() + at, sizeof sample);
      EXPECT_EQ(sample & 0xFFFF, 0);
      top.push_back(static_cast<int16_t>(sample >> 16));
    }
  }
  EXPECT_TRUE(top == expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Decode, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(Mp3Packets, DepthIsSetBeforeOpenOnlyAndToSixteenOrThirtyTwo) {
  Mp3Session mp3(EncodeMp3({1, 44100, 5000, {}}));
  Node* node = &mp3.session->Reader()->Base;
  for (int32_t bits : {0, 8, 24, 33}) {
    EXPECT_EQ(node->Set(node, FormatPropertyPacketBits, &bits, sizeof bits), ResultInvalidData)
        << bits;
  }
  ASSERT_EQ(mp3.session->Open(), ResultOk);
  const int32_t deep = 32;
  EXPECT_EQ(node->Set(node, FormatPropertyPacketBits, &deep, sizeof deep), ResultInvalidData);
  EXPECT_EQ(mp3.Property32(FormatPropertyPacketBits), 16);
}

TEST(Mp3Open, RefusesInputsWithoutMpegAudio) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"zeros", std::vector<uint8_t>(10'000, 0)},
      {"text", std::vector<uint8_t>(5'000, 'a')},
      {"tag alone", Id3v2Tag({{"TIT2", "", "Nothing"}})},
  };
  for (const Case& c : cases) {
    for (bool sizeKnown : {true, false}) {
      SCOPED_TRACE(c.name);
      Mp3Session mp3(c.bytes, sizeKnown);
      EXPECT_EQ(mp3.session->Open(), ResultInvalidData);
      EXPECT_EQ(mp3.session->PlayedStream(), nullptr);
    }
  }
}

}  // namespace
}  // namespace corvana::test
