// The AC-3 codec node driven through the host: frame sync, intake, block
// delivery, time stamps, format publication and release.
#include <cstring>

#include "srd_fixture.h"

namespace corvana::srd::test {
namespace {

// stereo_48k.ac3: 128 kbit/s at 48 kHz gives 512-byte frames.
constexpr size_t kStereoFrameBytes = 512;
constexpr size_t kStereoFrames = 7;
constexpr int32_t kRate48k = 48000;
constexpr int32_t kRate44k1 = 44100;

Bytes Frames(const Bytes& stream, size_t first, size_t count) {
  const auto begin = stream.begin() + static_cast<ptrdiff_t>(first * kStereoFrameBytes);
  return Bytes(begin, begin + static_cast<ptrdiff_t>(count * kStereoFrameBytes));
}

std::vector<int32_t> DeliveredPlane(const CodecNode* codec, size_t plane) {
  std::vector<int32_t> samples(A52BlockSamples);
  std::memcpy(samples.data(), codec->OutputPacket.Planes[plane], kBlockBytes);
  return samples;
}

using CodecNodeTest = SrdTest;

TEST_F(CodecNodeTest, FixtureHasTheFramesThisFileExpects) {
  EXPECT_EQ(ReadFixture("stereo_48k.ac3").size(), kStereoFrames * kStereoFrameBytes);
}

TEST_F(CodecNodeTest, ThreeFramesInOnePacketGiveEighteenBlocksThenAskForMore) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const Bytes threeFrames = Frames(stream, 0, 3);
  for (int block = 0; block < 3 * A52BlocksPerFrame; ++block) {
    SCOPED_TRACE(block);
    const Result result = block == 0 ? Process(threeFrames) : ProcessWithoutInput();
    ASSERT_EQ(result, ResultOk);
    const Packet& output = Codec()->OutputPacket;
    EXPECT_EQ(output.PlaneSize, kBlockBytes);
    EXPECT_EQ(static_cast<const uint8_t*>(output.Planes[1]),
              static_cast<const uint8_t*>(output.Planes[0]) + kBlockBytes);
    EXPECT_EQ(Node()->NextBlock, block % A52BlocksPerFrame + 1);
  }
  EXPECT_EQ(ProcessWithoutInput(), ResultNeedMoreData);
  EXPECT_EQ(ProcessWithoutInput(), ResultNeedMoreData);
  EXPECT_EQ(Node()->InputBytes.Cursor, Node()->InputBytes.Filled);
}

TEST_F(CodecNodeTest, AnyPacketSizeYieldsTheSameBlocks) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const auto whole = DecodeInPackets(stream, stream.size());
  ASSERT_EQ(whole.size(), kStereoFrames * A52BlocksPerFrame);
  for (size_t packetBytes : {1, 7, 8, 100, 511, 513, 2000}) {
    SCOPED_TRACE(packetBytes);
    ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
    const auto blocks = DecodeInPackets(stream, packetBytes);
    ASSERT_EQ(blocks.size(), whole.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i].planes, whole[i].planes) << "block " << i;
    }
  }
}

TEST_F(CodecNodeTest, JunkBeforeTheFirstFrameIsSkipped) {
  const Bytes clean = ReadFixture("stereo_48k.ac3");
  const Bytes junk = ReadFixture("junk_first.ac3");
  const size_t junkBytes = junk.size() - clean.size();
  ASSERT_GT(junkBytes, 0u);

  const auto reference = DecodeInPackets(clean, clean.size());
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
  EXPECT_EQ(Process(std::span(junk).first(junkBytes + 8)), ResultNeedMoreData);
  // Every junk byte is skipped, the first byte of the frame is not.
  EXPECT_EQ(Node()->InputBytes.Cursor, static_cast<int32_t>(junkBytes));
  EXPECT_EQ(Node()->FrameBytes, static_cast<int32_t>(kStereoFrameBytes));

  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
  const auto blocks = DecodeInPackets(junk, junk.size());
  ASSERT_EQ(blocks.size(), reference.size());
  for (size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(blocks[i].planes, reference[i].planes);
}

TEST_F(CodecNodeTest, FewerThanEightUnreadBytesAreNotParsed) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  EXPECT_EQ(Process(std::span(stream).first(7)), ResultNeedMoreData);
  EXPECT_EQ(Node()->FrameBytes, 0);
  EXPECT_EQ(Node()->InputBytes.Cursor, 0);
  EXPECT_EQ(Codec()->InputFormat.SampleRate, 0);
  EXPECT_TRUE(consumer_.FormatUpdates().empty());

  EXPECT_EQ(Process(std::span(stream).subspan(7, 1)), ResultNeedMoreData);
  EXPECT_EQ(Node()->FrameBytes, static_cast<int32_t>(kStereoFrameBytes));
  EXPECT_EQ(Codec()->InputFormat.SampleRate, kRate48k);
}

TEST_F(CodecNodeTest, FrameSplitOverTwoPacketsPublishesFirstAndDecodesSecond) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const auto reference = DecodeInPackets(stream, stream.size());
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
  consumer_.Clear();

  const std::span frame = std::span(stream).first(kStereoFrameBytes);
  EXPECT_EQ(Process(frame.first(100)), ResultNeedMoreData);
  EXPECT_EQ(Codec()->InputFormat.SampleRate, kRate48k);
  EXPECT_EQ(Codec()->InputFormat.ChannelCount, 2);
  EXPECT_EQ(Codec()->InputFormat.BytesPerSecond, 128000 / 8);
  ASSERT_EQ(consumer_.FormatUpdates().size(), 1u);
  EXPECT_EQ(consumer_.FormatUpdates()[0].format.SampleRate, kRate48k);

  ASSERT_EQ(Process(frame.subspan(100)), ResultOk);
  EXPECT_EQ(Node()->NextBlock, 1);
  EXPECT_EQ(DeliveredPlane(Codec(), 0), PlaneSamples(reference[0], 0));
  EXPECT_EQ(DeliveredPlane(Codec(), 1), PlaneSamples(reference[0], 1));
  EXPECT_EQ(consumer_.FormatUpdates().size(), 1u) << "the header is published once";
}

TEST_F(CodecNodeTest, BlocksCarryThePacketTimeOnlyWhereAPacketCame) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const std::span frames = std::span(stream).first(2 * kStereoFrameBytes);
  // A packet of time 1000 that completes no frame still stamps the output.
  ASSERT_EQ(Process(frames.first(300), 1000), ResultNeedMoreData);
  // A packet without a time leaves the stamp of the previous call.
  ASSERT_EQ(Process(frames.subspan(300, kStereoFrameBytes), TickNone), ResultOk);
  EXPECT_EQ(Codec()->OutputPacket.Time, 1000);
  for (int block = 1; block < A52BlocksPerFrame; ++block) {
    ASSERT_EQ(ProcessWithoutInput(), ResultOk);
    EXPECT_EQ(Codec()->OutputPacket.Time, TickNone);
  }
  ASSERT_EQ(ProcessWithoutInput(), ResultNeedMoreData);
  ASSERT_EQ(Process(frames.subspan(300 + kStereoFrameBytes), 2500), ResultOk);
  EXPECT_EQ(Codec()->OutputPacket.Time, 2500);
  while (ProcessWithoutInput() == ResultOk) {
  }
  // Time 0 is a time like any other.
  ASSERT_EQ(Process(Frames(stream, 2, 1), 0), ResultOk);
  EXPECT_EQ(Codec()->OutputPacket.Time, 0);
}

// A packet the buffer cannot take is refused whole: out of memory, its time
// not used, the bytes buffered before it still decode.
TEST_F(CodecNodeTest, APacketTheBufferCannotHoldIsAnsweredOutOfMemory) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const auto reference = DecodeInPackets(stream, stream.size());
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
  const std::span frame = std::span(stream).first(kStereoFrameBytes);
  ASSERT_EQ(Process(frame.first(300), 1000), ResultNeedMoreData);

  // More than a buffer of 32-bit sizes can ever hold: refused before a byte
  // is read.
  Packet tooLarge{};
  tooLarge.Planes[0] = stream.data();
  tooLarge.PlaneSize = INT32_MAX;
  tooLarge.Time = 5000;
  EXPECT_EQ(Codec()->ProcessPacket(Codec(), &tooLarge), ResultOutOfMemory);
  EXPECT_EQ(Codec()->OutputPacket.Time, 1000);
  EXPECT_EQ(Node()->InputBytes.Filled - Node()->InputBytes.Cursor, 300);

  ASSERT_EQ(Process(frame.subspan(300)), ResultOk);
  EXPECT_EQ(DeliveredPlane(Codec(), 0), PlaneSamples(reference[0], 0));
  EXPECT_EQ(DeliveredPlane(Codec(), 1), PlaneSamples(reference[0], 1));
}

TEST_F(CodecNodeTest, RateChangeIsAnnouncedOnceBeforeItsFirstBlock) {
  const Bytes stream = ReadFixture("rate_change.ac3");
  for (size_t packetBytes : {size_t{1}, size_t{333}, stream.size()}) {
    SCOPED_TRACE(packetBytes);
    ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
    const auto blocks = DecodeInPackets(stream, packetBytes);
    const auto& updates = consumer_.FormatUpdates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].format.SampleRate, kRate48k);
    EXPECT_EQ(updates[0].blocksBefore, 0u);
    EXPECT_EQ(updates[1].format.SampleRate, kRate44k1);
    EXPECT_EQ(updates[1].blocksBefore, kStereoFrames * A52BlocksPerFrame);
    for (const auto& update : updates) {
      EXPECT_EQ(update.pin, CodecInputPin);
      EXPECT_EQ(update.format.ChannelCount, 2);
      EXPECT_EQ(update.format.Kind, KindAudio);
      EXPECT_EQ(update.format.Encoding, EncodingPcm);
      EXPECT_EQ(update.format.PcmFlags, static_cast<uint32_t>(PcmPlanar));
      EXPECT_EQ(update.format.FractionBits, 30);
      EXPECT_EQ(update.format.BlockAlign, 4);
    }
    EXPECT_GT(blocks.size(), updates[1].blocksBefore);
    EXPECT_EQ(Codec()->OutputFormat.SampleRate, kRate44k1);
  }
}

TEST_F(CodecNodeTest, OutputChannelCountFollowsTheInputFormatUntilTheFirstHeader) {
  struct Case {
    int32_t inputChannels;
    int32_t inputRate;
    int32_t channelsAfterFormat;
    size_t updatesAtFirstHeader;
  };
  const Case cases[] = {
      {0, 0, 0, 1},          // unknown: set by the first header, with an update
      {0, kRate48k, 0, 1},   // the header's rate, but no channels: an update all the same
      {6, kRate48k, 2, 0},   // known: stereo at once; the header changes nothing
      {2, kRate44k1, 2, 1},  // the header's rate differs
  };
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputChannels);
    ASSERT_EQ(driver_->SetInputFormat(AudioInput(c.inputChannels, c.inputRate)), ResultOk);
    consumer_.Clear();
    EXPECT_EQ(Codec()->OutputFormat.ChannelCount, c.channelsAfterFormat);
    EXPECT_EQ(Codec()->OutputFormat.SampleRate, c.inputRate);
    EXPECT_EQ(Codec()->OutputFormat.PcmFlags, static_cast<uint32_t>(PcmPlanar));
    EXPECT_EQ(Process(std::span(stream).first(16)), ResultNeedMoreData);
    EXPECT_EQ(consumer_.FormatUpdates().size(), c.updatesAtFirstHeader);
    EXPECT_EQ(Codec()->OutputFormat.ChannelCount, 2);
    EXPECT_EQ(Codec()->OutputFormat.SampleRate, kRate48k);
    // The rest of the stream changes nothing more; the consumer was told the
    // decoder's channel count.
    EXPECT_EQ(driver_->Feed(std::span(stream).subspan(16)), ResultOk);
    EXPECT_EQ(consumer_.Blocks().size(), kStereoFrames * A52BlocksPerFrame);
    EXPECT_EQ(consumer_.FormatUpdates().size(), c.updatesAtFirstHeader);
    for (const auto& update : consumer_.FormatUpdates())
      EXPECT_EQ(update.format.ChannelCount, A52OutputChannels);
    EXPECT_EQ(Codec()->OutputFormat.ChannelCount, A52OutputChannels);
  }
}

TEST_F(CodecNodeTest, EveryHeaderIsPublishedInTheInputFormat) {
  struct Case {
    const char* file;
    int32_t sampleRate;
    int32_t channelCount;  // in the stream, the low-frequency channel included
    int32_t bytesPerSecond;
  };
  const Case cases[] = {
      {"stereo_48k.ac3", 48000, 2, 128000 / 8},
      {"surround51_48k.ac3", 48000, 6, 256000 / 8},
      {"stereo_44k1.ac3", 44100, 2, 96000 / 8},
      {"mono_32k.ac3", 32000, 1, 64000 / 8},
      {"mode_3_0.ac3", 48000, 3, 192000 / 8},
      {"mode_2_1.ac3", 48000, 3, 192000 / 8},
      {"mode_3_1.ac3", 48000, 4, 192000 / 8},
      {"mode_2_2.ac3", 48000, 4, 192000 / 8},
      {"mode_3_2.ac3", 48000, 5, 192000 / 8},
      {"mode_2_0_lfe.ac3", 48000, 3, 192000 / 8},
      {"mode_3_0_lfe.ac3", 48000, 4, 192000 / 8},
      {"mode_3_1_lfe.ac3", 48000, 5, 192000 / 8},
      {"mode_dolby_surround.ac3", 48000, 2, 192000 / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes stream = ReadFixture(c.file);
    ASSERT_EQ(driver_->SetInputFormat(AudioInput(2, 48000)), ResultOk);
    const auto blocks = DecodeInPackets(stream, stream.size());
    EXPECT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.size() % A52BlocksPerFrame, 0u);
    EXPECT_EQ(Codec()->InputFormat.SampleRate, c.sampleRate);
    EXPECT_EQ(Codec()->InputFormat.ChannelCount, c.channelCount);
    EXPECT_EQ(Codec()->InputFormat.BytesPerSecond, c.bytesPerSecond);
    EXPECT_EQ(Codec()->OutputFormat.ChannelCount, 2);
    EXPECT_EQ(Codec()->OutputFormat.SampleRate, c.sampleRate);
    for (const auto& block : blocks)
      ASSERT_EQ(block.planes.size(), 2u);
  }
}

TEST_F(CodecNodeTest, ResyncDropsPendingBlocksAndFindsTheNextFrame) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const auto reference = DecodeInPackets(stream, stream.size());
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);

  ASSERT_EQ(Process(Frames(stream, 0, 2)), ResultOk);
  ASSERT_EQ(ProcessWithoutInput(), ResultOk);
  EXPECT_EQ(Codec()->Resync(Codec()), ResultOk);
  EXPECT_EQ(Node()->NextBlock, A52BlocksPerFrame);
  // The six blocks of the second frame follow, and nothing else. Its first
  // block overlaps with the dropped frame's second, so it differs from a
  // straight decode.
  consumer_.Clear();
  EXPECT_EQ(driver_->Drain(), ResultOk);
  ASSERT_EQ(consumer_.Blocks().size(), static_cast<size_t>(A52BlocksPerFrame));
  for (int block = 1; block < A52BlocksPerFrame; ++block) {
    EXPECT_LT(LargestDifference(consumer_.Blocks()[block], reference[A52BlocksPerFrame + block]),
              kDitherTolerance)
        << block;
  }
}

TEST_F(CodecNodeTest, ResyncAfterAHeaderLooksForItAgainAtTheSamePlace) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const std::span frame = std::span(stream).first(kStereoFrameBytes);
  ASSERT_EQ(Process(frame.first(200)), ResultNeedMoreData);
  ASSERT_EQ(Node()->FrameBytes, static_cast<int32_t>(kStereoFrameBytes));
  EXPECT_EQ(Codec()->Resync(Codec()), ResultOk);
  EXPECT_EQ(Node()->FrameBytes, 0);
  EXPECT_EQ(Process(frame.subspan(200)), ResultOk);
  EXPECT_EQ(consumer_.FormatUpdates().size(), 1u);
}

TEST_F(CodecNodeTest, NonAudioFormatReleasesEverythingAndRefusesInput) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  ASSERT_EQ(Process(std::span(stream).first(300)), ResultNeedMoreData);
  ASSERT_NE(Node()->InputBytes.Bytes, nullptr);
  ASSERT_NE(Node()->Decoder, nullptr);

  EXPECT_EQ(driver_->CloseInput(), ResultOk);
  EXPECT_EQ(Node()->Decoder, nullptr);
  EXPECT_EQ(Node()->InputBytes.Bytes, nullptr);
  EXPECT_EQ(Node()->InputBytes.Filled, 0);
  EXPECT_EQ(Node()->InputBytes.Cursor, 0);
  // Without decoder the input is refused and nothing is allocated.
  EXPECT_EQ(Process(stream), ResultInvalidData);
  EXPECT_EQ(Node()->InputBytes.Bytes, nullptr);
  EXPECT_EQ(driver_->CloseInput(), ResultOk);
}

TEST_F(CodecNodeTest, AudioFormatTwiceStartsAfresh) {
  // The first decoder is freed before the second is made (the leak checker
  // of the sanitizer build sees it otherwise); buffered bytes are dropped.
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  ASSERT_EQ(Process(Frames(stream, 0, 1)), ResultOk);
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
  ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
  EXPECT_NE(Node()->Decoder, nullptr);
  EXPECT_EQ(Node()->InputBytes.Filled, 0);
  EXPECT_EQ(Node()->NextBlock, A52BlocksPerFrame);
  EXPECT_EQ(ProcessWithoutInput(), ResultNeedMoreData);
}

TEST_F(CodecNodeTest, WithoutDecoderTheNodeTakesNoInput) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  std::string error;
  auto fresh = host::CodecDriver::Create(kA52Class, &error);
  ASSERT_NE(fresh, nullptr) << error;
  CodecNode* codec = fresh->Codec();
  Packet packet{};
  packet.Planes[0] = stream.data();
  packet.PlaneSize = static_cast<int32_t>(stream.size());

  // Before any input format: refused.
  EXPECT_EQ(codec->ProcessPacket(codec, &packet), ResultInvalidData);
  // An audio format whose decoder could not be made: out of memory.
  codec->InputFormat = AudioInput();
  EXPECT_EQ(codec->ProcessPacket(codec, &packet), ResultOutOfMemory);
  EXPECT_EQ(codec->ProcessPacket(codec, nullptr), ResultOutOfMemory);
  EXPECT_EQ(reinterpret_cast<A52Codec*>(codec)->InputBytes.Bytes, nullptr);
  EXPECT_EQ(codec->Resync(codec), ResultOk);
}

// The block the node delivered last, as the consumer would keep it.
RecordingConsumer::Block DeliveredBlock(const CodecNode* codec) {
  RecordingConsumer::Block block{codec->OutputPacket.Time, static_cast<int32_t>(kBlockBytes), {}};
  for (size_t plane = 0; plane < A52OutputChannels; ++plane) {
    const auto* bytes = static_cast<const uint8_t*>(codec->OutputPacket.Planes[plane]);
    block.planes.emplace_back(bytes, bytes + kBlockBytes);
  }
  return block;
}

TEST_F(CodecNodeTest, InputBeforeThePendingBlocksDropsThemInsteadOfMovingTheFrame) {
  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const auto reference = DecodeInPackets(stream, stream.size());
  const std::span rest = std::span(stream).subspan(kStereoFrameBytes);
  // Out of order: a packet while five blocks of the first frame are pending,
  // then whatever of the stream it lacked. Compacting the buffer for it
  // overwrites the first frame, so that decoding on in it would give blocks
  // that are none of the stream's.
  struct Case {
    const char* name;
    size_t bytes;  // of the stream after the first frame
  };
  const Case cases[] = {
      {"an empty packet", 0},
      {"part of the next frame's header", 8},
      {"the other six frames, enough to make the buffer move its storage", rest.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(driver_->SetInputFormat(AudioInput()), ResultOk);
    ASSERT_EQ(Process(Frames(stream, 0, 1)), ResultOk);
    std::vector<RecordingConsumer::Block> blocks;
    for (Result result = Process(rest.first(c.bytes)); result == ResultOk;
         result = ProcessWithoutInput()) {
      blocks.push_back(DeliveredBlock(Codec()));
    }
    if (c.bytes < rest.size()) {
      for (Result result = Process(rest.subspan(c.bytes)); result == ResultOk;
           result = ProcessWithoutInput()) {
        blocks.push_back(DeliveredBlock(Codec()));
      }
    }
    ASSERT_EQ(blocks.size(), (kStereoFrames - 1) * A52BlocksPerFrame);
    // The second frame on, as decoded straight through; only its first
    // block, which overlaps with the dropped ones, differs.
    for (size_t block = 1; block < blocks.size(); ++block) {
      EXPECT_LT(LargestDifference(blocks[block], reference[A52BlocksPerFrame + block]),
                kDitherTolerance)
          << block;
    }
  }
}

}  // namespace
}  // namespace corvana::srd::test
