// The host's services for codec nodes: the byte buffer, the PCM output
// format, telling the consumer of a format change, and the codec driver.
#include <corvana/codec_host.h>
#include <corvana/host.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using corvana::host::CodecDriver;
using corvana::host::RecordingConsumer;

// The capacities the write test expects are whole multiples of this step: 2049 bytes take two
// steps, 5010 bytes take three.
constexpr int32_t kGrowStepBytes = 2048;

// Values wrap after 255, so longer runs repeat every 256 bytes.
std::vector<uint8_t> Counting(size_t count, uint8_t first = 1) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The valid bytes, and whether the padding after them is all zero.
std::vector<uint8_t> Valid(const Buffer& buffer) {
  return std::vector<uint8_t>(buffer.Bytes, buffer.Bytes + buffer.Filled);
}
// Reads past Filled, so the buffer must have been written at least once; a null Bytes cannot be
// passed here.
bool PaddingIsZero(const Buffer& buffer) {
  const uint8_t* padding = buffer.Bytes + buffer.Filled;
  return std::all_of(padding, padding + BufferPaddingBytes, [](uint8_t b) { return b == 0; });
}

TEST(HostBuffer, WriteAppendsAndGrowsInWholeStepsWithZeroPadding) {
  // Capacity counts data only. 2048 bytes still fit one step although zero padding follows them,
  // while 1000 + 1000 + 49 = 2049 needs 4096.
  struct Case {
    std::vector<int32_t> writes;  // lengths, in order
    int32_t capacity;
  };
  const Case cases[] = {
      {{1}, 2048},
      {{2048}, 2048},
      {{2049}, 4096},
      {{1000, 1000, 48}, 2048},
      {{1000, 1000, 49}, 4096},
      {{10, 5000}, 6144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes.size());
    Buffer buffer{};
    std::vector<uint8_t> expected;
    for (int32_t length : c.writes) {
      // Each write carries on the count where the last one ended, so the byte at offset i is i
      // modulo 256. The second write of 1000 starts at 232, and a lost or misplaced write breaks
      // the sequence.
      const std::vector<uint8_t> bytes =
          Counting(static_cast<size_t>(length), static_cast<uint8_t>(expected.size()));
      ASSERT_EQ(BufferWrite(&buffer, bytes.data(), length, kGrowStepBytes), ResultOk);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      EXPECT_TRUE(PaddingIsZero(buffer));
    }
    EXPECT_EQ(Valid(buffer), expected);
    EXPECT_EQ(buffer.Capacity, c.capacity);
    EXPECT_EQ(buffer.Cursor, 0);
    BufferClear(&buffer);
    EXPECT_EQ(buffer.Bytes, nullptr);
    EXPECT_EQ(buffer.Filled, 0);
    EXPECT_EQ(buffer.Capacity, 0);
  }
}

TEST(HostBuffer, WriteRefusesNegativeLengthAndLeavesTheBufferAlone) {
  Buffer buffer{};
  const std::vector<uint8_t> bytes = Counting(10);
  ASSERT_EQ(BufferWrite(&buffer, bytes.data(), 10, kGrowStepBytes), ResultOk);
  EXPECT_EQ(BufferWrite(&buffer, bytes.data(), -1, kGrowStepBytes), ResultInvalidData);
  // A null source is refused only when there is something to copy; with length 0 it is accepted
  // and changes nothing.
  EXPECT_EQ(BufferWrite(&buffer, nullptr, 5, kGrowStepBytes), ResultInvalidData);
  EXPECT_EQ(BufferWrite(&buffer, nullptr, 0, kGrowStepBytes), ResultOk);
  EXPECT_EQ(Valid(buffer), bytes);
  BufferClear(&buffer);
}

TEST(HostBuffer, ClearAcceptsANeverWrittenBuffer) {
  Buffer buffer{};
  BufferClear(&buffer);
  BufferPack(&buffer, 0);
  EXPECT_EQ(buffer.Bytes, nullptr);
  EXPECT_EQ(buffer.Filled, 0);
}

TEST(HostBuffer, PackKeepsTheUnreadBytesAndWhatIsAskedBeforeTheCursor) {
  struct Case {
    int32_t cursor;
    int32_t keepBeforeCursor;
    // This is the cursor minus the bytes to keep, held at 0 or above, with a negative keep
    // counting as 0: 40 - 10 gives 30, 40 - 100 gives 0, and -5 leaves 40.
    int32_t firstKept;  // offset, before packing, of the first byte kept
  };
  const Case cases[] = {
      {0, 0, 0}, {40, 0, 40}, {40, 10, 30}, {40, 100, 0}, {100, 0, 100}, {40, -5, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    Buffer buffer{};
    const std::vector<uint8_t> bytes = Counting(100);
    ASSERT_EQ(BufferWrite(&buffer, bytes.data(), 100, kGrowStepBytes), ResultOk);
    buffer.Cursor = c.cursor;
    BufferPack(&buffer, c.keepBeforeCursor);
    EXPECT_EQ(Valid(buffer), std::vector<uint8_t>(bytes.begin() + c.firstKept, bytes.end()));
    // The cursor moves down with the data and still points at the same unread byte: with cursor 40
    // and 10 kept, it becomes 10.
    EXPECT_EQ(buffer.Cursor, c.cursor - c.firstKept);
    EXPECT_TRUE(PaddingIsZero(buffer));
    // What is written next follows the kept bytes.
    ASSERT_EQ(BufferWrite(&buffer, bytes.data(), 3, kGrowStepBytes), ResultOk);
    // The first of the three new bytes. With the cursor at 100 nothing was kept, so this is index
    // 0.
    EXPECT_EQ(buffer.Bytes[buffer.Filled - 3], bytes[0]);
    EXPECT_TRUE(PaddingIsZero(buffer));
    BufferClear(&buffer);
  }
}

TEST(HostPacketFormat, PcmTakesRateAndChannelsOfTheInput) {
  PacketFormat input;
  PacketFormatClear(&input);
  input.Kind = KindAudio;
  // Encoding and data rate are set to values that must not carry over to the PCM format.
  input.Encoding = 7;
  input.BytesPerSecond = 16000;
  input.ChannelCount = 6;
  input.SampleRate = 44100;
  PacketFormat output;
  // Fills the output with a non-zero pattern, so that a field the call leaves unset shows up in
  // the checks below.
  std::memset(&output, 0x5A, sizeof output);
  PacketFormatPCM(&output, &input, 30);
  EXPECT_EQ(output.Kind, KindAudio);
  EXPECT_EQ(output.Encoding, EncodingPcm);
  EXPECT_EQ(output.ChannelCount, 6);
  EXPECT_EQ(output.SampleRate, 44100);
  EXPECT_EQ(output.SampleBits, 32);
  EXPECT_EQ(output.FractionBits, 30);
  EXPECT_EQ(output.PcmFlags, 0u);
  // The data rate follows once the format is complete.
  EXPECT_EQ(output.BytesPerSecond, 0);
  PacketFormatDefault(&output);
  // Four bytes for each 32-bit sample, times six channels, times the rate: 1058400.
  EXPECT_EQ(output.BytesPerSecond, 44100 * 6 * 4);
}

// A codec of the tests' own: every input packet yields as many blocks as its
// first byte says, each a single plane of four bytes holding the block's
// number; a packet whose first byte is 0 changes the output rate instead.
struct CountingCodec {
  // Must stay the first member: the functions below cast the node pointer to CountingCodec and
  // back.
  CodecNode codec;
  int32_t pendingBlocks;
  // Resync leaves this alone, so block numbers run on across packets and no number is used twice
  // by one node.
  int32_t delivered;
  // The output plane points here after the call returns, so it lives in the node and not on the
  // stack. The next block overwrites it.
  int32_t sample;
};

Result CountingFormatChanged(CodecNode* codec) {
  codec->OutputFormat = codec->InputFormat;
  return ResultOk;
}
Result CountingResync(CodecNode* codec) {
  reinterpret_cast<CountingCodec*>(codec)->pendingBlocks = 0;
  return ResultOk;
}
// A null input asks for the next block of the packet already taken. A packet of 3 returns block 0
// at once, two null calls return 1 and 2, and the third asks for more data.
Result CountingProcess(CodecNode* codec, const Packet* input) {
  auto* node = reinterpret_cast<CountingCodec*>(codec);
  if (input != nullptr) {
    const uint8_t count = *static_cast<const uint8_t*>(input->Planes[0]);
    if (count == 0) {
      codec->OutputFormat.SampleRate += 1000;
      // Announced before any block of the new rate exists. The count of 0 then leaves nothing
      // pending, so this call ends by asking for more data.
      ConnectionUpdate(&codec->Base, OutputPin, codec->OutputTarget, codec->OutputTargetPin);
    }
    // Replaces what was pending instead of adding to it, so blocks still held are lost unless they
    // are fetched before a new packet is passed in.
    node->pendingBlocks = count;
  }
  if (node->pendingBlocks == 0)
    return ResultNeedMoreData;
  --node->pendingBlocks;
  node->sample = node->delivered++;
  codec->OutputPacket.Planes[0] = &node->sample;
  codec->OutputPacket.PlaneSize = sizeof node->sample;
  return ResultOk;
}
// Sets the operations but not the counters; the tests expect numbering from 0, so the node's
// memory has to arrive zeroed.
Result CountingCreate(Node* node) {
  auto* codec = reinterpret_cast<CodecNode*>(node);
  codec->InputFormatChanged = CountingFormatChanged;
  codec->Resync = CountingResync;
  codec->ProcessPacket = CountingProcess;
  return ResultOk;
}

constexpr ClassId kCountingClass = ClassIdLsbFirst("TCNT");
constexpr ClassId kNoOperationsClass = ClassIdLsbFirst("TNOP");
constexpr NodeDef kCountingDef = {
    sizeof(CountingCodec), kCountingClass, CodecClass, 1, CountingCreate, 0};
// Without a create function nothing installs the operations, which gives the last test a class
// that is a codec but cannot be driven.
constexpr NodeDef kNoOperationsDef = {0, kNoOperationsClass, CodecClass, 1, nullptr, 0};

// A consumer that refuses the blocks whose numbers it is given.
class RefusingConsumer : public RecordingConsumer {
 public:
  // Each entry refuses one block and is then removed, so a number listed once is accepted if it is
  // offered again.
  std::vector<int32_t> refuse;
  Result Receive(const PacketFormat& format, const Packet& block) override {
    const int32_t number = *static_cast<const int32_t*>(block.Planes[0]);
    const auto found = std::find(refuse.begin(), refuse.end(), number);
    if (found != refuse.end()) {
      refuse.erase(found);
      return ResultNotTaken;
    }
    return RecordingConsumer::Receive(format, block);
  }
};

std::vector<int32_t> Numbers(const RecordingConsumer& consumer) {
  std::vector<int32_t> numbers;
  for (const auto& block : consumer.Blocks()) {
    int32_t number;
    // Copied out because the recorded plane is held as bytes, not as an int32_t.
    std::memcpy(&number, block.planes.at(0).data(), sizeof number);
    numbers.push_back(number);
  }
  return numbers;
}

class CodecDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NodeRegisterClass(&kCountingDef), ResultOk);
    ASSERT_EQ(NodeRegisterClass(&kNoOperationsDef), ResultOk);
    std::string error;
    driver_ = CodecDriver::Create(kCountingClass, &error);
    ASSERT_NE(driver_, nullptr) << error;
    driver_->Connect(&consumer_, 300);
    PacketFormat format;
    PacketFormatClear(&format);
    format.Kind = KindAudio;
    format.Encoding = EncodingPcm;
    format.ChannelCount = 1;
    format.SampleRate = 8000;
    format.SampleBits = 32;
    ASSERT_EQ(driver_->SetInputFormat(format), ResultOk);
  }
  void TearDown() override {
    // The driver goes first, so that its node no longer exists when the class is unregistered.
    driver_.reset();
    NodeUnRegisterClass(kNoOperationsClass);
    NodeUnRegisterClass(kCountingClass);
  }
  // One packet of a single byte; the span points at the parameter and is valid only during the
  // call.
  Result Feed(uint8_t count) { return driver_->Feed(std::span(&count, 1)); }

  RefusingConsumer consumer_;
  std::unique_ptr<CodecDriver> driver_;
};

TEST_F(CodecDriverTest, DeliversEveryBlockOfAPacketInOrder) {
  EXPECT_EQ(Feed(3), ResultOk);
  EXPECT_EQ(Feed(2), ResultOk);
  EXPECT_EQ(Numbers(consumer_), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(consumer_.Blocks()[0].planeSize, 4);
}

TEST_F(CodecDriverTest, BlocksARefusingConsumerMissedComeFirstNextTime) {
  consumer_.refuse = {1};
  EXPECT_EQ(Feed(3), ResultNotTaken);
  EXPECT_EQ(Numbers(consumer_), (std::vector<int32_t>{0}));
  // The driver has to empty the codec before passing the new packet. Otherwise the count of 1
  // would replace the pending block, and only number 2 would arrive, without 3.
  EXPECT_EQ(Feed(1), ResultOk);
  // Block 1 was refused and is gone; block 2 was still in the codec.
  EXPECT_EQ(Numbers(consumer_), (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(driver_->Drain(), ResultOk);
}

TEST_F(CodecDriverTest, ResyncForgetsWhatThecodecHeld) {
  // Refusing block 0 stops the feed with two blocks still pending, which the resync must discard.
  consumer_.refuse = {0};
  EXPECT_EQ(Feed(3), ResultNotTaken);
  EXPECT_EQ(driver_->Resync(), ResultOk);
  EXPECT_EQ(driver_->Drain(), ResultOk);
  EXPECT_TRUE(consumer_.Blocks().empty());
}

TEST_F(CodecDriverTest, FormatChangeReachesTheConsumerOnItsPinBeforeTheNextBlock) {
  EXPECT_EQ(Feed(2), ResultOk);
  EXPECT_EQ(Feed(0), ResultOk);
  EXPECT_EQ(Feed(1), ResultOk);
  ASSERT_EQ(consumer_.FormatUpdates().size(), 1u);
  const auto& update = consumer_.FormatUpdates()[0];
  EXPECT_EQ(update.pin, 300);
  // Blocks 0 and 1 came before the update, block 2 after it.
  EXPECT_EQ(update.blocksBefore, 2u);
  EXPECT_EQ(update.format.SampleRate, 9000);
  EXPECT_EQ(update.format.BlockAlign, 4);
  // The codec changed only the sample rate, so the data rate must be worked out again after that:
  // 9000 times 4 bytes is 36000.
  EXPECT_EQ(update.format.BytesPerSecond, 9000 * 4);
}

TEST_F(CodecDriverTest, ConnectionUpdateChecksItsArguments) {
  CodecNode* codec = driver_->Codec();
  Node* target = consumer_.AsNode();
  EXPECT_EQ(ConnectionUpdate(&codec->Base, CodecInputPin, target, 1), ResultInvalidData);
  EXPECT_EQ(ConnectionUpdate(target, OutputPin, target, 1), ResultInvalidData);
  // A null target is not an error, there is just nobody to tell.
  EXPECT_EQ(ConnectionUpdate(&codec->Base, OutputPin, nullptr, 1), ResultOk);
  EXPECT_TRUE(consumer_.FormatUpdates().empty());
  EXPECT_EQ(target->Set(target, 1, &codec->OutputFormat, 3), ResultInvalidData);
  EXPECT_EQ(ConnectionUpdate(&codec->Base, OutputPin, target, 7), ResultOk);
  // Exactly one update shows that none of the refused calls above reached the consumer.
  ASSERT_EQ(consumer_.FormatUpdates().size(), 1u);
  EXPECT_EQ(consumer_.FormatUpdates()[0].pin, 7);
}

TEST_F(CodecDriverTest, DisconnectedOutputDropsTheBlocks) {
  driver_->Connect(nullptr);
  EXPECT_EQ(driver_->Codec()->OutputTarget, nullptr);
  // With no target the blocks are still taken from the codec, and the result is success, unlike a
  // consumer's refusal.
  EXPECT_EQ(Feed(2), ResultOk);
  EXPECT_TRUE(consumer_.Blocks().empty());
}

TEST_F(CodecDriverTest, OnlyCodecsWithOperationsCanBeDriven) {
  // An id not registered here and a class of another kind get the same reason; only a codec class
  // gets as far as the check for operations.
  struct Case {
    ClassId id;
    const char* reason;
  };
  const Case cases[] = {
      {WindowClass, "is no codec"},
      {ClassIdLsbFirst("NONE"), "is no codec"},
      {kNoOperationsClass, "has no codec operations"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CodecDriver::Create(c.id, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
