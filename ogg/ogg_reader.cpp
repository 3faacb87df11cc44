// The Ogg reader plug-in: classes VORB (Ogg Vorbis) and OPUS (Ogg Opus)
// under the host's format-reader class. The node's life is the same for both;
// the library each decodes with sits behind an OggCodec. Each packet request
// decodes up to a packet's worth of sample frames into the node's PCM buffer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

#include "ogg_codec.h"
#include "page_trail.h"

namespace corvana::ogg {
namespace {

constexpr int kTickShift = 14;  // TicksPerSecond is 2^14
static_assert(TicksPerSecond == 1 << kTickShift);
// Sample frames per packet: Opus's longest packet, 120 ms at 48 kHz, which
// libopusfile recommends as the least it is given room for.
constexpr int32_t kPacketFrames = 5760;
// Channels the Vorbis order is defined for; beyond them the order is the
// stream's own.
constexpr int32_t kOrderedChannels = 8;

OggReader* ReaderOf(FormatBase* node) {
  return reinterpret_cast<OggReader*>(node);
}
int32_t PacketBitsOf(const OggReader* reader) {
  return reader->PacketBits == corvana::kDeepPacketBits ? corvana::kDeepPacketBits
                                                        : corvana::kPacketBits;
}

// --- Channel order ---

// For each WAV channel position (as FLAC orders its channels), the Vorbis
// channel that feeds it, by channel count. Vorbis orders centre before right
// and the LFE last; WAV puts the LFE after the front three and the back pair
// before the side pair. Counts of 1, 2 and 4 are ordered alike.
constexpr int8_t kWavFromVorbis[kOrderedChannels + 1][kOrderedChannels] = {
    {},
    {},
    {},
    {0, 2, 1},                 // L C R
    {},                        // FL FR RL RR
    {0, 2, 1, 3, 4},           // FL C FR RL RR
    {0, 2, 1, 5, 3, 4},        // FL C FR RL RR LFE
    {0, 2, 1, 6, 5, 3, 4},     // FL C FR SL SR RC LFE
    {0, 2, 1, 7, 5, 6, 3, 4},  // FL C FR SL SR RL RR LFE
};

bool NeedsReordering(const OggReader* reader) {
  const int32_t channels = reader->Channels;
  return reader->VorbisOrder && (channels == 3 || (channels >= 5 && channels <= kOrderedChannels));
}

void ReorderToWav(int16_t* samples, int32_t frames, int32_t channels) {
  const int8_t* from = kWavFromVorbis[channels];
  int16_t frame[kOrderedChannels];
  for (int32_t i = 0; i < frames; ++i, samples += channels) {
    std::copy(samples, samples + channels, frame);
    for (int32_t channel = 0; channel < channels; ++channel)
      samples[channel] = frame[from[channel]];
  }
}

// Each 16-bit sample moved to the top of 32 bits, in place: from the last,
// so that no sample is overwritten before it is read.
void Widen(int16_t* samples, int32_t count) {
  auto* wide = reinterpret_cast<int32_t*>(samples);
  for (int32_t i = count - 1; i >= 0; --i)
    wide[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(samples[i])) << 16);
}

// --- Open ---

// The file's average bytes per second.
int32_t AverageByteRate(int32_t fileSizeBytes, int32_t sampleRate, int64_t totalSamples) {
  const uint64_t rate = static_cast<uint64_t>(fileSizeBytes) * static_cast<uint64_t>(sampleRate) /
                        static_cast<uint64_t>(totalSamples);
  return static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
}

void PublishStream(OggReader* reader, Stream* stream) {
  FormatBase& node = reader->Base;
  PacketFormat& format = stream->Format;
  PacketFormatClear(&format);
  format.Kind = KindAudio;
  format.SampleBits = PacketBitsOf(reader);
  format.Encoding = EncodingPcm;
  format.SampleRate = reader->Rate;
  format.ChannelCount = reader->Channels;
  PacketFormatDefault(&format);
  if (node.FileSize > 0 && reader->TotalSamples > 0)
    format.BytesPerSecond = AverageByteRate(node.FileSize, reader->Rate, reader->TotalSamples);
  stream->Selected = 1;
  stream->TimeStamped = 1;
  // Ticks of the whole file, kept to 32 bits.
  node.Duration = static_cast<Tick>(
      static_cast<uint32_t>((static_cast<uint64_t>(reader->TotalSamples) << kTickShift) /
                            static_cast<uint64_t>(reader->Rate)));
  Format_PrepairStream(&node, stream);
}

Result OggOpen(FormatBase* node) {
  OggReader* reader = ReaderOf(node);
  node->ReadAheadEnabled = 1;
  node->SyncRead = 0;
  // A stream of unknown size is read once, front to back.
  reader->Seekable = node->FileSize >= 0 ? 1 : 0;
  reader->Trail = new (std::nothrow) OggPageTrail;
  if (reader->Trail == nullptr)
    return ResultOutOfMemory;
  const Result opened = reader->Codec->open(reader);
  if (opened != ResultOk)
    return opened;
  if (reader->Channels <= 0 || reader->Rate <= 0)
    return ResultInvalidData;
  const int32_t bytesPerSample = PacketBitsOf(reader) / 8;
  reader->PcmCapacity = kPacketFrames;
  reader->Pcm = static_cast<int16_t*>(
      std::malloc(static_cast<size_t>(kPacketFrames) * static_cast<size_t>(reader->Channels) *
                  static_cast<size_t>(bytesPerSample)));
  if (reader->Pcm == nullptr)
    return ResultOutOfMemory;
  reader->SampleBytes = reader->Channels * bytesPerSample;
  reader->SamplePos = 0;
  // Without a stream the file opens all the same, with nothing to play.
  if (Stream* stream = Format_AddStream(node, sizeof(Stream)))
    PublishStream(reader, stream);
  return ResultOk;
}

// --- Packets ---

// Whether the input ended as a finished stream ends. A library stops
// reading a seekable input at the last page it found when it opened it.
bool InputEndsFinished(OggReader* reader) {
  if (reader->Seekable)
    return reader->Base.FileSize > 0 && SeekableInputEndsFinished(reader);
  return reader->Trail != nullptr && reader->Trail->EndsFinished();
}

// Damage the library reported, and gaps in the pages it read.
int64_t DamageOf(const OggReader* reader) {
  return reader->DamageReports + (reader->Trail != nullptr ? reader->Trail->Gaps() : 0);
}

// The library has no more samples: a clean end, or data lost.
Result EndOfData(OggReader* reader, Stream* stream) {
  if (reader->OtherStreamMet)
    return ResultInvalidData;
  if (reader->TotalSamples > 0 && reader->SamplePos < reader->TotalSamples)
    return ResultInvalidData;
  if (DamageOf(reader) > 0 || !InputEndsFinished(reader))
    return ResultInvalidData;
  return Format_CheckEof(&reader->Base, stream);
}

Tick TimeOf(int64_t samplePos, int32_t rate) {
  return static_cast<Tick>(static_cast<uint32_t>(samplePos * TicksPerSecond / rate));
}

// Sends the samples in Pcm, which start at SamplePos.
Result SendPcm(OggReader* reader, Stream* stream) {
  FormatBase* node = &reader->Base;
  Packet& packet = stream->Packet;
  packet.Time = TimeOf(reader->SamplePos, reader->Rate);
  packet.Planes[0] = reader->Pcm;
  stream->Pending = 1;
  packet.PlaneSize = reader->SampleBytes * reader->PcmFrames;
  reader->SamplePos += reader->PcmFrames;
  const Result sent = Format_Send(node, stream);
  // A packet not taken stays pending and is offered first next time.
  return sent == ResultNotTaken || sent == ResultNeedMoreData ? ResultOk : sent;
}

// Fills Pcm from the library until it is full, the data ends, a gap comes,
// or a logical stream the published format cannot carry begins. Returns a
// failure that stops decoding, or ResultOk.
Result FillPcm(OggReader* reader) {
  reader->PcmFrames = 0;
  while (reader->PcmFrames < reader->PcmCapacity) {
    int16_t* out = reader->Pcm + static_cast<ptrdiff_t>(reader->PcmFrames) * reader->Channels;
    const DecodedChunk chunk =
        reader->Codec->read(reader, out, reader->PcmCapacity - reader->PcmFrames);
    switch (chunk.kind) {
      case DecodedChunk::Kind::Samples:
        if (chunk.channels != reader->Channels || chunk.rate != reader->Rate) {
          reader->OtherStreamMet = 1;
          return ResultOk;
        }
        reader->FrameRate = chunk.rate;
        reader->PcmFrames += chunk.frames;
        break;
      case DecodedChunk::Kind::Hole:
        ++reader->DamageReports;
        return ResultOk;
      case DecodedChunk::Kind::End:
        reader->Ended = 1;
        return ResultOk;
      case DecodedChunk::Kind::Failed:
        return chunk.failure;
    }
  }
  return ResultOk;
}

Result OggReadPacket(FormatBase* node, Stream* stream) {
  OggReader* reader = ReaderOf(node);
  if (stream == nullptr || reader->Decoder == nullptr || reader->Pcm == nullptr)
    return ResultInvalidData;
  if (stream->Pending) {
    const Result offered = Format_Send(node, stream);
    if (offered == ResultNotTaken || offered == ResultReceiverFull)
      return offered;
  }
  if (reader->Ended || reader->OtherStreamMet)
    return EndOfData(reader, stream);
  const InputReader& input = node->Reader;
  if (input.Buffered <= kOggReadAheadThreshold && !input.Eof)
    return ResultNeedMoreData;

  // After a gap the library knows where the samples go on; else they follow
  // the last packet's.
  const int64_t position = reader->Codec->tell(reader);
  if (position >= 0)
    reader->SamplePos = position;
  const Result filled = FillPcm(reader);
  if (reader->PcmFrames == 0) {
    if (filled != ResultOk)
      return filled;
    return reader->Ended || reader->OtherStreamMet ? EndOfData(reader, stream) : ResultOk;
  }
  // A failure after samples ends the data, as damage, once they are sent.
  if (filled != ResultOk) {
    reader->Ended = 1;
    ++reader->DamageReports;
  }
  if (NeedsReordering(reader))
    ReorderToWav(reader->Pcm, reader->PcmFrames, reader->Channels);
  if (PacketBitsOf(reader) == corvana::kDeepPacketBits)
    Widen(reader->Pcm, reader->PcmFrames * reader->Channels);
  return SendPcm(reader, stream);
}

// --- Seek ---

constexpr int64_t kHalfTick = TicksPerSecond / 2;

Result OggSeek(FormatBase* node, Tick time, int32_t filePos) {
  OggReader* reader = ReaderOf(node);
  if (reader->Decoder == nullptr || reader->Rate <= 0 || !reader->Seekable)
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
  if (sample < 0 || (reader->TotalSamples > 0 && sample >= reader->TotalSamples))
    return ResultSeekFailed;
  const int64_t before = reader->Codec->tell(reader);
  if (!reader->Codec->seek(reader, sample)) {
    // Play on from where the seek was asked.
    if (before >= 0)
      reader->Codec->seek(reader, before);
    return ResultSeekFailed;
  }
  Format_AfterSeek(node);
  reader->SamplePos = sample;
  reader->Ended = 0;
  reader->OtherStreamMet = 0;
  return ResultOk;
}

// --- Release ---

void OggRelease(FormatBase* node) {
  OggReader* reader = ReaderOf(node);
  free_win32(reader->Pcm);
  reader->Pcm = nullptr;
  reader->Codec->close(reader);
  reader->Decoder = nullptr;
  delete reader->Trail;
  reader->Trail = nullptr;
}

// --- Properties ---

Result OggGet(Node* node, int32_t property, void* data, uint32_t sizeBytes) {
  const OggReader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  switch (property) {
    case FormatPropertyDamageReports:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, DamageOf(reader));
    case FormatPropertySamplePosition:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->SamplePos);
    case FormatPropertyTotalSamples:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->TotalSamples);
    case FormatPropertyPacketBits:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, PacketBitsOf(reader));
    case FormatPropertyFrameRate:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, reader->FrameRate);
    default:
      return ResultInvalidData;
  }
}

// The packets' depth is fixed once Open has sized the buffer for it.
Result OggSet(Node* node, int32_t property, const void* data, uint32_t sizeBytes) {
  OggReader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  return corvana::TakePacketBits(property, data, sizeBytes, reader->Decoder != nullptr,
                                 &reader->PacketBits);
}

// --- Classes ---

void SetUpNode(Node* node, const OggCodec* codec) {
  node->Get = OggGet;
  node->Set = OggSet;
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Open = OggOpen;
  format->Release = OggRelease;
  format->Seek = OggSeek;
  format->FillQueue = nullptr;
  format->StreamReleased = nullptr;
  format->ReadPacket = OggReadPacket;
  format->PacketSent = nullptr;
  ReaderOf(format)->Codec = codec;
}

Result VorbisCreate(Node* node) {
  SetUpNode(node, &kVorbisCodec);
  return ResultOk;
}

Result OpusCreate(Node* node) {
  SetUpNode(node, &kOpusCodec);
  return ResultOk;
}

constexpr NodeDef kOggClasses[] = {
    {
        .Size = sizeof(OggReader),
        .Class = VorbisClass,
        .ParentClass = FormatClass,
        .Priority = 1000,
        .Create = VorbisCreate,
        .Reserved = 0,
    },
    {
        .Size = sizeof(OggReader),
        .Class = OpusClass,
        .ParentClass = FormatClass,
        .Priority = 1000,
        .Create = OpusCreate,
        .Reserved = 0,
    },
};

}  // namespace

// --- The input, as both libraries read it ---

int32_t ReadInput(OggReader* reader, void* destination, int32_t count) {
  InputReader& input = reader->Base.Reader;
  const int32_t got = input.ReadInput(&input, destination, count);
  if (got < 0)
    return -1;
  const int32_t kept = std::min(got, count);
  if (reader->Trail != nullptr)
    reader->Trail->Follow(static_cast<const uint8_t*>(destination), kept);
  return kept;
}

int SeekInput(OggReader* reader, int64_t offset, int whence) {
  // Positions are 32-bit: a larger offset must not wrap onto a small one.
  if (!reader->Seekable || offset > INT32_MAX || offset < INT32_MIN)
    return -1;
  InputReader& input = reader->Base.Reader;
  if (input.SeekInput(&input, static_cast<int32_t>(offset), whence) < 0)
    return -1;
  if (reader->Trail != nullptr)
    reader->Trail->Resync();
  return 0;
}

int64_t InputPosition(const OggReader* reader) {
  return reader->Base.Reader.FilePos;
}

void ForwardComment(const FormatBase& node, const char* comment) {
  constexpr int32_t kCommentChars = 256;
  constexpr uint32_t kCommentBytes = kCommentChars * sizeof(tchar_t);
  Node* target = node.CommentTarget;
  if (target == nullptr || target->Set == nullptr || comment == nullptr || *comment == '\0')
    return;
  // Cover pictures come base64-coded in comments of their own; cut to a
  // comment's length they are neither text nor a picture.
  for (const char* binary : {"METADATA_BLOCK_PICTURE=", "COVERART="}) {
    if (strncasecmp(comment, binary, std::strlen(binary)) == 0)
      return;
  }
  tchar_t text[kCommentChars];
  UTF8ToTcs(text, kCommentChars, comment);
  target->Set(target, node.CommentTargetPin, text, kCommentBytes);
}

}  // namespace corvana::ogg

extern "C" {

Result DLLRegister(int32_t version) {
  return corvana::RegisterClasses(version, corvana::ogg::kOggClasses);
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(corvana::ogg::kOggClasses);
}

}  // extern "C"
