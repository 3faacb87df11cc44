// Opening a FLAC file: the published stream, duration, byte rate, buffer
// size, tags, and the files that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

// At 16384 ticks a second, ten seconds make 163840 ticks, the value of kTenSecondsTicks; a change
// to one constant needs the same change to the other.
constexpr size_t kTenSeconds = 441000;  // samples at 44100 Hz
constexpr Tick kTenSecondsTicks = 163840;

// The rate follows from the file size and the ten seconds of sound, not from the layout: 4,410,000
// bytes / 10 s = 441000 for one, two or six channels alike, and 2,000,000 / 10 s = 200000.
struct OpenCase {
  const char* name;
  uint32_t channels;
  uint32_t blockSize;
  size_t fileSizeBytes;
  int32_t bytesPerSecond;  // the file's average byte rate
};

TEST(FlacOpen, PublishesOne16BitStreamWithDurationByteRateAndBuffer) {
  const OpenCase cases[] = {
      {"mono", 1, 4096, 4'410'000, 441000},
      {"stereo", 2, 4608, 4'410'000, 441000},
      {"six channels", 6, 1152, 4'410'000, 441000},
      {"stereo, smaller file", 2, 4096, 2'000'000, 200000},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlacSource source;
    source.channels = c.channels;
    source.blockSize = c.blockSize;
    source.samples = Quiet(c.channels, kTenSeconds);
    // The encoded size depends on the encoder, so padding fixes the file at a known size and makes
    // the expected byte rate exact. The quiet signal keeps the encoded file small enough to be
    // grown to that size.
    FlacSession flac(PaddedTo(EncodeFlac(source), c.fileSizeBytes));
    ASSERT_EQ(flac.session->Open(), ResultOk);

    const FlacReader& reader = flac.Reader();
    EXPECT_EQ(reader.Base.FileSize, static_cast<int32_t>(c.fileSizeBytes));
    EXPECT_EQ(reader.Base.Duration, kTenSecondsTicks);
    EXPECT_EQ(reader.Base.SyncRead, 0);
    EXPECT_EQ(reader.Base.ReadAheadEnabled, 1);
    EXPECT_EQ(reader.StreamInfo.total_samples, kTenSeconds);
    EXPECT_EQ(reader.StreamInfo.max_blocksize, c.blockSize);
    // The capacity counts 16-bit values over all channels, not bytes, for one largest block: six
    // channels of 1152 samples need 6912, stereo blocks of 4608 need 9216.
    EXPECT_EQ(reader.PcmCapacity, static_cast<int32_t>(c.channels * c.blockSize));
    EXPECT_EQ(reader.Rate, 44100);
    // One sample of every channel together, at two bytes each: 2 for mono, 4 for stereo, 12 for
    // six channels.
    EXPECT_EQ(reader.SampleBytes, static_cast<int32_t>(2 * c.channels));
    EXPECT_EQ(reader.SamplePos, 0);
    EXPECT_NE(reader.Pcm, nullptr);

    ASSERT_EQ(reader.Base.StreamCount, 1);
    const Stream* stream = flac.PlayedStream();
    ASSERT_EQ(stream, reader.Base.Streams[0]);
    EXPECT_EQ(stream->Format.Kind, KindAudio);
    EXPECT_EQ(stream->Format.Encoding, EncodingPcm);
    EXPECT_EQ(stream->Format.SampleBits, 16);
    EXPECT_EQ(stream->Format.ChannelCount, static_cast<int32_t>(c.channels));
    EXPECT_EQ(stream->Format.SampleRate, 44100);
    EXPECT_EQ(stream->Format.PcmFlags, 0u);
    // This is the average rate of the file itself. The decoded stereo PCM would give 44100 * 4 =
    // 176400 instead.
    EXPECT_EQ(stream->Format.BytesPerSecond, c.bytesPerSecond);
    EXPECT_EQ(stream->Selected, 1);
    EXPECT_EQ(stream->TimeStamped, 1);
    EXPECT_EQ(stream->Pending, 0);
  }
}

// An average byte rate needs both the file size and the duration. When either is unknown the
// published rate falls back to that of the decoded PCM, here 8000 samples * 2 channels * 2 bytes =
// 32000.
TEST(FlacOpen, WithoutTotalOrSizeTheDurationIsZeroAndTheByteRateThePcmRate) {
  struct Case {
    const char* name;
    bool totalKnown;
    bool sizeKnown;
    // The duration depends on the total alone: 8000 samples at 8000 Hz last one second, or 16384
    // ticks, even when the file size is unknown.
    Tick duration;
  };
  const Case cases[] = {
      {"no total", false, true, 0},
      {"no file size", true, false, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlacSource source;
    source.rate = 8000;
    source.totalKnown = c.totalKnown;
    source.samples = Quiet(2, 8000);
    FlacSession flac(EncodeFlac(source), c.sizeKnown);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    EXPECT_EQ(flac.Reader().Base.Duration, c.duration);
    ASSERT_NE(flac.PlayedStream(), nullptr);
    EXPECT_EQ(flac.PlayedStream()->Format.BytesPerSecond, 8000 * 2 * 2);
  }
}

TEST(FlacOpen, HandsEveryCommentInFileOrderToTheTargetButNeverTheVendor) {
  // Longer than the 255 characters an entry can carry, so that the third comment has to be cut.
  const std::string longValue(300, 'x');
  FlacSource source;
  source.samples = Quiet(2, 1000);
  // The first literal is split before the "e" because a hex escape takes in every hex digit that
  // follows: written in one piece, \x9F and "e" would become one escape that is out of range.
  source.comments = {
      "TITLE=Gr\xC3\xB6\xC3\x9F"
      "e \xF0\x9F\x8E\xB5",
      "ARTIST=Someone", "COMMENT=" + longValue};
  constexpr int32_t kPin = 77;

  host::CommentCollector tags;
  // Never set as a target, so anything that turns up here would have been sent to the wrong node.
  host::CommentCollector bystander;
  FlacSession flac(EncodeFlac(source));
  // The target has to be in place before Open, since the comments are handed over while the file
  // is being opened.
  flac.session->SetCommentTarget(tags.AsNode(), kPin);
  ASSERT_EQ(flac.session->Open(), ResultOk);

  // The text arrives as UTF-16, where the four UTF-8 bytes of the last title character become a
  // surrogate pair. In the third entry "COMMENT=" takes 8 of the 255 characters and leaves room
  // for 247 of the 300 x's.
  const std::u16string expected[] = {
      u"TITLE=Gr\u00F6\u00DFe \U0001F3B5", u"ARTIST=Someone",
      u"COMMENT=" + std::u16string(255 - 8, u'x'),  // cut to 255 characters and the terminator
  };
  // Exactly three entries also shows that the vendor string, which is stored in the same metadata
  // block, was not passed on as a tag. The loop below indexes by this count, so a mismatch must
  // stop the test here.
  ASSERT_EQ(tags.Entries().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(tags.Entries()[i].pin, kPin);
    // Entries have a fixed size whatever the length of their text: 256 UTF-16 units of two bytes,
    // terminator included.
    EXPECT_EQ(tags.Entries()[i].sizeBytes, 512u);
    EXPECT_EQ(tags.Entries()[i].text, expected[i]) << i;
  }
  EXPECT_TRUE(bystander.Entries().empty());
}

TEST(FlacOpen, OpensWithoutCommentsOrWithoutATarget) {
  FlacSource source;
  source.samples = Quiet(2, 1000);
  source.comments = {"TITLE=x"};
  const std::vector<uint8_t> file = EncodeFlac(source);

  host::CommentCollector tags;
  FlacSession withoutBlock(WithoutBlocks(file, kVorbisCommentBlock));
  // A target is set here so that the empty result can only come from the missing comment block.
  withoutBlock.session->SetCommentTarget(tags.AsNode(), 1);
  EXPECT_EQ(withoutBlock.session->Open(), ResultOk);
  EXPECT_TRUE(tags.Entries().empty());

  FlacSession withoutTarget(file);
  EXPECT_EQ(withoutTarget.session->Open(), ResultOk);
  EXPECT_EQ(withoutTarget.Reader().Base.CommentTarget, nullptr);
}

std::vector<uint8_t> SyncAndNoFrame() {
  std::vector<uint8_t> bytes = {0xFF, 0xFB, 0x90, 0x64};
  // The filler holds no 0xFF, the byte a frame sync begins with, so a search through the rest of
  // the data finds no second candidate.
  bytes.resize(3000, 0x33);
  return bytes;
}

TEST(FlacOpen, RefusesWhatIsNoFlacStreamAndReleasesCleanly) {
  FlacSource source;
  source.samples = Quiet(2, 5000);
  const std::vector<uint8_t> file = EncodeFlac(source);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // STREAMINFO ends at byte 42: 4 bytes of signature, 4 of block header and 34 of content. A cut
  // at 20 therefore falls inside it, while a cut at 50 leaves it whole and ends 8 bytes into what
  // follows.
  const Case cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>(3000, 'A')},
      {"signature only", {file.begin(), file.begin() + 4}},
      {"cut inside STREAMINFO", {file.begin(), file.begin() + 20}},
      {"cut inside the comments", {file.begin(), file.begin() + 50}},
      // A frame sync with no frame after it, as many MPEG audio files start.
      {"a frame sync and no frame", SyncAndNoFrame()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlacSession flac(c.bytes);
    EXPECT_EQ(flac.session->Open(), ResultInvalidData);
    FlacReader& reader = flac.Reader();
    // A failed Open does not tear down the decoder; it stays allocated until Release. The sample
    // buffer and the rate are still unset, as no stream layout was ever accepted.
    EXPECT_NE(reader.StreamDecoder, nullptr);
    EXPECT_EQ(reader.Pcm, nullptr);
    EXPECT_EQ(reader.Rate, 0);
    // Time 0 is a valid target in an opened file, so the refusal comes from the failed Open and
    // not from the target.
    EXPECT_EQ(flac.session->Seek(0, 0), ResultSeekFailed);
    // Release is called through its slot so that the cleared fields can be looked at while the
    // node still exists. It must null what it frees, because it runs again on the same node later.
    reader.Base.Release(&reader.Base);
    EXPECT_EQ(reader.StreamDecoder, nullptr);
    EXPECT_EQ(reader.Pcm, nullptr);
    // The host releases once more when it destroys the node.
  }
}

TEST(FlacOpen, OpensWithoutAStreamWhenTheHostTakesNone) {
  FlacSource source;
  source.samples = Quiet(2, 5000);
  FlacSession flac(EncodeFlac(source));
  // The limit must be set before Open, which is when the reader asks the host for its stream.
  flac.session->SetStreamLimit(0);
  ASSERT_EQ(flac.session->Open(), ResultOk);
  const FlacReader& reader = flac.Reader();
  EXPECT_EQ(reader.Base.StreamCount, 0);
  // The duration stays 0 although STREAMINFO holds a total, while the rate and the sample size are
  // filled in all the same. Having no stream only becomes an error at the first request.
  EXPECT_EQ(reader.Base.Duration, 0);
  EXPECT_EQ(reader.Rate, 44100);
  EXPECT_EQ(reader.SampleBytes, 4);
  EXPECT_EQ(flac.session->Request(), ResultInvalidData);
}

TEST(FlacCreate, FillsTheSlotsAndLeavesTheOwnFieldsAlone) {
  LoadFlacPlugin();
  host::ClassInfo info;
  ASSERT_TRUE(host::FindClass(FlacClass, &info));
  ASSERT_EQ(info.sizeBytes, sizeof(FlacReaderNode));
  EXPECT_TRUE(host::IsDerivedFrom(FlacClass, FormatClass));

  // A pattern that is neither zero nor a likely value, so that a field Create wrote can be told
  // from one it left alone.
  constexpr unsigned char kFill = 0xA5;
  std::vector<unsigned char> memory(sizeof(FlacReader), kFill);
  auto* reader = reinterpret_cast<FlacReader*>(memory.data());
  // Create is called directly on raw memory, with no host around it that might clear or fill the
  // node first.
  ASSERT_EQ(info.def->Create(&reader->Base.Base), ResultOk);
  const FormatBase& base = reader->Base;
  EXPECT_NE(base.Open, nullptr);
  EXPECT_NE(base.Release, nullptr);
  EXPECT_NE(base.Seek, nullptr);
  EXPECT_NE(base.ReadPacket, nullptr);
  // The unused slots must be set to null explicitly. Had Create skipped them they would still hold
  // the fill pattern and look like functions to call.
  EXPECT_EQ(base.FillQueue, nullptr);
  EXPECT_EQ(base.StreamReleased, nullptr);
  EXPECT_EQ(base.PacketSent, nullptr);
  // From the reader's first own field to the end of the object every byte must still be the
  // pattern, so Create may not even zero these fields; other code must set them before they are
  // read.
  const auto ownFields = memory.begin() + offsetof(FlacReader, StreamDecoder);
  EXPECT_TRUE(std::all_of(ownFields, memory.end(), [](unsigned char b) { return b == kFill; }));
}

}  // namespace
}  // namespace corvana::test
