// Seeking: sample-exact on a file (libmpg123's frame index), forwards only in
// a stream of unknown size (decoded on up to the target).
#include <gtest/gtest.h>

#include "mp3_fixture.h"

namespace corvana::test {
namespace {

constexpr int kRate = 44100;

Tick TimeOfSample(int64_t sample) {
  return static_cast<Tick>(sample * TicksPerSecond / kRate);
}
// The sample a time names: the nearest, a half rounded up.
int64_t SampleOfTime(Tick time) {
  return (int64_t{time} * kRate + TicksPerSecond / 2) / TicksPerSecond;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& samples, int channels, int64_t first,
                           size_t count) {
  const size_t begin = std::min(samples.size(), static_cast<size_t>(first * channels));
  const size_t end = std::min(samples.size(), begin + count * static_cast<size_t>(channels));
  return {samples.begin() + static_cast<std::ptrdiff_t>(begin),
          samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

struct SeekFile {
  const char* name;
  Mp3Source source;
};

std::ostream& operator<<(std::ostream& out, const SeekFile& seekFile) {
  return out << seekFile.name;
}

const SeekFile kSeekFiles[] = {
    {"StereoCbr", {2, kRate, 3 * kRate + 77, {"-b", "128"}}},
    {"MonoVbr", {1, kRate, 2 * kRate + 5, {"-V", "2"}}},
    // Indexed frame by frame at Open, with the delay and padding kept.
    {"WithoutInfoFrame", {2, kRate, 2 * kRate + 11, {"-b", "160", "-t"}}},
};

class Mp3Seek : public testing::TestWithParam<SeekFile> {};

// Every target, in any order, gives from its first packet on the very samples
// the whole decoding has there, up to the end.
TEST_P(Mp3Seek, FileLandsOnTheSampleInAnyOrder) {
  const Mp3Source& source = GetParam().source;
  const std::vector<uint8_t> file = EncodeMp3(source);
  Mp3Session whole(file);
  ASSERT_EQ(whole.session->Open(), ResultOk);
  ASSERT_EQ(whole.session->Play(), ResultEndOfStream);
  const std::vector<int16_t> all = whole.Delivered();

  Mp3Session mp3(file);
  ASSERT_EQ(mp3.session->Open(), ResultOk);
  const auto frames = static_cast<int64_t>(source.frames);
  // Inside the first frame (within the encoder's delay), on and next to frame
  // boundaries, backwards, the last sample, the end.
  for (int64_t sample : {frames / 2, int64_t{1}, int64_t{0}, int64_t{575}, int64_t{1152},
                         int64_t{1153}, frames - 1, int64_t{40'000}, frames, int64_t{3}}) {
    SCOPED_TRACE(sample);
    const Tick time = TimeOfSample(sample);
    const int64_t target = SampleOfTime(time);
    mp3.collector.Clear();
    ASSERT_EQ(mp3.session->Seek(time, -1), ResultOk);
    EXPECT_EQ(mp3.Property64(FormatPropertySamplePosition), target);
    const Result played = mp3.session->Play();
    EXPECT_EQ(played, ResultEndOfStream);
    const std::vector<int16_t> delivered = mp3.Delivered();
    EXPECT_EQ(delivered.size(), all.size() - static_cast<size_t>(target * source.channels));
    EXPECT_EQ(FirstDifference(delivered, Slice(all, source.channels, target, all.size())), -1);
    if (!mp3.collector.Packets().empty()) {
      EXPECT_EQ(mp3.collector.Packets().front().time, TimeOfSample(target));
    }
    EXPECT_EQ(mp3.Property64(FormatPropertyDamageReports), 0);
  }
}

// A stream cannot go back, but a seek forward decodes on to the target, and
// a refused seek leaves the stream playing on where it was.
TEST_P(Mp3Seek, StreamGoesForwardExactlyAndRefusesToGoBack) {
  const Mp3Source& source = GetParam().source;
  const int channels = source.channels;
  const std::vector<uint8_t> file = EncodeMp3(source);
  Mp3Session whole(file);
  ASSERT_EQ(whole.session->Open(), ResultOk);
  ASSERT_EQ(whole.session->Play(), ResultEndOfStream);
  const std::vector<int16_t> all = whole.Delivered();

  Mp3Session stream(file, /*sizeKnown=*/false);
  ASSERT_EQ(stream.session->Open(), ResultOk);
  const int64_t forward = 30'001;
  ASSERT_EQ(stream.session->Seek(TimeOfSample(forward), -1), ResultOk);
  const int64_t target = SampleOfTime(TimeOfSample(forward));
  // A few packets, with read-ahead between them as the reader asks.
  for (int request = 0; request < 20 && stream.collector.Packets().size() < 3; ++request) {
    const Result answered = stream.session->Request();
    ASSERT_TRUE(answered == ResultOk || answered == ResultNeedMoreData) << answered;
  }
  ASSERT_EQ(stream.collector.Packets().size(), 3u);
  const size_t played = stream.Delivered().size() / static_cast<size_t>(channels);
  EXPECT_EQ(FirstDifference(stream.Delivered(), Slice(all, channels, target, played)), -1);

  const int64_t position = stream.Property64(FormatPropertySamplePosition);
  EXPECT_EQ(stream.session->Seek(TimeOfSample(1000), -1), ResultSeekFailed);
  EXPECT_EQ(stream.Property64(FormatPropertySamplePosition), position);
  stream.collector.Clear();
  ASSERT_EQ(stream.session->Play(), ResultEndOfStream);
  EXPECT_EQ(FirstDifference(stream.Delivered(), Slice(all, channels, position, all.size())), -1);
  EXPECT_EQ(stream.Property64(FormatPropertyDamageReports), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Seek, testing::ValuesIn(kSeekFiles),
                         [](const testing::TestParamInfo<SeekFile>& param) {
                           return std::string(param.param.name);
                         });

TEST(Mp3SeekLimits, PastTheEndAndByteOffsetsOfAnUnknownLengthFail) {
  const Mp3Source source{2, kRate, kRate, {"-b", "128"}};
  Mp3Session mp3(EncodeMp3(source));
  ASSERT_EQ(mp3.session->Open(), ResultOk);
  ASSERT_EQ(mp3.session->Seek(TimeOfSample(1000), -1), ResultOk);
  const int64_t before = mp3.Property64(FormatPropertySamplePosition);
  EXPECT_EQ(mp3.session->Seek(TimeOfSample(kRate + 100), -1), ResultSeekFailed);
  EXPECT_EQ(mp3.Property64(FormatPropertySamplePosition), before);
  // By byte position: a place in proportion to the file.
  const auto fileBytes = static_cast<int32_t>(mp3.bytes.size());
  ASSERT_EQ(mp3.session->Seek(-1, fileBytes / 2), ResultOk);
  EXPECT_NEAR(static_cast<double>(mp3.Property64(FormatPropertySamplePosition)), kRate / 2.0,
              kRate * 0.01);
  EXPECT_EQ(mp3.session->Seek(-1, fileBytes + 1), ResultSeekFailed);
}

}  // namespace
}  // namespace corvana::test
