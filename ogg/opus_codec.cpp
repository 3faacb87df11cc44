// Ogg Opus through libopusfile, behind the Ogg reader's OggCodec. The library
// decodes at 48 kHz, drops the pre-skip and the end trimming and applies the
// header's output gain; its dithering is turned off, so that the samples are
// the decoder's own, rounded.
#include <opus/opusfile.h>

#include <algorithm>

#include "ogg_codec.h"

namespace corvana::ogg {
namespace {

constexpr int32_t kOpusRate = 48000;
constexpr int kCurrentLink = -1;

OggReader* ReaderOf(void* stream) {
  return static_cast<OggReader*>(stream);
}
OggOpusFile* FileOf(OggReader* reader) {
  return static_cast<OggOpusFile*>(reader->Decoder);
}

int Read(void* stream, unsigned char* destination, int count) {
  return ReadInput(ReaderOf(stream), destination, count);
}

int Seek(void* stream, opus_int64 offset, int whence) {
  return SeekInput(ReaderOf(stream), offset, whence);
}

opus_int64 Tell(void* stream) {
  return InputPosition(ReaderOf(stream));
}

Result ResultOfOpen(int status) {
  switch (status) {
    case 0:
      return ResultOk;
    case OP_EFAULT:
      return ResultOutOfMemory;
    default:
      return ResultInvalidData;
  }
}

Result Open(OggReader* reader) {
  // Without a seek callback libopusfile reads the input once, in order.
  const OpusFileCallbacks callbacks = {
      .read = Read,
      .seek = reader->Seekable ? Seek : nullptr,
      .tell = reader->Seekable ? Tell : nullptr,
      .close = nullptr,
  };
  int status = 0;
  OggOpusFile* file = op_open_callbacks(reader, &callbacks, nullptr, 0, &status);
  reader->Decoder = file;
  if (file == nullptr)
    return status == 0 ? ResultInvalidData : ResultOfOpen(status);
  op_set_dither_enabled(file, 0);
  const OpusHead* head = op_head(file, kCurrentLink);
  if (head == nullptr)
    return ResultInvalidData;
  reader->Channels = head->channel_count;
  // Families 0 and 1 are in Vorbis order; the others (ambisonics, say) have
  // no loudspeaker order to put them in.
  reader->VorbisOrder = head->mapping_family <= 1 ? 1 : 0;
  reader->Rate = kOpusRate;
  const ogg_int64_t total = op_pcm_total(file, kCurrentLink);
  reader->TotalSamples = total > 0 ? total : 0;
  if (const OpusTags* tags = op_tags(file, kCurrentLink)) {
    for (int i = 0; i < tags->comments; ++i)
      ForwardComment(reader->Base, tags->user_comments[i]);
  }
  return ResultOk;
}

DecodedChunk Decode(OggReader* reader, int16_t* out, int32_t frames) {
  OggOpusFile* file = FileOf(reader);
  int link = 0;
  const int got = op_read(file, out, frames * reader->Channels, &link);
  DecodedChunk chunk;
  const OpusHead* head = got > 0 ? op_head(file, link) : nullptr;
  if (head != nullptr) {
    chunk.kind = DecodedChunk::Kind::Samples;
    chunk.channels = head->channel_count;
    chunk.rate = kOpusRate;
    chunk.frames = got;
    return chunk;
  }
  switch (got) {
    case 0:
      chunk.kind = DecodedChunk::Kind::End;
      break;
    case OP_HOLE:
    case OP_EBADPACKET:
    case OP_EBADLINK:
      chunk.kind = DecodedChunk::Kind::Hole;
      break;
    case OP_EFAULT:
      chunk.kind = DecodedChunk::Kind::Failed;
      chunk.failure = ResultOutOfMemory;
      break;
    default:
      chunk.kind = DecodedChunk::Kind::Failed;
      chunk.failure = ResultInvalidData;
      break;
  }
  return chunk;
}

int64_t Tell(OggReader* reader) {
  const ogg_int64_t position = op_pcm_tell(FileOf(reader));
  return position >= 0 ? position : -1;
}

bool SeekTo(OggReader* reader, int64_t sample) {
  return op_pcm_seek(FileOf(reader), sample) == 0;
}

void Close(OggReader* reader) {
  if (OggOpusFile* file = FileOf(reader))
    op_free(file);
}

}  // namespace

const OggCodec kOpusCodec = {
    .open = Open,
    .read = Decode,
    .tell = Tell,
    .seek = SeekTo,
    .close = Close,
};

}  // namespace corvana::ogg
