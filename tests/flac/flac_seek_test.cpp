// Seeking by time and by byte position, and seeks that cannot be done.
#include <gtest/gtest.h>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

constexpr uint32_t kBlock = 4096;
constexpr size_t kTenSeconds = 441000;  // samples at 44100 Hz
constexpr size_t kFileSizeBytes = 4'410'000;

// Ten seconds of stereo noise at 44100 Hz in 4096-sample frames, padded to
// 4,410,000 bytes. Noise, so that samples delivered from the wrong place
// cannot match by chance.
class FlacSeek : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    FlacSource source;
    source.samples = Noise(2, 16, kTenSeconds);
    file_ = new std::vector<uint8_t>(PaddedTo(EncodeFlac(source), kFileSizeBytes));
    expected_ = new std::vector<int16_t>(Expected16(source.samples, 16));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete expected_;
  }

  // The encoded samples from `sample` to the end of the frame that holds it.
  static std::vector<int16_t> RestOfFrame(size_t sample) {
    const size_t frameEnd = (sample / kBlock + 1) * kBlock;
    return Slice(*expected_, 2, sample, frameEnd - sample);
  }

  // Takes one packet and checks it holds the encoded samples from `sample` to
  // the end of their frame, and carries `time`.
  static void ExpectNextPacket(FlacSession& flac, size_t sample, Tick time) {
    flac.collector.Clear();
    // A seek outside what is read ahead leaves nothing buffered at first.
    Result result = ResultNeedMoreData;
    for (int attempt = 0; attempt < 100 && result == ResultNeedMoreData; ++attempt) {
      result = flac.session->Request();
    }
    ASSERT_EQ(result, ResultOk);
    ASSERT_EQ(flac.collector.Packets().size(), 1u);
    EXPECT_EQ(flac.collector.Packets()[0].time, time);
    EXPECT_TRUE(AsSamples(flac.collector.Packets()[0].bytes) == RestOfFrame(sample));
  }

  // Opens and plays the first two frames.
  static void OpenAndPlayTwoFrames(FlacSession& flac) {
    ASSERT_EQ(flac.session->Open(), ResultOk);
    flac.session->ReadAhead(INT32_MAX);
    ExpectNextPacket(flac, 0, 0);
    ExpectNextPacket(flac, kBlock, 1521);
  }

  static std::vector<uint8_t>* file_;
  static std::vector<int16_t>* expected_;
};
std::vector<uint8_t>* FlacSeek::file_ = nullptr;
std::vector<int16_t>* FlacSeek::expected_ = nullptr;

// After a seek the next packet holds the target frame from the target sample
// on and carries the target's time; the packet after it is the next frame.
TEST_F(FlacSeek, ByTimeOrPositionGoesToTheNearestSample) {
  struct Case {
    const char* name;
    Tick time;
    int32_t filePos;
    int64_t sample;
  };
  const Case cases[] = {
      {"one second", 16384, 0, 44100},
      {"one tick", 1, 0, 3},
      {"half a second", 8192, 0, 22050},
      {"the start", 0, 0, 0},
      {"half the file by position", -1, 2'205'000, 220500},
      {"the start by position", -1, 0, 0},
      {"back after playing further", 3 * 16384, 0, 132300},
  };
  FlacSession flac(*file_);
  OpenAndPlayTwoFrames(flac);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(flac.session->Seek(c.time, c.filePos), ResultOk);
    EXPECT_EQ(flac.Reader().SamplePos, c.sample);
    const auto target = static_cast<size_t>(c.sample);
    ExpectNextPacket(flac, target, static_cast<Tick>(c.sample * 16384 / 44100));
    const size_t nextFrame = (target / kBlock + 1) * kBlock;
    EXPECT_EQ(flac.Reader().SamplePos, static_cast<int64_t>(nextFrame));
    ExpectNextPacket(flac, nextFrame, static_cast<Tick>(nextFrame * 16384 / 44100));
  }
}

TEST_F(FlacSeek, PlaysEverySampleFromTheTargetToTheEnd) {
  struct Case {
    Tick time;
    size_t sample;  // the nearest sample
    Tick stamped;   // that sample's time, truncated
  };
  const Case cases[] = {
      {8192, 22050, 8192},
      {1521, 4094, 1520},
      {1522, 4097, 1522},
      {163839, 440997, 163838},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    FlacSession flac(*file_);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    ASSERT_EQ(flac.session->Seek(c.time, 0), ResultOk);
    ASSERT_EQ(flac.Reader().SamplePos, static_cast<int64_t>(c.sample));
    ASSERT_EQ(flac.session->Play(), ResultEndOfStream);
    ASSERT_FALSE(flac.collector.Packets().empty());
    EXPECT_EQ(flac.collector.Packets()[0].time, c.stamped);
    EXPECT_TRUE(flac.Delivered() == Slice(*expected_, 2, c.sample, kTenSeconds));
    EXPECT_EQ(flac.Reader().SamplePos, static_cast<int64_t>(kTenSeconds));
  }
}

// A seek made while the target frame still waits to be sent replaces it.
TEST_F(FlacSeek, ASecondSeekBeforeThePacketReplacesTheFirst) {
  FlacSession flac(*file_);
  OpenAndPlayTwoFrames(flac);
  ASSERT_EQ(flac.session->Seek(16384, 0), ResultOk);
  ASSERT_EQ(flac.session->Seek(8192, 0), ResultOk);
  ExpectNextPacket(flac, 22050, 8192);
  ASSERT_EQ(flac.session->Seek(16384, 0), ResultOk);
  EXPECT_EQ(flac.session->Seek(1 << 30, 0), ResultSeekFailed);
  ExpectNextPacket(flac, 44100, 16384);
}

TEST_F(FlacSeek, ARefusedSeekLeavesThePositionAndPlaybackGoesOn) {
  struct Case {
    const char* name;
    Tick time;
    int32_t filePos;
  };
  const Case cases[] = {
      {"the last sample and one", 163840, 0},     {"far beyond the end", 1 << 30, 0},
      {"a position past the end", -1, 5'000'000}, {"a negative position", -1, -1},
      {"a negative time and position", -5, -100},
  };
  FlacSession flac(*file_);
  OpenAndPlayTwoFrames(flac);
  size_t nextFrame = 2 * kBlock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flac.session->Seek(c.time, c.filePos), ResultSeekFailed);
    EXPECT_EQ(flac.Reader().SamplePos, static_cast<int64_t>(nextFrame));
    ExpectNextPacket(flac, nextFrame, static_cast<Tick>(nextFrame * 16384 / 44100));
    nextFrame += kBlock;
  }
}

TEST_F(FlacSeek, WithoutAFileSizeNoSeekCanBeDone) {
  FlacSession flac(*file_, /*sizeKnown=*/false);
  OpenAndPlayTwoFrames(flac);
  EXPECT_EQ(flac.session->Seek(16384, 0), ResultSeekFailed);
  EXPECT_EQ(flac.session->Seek(-1, 1000), ResultSeekFailed);
  EXPECT_EQ(flac.Reader().SamplePos, 2 * kBlock);
  ExpectNextPacket(flac, 2 * kBlock, 3043);
}

TEST_F(FlacSeek, DropsAPacketStillPendingAndWorksAfterTheEnd) {
  FlacSession flac(*file_);
  ASSERT_EQ(flac.session->Open(), ResultOk);
  flac.session->ReadAhead(INT32_MAX);
  flac.collector.Script({ResultNotTaken});
  ASSERT_EQ(flac.session->Request(), ResultOk);
  ASSERT_EQ(flac.PlayedStream()->Pending, 1);
  ASSERT_EQ(flac.session->Seek(16384, 0), ResultOk);
  EXPECT_EQ(flac.PlayedStream()->Pending, 0);
  ExpectNextPacket(flac, 44100, 16384);

  ASSERT_EQ(flac.session->Play(), ResultEndOfStream);
  ASSERT_EQ(flac.session->Seek(0, 0), ResultOk);
  ExpectNextPacket(flac, 0, 0);
}

// Without a total libFLAC searches the file for a target past its end and
// fails on the way, leaving its decoder stopped until the reader restarts it.
TEST_F(FlacSeek, AFailedSearchLeavesPlaybackWhereItWas) {
  FlacSource source;
  source.totalKnown = false;
  source.samples = Noise(2, 16, 6 * kBlock);
  const std::vector<int16_t> expected = Expected16(source.samples, 16);
  FlacSession flac(EncodeFlac(source));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  flac.session->ReadAhead(INT32_MAX);
  ASSERT_EQ(flac.session->Request(), ResultOk);
  ASSERT_EQ(flac.session->Request(), ResultOk);
  flac.collector.Clear();

  EXPECT_EQ(flac.session->Seek(10 * 16384, 0), ResultSeekFailed);
  EXPECT_EQ(flac.Reader().SamplePos, 2 * kBlock);
  EXPECT_EQ(flac.session->Play(), ResultEndOfStream);
  EXPECT_TRUE(flac.Delivered() == Slice(expected, 2, 2 * kBlock, 4 * kBlock));
}

}  // namespace
}  // namespace corvana::test
