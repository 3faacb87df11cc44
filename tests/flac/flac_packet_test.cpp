// Packets: decoded samples, sizes and times, the read-ahead throttle, packets
// the receiver does not take, and the end of the stream.
#include <gtest/gtest.h>

#include "flac_fixture.h"

namespace corvana::test {
namespace {

TEST(FlacPackets, DeliverEveryDepthAs16BitPcmAtFullScale) {
  struct Case {
    uint32_t channels;
    uint32_t bits;
    int32_t extreme;    // a full-scale sample of that depth...
    int16_t extreme16;  // ...as delivered
  };
  // Each depth is scaled to 16 bits by a shift: 8-bit 127 becomes 127 * 256 = 32512, 12-bit -2048
  // becomes -2048 * 16 = -32768, and 20-bit 524287 loses 4 bits to give 32767. The 24-bit -1 stays
  // -1 because dropping low bits rounds down, where a division by 256 would give 0.
  const Case cases[] = {
      {2, 16, -32768, -32768}, {1, 16, 32767, 32767},     {2, 8, 127, 32512},
      {2, 8, -128, -32768},    {2, 12, -2048, -32768},    {6, 20, 524287, 32767},
      {2, 24, 8388607, 32767}, {1, 24, -8388608, -32768}, {2, 24, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
    // Not a multiple of the block size: eight blocks of 1152 cover 9216 samples, and the ninth
    // holds the remaining 784.
    constexpr size_t kFrames = 10000;
    FlacSource source;
    source.channels = c.channels;
    source.bits = c.bits;
    source.blockSize = 1152;
    source.samples = Noise(c.channels, c.bits, kFrames, c.bits);
    // Planted before encoding, since random noise need not reach the extreme. Index 5 counts
    // interleaved values: the third sample of the second channel in stereo, the first sample of
    // the last channel with six.
    source.samples[5] = c.extreme;
    FlacSession flac(EncodeFlac(source));
    ASSERT_EQ(flac.session->Open(), ResultOk);
    EXPECT_EQ(flac.session->Play(), ResultEndOfStream);

    const std::vector<int16_t> delivered = flac.Delivered();
    ASSERT_EQ(delivered.size(), source.samples.size());
    // Compared with a literal, so that a mistake in Expected16 cannot hide the same mistake in the
    // reader.
    EXPECT_EQ(delivered[5], c.extreme16);
    EXPECT_TRUE(delivered == Expected16(source.samples, c.bits));
    EXPECT_EQ(flac.Reader().SamplePos, static_cast<int64_t>(kFrames));
  }
}

TEST(FlacPackets, OneFramePerPacketStampedWithItsFirstSample) {
  FlacSource source;  // stereo, 44100 Hz, 4096-sample frames
  source.samples = Noise(2, 16, 3 * 4096 + 100);
  FlacSession flac(EncodeFlac(source));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  ASSERT_EQ(flac.session->Play(), ResultEndOfStream);

  struct Expected {
    Tick time;
    int32_t sizeBytes;
  };
  // Each time is computed from the frame's first sample and then truncated: 12288 * 16384 / 44100
  // = 4565.2 gives 4565. Adding up truncated durations would drift to 3 * 1521 = 4563. A full
  // stereo frame takes 4096 * 4 = 16384 bytes, the last one 100 * 4 = 400.
  const Expected expected[] = {{0, 16384}, {1521, 16384}, {3043, 16384}, {4565, 400}};
  const auto& packets = flac.collector.Packets();
  ASSERT_EQ(packets.size(), std::size(expected));
  const std::vector<int16_t> all = Expected16(source.samples, 16);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].time, expected[i].time) << i;
    EXPECT_EQ(packets[i].bytes.size(), static_cast<size_t>(expected[i].sizeBytes)) << i;
    // The same 4096 samples are asked for every packet; for the last one Slice has to stop at the
    // end of the data, after 100.
    EXPECT_TRUE(AsSamples(packets[i].bytes) == Slice(all, 2, i * 4096, 4096)) << i;
  }
  EXPECT_EQ(flac.Reader().SamplePos, 3 * 4096 + 100);
}

TEST(FlacPackets, DecodesOnlyWithMoreThan131071BytesAheadOrAtTheEnd) {
  FlacSource source;
  source.samples = Noise(2, 16, 150'000);  // about 600 KB: more than the read-ahead holds
  FlacSession flac(EncodeFlac(source));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  // A reference, so the checks below see the reader's live state after each step.
  const InputReader& input = flac.Reader().Base.Reader;
  ASSERT_EQ(input.Eof, 0);
  ASSERT_LT(input.Buffered, kFlacReadAheadThreshold);
  // Fills the buffer to exactly the threshold, which is still not enough: the reader decodes only
  // with more than that many bytes buffered.
  flac.session->ReadAhead(kFlacReadAheadThreshold - input.Buffered);
  ASSERT_EQ(input.Buffered, 131071);

  const int32_t filePos = input.FilePos;
  // Asking for more data must leave no trace. The file position, the sample position and the
  // receiver are all untouched, so the same call can simply be repeated.
  EXPECT_EQ(flac.ReadPacketOnly(), ResultNeedMoreData);
  EXPECT_EQ(input.FilePos, filePos);
  EXPECT_EQ(flac.Reader().SamplePos, 0);
  EXPECT_TRUE(flac.collector.Offers().empty());

  // One byte more, 131072 in all, passes the threshold.
  flac.session->ReadAhead(1);
  EXPECT_EQ(flac.ReadPacketOnly(), ResultOk);
  EXPECT_EQ(flac.collector.Packets().size(), 1u);
  EXPECT_EQ(flac.Reader().SamplePos, 4096);
}

TEST(FlacPackets, DecodesAtTheEndOfTheInputWhateverIsBuffered) {
  FlacSource source;
  source.samples = Quiet(2, 3000);  // small enough for libFLAC to take in whole while opening
  FlacSession flac(EncodeFlac(source));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  const InputReader& input = flac.Reader().Base.Reader;
  ASSERT_EQ(input.Eof, 1);
  // With an empty buffer the threshold can never be met, and at the end of the input no more bytes
  // will come. Asking for more data here would stall playback before its only frame.
  ASSERT_EQ(input.Buffered, 0);
  EXPECT_EQ(flac.ReadPacketOnly(), ResultOk);
  EXPECT_EQ(flac.Reader().SamplePos, 3000);
}

// One request after another on a five-frame file read ahead to its end, with
// the receiver answering as scripted.
TEST(FlacPackets, APacketNotTakenIsOfferedAgainBeforeTheNextDecode) {
  struct Step {
    const char* what;
    std::vector<Result> answers;      // the receiver's answers during the request
    Result result;                    // of the request
    std::vector<Tick> offeredFrames;  // frame numbers offered during the request
  };
  // The steps share one session, so a packet left over by one step is the first offer of the next.
  // A refusal of a fresh packet still gives ResultOk, as a frame was decoded; a second refusal is
  // returned as it is. A full receiver is reported in both cases. ResultNeedMoreData from the
  // receiver counts as taken, so frame 2 is followed by frame 3 within the same request.
  const Step steps[] = {
      {"fresh packet refused", {ResultNotTaken}, ResultOk, {0}},
      {"refused again: nothing decoded", {ResultNotTaken}, ResultNotTaken, {0}},
      {"taken at last, next decoded and taken", {ResultOk, ResultOk}, ResultOk, {0, 1}},
      {"fresh packet: receiver full", {ResultReceiverFull}, ResultReceiverFull, {2}},
      {"still full", {ResultReceiverFull}, ResultReceiverFull, {2}},
      {"taken wanting more, next decoded", {ResultNeedMoreData, ResultNotTaken}, ResultOk, {2, 3}},
      {"fresh packet taken wanting more", {ResultOk, ResultNeedMoreData}, ResultOk, {3, 4}},
      {"end of stream", {}, ResultEndOfStream, {}},
  };
  constexpr uint32_t kBlock = 1024;
  FlacSource source;
  source.rate = 16384;  // one tick per sample
  source.blockSize = kBlock;
  source.samples = Noise(2, 16, 5 * kBlock);
  FlacSession flac(EncodeFlac(source));
  ASSERT_EQ(flac.session->Open(), ResultOk);
  // Five frames come to about 20 KB, far below the read-ahead threshold, so only the end of the
  // input lets the reader decode them.
  flac.session->ReadAhead(INT32_MAX);
  ASSERT_EQ(flac.Reader().Base.Reader.Eof, 1);

  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Drops the offers of the step before, so that the list compared below belongs to this request
    // alone.
    flac.collector.Clear();
    for (Result answer : step.answers)
      flac.collector.Script({answer});
    EXPECT_EQ(flac.ReadPacketOnly(), step.result);
    std::vector<Tick> offeredFrames;
    // With one tick per sample, a time divided by the block size is the frame number: 3072 / 1024
    // = 3.
    for (Tick time : flac.collector.Offers())
      offeredFrames.push_back(time / kBlock);
    EXPECT_EQ(offeredFrames, step.offeredFrames);
  }
}

TEST(FlacPackets, EveryRequestAfterTheEndAnswersEndOfStream) {
  for (bool sizeKnown : {true, false}) {
    SCOPED_TRACE(sizeKnown ? "size known" : "size unknown");
    FlacSource source;
    source.samples = Noise(2, 16, 100'000);
    FlacSession flac(EncodeFlac(source), sizeKnown);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    ASSERT_EQ(flac.session->Play(), ResultEndOfStream);
    EXPECT_TRUE(flac.Delivered() == Expected16(source.samples, 16));
    // Repeated requests must neither fail in another way nor deliver the last frame again; the
    // packet count below would show an extra one.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(flac.session->Request(), ResultEndOfStream);
    // Rounded up for the short last frame: 24 full frames hold 98304 samples and a 25th the
    // remaining 1696.
    EXPECT_EQ(flac.collector.Packets().size(), (100'000 + 4095) / 4096);
  }
}

}  // namespace
}  // namespace corvana::test
