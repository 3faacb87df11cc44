// The MP3 reader plug-in: class MP3_ under the host's format-reader class.
// Decoding is libmpg123's, reading through the node's InputReader; each
// packet request decodes one frame, handed on from libmpg123's own buffer.
#include "mp3_reader.h"

#include "mp3_tags.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

constexpr int kTickShift = 14;  // TicksPerSecond is 2^14
static_assert(TicksPerSecond == 1 << kTickShift);
constexpr int32_t kCommentChars = 256;
constexpr uint32_t kCommentBytes = kCommentChars * sizeof(tchar_t);
constexpr int32_t kOriginStart = 0;
constexpr int32_t kOriginCurrent = 1;
constexpr int kStereo = 2;
// Frames decoded before a seek's target, so that the bit reservoir the
// target frame draws on is filled as in a decoding from the start: up to 511
// bytes back (255 in MPEG-2), in frames of as few as a dozen bytes of main
// data at the lowest MPEG-2 rates.
constexpr long kSeekPreframes = 24;

Mp3Reader* ReaderOf(void* handle) {
  return static_cast<Mp3Reader*>(handle);
}
Mp3Reader* ReaderOf(FormatBase* node) {
  return reinterpret_cast<Mp3Reader*>(node);
}
int32_t PacketBitsOf(const Mp3Reader* reader) {
  return reader->PacketBits == corvana::kDeepPacketBits ? corvana::kDeepPacketBits
                                                        : corvana::kPacketBits;
}

// --- Input: libmpg123 reads the file through the host's reader, up to the
// end of the audio. ---

mpg123_ssize_t ReadCallback(void* handle, void* destination, size_t count) {
  Mp3Reader* reader = ReaderOf(handle);
  InputReader& input = reader->Base.Reader;
  int64_t asked = static_cast<int64_t>(std::min<size_t>(count, INT32_MAX));
  if (reader->AudioEndBytes >= 0)
    asked = std::clamp<int64_t>(reader->AudioEndBytes - input.FilePos, 0, asked);
  if (asked == 0)
    return 0;
  return input.ReadInput(&input, destination, static_cast<int32_t>(asked));
}

// libmpg123 asks for the end once, at open: an input of unknown size (a pipe)
// then counts as one that cannot seek, and libmpg123 reads on instead.
off_t SeekCallback(void* handle, off_t offset, int whence) {
  Mp3Reader* reader = ReaderOf(handle);
  InputReader& input = reader->Base.Reader;
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      // Relative, so that a short step back works in a stream as well.
      if (offset < INT32_MIN || offset > INT32_MAX)
        return -1;
      return input.SeekInput(&input, static_cast<int32_t>(offset), kOriginCurrent);
    case SEEK_END:
      if (reader->AudioEndBytes < 0)
        return -1;
      target = reader->AudioEndBytes + offset;
      break;
    default:
      return -1;
  }
  if (target < 0 || target > INT32_MAX ||
      (reader->AudioEndBytes >= 0 && target > reader->AudioEndBytes))
    return -1;
  return input.SeekInput(&input, static_cast<int32_t>(target), kOriginStart);
}

// --- Open ---

// Accepts the stream's own rate and channels, as 16-bit samples: libmpg123
// converts nothing.
bool SetUpDecoder(mpg123_handle* decoder) {
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  bool ok =
      mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) == MPG123_OK &&
      // Junk of any length is passed over; the gap it leaves counts as damage.
      mpg123_param(decoder, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK &&
      mpg123_param(decoder, MPG123_PREFRAMES, kSeekPreframes, 0) == MPG123_OK &&
      mpg123_format_none(decoder) == MPG123_OK;
  for (size_t i = 0; ok && i < rateCount; ++i) {
    ok = mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) ==
         MPG123_OK;
  }
  return ok &&
         mpg123_replace_reader_handle(decoder, ReadCallback, SeekCallback, nullptr) == MPG123_OK;
}

void ForwardComments(const FormatBase& node, const std::vector<std::string>& comments) {
  Node* target = node.CommentTarget;
  if (target == nullptr || target->Set == nullptr)
    return;
  tchar_t text[kCommentChars];
  for (const std::string& comment : comments) {
    UTF8ToTcs(text, kCommentChars, comment.c_str());
    target->Set(target, node.CommentTargetPin, text, kCommentBytes);
  }
}

// The file's average bytes per second.
int32_t AverageByteRate(int64_t audioBytes, int32_t sampleRate, int64_t totalSamples) {
  const double rate =
      static_cast<double>(audioBytes) * sampleRate / static_cast<double>(totalSamples);
  return static_cast<int32_t>(std::min<double>(rate, INT32_MAX));
}

void PublishStream(Mp3Reader* reader, Stream* stream) {
  FormatBase& node = reader->Base;
  PacketFormat& format = stream->Format;
  PacketFormatClear(&format);
  format.Kind = KindAudio;
  format.SampleBits = PacketBitsOf(reader);
  format.Encoding = EncodingPcm;
  format.SampleRate = reader->Rate;
  format.ChannelCount = reader->Channels;
  PacketFormatDefault(&format);
  if (reader->AudioEndBytes > 0 && reader->TotalSamples > 0) {
    format.BytesPerSecond =
        AverageByteRate(reader->AudioEndBytes, reader->Rate, reader->TotalSamples);
  }
  stream->Selected = 1;
  stream->TimeStamped = 1;
  // Ticks of the whole file, kept to 32 bits.
  node.Duration = static_cast<Tick>(
      static_cast<uint32_t>((static_cast<uint64_t>(reader->TotalSamples) << kTickShift) /
                            static_cast<uint64_t>(reader->Rate)));
  Format_PrepairStream(&node, stream);
}

// The encoder's Info frame (LAME's, which names the delay) states the
// stream's frames; libmpg123 otherwise estimates the length from the first
// frame's size until it has indexed every frame.
bool InfoFrameStatesLength(mpg123_handle* decoder) {
  long delay = -1;
  return mpg123_getstate2(decoder, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK && delay >= 0 &&
         mpg123_length(decoder) > 0;
}

// Tags after the last frame are kept from libmpg123, so that none is taken
// for audio; an ID3v1 tag among them is read here.
std::optional<corvana::mp3::Id3v1Tag> BoundAudio(Mp3Reader* reader) {
  FormatBase& node = reader->Base;
  reader->AudioEndBytes = -1;
  if (node.FileSize < 0)
    return std::nullopt;
  InputReader& input = node.Reader;
  const corvana::mp3::TrailingTags tags = corvana::mp3::FindTrailingTags(input, node.FileSize);
  input.SeekInput(&input, 0, kOriginStart);
  reader->AudioEndBytes = tags.start;
  return tags.id3v1;
}

// A decoder reading the node's input from the start, with `extraFlags`; in
// `*decoder` (null when none could be made) for the caller to delete.
Result OpenDecoder(Mp3Reader* reader, long extraFlags, mpg123_handle** decoder) {
  int error = MPG123_OK;
  *decoder = mpg123_new(nullptr, &error);
  if (*decoder == nullptr)
    return error == MPG123_OUT_OF_MEM ? ResultOutOfMemory : ResultInvalidData;
  if (!SetUpDecoder(*decoder) ||
      mpg123_param(*decoder, MPG123_ADD_FLAGS, extraFlags, 0) != MPG123_OK ||
      mpg123_open_handle(*decoder, reader) != MPG123_OK)
    return ResultInvalidData;
  return ResultOk;
}

Result Mp3Open(FormatBase* node) {
  Mp3Reader* reader = ReaderOf(node);
  node->ReadAheadEnabled = 1;
  node->SyncRead = 0;
  reader->NextFrameBytes = -1;
  const std::optional<corvana::mp3::Id3v1Tag> id3v1 = BoundAudio(reader);

  const Result opened = OpenDecoder(reader, 0, &reader->Decoder);
  if (opened != ResultOk)
    return opened;
  mpg123_handle* decoder = reader->Decoder;
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(decoder, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
      channels <= 0 || channels > kStereo)
    return ResultInvalidData;
  reader->Rate = static_cast<int32_t>(rate);
  reader->Channels = channels;
  // The length an Info frame states is the encoded source's: kept, so that a
  // stream cut short shows as such. Without one, a seekable input is indexed
  // frame by frame at once, which makes the length exact.
  const bool stated = InfoFrameStatesLength(decoder);
  if (!stated && reader->AudioEndBytes >= 0) {
    if (mpg123_scan(decoder) != MPG123_OK)
      return ResultInvalidData;
    reader->TotalSamples = std::max<off_t>(mpg123_length(decoder), 0);
  } else if (stated) {
    reader->TotalSamples = mpg123_length(decoder);
  }

  if (PacketBitsOf(reader) == corvana::kDeepPacketBits) {
    reader->DeepCapacity = static_cast<int32_t>(mpg123_outblock(decoder) / sizeof(int16_t));
    reader->DeepPcm = static_cast<int32_t*>(
        std::malloc(static_cast<size_t>(reader->DeepCapacity) * sizeof(int32_t)));
    if (reader->DeepPcm == nullptr)
      return ResultOutOfMemory;
  }

  mpg123_id3v1* libraryId3v1 = nullptr;
  mpg123_id3v2* id3v2 = nullptr;
  mpg123_id3(decoder, &libraryId3v1, &id3v2);
  ForwardComments(*node, corvana::mp3::CommentsOf(id3v2, id3v1));

  // Without a stream the file opens all the same, with nothing to play.
  if (Stream* stream = Format_AddStream(node, sizeof(Stream)))
    PublishStream(reader, stream);
  return ResultOk;
}

// --- Packets ---

Tick TimeOf(int64_t samplePos, int32_t rate) {
  return static_cast<Tick>(static_cast<uint32_t>(samplePos * TicksPerSecond / rate));
}

// Sends one decoded frame's samples, which start at SamplePos.
Result SendFrame(Mp3Reader* reader, Stream* stream, std::span<const int16_t> samples) {
  Packet& packet = stream->Packet;
  packet.Time = TimeOf(reader->SamplePos, reader->Rate);
  const auto count = static_cast<int32_t>(samples.size());
  if (reader->DeepPcm != nullptr) {
    // Each sample at the top of 32 bits.
    const int32_t kept = std::min(count, reader->DeepCapacity);
    for (int32_t i = 0; i < kept; ++i)
      reader->DeepPcm[i] = static_cast<int32_t>(
          static_cast<uint32_t>(samples[static_cast<size_t>(i)]) << corvana::kPacketBits);
    packet.Planes[0] = reader->DeepPcm;
    packet.PlaneSize = kept * static_cast<int32_t>(sizeof(int32_t));
  } else {
    packet.Planes[0] = samples.data();
    packet.PlaneSize = count * static_cast<int32_t>(sizeof(int16_t));
  }
  stream->Pending = 1;
  reader->SamplePos += count / reader->Channels;
  const Result sent = Format_Send(&reader->Base, stream);
  // A packet not taken stays pending and is offered first next time.
  return sent == ResultNotTaken || sent == ResultNeedMoreData ? ResultOk : sent;
}

// Each frame must start where the one before it ended: bytes skipped between
// them (junk, or a frame libmpg123 could not take) are lost audio.
void FollowFrame(Mp3Reader* reader) {
  mpg123_frameinfo info{};
  mpg123_info(reader->Decoder, &info);
  const int64_t at = mpg123_framepos(reader->Decoder);
  if (reader->NextFrameBytes >= 0 && at != reader->NextFrameBytes)
    ++reader->DamageReports;
  reader->NextFrameBytes = at + info.framesize;
  if (reader->ForeignFormat == 0)
    reader->FrameRate = static_cast<int32_t>(info.rate);
}

// True when bytes that hold no frame and no tag follow the last frame: a
// frame cut short, or junk. Known at once for a file; in a stream the bytes
// are looked at again now that they have passed.
bool UnusedTail(Mp3Reader* reader) {
  if (reader->NextFrameBytes < 0)
    return false;
  if (reader->AudioEndBytes >= 0)
    return reader->NextFrameBytes < reader->AudioEndBytes;
  const int64_t tailBytes = int64_t{mpg123_tell_stream(reader->Decoder)} - reader->NextFrameBytes;
  InputReader& input = reader->Base.Reader;
  const int32_t end = input.FilePos;
  if (tailBytes <= 0)
    return false;
  if (tailBytes > end)
    return true;
  return corvana::mp3::FindTrailingTags(input, end).start != end - tailBytes;
}

// libmpg123 has no more frames. A stream shorter than its Info frame states,
// or one with bytes left over, ends damaged; so does any stream that had
// damage on the way.
Result EndOfFrames(Mp3Reader* reader, Stream* stream) {
  if (!reader->Ended) {
    reader->Ended = 1;
    const bool cutShort = reader->TotalSamples > 0 && reader->SamplePos < reader->TotalSamples;
    if (cutShort || UnusedTail(reader))
      ++reader->DamageReports;
  }
  return reader->DamageReports > 0 ? ResultInvalidData : Format_CheckEof(&reader->Base, stream);
}

// The stream stops where libmpg123 cannot go on (input ended inside a frame,
// or could not be read).
Result StopDamaged(Mp3Reader* reader) {
  if (!reader->Ended) {
    reader->Ended = 1;
    ++reader->DamageReports;
  }
  return ResultInvalidData;
}

bool FormatUnchanged(const Mp3Reader* reader) {
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  return mpg123_getformat(reader->Decoder, &rate, &channels, &encoding) == MPG123_OK &&
         rate == reader->Rate && channels == reader->Channels;
}

Result Mp3ReadPacket(FormatBase* node, Stream* stream) {
  Mp3Reader* reader = ReaderOf(node);
  if (stream == nullptr || reader->Decoder == nullptr || reader->Rate <= 0)
    return ResultInvalidData;
  if (stream->Pending) {
    const Result offered = Format_Send(node, stream);
    if (offered == ResultNotTaken || offered == ResultReceiverFull)
      return offered;
  }
  if (reader->Ended)
    return reader->DamageReports > 0 ? ResultInvalidData : Format_CheckEof(node, stream);
  const InputReader& input = node->Reader;
  if (input.Buffered <= kMp3ReadAheadThreshold && !input.Eof)
    return ResultNeedMoreData;

  // Frames wholly within the encoder's delay or padding give no samples.
  while (true) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    switch (mpg123_decode_frame(reader->Decoder, &frame, &audio, &bytes)) {
      case MPG123_OK:
        FollowFrame(reader);
        if (bytes == 0 || reader->ForeignFormat != 0)
          continue;
        return SendFrame(reader, stream,
                         {reinterpret_cast<const int16_t*>(audio), bytes / sizeof(int16_t)});
      case MPG123_NEW_FORMAT:
        // Junk in the middle can pass for a frame of another rate or
        // layout: its samples are not the stream's, and frames of the
        // stream's format may follow it.
        reader->ForeignFormat = FormatUnchanged(reader) ? 0 : 1;
        reader->DamageReports += reader->ForeignFormat;
        continue;
      case MPG123_DONE:
        return EndOfFrames(reader, stream);
      default:
        return StopDamaged(reader);
    }
  }
}

// --- Seek ---

constexpr int64_t kHalfTick = TicksPerSecond / 2;

// The frame index `from` has built so far, for `to`.
bool HandOnIndex(mpg123_handle* from, mpg123_handle* to) {
  off_t* offsets = nullptr;
  off_t step = 0;
  size_t fill = 0;
  if (mpg123_index(from, &offsets, &step, &fill) != MPG123_OK)
    return false;
  if (fill == 0)
    return true;
  std::vector<off_t> index(offsets, offsets + fill);
  return mpg123_set_index(to, index.data(), step, fill) == MPG123_OK;
}

// A fresh decoder that will give `sample` next, decoding `preframes` frames
// ahead of its frame, found through the index `indexFrom` has built; or null.
mpg123_handle* FreshDecoderAt(Mp3Reader* reader, mpg123_handle* indexFrom, long preframes,
                              int64_t sample, off_t* reached) {
  mpg123_handle* fresh = nullptr;
  *reached = -1;
  if (OpenDecoder(reader, MPG123_SKIP_ID3V2, &fresh) == ResultOk &&
      mpg123_param(fresh, MPG123_PREFRAMES, preframes, 0) == MPG123_OK &&
      HandOnIndex(indexFrom, fresh))
    *reached = mpg123_seek(fresh, static_cast<off_t>(sample), SEEK_SET);
  if (*reached >= 0)
    return fresh;
  if (fresh != nullptr)
    mpg123_delete(fresh);
  return nullptr;
}

// A seek in a file goes through a decoder made for it, which the old one's
// frame index takes straight to the target's frame. libmpg123 keeps the
// place in its synthesis filter's ring from one frame to the next, also
// across a seek, and the samples round according to that place: a fresh
// decoder that starts the frames it decodes ahead of the target on an even
// frame (as a decoding from the start does) gives the target frame's samples
// exactly as they come from the start. ID3v2 was read at Open and is passed
// over now. On failure the old decoder plays on from where it was.
Result SeekWithFreshDecoder(Mp3Reader* reader, int64_t sample, off_t* reached) {
  InputReader& input = reader->Base.Reader;
  const int32_t resumeAt = input.FilePos;
  mpg123_handle* fresh = FreshDecoderAt(reader, reader->Decoder, kSeekPreframes, sample, reached);
  // Where libmpg123 starts decoding: the target's frame less the frames
  // ahead, or the first frame.
  const off_t firstDecoded = fresh != nullptr ? mpg123_tellframe(fresh) - kSeekPreframes : 0;
  if (firstDecoded > 0 && firstDecoded % 2 != 0) {
    mpg123_handle* evened = FreshDecoderAt(reader, fresh, kSeekPreframes + 1, sample, reached);
    mpg123_delete(fresh);
    fresh = evened;
  }
  if (fresh == nullptr) {
    input.SeekInput(&input, resumeAt, kOriginStart);
    return ResultSeekFailed;
  }
  mpg123_delete(reader->Decoder);
  reader->Decoder = fresh;
  return ResultOk;
}

// libmpg123 finds the frame through its index (complete on a seekable input)
// and decodes from the frames before it on, so that the first packet starts
// at the target sample exactly. A stream that cannot seek is decoded on up to
// the target, forwards only.
Result Mp3Seek(FormatBase* node, Tick time, int32_t filePos) {
  Mp3Reader* reader = ReaderOf(node);
  if (reader->Decoder == nullptr || reader->Rate <= 0)
    return ResultSeekFailed;
  int64_t target = time;
  if (target < 0) {
    if (filePos < 0 || filePos > node->FileSize || node->Duration <= 0)
      return ResultSeekFailed;
    target = int64_t{node->Duration} * filePos / node->FileSize;
  }
  // The nearest sample, a half rounded up.
  const int64_t sample = (target * reader->Rate + kHalfTick) / TicksPerSecond;
  if (sample < 0 || (reader->TotalSamples > 0 && sample > reader->TotalSamples))
    return ResultSeekFailed;
  off_t reached = -1;
  if (reader->AudioEndBytes >= 0) {
    const Result sought = SeekWithFreshDecoder(reader, sample, &reached);
    if (sought != ResultOk)
      return sought;
  } else {
    // libmpg123 cannot go back in a stream, and a refused attempt would
    // leave its positions astray: such a seek is refused before it.
    if (sample < reader->SamplePos)
      return ResultSeekFailed;
    reached = mpg123_seek(reader->Decoder, static_cast<off_t>(sample), SEEK_SET);
    if (reached < 0)
      return ResultSeekFailed;
  }
  Format_AfterSeek(node);
  reader->SamplePos = reached;
  reader->NextFrameBytes = -1;
  reader->Ended = 0;
  reader->ForeignFormat = 0;
  return ResultOk;
}

// --- Release ---

void Mp3Release(FormatBase* node) {
  Mp3Reader* reader = ReaderOf(node);
  free_win32(reader->DeepPcm);
  reader->DeepPcm = nullptr;
  if (reader->Decoder != nullptr) {
    mpg123_close(reader->Decoder);
    mpg123_delete(reader->Decoder);
    reader->Decoder = nullptr;
  }
}

// --- Properties ---

Result Mp3Get(Node* node, int32_t property, void* data, uint32_t sizeBytes) {
  const Mp3Reader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  switch (property) {
    case FormatPropertyDamageReports:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->DamageReports);
    case FormatPropertySamplePosition:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->SamplePos);
    case FormatPropertyTotalSamples:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->TotalSamples);
    case FormatPropertyStoredBits:
      // libmpg123 decodes to 16 bits here; MP3 stores no depth of its own.
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, corvana::kPacketBits);
    case FormatPropertyPacketBits:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, PacketBitsOf(reader));
    case FormatPropertyFrameRate:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, reader->FrameRate);
    default:
      return ResultInvalidData;
  }
}

// The packets' depth is fixed once Open has sized the buffer for it.
Result Mp3Set(Node* node, int32_t property, const void* data, uint32_t sizeBytes) {
  Mp3Reader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  return corvana::TakePacketBits(property, data, sizeBytes, reader->Decoder != nullptr,
                                 &reader->PacketBits);
}

// --- Class ---

Result Mp3Create(Node* node) {
  node->Get = Mp3Get;
  node->Set = Mp3Set;
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Open = Mp3Open;
  format->Release = Mp3Release;
  format->Seek = Mp3Seek;
  format->FillQueue = nullptr;
  format->StreamReleased = nullptr;
  format->ReadPacket = Mp3ReadPacket;
  format->PacketSent = nullptr;
  return ResultOk;
}

constexpr NodeDef kMp3Classes[] = {{
    .Size = sizeof(Mp3Reader),
    .Class = Mp3Class,
    .ParentClass = FormatClass,
    .Priority = 1000,
    .Create = Mp3Create,
    .Reserved = 0,
}};

}  // namespace

extern "C" {

Result DLLRegister(int32_t version) {
  return corvana::RegisterClasses(version, kMp3Classes);
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(kMp3Classes);
}

}  // extern "C"
