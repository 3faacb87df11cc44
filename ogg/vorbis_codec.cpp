// Ogg Vorbis through libvorbisfile, behind the Ogg reader's OggCodec.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ogg_codec.h"

namespace corvana::ogg {
namespace {

constexpr int kLittleEndian = 0;
constexpr int kSampleBytes = 2;
constexpr int kSigned = 1;
constexpr int kCurrentLink = -1;

OggReader* ReaderOf(void* dataSource) {
  return static_cast<OggReader*>(dataSource);
}
OggVorbis_File* FileOf(OggReader* reader) {
  return static_cast<OggVorbis_File*>(reader->Decoder);
}

// libvorbisfile tells an error from the end by errno when a read gives
// nothing.
size_t Read(void* destination, size_t size, size_t count, void* dataSource) {
  const size_t wanted = std::min<size_t>(size * count, INT32_MAX);
  const int32_t got = ReadInput(ReaderOf(dataSource), destination, static_cast<int32_t>(wanted));
  errno = got < 0 ? EIO : 0;
  return got <= 0 || size == 0 ? 0 : static_cast<size_t>(got) / size;
}

int Seek(void* dataSource, ogg_int64_t offset, int whence) {
  return SeekInput(ReaderOf(dataSource), offset, whence);
}

long Tell(void* dataSource) {
  return static_cast<long>(InputPosition(ReaderOf(dataSource)));
}

Result ResultOfOpen(int status) {
  switch (status) {
    case 0:
      return ResultOk;
    case OV_EFAULT:
      return ResultOutOfMemory;
    default:
      return ResultInvalidData;
  }
}

Result Open(OggReader* reader) {
  auto* file = static_cast<OggVorbis_File*>(std::calloc(1, sizeof(OggVorbis_File)));
  reader->Decoder = file;
  if (file == nullptr)
    return ResultOutOfMemory;
  // Without a seek callback libvorbisfile reads the input once, in order.
  const ov_callbacks callbacks = {
      .read_func = Read,
      .seek_func = reader->Seekable ? Seek : nullptr,
      .close_func = nullptr,
      .tell_func = reader->Seekable ? Tell : nullptr,
  };
  const Result opened = ResultOfOpen(ov_open_callbacks(reader, file, nullptr, 0, callbacks));
  if (opened != ResultOk)
    return opened;
  const vorbis_info* info = ov_info(file, kCurrentLink);
  if (info == nullptr)
    return ResultInvalidData;
  reader->Channels = info->channels;
  reader->Rate = static_cast<int32_t>(std::min<long>(info->rate, INT32_MAX));
  const ogg_int64_t total = ov_pcm_total(file, kCurrentLink);
  reader->TotalSamples = total > 0 ? total : 0;
  if (const vorbis_comment* comments = ov_comment(file, kCurrentLink)) {
    for (int i = 0; i < comments->comments; ++i)
      ForwardComment(reader->Base, comments->user_comments[i]);
  }
  return ResultOk;
}

DecodedChunk Decode(OggReader* reader, int16_t* out, int32_t frames) {
  OggVorbis_File* file = FileOf(reader);
  const int bytes = frames * reader->Channels * kSampleBytes;
  int link = 0;
  const long got = ov_read(file, reinterpret_cast<char*>(out), bytes, kLittleEndian, kSampleBytes,
                           kSigned, &link);
  DecodedChunk chunk;
  const vorbis_info* info = got > 0 ? ov_info(file, link) : nullptr;
  if (info != nullptr && info->channels > 0) {
    chunk.kind = DecodedChunk::Kind::Samples;
    chunk.channels = info->channels;
    chunk.rate = static_cast<int32_t>(std::min<long>(info->rate, INT32_MAX));
    chunk.frames = static_cast<int32_t>(got / (kSampleBytes * info->channels));
    return chunk;
  }
  switch (got) {
    case 0:
      chunk.kind = DecodedChunk::Kind::End;
      break;
    case OV_HOLE:
    case OV_EBADLINK:
      chunk.kind = DecodedChunk::Kind::Hole;
      break;
    default:
      chunk.kind = DecodedChunk::Kind::Failed;
      chunk.failure = ResultInvalidData;
      break;
  }
  return chunk;
}

int64_t Tell(OggReader* reader) {
  const ogg_int64_t position = ov_pcm_tell(FileOf(reader));
  return position >= 0 ? position : -1;
}

bool SeekTo(OggReader* reader, int64_t sample) {
  return ov_pcm_seek(FileOf(reader), sample) == 0;
}

void Close(OggReader* reader) {
  if (OggVorbis_File* file = FileOf(reader)) {
    ov_clear(file);
    std::free(file);
  }
}

}  // namespace

const OggCodec kVorbisCodec = {
    .open = Open,
    .read = Decode,
    .tell = Tell,
    .seek = SeekTo,
    .close = Close,
};

}  // namespace corvana::ogg
