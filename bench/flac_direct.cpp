// FLAC decoding straight through libFLAC's stream decoder, with the reader's
// conversion to 16-bit samples.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>

#include "decoding.h"

namespace corvana::bench {
namespace {

constexpr int32_t kOutputBits = 16;

// Keeps the 16 most significant bits of a sample of `bits` bits, as the
// reader does.
int16_t ToOutputSample(FLAC__int32 sample, uint32_t bits) {
  // An arithmetic right shift drops the low bits without rounding and keeps the sign: the 24-bit
  // sample 0x123456 shifts by 8 to 0x1234.
  if (bits > kOutputBits)
    return static_cast<int16_t>(sample >> (bits - kOutputBits));
  // Narrower samples are scaled up, and 16-bit ones pass with a shift of 0. An 8-bit -3 is
  // 0xFFFFFFFD, shifted by 8 it is 0xFFFFFD00, and the low 16 bits read as -768.
  return static_cast<int16_t>(static_cast<uint32_t>(sample) << (kOutputBits - bits));
}

// The client data of one decoding run. libFLAC calls the three functions back while
// DecodeFlacDirectlyInto drives it, so the borrowed source and sink need to live only that long.
struct DirectDecoder {
  const ByteSource* source;
  const FlacFrameSink* sink;
  std::vector<int16_t> pcm;  // the last frame, interleaved
  Decoded decoded;

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* clientData) {
    auto& self = *static_cast<DirectDecoder*>(clientData);
    const ptrdiff_t got = (*self.source)(buffer, *bytes);
    if (got < 0) {
      // Kept in preference to the general message, which is filled in afterwards only if this text
      // is still empty.
      self.decoded.error = "the input cannot be read";
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = static_cast<size_t>(got);
    // Zero bytes must be reported as the end, since continuing with nothing read would make
    // libFLAC ask again.
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                       : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[],
                                              void* clientData) {
    auto& self = *static_cast<DirectDecoder*>(clientData);
    const uint32_t blockSize = frame->header.blocksize;
    const uint32_t channelCount = frame->header.channels;
    const uint32_t bits = frame->header.bits_per_sample;
    // The storage is reused from frame to frame, so the span passed to the sink holds good only
    // during that call.
    self.pcm.resize(size_t{blockSize} * channelCount);
    int16_t* out = self.pcm.data();
    for (uint32_t i = 0; i < blockSize; ++i) {
      for (uint32_t channel = 0; channel < channelCount; ++channel)
        *out++ = ToOutputSample(channels[channel][i], bits);
    }
    (*self.sink)(self.pcm);
    // The block size counts samples per channel: a stereo block of 4096 adds 4096 here, while the
    // sink gets 8192 values.
    self.decoded.frames += blockSize;
    self.decoded.sampleRate = static_cast<int32_t>(frame->header.sample_rate);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData) {
    // libFLAC may resynchronize after this and still reach the end successfully; the stored text
    // is what makes the whole run fail.
    static_cast<DirectDecoder*>(clientData)->decoded.error = "a frame is damaged";
  }
};

}  // namespace

Decoded DecodeFlacDirectlyInto(const ByteSource& source, const FlacFrameSink& sink) {
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr)
    return Decoded::Failed("cannot make a FLAC decoder");
  DirectDecoder direct{&source, &sink, {}, {}};
  // The null callbacks are the optional seek, tell, length, end-of-file and metadata ones, so the
  // source is only ever read forwards. Decoding starts only if the initialization succeeded.
  const bool ok =
      FLAC__stream_decoder_init_stream(decoder, DirectDecoder::Read, nullptr, nullptr, nullptr,
                                       nullptr, DirectDecoder::Write, nullptr, DirectDecoder::Error,
                                       &direct) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
      FLAC__stream_decoder_process_until_end_of_stream(decoder);
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  if (!ok && direct.decoded.error.empty())
    direct.decoded.error = "libFLAC stopped decoding";
  direct.decoded.ok = ok && direct.decoded.error.empty();
  return direct.decoded;
}

Decoded DecodeFlacDirectly(std::span<const uint8_t> stream, std::vector<uint8_t>* output) {
  size_t position = 0;
  const ByteSource fromMemory = [&](uint8_t* buffer, size_t capacity) {
    // Clamped to what is left, so 10 bytes read with a capacity of 8 come as 8, 2 and then 0,
    // which Read turns into the end of the stream.
    const size_t count = std::min(capacity, stream.size() - position);
    std::memcpy(buffer, stream.data() + position, count);
    position += count;
    return static_cast<ptrdiff_t>(count);
  };
  return DecodeFlacDirectlyInto(fromMemory, [output](std::span<const int16_t> frame) {
    KeepBytes(output, frame.data(), frame.size_bytes());
  });
}

}  // namespace corvana::bench
