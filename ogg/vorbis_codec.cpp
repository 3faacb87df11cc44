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
  // The callback's contract counts in size_t while ReadInput takes an int32_t, so a larger request
  // is cut to INT32_MAX; a short read is allowed here.
  const size_t wanted = std::min<size_t>(size * count, INT32_MAX);
  const int32_t got = ReadInput(ReaderOf(dataSource), destination, static_cast<int32_t>(wanted));
  // Cleared on success too: a value left by an earlier call would make a plain end look like a
  // read error.
  errno = got < 0 ? EIO : 0;
  // The result counts whole items, not bytes: 10 bytes in items of 4 give 2. A size of 0 must not
  // reach the division.
  return got <= 0 || size == 0 ? 0 : static_cast<size_t>(got) / size;
}

int Seek(void* dataSource, ogg_int64_t offset, int whence) {
  return SeekInput(ReaderOf(dataSource), offset, whence);
}

// Byte position in the input. The overload taking an OggReader gives the sample position; the type
// of the callback field picks between them.
long Tell(void* dataSource) {
  return static_cast<long>(InputPosition(ReaderOf(dataSource)));
}

// libvorbisfile has no status of its own for a failed allocation: every
// failure is a stream it cannot read.
Result ResultOfOpen(int status) {
  switch (status) {
    case 0:
      return ResultOk;
    default:
      return ResultInvalidData;
  }
}

Result Open(OggReader* reader) {
  auto* file = static_cast<OggVorbis_File*>(std::calloc(1, sizeof(OggVorbis_File)));
  // Stored before the library opens it, so that Close also frees the structure when opening fails.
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
  reader->VorbisOrder = 1;
  reader->Rate = static_cast<int32_t>(std::min<long>(info->rate, INT32_MAX));
  // Negative when the input cannot seek, which becomes the 0 that TotalSamples uses for an unknown
  // length.
  const ogg_int64_t total = ov_pcm_total(file, kCurrentLink);
  reader->TotalSamples = total > 0 ? total : 0;
  if (const vorbis_comment* comments = ov_comment(file, kCurrentLink)) {
    for (int i = 0; i < comments->comments; ++i)
      ForwardComment(reader->Base, comments->user_comments[i]);
  }
  return ResultOk;
}

// Samples of the logical stream `info` describes.
DecodedChunk SamplesOf(const vorbis_info& info, long bytes) {
  DecodedChunk chunk;
  chunk.kind = DecodedChunk::Kind::Samples;
  chunk.channels = info.channels;
  chunk.rate = static_cast<int32_t>(std::min<long>(info.rate, INT32_MAX));
  chunk.frames = static_cast<int32_t>(bytes / (kSampleBytes * info.channels));
  return chunk;
}

DecodedChunk Decode(OggReader* reader, int16_t* out, int32_t frames) {
  OggVorbis_File* file = FileOf(reader);
  // The limit is in bytes of the published format, so a later stream with more channels still fits
  // in out and just yields fewer frames.
  const int bytes = frames * reader->Channels * kSampleBytes;
  int link = 0;
  // Taken before ov_read, which may itself move on to the next logical stream.
  const long serialBefore = ov_serialnumber(file, kCurrentLink);
  const long got = ov_read(file, reinterpret_cast<char*>(out), bytes, kLittleEndian, kSampleBytes,
                           kSigned, &link);
  // Read once, front to back, a chained stream announces its next logical
  // stream as a hole; that one loses nothing.
  const bool nextStream =
      got == OV_HOLE && !reader->Seekable && ov_serialnumber(file, kCurrentLink) != serialBefore;
  if (got > 0 || nextStream) {
    // ov_read sets link only when it delivers samples; after a hole the current stream is asked
    // for instead.
    const vorbis_info* info = ov_info(file, got > 0 ? link : kCurrentLink);
    if (info == nullptr || info->channels <= 0)
      return {.kind = DecodedChunk::Kind::Failed, .failure = ResultInvalidData};
    // At a stream change got is negative, so the chunk has 0 frames but carries the new stream's
    // channels and rate.
    return SamplesOf(*info, std::max(got, 0L));
  }
  switch (got) {
    case 0:
      return {.kind = DecodedChunk::Kind::End};
    case OV_HOLE:
    case OV_EBADLINK:
      return {.kind = DecodedChunk::Kind::Hole};
    default:
      return {.kind = DecodedChunk::Kind::Failed, .failure = ResultInvalidData};
  }
}

int64_t Tell(OggReader* reader) {
  const ogg_int64_t position = ov_pcm_tell(FileOf(reader));
  return position >= 0 ? position : -1;
}

bool SeekTo(OggReader* reader, int64_t sample) {
  return ov_pcm_seek(FileOf(reader), sample) == 0;
}

void Close(OggReader* reader) {
  // Null when Open could not allocate. ov_clear releases what the library holds inside the
  // structure, so it must come before the structure itself is freed.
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
