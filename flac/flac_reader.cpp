// The FLAC reader plug-in: class FLAC under the host's format-reader class.
// Decoding is libFLAC's stream decoder, fed through the node's InputReader;
// each packet request decodes one frame into the node's PCM buffer.
#include "flac_reader.h"

#include "trailing_tags.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kTickShift = 14;  // TicksPerSecond is 2^14
static_assert(TicksPerSecond == 1 << kTickShift);
constexpr int32_t kCommentChars = 256;
constexpr uint32_t kCommentBytes = kCommentChars * sizeof(tchar_t);
constexpr int32_t kOriginStart = 0;

FlacReader* ReaderOf(void* clientData) {
  return static_cast<FlacReader*>(clientData);
}
FlacReader* ReaderOf(FormatBase* node) {
  return reinterpret_cast<FlacReader*>(node);
}
FlacReaderNode* NodeOf(FlacReader* reader) {
  return reinterpret_cast<FlacReaderNode*>(reader);
}
int32_t PacketBitsOf(FlacReader* reader) {
  return NodeOf(reader)->PacketBits == corvana::kDeepPacketBits ? corvana::kDeepPacketBits
                                                                : corvana::kPacketBits;
}

// --- Input callbacks: libFLAC reads the file through the host's reader. ---

FLAC__StreamDecoderReadStatus FlacReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                               size_t* bytes, void* clientData) {
  InputReader& input = ReaderOf(clientData)->Base.Reader;
  const auto asked = static_cast<int32_t>(std::min<size_t>(*bytes, INT32_MAX));
  const int32_t got = input.ReadInput(&input, buffer, asked);
  if (got < 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = static_cast<size_t>(std::min(got, asked));
  // The host's input gives nothing only at its end. libFLAC would ask again
  // at once for as long as the end-of-file callback says no, which it always
  // does for an input of unknown size.
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                     : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FlacSeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                               void* clientData) {
  InputReader& input = ReaderOf(clientData)->Base.Reader;
  // Positions are 32-bit: a larger offset must not wrap onto a small one.
  if (offset > INT32_MAX)
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  return input.SeekInput(&input, static_cast<int32_t>(offset), kOriginStart) < 0
             ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
             : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacTellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                               void* clientData) {
  *offset = static_cast<FLAC__uint64>(int64_t{ReaderOf(clientData)->Base.Reader.FilePos});
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacLengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                   void* clientData) {
  const int32_t fileSize = ReaderOf(clientData)->Base.Reader.Owner->FileSize;
  if (fileSize < 0)
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(fileSize);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacEofCallback(const FLAC__StreamDecoder*, void* clientData) {
  const InputReader& input = ReaderOf(clientData)->Base.Reader;
  return input.FilePos == input.Owner->FileSize;
}

// --- Output: one frame into Pcm as interleaved 16-bit samples. ---

// Writes a frame's channels interleaved into `out`, each sample through
// `convert`. Stereo and mono get loops of their own, which the compiler turns
// into vector code.
template <typename Sample, typename Convert>
void Interleave(const FLAC__int32* const channels[], uint32_t channelCount, uint32_t blockSize,
                Sample* out, Convert convert) {
  if (channelCount == 2) {
    const FLAC__int32* left = channels[0];
    const FLAC__int32* right = channels[1];
    for (size_t i = 0; i < blockSize; ++i) {
      out[2 * i] = convert(left[i]);
      out[2 * i + 1] = convert(right[i]);
    }
  } else if (channelCount == 1) {
    const FLAC__int32* only = channels[0];
    for (size_t i = 0; i < blockSize; ++i)
      out[i] = convert(only[i]);
  } else {
    for (uint32_t i = 0; i < blockSize; ++i) {
      for (uint32_t channel = 0; channel < channelCount; ++channel)
        *out++ = convert(channels[channel][i]);
    }
  }
}

int32_t BytesPerSampleOf(FlacReader* reader) {
  return PacketBitsOf(reader) / 8;
}

// Room in Pcm for `samples`. STREAMINFO's largest block is only a claim:
// frames larger than it, and blocks beyond the 16 bits it can state, are
// decoded all the same. A packet still pending points into Pcm and follows
// it when it moves.
bool GrowPcm(FlacReader* reader, uint64_t samples) {
  if (samples <= static_cast<uint64_t>(reader->PcmCapacity))
    return true;
  if (samples > INT32_MAX / sizeof(int32_t))
    return false;
  void* grown = std::realloc(
      reader->Pcm, static_cast<size_t>(samples) * static_cast<size_t>(BytesPerSampleOf(reader)));
  if (grown == nullptr)
    return false;
  FormatBase& node = reader->Base;
  for (int32_t i = 0; i < node.StreamCount; ++i) {
    Packet& packet = node.Streams[i]->Packet;
    if (packet.Planes[0] == reader->Pcm)
      packet.Planes[0] = grown;
  }
  reader->Pcm = static_cast<int16_t*>(grown);
  reader->PcmCapacity = static_cast<int32_t>(samples);
  return true;
}

FLAC__StreamDecoderWriteStatus FlacWriteCallback(const FLAC__StreamDecoder*,
                                                 const FLAC__Frame* frame,
                                                 const FLAC__int32* const channels[],
                                                 void* clientData) {
  FlacReader* reader = ReaderOf(clientData);
  const uint32_t blockSize = frame->header.blocksize;
  const uint32_t channelCount = frame->header.channels;
  const uint32_t bits = frame->header.bits_per_sample;
  if (bits == 0 || bits > 32) {
    reader->FrameRefused = ResultInvalidData;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (!GrowPcm(reader, uint64_t{blockSize} * channelCount)) {
    reader->FrameRefused = ResultOutOfMemory;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // After damage libFLAC 1.4 may hand over several frames in one decode step
  // (silence for the damaged frame and for any it passed over). Only the
  // last one stays in Pcm; the samples of the others count as passed, so
  // that the times of the packets after them stay right.
  reader->SamplePos += reader->PcmSamples;
  FlacReaderNode* node = NodeOf(reader);
  node->FrameRate = static_cast<int32_t>(frame->header.sample_rate);
  node->FrameBits = static_cast<int32_t>(bits);
  // A stream may change its channel count between frames (two encodes
  // joined): each packet carries its frame's own.
  node->FrameChannels = static_cast<int32_t>(channelCount);
  reader->SampleBytes = static_cast<int32_t>(channelCount) * BytesPerSampleOf(reader);
  // Shifted unsigned, so that a corrupt sample wider than `bits` wraps
  // instead of overflowing.
  if (PacketBitsOf(reader) == corvana::kDeepPacketBits) {
    const uint32_t up = corvana::kDeepPacketBits - bits;
    Interleave(channels, channelCount, blockSize, reinterpret_cast<int32_t*>(reader->Pcm),
               [up](FLAC__int32 sample) {
                 return static_cast<int32_t>(static_cast<uint32_t>(sample) << up);
               });
  } else {
    // The 16 most significant bits of a sample of `bits` bits, so that every
    // depth plays at its own full scale: a deeper sample's upper bits, a
    // shallower one moved up.
    const uint32_t down = bits > corvana::kPacketBits ? bits - corvana::kPacketBits : 0;
    const uint32_t up = bits < corvana::kPacketBits ? corvana::kPacketBits - bits : 0;
    Interleave(channels, channelCount, blockSize, reader->Pcm, [down, up](FLAC__int32 sample) {
      return static_cast<int16_t>((static_cast<uint32_t>(sample) >> down) << up);
    });
  }
  reader->PcmSamples = static_cast<int32_t>(blockSize);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// --- Metadata: STREAMINFO kept, Vorbis comments handed to the host. ---

void ForwardComments(const FormatBase& node, const FLAC__StreamMetadata_VorbisComment& comments) {
  Node* target = node.CommentTarget;
  if (target == nullptr || target->Set == nullptr)
    return;
  tchar_t text[kCommentChars];
  for (uint32_t i = 0; i < comments.num_comments; ++i) {
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
    // libFLAC gives an empty entry no text at all; there is nothing to hand on.
    if (entry.entry == nullptr || entry.length == 0)
      continue;
    UTF8ToTcs(text, kCommentChars, reinterpret_cast<const char*>(entry.entry));
    target->Set(target, node.CommentTargetPin, text, kCommentBytes);
  }
}

void FlacMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                          void* clientData) {
  FlacReader* reader = ReaderOf(clientData);
  switch (metadata->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
      reader->StreamInfo = metadata->data.stream_info;
      break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT:
      ForwardComments(reader->Base, metadata->data.vorbis_comment);
      break;
    default:
      break;
  }
}

// libFLAC reports damaged frames here and then looks for the next one by
// itself; a damaged frame is delivered as silence or skipped. The reports
// are counted, so that a caller can tell a damaged stream from a clean one.
void FlacErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                       void* clientData) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      ++ReaderOf(clientData)->DamageReports;
      break;
    default:
      // A metadata block libFLAC cannot use is skipped whole: no audio is
      // lost with it.
      break;
  }
}

// --- Open ---

// The file's average bytes per second, whatever its channels and depth.
int32_t AverageByteRate(int32_t fileSizeBytes, uint32_t sampleRate, uint64_t totalSamples) {
  const uint64_t rate = static_cast<uint64_t>(fileSizeBytes) * sampleRate / totalSamples;
  return static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
}

void PublishStream(FlacReader* reader, Stream* stream) {
  FormatBase& node = reader->Base;
  const FLAC__StreamMetadata_StreamInfo& info = reader->StreamInfo;
  PacketFormat& format = stream->Format;
  PacketFormatClear(&format);
  format.Kind = KindAudio;
  format.SampleBits = PacketBitsOf(reader);
  format.Encoding = EncodingPcm;
  format.SampleRate = static_cast<int32_t>(info.sample_rate);
  format.ChannelCount = static_cast<int32_t>(info.channels);
  PacketFormatDefault(&format);
  if (node.FileSize > 0 && info.total_samples > 0) {
    format.BytesPerSecond = AverageByteRate(node.FileSize, info.sample_rate, info.total_samples);
  }
  stream->Selected = 1;
  stream->TimeStamped = 1;
  // Ticks of the whole file, kept to 32 bits.
  node.Duration = static_cast<Tick>(
      static_cast<uint32_t>((info.total_samples << kTickShift) / info.sample_rate));
  Format_PrepairStream(&node, stream);
}

// Setting up the decoder allocates its buffers: a failure there is the
// decoder not being made. Every other status is a decoder that cannot read
// the file.
Result ResultOfInit(FLAC__StreamDecoderInitStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_INIT_STATUS_OK:
      return ResultOk;
    case FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR:
      return ResultOutOfMemory;
    default:
      return ResultInvalidData;
  }
}

// Where the input that frames used ends. The tell callback cannot fail, so
// the position is always known for native FLAC.
void RecordDecodedEnd(FlacReader* reader) {
  FLAC__uint64 position = 0;
  if (FLAC__stream_decoder_get_decode_position(reader->StreamDecoder, &position))
    reader->DecodedEndBytes = static_cast<int64_t>(position);
}

// libFLAC ends the metadata at a frame sync even when no STREAMINFO came:
// a stream cut from a longer one (a broadcast capture, a pipe joined late)
// starts at a frame. Such a frame states its rate, channels and depth
// itself; it is decoded now, to be the first packet. Anything else that
// starts with a frame sync (many MPEG audio files do) gives no clean frame
// and stays refused.
Result TakeLayoutFromFirstFrame(FlacReader* reader) {
  const int64_t reportsBefore = reader->DamageReports;
  if (!FLAC__stream_decoder_process_single(reader->StreamDecoder) || reader->PcmSamples == 0 ||
      reader->DamageReports != reportsBefore) {
    return reader->FrameRefused == ResultOutOfMemory ? ResultOutOfMemory : ResultInvalidData;
  }
  const FlacReaderNode* node = NodeOf(reader);
  FLAC__StreamMetadata_StreamInfo& info = reader->StreamInfo;
  info.sample_rate = static_cast<uint32_t>(node->FrameRate);
  info.channels = static_cast<uint32_t>(node->FrameChannels);
  info.bits_per_sample = static_cast<uint32_t>(node->FrameBits);
  reader->DecodedFramePending = 1;
  RecordDecodedEnd(reader);
  return info.sample_rate > 0 ? ResultOk : ResultInvalidData;
}

Result FlacOpen(FormatBase* node) {
  FlacReader* reader = ReaderOf(node);
  node->ReadAheadEnabled = 1;
  node->SyncRead = 0;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  reader->StreamDecoder = decoder;
  if (decoder == nullptr)
    return ResultOutOfMemory;
  FLAC__stream_decoder_set_metadata_respond_all(decoder);
  const Result initialised = ResultOfInit(FLAC__stream_decoder_init_stream(
      decoder, FlacReadCallback, FlacSeekCallback, FlacTellCallback, FlacLengthCallback,
      FlacEofCallback, FlacWriteCallback, FlacMetadataCallback, FlacErrorCallback, reader));
  if (initialised != ResultOk)
    return initialised;
  reader->SamplePos = 0;
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder))
    return ResultInvalidData;
  RecordDecodedEnd(reader);

  if (reader->StreamInfo.sample_rate == 0 || reader->StreamInfo.channels == 0) {
    const Result taken = TakeLayoutFromFirstFrame(reader);
    if (taken != ResultOk)
      return taken;
  }
  const FLAC__StreamMetadata_StreamInfo& info = reader->StreamInfo;
  const int32_t bytesPerSample = BytesPerSampleOf(reader);
  if (!GrowPcm(reader, uint64_t{info.channels} * info.max_blocksize))
    return ResultOutOfMemory;

  // Without a stream the file opens all the same, with nothing to play.
  if (Stream* stream = Format_AddStream(node, sizeof(Stream)))
    PublishStream(reader, stream);
  reader->SampleBytes = static_cast<int32_t>(info.channels) * bytesPerSample;
  reader->Rate = static_cast<int32_t>(info.sample_rate);
  return ResultOk;
}

// --- Packets ---

// libFLAC 1.4 stays stopped after an aborted frame or a failed seek until it
// is flushed. Flushing drops what it had read ahead, so the input goes back to
// the byte where decoding is to go on, when that is known.
void Resume(FlacReader* reader, bool positionKnown, FLAC__uint64 resumeAt) {
  FLAC__stream_decoder_flush(reader->StreamDecoder);
  InputReader& input = reader->Base.Reader;
  if (positionKnown && resumeAt <= INT32_MAX) {
    input.SeekInput(&input, static_cast<int32_t>(resumeAt), kOriginStart);
  }
}

// What lies between the end of the last frame and the end of the file.
enum class Tail { Nothing, Tags, Unused };

// libFLAC ends a stream cut inside a frame, or one with bytes after its last
// frame that hold none, as it ends a whole one. What the reader knows of the
// stream's length tells them apart; tags that taggers append after the last
// frame are no damage.
Tail TailOf(FlacReader* reader) {
  const int32_t fileSizeBytes = reader->Base.FileSize;
  if (fileSizeBytes <= 0 || reader->DecodedEndBytes >= fileSizeBytes)
    return Tail::Nothing;
  InputReader& input = reader->Base.Reader;
  const int32_t resumeAt = input.FilePos;
  const bool tags = corvana::flac::OnlyTagsBetween(
      input, static_cast<int32_t>(reader->DecodedEndBytes), fileSizeBytes);
  input.SeekInput(&input, resumeAt, kOriginStart);
  return tags ? Tail::Tags : Tail::Unused;
}

// The stream has ended without a frame in this step: a clean end, or damage.
// Reports that libFLAC made while it looked for a frame in trailing tags are
// taken back; any other report makes the end one of damaged data.
Result EndOfFrames(FlacReader* reader, Stream* stream, int64_t reportsBefore) {
  const uint64_t totalSamples = reader->StreamInfo.total_samples;
  if (totalSamples > 0 && static_cast<uint64_t>(reader->SamplePos) < totalSamples)
    return ResultInvalidData;
  switch (TailOf(reader)) {
    case Tail::Unused:
      return ResultInvalidData;
    case Tail::Tags:
      reader->DamageReports = reportsBefore;
      break;
    case Tail::Nothing:
      break;
  }
  // libFLAC went on past damage that it reported: the stream is whole in
  // length but not in content.
  if (reader->DamageReports > 0)
    return ResultInvalidData;
  return Format_CheckEof(&reader->Base, stream);
}

Result DecodeFailure(FlacReader* reader) {
  if (const Result refused = std::exchange(reader->FrameRefused, ResultOk); refused != ResultOk) {
    // Go on with the frame after the refused one at the next request.
    FLAC__uint64 frameEnd = 0;
    const bool known = FLAC__stream_decoder_get_decode_position(reader->StreamDecoder, &frameEnd);
    Resume(reader, known, frameEnd);
    return refused == ResultOutOfMemory ? ResultOutOfMemory : ResultNeedMoreData;
  }
  switch (FLAC__stream_decoder_get_state(reader->StreamDecoder)) {
    case FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
    case FLAC__STREAM_DECODER_READ_FRAME:
      return ResultNeedMoreData;
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR:
      return ResultOutOfMemory;
    default:
      return ResultInvalidData;
  }
}

Tick TimeOf(int64_t samplePos, int32_t rate) {
  return static_cast<Tick>(static_cast<uint32_t>(samplePos * TicksPerSecond / rate));
}

// Sends the samples in Pcm, which start at SamplePos.
Result SendPcm(FlacReader* reader, Stream* stream) {
  FormatBase* node = &reader->Base;
  Packet& packet = stream->Packet;
  packet.Time = TimeOf(reader->SamplePos, reader->Rate);
  packet.Planes[0] = reader->Pcm;
  stream->Pending = 1;
  packet.PlaneSize = reader->SampleBytes * reader->PcmSamples;
  reader->SamplePos += reader->PcmSamples;
  const Result sent = Format_Send(node, stream);
  // A packet not taken stays pending and is offered first next time.
  return sent == ResultNotTaken || sent == ResultNeedMoreData ? ResultOk : sent;
}

Result FlacReadPacket(FormatBase* node, Stream* stream) {
  FlacReader* reader = ReaderOf(node);
  if (stream == nullptr || reader->StreamDecoder == nullptr || reader->Rate <= 0) {
    return ResultInvalidData;
  }
  if (stream->Pending) {
    const Result offered = Format_Send(node, stream);
    if (offered == ResultNotTaken || offered == ResultReceiverFull)
      return offered;
  }
  // The target frame is decoded already: it needs no input read ahead.
  if (reader->DecodedFramePending) {
    reader->DecodedFramePending = 0;
    return SendPcm(reader, stream);
  }
  const InputReader& input = node->Reader;
  if (input.Buffered <= kFlacReadAheadThreshold && !input.Eof)
    return ResultNeedMoreData;

  reader->PcmSamples = 0;
  const int64_t reportsBefore = reader->DamageReports;
  if (!FLAC__stream_decoder_process_single(reader->StreamDecoder))
    return DecodeFailure(reader);
  if (reader->PcmSamples == 0) {
    const bool ended =
        FLAC__stream_decoder_get_state(reader->StreamDecoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    return ended ? EndOfFrames(reader, stream, reportsBefore) : Format_CheckEof(node, stream);
  }
  RecordDecodedEnd(reader);
  return SendPcm(reader, stream);
}

// --- Seek ---

constexpr int64_t kHalfTick = TicksPerSecond / 2;

Result FlacSeek(FormatBase* node, Tick time, int32_t filePos) {
  FlacReader* reader = ReaderOf(node);
  if (reader->StreamDecoder == nullptr || reader->Rate <= 0)
    return ResultSeekFailed;
  int64_t target = time;
  if (target < 0) {
    if (filePos < 0 || node->FileSize < 0)
      return ResultSeekFailed;
    target = node->FileSize == 0 ? 0
                                 : static_cast<Tick>(static_cast<uint32_t>(
                                       int64_t{node->Duration} * filePos / node->FileSize));
  }
  // The nearest sample, a half rounded up.
  const int64_t sample = (target * reader->Rate + kHalfTick) / TicksPerSecond;
  if (sample < 0)
    return ResultSeekFailed;

  FLAC__uint64 resumeAt = 0;
  const bool known = FLAC__stream_decoder_get_decode_position(reader->StreamDecoder, &resumeAt);
  // libFLAC hands the target frame, from the target sample on, to the write
  // callback on its way: that part is the first packet after the seek.
  const int32_t samplesBefore = reader->PcmSamples;
  const int64_t positionBefore = reader->SamplePos;
  reader->PcmSamples = 0;
  if (!FLAC__stream_decoder_seek_absolute(reader->StreamDecoder,
                                          static_cast<FLAC__uint64>(sample))) {
    // Play on from where the seek was asked.
    reader->FrameRefused = ResultOk;
    reader->PcmSamples = samplesBefore;
    reader->SamplePos = positionBefore;
    Resume(reader, known, resumeAt);
    return ResultSeekFailed;
  }
  Format_AfterSeek(node);
  reader->SamplePos = sample;
  reader->DecodedFramePending = reader->PcmSamples > 0 ? 1 : 0;
  RecordDecodedEnd(reader);
  return ResultOk;
}

// --- Release ---

void FlacRelease(FormatBase* node) {
  FlacReader* reader = ReaderOf(node);
  free_win32(reader->Pcm);
  reader->Pcm = nullptr;
  if (reader->StreamDecoder != nullptr) {
    FLAC__stream_decoder_finish(reader->StreamDecoder);
    FLAC__stream_decoder_delete(reader->StreamDecoder);
    reader->StreamDecoder = nullptr;
  }
}

// --- Properties ---

Result FlacGet(Node* node, int32_t property, void* data, uint32_t sizeBytes) {
  FlacReader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  switch (property) {
    case FormatPropertyDamageReports:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->DamageReports);
    case FormatPropertySamplePosition:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->SamplePos);
    case FormatPropertyTotalSamples:
      return corvana::AnswerProperty<int64_t>(
          data, sizeBytes,
          static_cast<int64_t>(std::min<uint64_t>(reader->StreamInfo.total_samples, INT64_MAX)));
    case FormatPropertyStoredBits:
      return corvana::AnswerProperty<int32_t>(
          data, sizeBytes, static_cast<int32_t>(reader->StreamInfo.bits_per_sample));
    case FormatPropertyPacketBits:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, PacketBitsOf(reader));
    case FormatPropertyFrameRate:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, NodeOf(reader)->FrameRate);
    case FormatPropertyFrameChannels:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, NodeOf(reader)->FrameChannels);
    case FormatPropertyFrameBits:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, NodeOf(reader)->FrameBits);
    case FormatPropertyStatedBlock:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes,
                                              int64_t{reader->StreamInfo.max_blocksize});
    default:
      return ResultInvalidData;
  }
}

// The packets' depth is fixed once Open has sized the buffer for it.
Result FlacSet(Node* node, int32_t property, const void* data, uint32_t sizeBytes) {
  FlacReader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  return corvana::TakePacketBits(property, data, sizeBytes, reader->StreamDecoder != nullptr,
                                 &NodeOf(reader)->PacketBits);
}

// --- Class ---

Result FlacCreate(Node* node) {
  node->Get = FlacGet;
  node->Set = FlacSet;
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Open = FlacOpen;
  format->Release = FlacRelease;
  format->Seek = FlacSeek;
  format->FillQueue = nullptr;
  format->StreamReleased = nullptr;
  format->ReadPacket = FlacReadPacket;
  format->PacketSent = nullptr;
  return ResultOk;
}

constexpr NodeDef kFlacClasses[] = {{
    .Size = sizeof(FlacReaderNode),
    .Class = FlacClass,
    .ParentClass = FormatClass,
    .Priority = 1000,
    .Create = FlacCreate,
    .Reserved = 0,
}};

}  // namespace

extern "C" {

Result DLLRegister(int32_t version) {
  return corvana::RegisterClasses(version, kFlacClasses);
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(kFlacClasses);
}

}  // extern "C"
