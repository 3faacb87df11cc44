// How the reader answers libFLAC's failures that no file can bring about:
// this program puts its own definitions of three decoder functions before
// libFLAC's (it exports them, and the dynamic linker binds the plug-in to the
// first definition it finds), so that a test can make them fail as asked.
#include <FLAC/stream_decoder.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>

#include "flac_fixture.h"

namespace {

std::optional<FLAC__StreamDecoderState> injectedState;
std::optional<FLAC__StreamDecoderInitStatus> injectedInitStatus;

template <typename Function>
Function* Real(Function*, const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

FLAC__bool FLAC__stream_decoder_process_single(FLAC__StreamDecoder* decoder) {
  static auto* real = Real(&FLAC__stream_decoder_process_single, __func__);
  return injectedState ? false : real(decoder);
}

FLAC__StreamDecoderState FLAC__stream_decoder_get_state(const FLAC__StreamDecoder* decoder) {
  static auto* real = Real(&FLAC__stream_decoder_get_state, __func__);
  return injectedState ? *injectedState : real(decoder);
}

FLAC__StreamDecoderInitStatus FLAC__stream_decoder_init_stream(
    FLAC__StreamDecoder* decoder, FLAC__StreamDecoderReadCallback read,
    FLAC__StreamDecoderSeekCallback seek, FLAC__StreamDecoderTellCallback tell,
    FLAC__StreamDecoderLengthCallback length, FLAC__StreamDecoderEofCallback eof,
    FLAC__StreamDecoderWriteCallback write, FLAC__StreamDecoderMetadataCallback metadata,
    FLAC__StreamDecoderErrorCallback error, void* clientData) {
  static auto* real = Real(&FLAC__stream_decoder_init_stream, __func__);
  if (injectedInitStatus)
    return *injectedInitStatus;
  return real(decoder, read, seek, tell, length, eof, write, metadata, error, clientData);
}

}  // extern "C"

namespace corvana::test {
namespace {

// Sets what the decoder reports while alive.
template <typename Value>
class Injected {
 public:
  Injected(std::optional<Value>& slot, Value value) : slot_(slot) { slot_ = value; }
  ~Injected() { slot_.reset(); }
  Injected(const Injected&) = delete;
  Injected& operator=(const Injected&) = delete;

 private:
  std::optional<Value>& slot_;
};

std::vector<uint8_t> TwoFrames() {
  FlacSource source;
  source.samples = Noise(2, 16, 2 * 4096);
  return EncodeFlac(source);
}

struct StateCase {
  FLAC__StreamDecoderState state;
  Result result;
};
constexpr StateCase kStateCases[] = {
    {FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC, ResultNeedMoreData},
    {FLAC__STREAM_DECODER_READ_FRAME, ResultNeedMoreData},
    {FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR, ResultOutOfMemory},
    {FLAC__STREAM_DECODER_ABORTED, ResultInvalidData},
    {FLAC__STREAM_DECODER_END_OF_STREAM, ResultInvalidData},
    {FLAC__STREAM_DECODER_SEEK_ERROR, ResultInvalidData},
};

TEST(FlacDecoderState, AFailedDecodeIsAnsweredByTheDecodersState) {
  const std::vector<uint8_t> file = TwoFrames();
  for (const StateCase& c : kStateCases) {
    SCOPED_TRACE(FLAC__StreamDecoderStateString[c.state]);
    FlacSession flac(file);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    flac.session->ReadAhead(INT32_MAX);
    {
      Injected failing(injectedState, c.state);
      EXPECT_EQ(flac.ReadPacketOnly(), c.result);
    }
    EXPECT_TRUE(flac.collector.Offers().empty());
    EXPECT_EQ(flac.Reader().SamplePos, 0);
    // The decoder itself was never touched: playing goes on from the start.
    EXPECT_EQ(flac.ReadPacketOnly(), ResultOk);
    EXPECT_EQ(flac.Reader().SamplePos, 4096);
  }
}

// A frame in another layout than STREAMINFO's (here, stereo frames in a
// stream that STREAMINFO calls mono) is delivered as it is; a failed decode
// after it is answered as after any other frame.
TEST(FlacDecoderState, AfterAFrameOfAnotherLayoutAFailedDecodeIsStillAnsweredByTheDecodersState) {
  const std::vector<uint8_t> file = WithChannels(TwoFrames(), 1);
  for (const StateCase& c : kStateCases) {
    SCOPED_TRACE(FLAC__StreamDecoderStateString[c.state]);
    FlacSession flac(file);
    ASSERT_EQ(flac.session->Open(), ResultOk);
    flac.session->ReadAhead(INT32_MAX);
    ASSERT_EQ(flac.ReadPacketOnly(), ResultOk);
    ASSERT_EQ(flac.collector.Packets().size(), 1u);
    EXPECT_EQ(flac.collector.Packets()[0].bytes.size(), 2u * 2 * 4096);
    Injected failing(injectedState, c.state);
    EXPECT_EQ(flac.ReadPacketOnly(), c.result);
    EXPECT_EQ(flac.collector.Offers().size(), 1u);
  }
}

TEST(FlacDecoderState, AFailedSetUpIsAnsweredByItsStatus) {
  struct Case {
    FLAC__StreamDecoderInitStatus status;
    Result result;
  };
  const Case cases[] = {
      {FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR, ResultOutOfMemory},
      {FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE, ResultInvalidData},
      {FLAC__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS, ResultInvalidData},
  };
  const std::vector<uint8_t> file = TwoFrames();
  for (const Case& c : cases) {
    SCOPED_TRACE(FLAC__StreamDecoderInitStatusString[c.status]);
    FlacSession flac(file);
    Injected failing(injectedInitStatus, c.status);
    EXPECT_EQ(flac.session->Open(), c.result);
    EXPECT_EQ(flac.Reader().Pcm, nullptr);
  }
}

}  // namespace
}  // namespace corvana::test
