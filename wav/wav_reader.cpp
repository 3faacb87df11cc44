// The WAV and AIFF reader plug-in: classes WAVE and AIFF under the host's
// format-reader class. The samples are read as they are stored, converted to
// the packets' depth bit for bit: each sample moved to the top of 32 bits,
// of which 16-bit packets keep the upper half.
#include "wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using corvana::wav::Container;
using corvana::wav::Layout;
using corvana::wav::LayoutStatus;
using corvana::wav::SampleCoding;

constexpr int32_t kPacketFrames = 4096;
constexpr int32_t kOriginStart = 0;

WavReader* ReaderOf(FormatBase* node) {
  // The cast needs the FormatBase to lie at the very start of the WavReader.
  return reinterpret_cast<WavReader*>(node);
}
int32_t PacketBitsOf(const WavReader* reader) {
  // Any value other than the deep depth means the normal one, so buffer sizes, conversion and the
  // published format agree on one of two depths.
  return reader->PacketBits == corvana::kDeepPacketBits ? corvana::kDeepPacketBits
                                                        : corvana::kPacketBits;
}
int32_t FrameBytes(const Layout& layout) {
  return layout.channels * layout.sampleBytes;
}

// --- Samples: one stored sample to the top of 32 bits. ---

int32_t FromFloat(double value) {
  constexpr double kFullScale = 2147483648.0;
  // Only NaN differs from itself; it becomes silence, since converting it to an integer is
  // undefined.
  if (!(value == value))
    return 0;
  const double scaled = std::nearbyint(value * kFullScale);
  // Full scale is 2^31, one more than int32_t holds, so 1.0 clamps to INT32_MAX while -1.0 is
  // exactly INT32_MIN. 0.5 gives 1073741824.
  if (scaled >= kFullScale)
    return INT32_MAX;
  if (scaled <= -kFullScale)
    return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

int32_t TopAligned(const uint8_t* sample, const Layout& layout) {
  const int32_t bytes = layout.sampleBytes;
  if (layout.coding == SampleCoding::Float) {
    uint64_t bits = 0;
    // Byte i counts from the most significant one whichever way the sample is stored, so the
    // result does not depend on the machine's byte order.
    for (int32_t i = 0; i < bytes; ++i)
      bits |= uint64_t{sample[layout.bigEndian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
    if (bytes == 4) {
      float value;
      const auto narrow = static_cast<uint32_t>(bits);
      std::memcpy(&value, &narrow, sizeof value);
      return FromFloat(value);
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return FromFloat(value);
  }
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes; ++i) {
    const uint8_t byte = sample[layout.bigEndian ? i : bytes - 1 - i];
    // The first byte lands in bits 24 to 31 and unused low bits stay zero. Little-endian 56 34 12
    // becomes 0x12345600.
    value |= uint32_t{byte} << (8 * (3 - i));
  }
  // 8-bit WAV samples are unsigned, centred on 128.
  if (layout.unsignedBytes)
    value ^= 0x80000000u;
  return static_cast<int32_t>(value);
}

void Convert(WavReader* reader, int32_t frames) {
  const Layout& layout = reader->Layout;
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(layout.channels);
  const uint8_t* raw = reader->Raw;
  if (PacketBitsOf(reader) == corvana::kDeepPacketBits) {
    auto* out = static_cast<int32_t*>(reader->Pcm);
    for (size_t i = 0; i < samples; ++i, raw += layout.sampleBytes)
      out[i] = TopAligned(raw, layout);
  } else {
    auto* out = static_cast<int16_t*>(reader->Pcm);
    // Shifting by the packet depth works because 16 is also 32 - 16: 0x12345600 becomes 0x1234.
    // The low bits are cut, not rounded.
    for (size_t i = 0; i < samples; ++i, raw += layout.sampleBytes)
      out[i] = static_cast<int16_t>(TopAligned(raw, layout) >> corvana::kPacketBits);
  }
}

// --- Open ---

Result ResultOf(LayoutStatus status) {
  switch (status) {
    case LayoutStatus::Ok:
      return ResultOk;
    case LayoutStatus::ReadFailed:
    case LayoutStatus::Invalid:
    case LayoutStatus::NotSupported:
      return ResultInvalidData;
  }
  return ResultInvalidData;
}

void PublishStream(WavReader* reader, Stream* stream) {
  FormatBase& node = reader->Base;
  const Layout& layout = reader->Layout;
  PacketFormat& format = stream->Format;
  PacketFormatClear(&format);
  format.Kind = KindAudio;
  format.SampleBits = PacketBitsOf(reader);
  format.Encoding = EncodingPcm;
  format.SampleRate = layout.sampleRate;
  format.ChannelCount = layout.channels;
  PacketFormatDefault(&format);
  // This is the rate of the stored bytes, not of the packets, which may have another depth. The
  // product is taken in 64 bits and capped to fit the field.
  format.BytesPerSecond = static_cast<int32_t>(
      std::min<int64_t>(int64_t{layout.sampleRate} * FrameBytes(layout), INT32_MAX));
  stream->Selected = 1;
  stream->TimeStamped = 1;
  // Ticks of the whole file, kept to 32 bits.
  node.Duration = static_cast<Tick>(
      static_cast<uint32_t>(static_cast<uint64_t>(std::max<int64_t>(reader->DataFrames, 0)) *
                            TicksPerSecond / layout.sampleRate));
  Format_PrepairStream(&node, stream);
}

Result Open(FormatBase* node, Container container) {
  WavReader* reader = ReaderOf(node);
  node->ReadAheadEnabled = 1;
  node->SyncRead = 0;
  // Fills reader->Layout in place. Ok guarantees at least one channel and one byte a sample, so
  // the divisions by the frame size here, in WavReadPacket and in WavSeek cannot divide by zero.
  const Result read = ResultOf(ReadLayout(node->Reader, container, &reader->Layout));
  if (read != ResultOk)
    return read;
  const Layout& layout = reader->Layout;
  // -1 means the length is unknown and reading goes on to the input's end. Otherwise a partial
  // last frame is left out: 1002 bytes at 4 a frame are 250 frames.
  reader->DataFrames = layout.dataBytes < 0 ? -1 : layout.dataBytes / FrameBytes(layout);
  reader->PacketFrames = kPacketFrames;
  const size_t samples = static_cast<size_t>(kPacketFrames) * static_cast<size_t>(layout.channels);
  reader->Raw =
      static_cast<uint8_t*>(std::malloc(samples * static_cast<size_t>(layout.sampleBytes)));
  reader->Pcm = std::malloc(samples * static_cast<size_t>(PacketBitsOf(reader) / 8));
  // Both pointers are already stored in the reader, so WavRelease can free the one that was
  // obtained.
  if (reader->Raw == nullptr || reader->Pcm == nullptr)
    return ResultOutOfMemory;
  // Set only once the layout and both buffers are ready; WavReadPacket and WavSeek refuse to work
  // before it.
  reader->Opened = 1;
  if (Stream* stream = Format_AddStream(node, sizeof(Stream)))
    PublishStream(reader, stream);
  return ResultOk;
}

Result WaveOpen(FormatBase* node) {
  return Open(node, Container::Wave);
}

Result AiffOpen(FormatBase* node) {
  return Open(node, Container::Aiff);
}

// --- Packets ---

Tick TimeOf(int64_t samplePos, int32_t rate) {
  return static_cast<Tick>(static_cast<uint32_t>(samplePos * TicksPerSecond / rate));
}

// The input ended: cleanly after the stated samples (or, with none stated,
// on a whole frame), as damage otherwise.
Result End(WavReader* reader, Stream* stream) {
  if (reader->DataFrames >= 0 && reader->SamplePos < reader->DataFrames)
    ++reader->DamageReports;
  return reader->DamageReports > 0 ? ResultInvalidData : Format_CheckEof(&reader->Base, stream);
}

Result WavReadPacket(FormatBase* node, Stream* stream) {
  WavReader* reader = ReaderOf(node);
  if (stream == nullptr || !reader->Opened)
    return ResultInvalidData;
  // The pending packet points into Pcm, which the conversion below overwrites, so a packet that is
  // still not taken ends the call here.
  if (stream->Pending) {
    const Result offered = Format_Send(node, stream);
    if (offered == ResultNotTaken || offered == ResultReceiverFull)
      return offered;
  }
  const Layout& layout = reader->Layout;
  const int32_t frameBytes = FrameBytes(layout);
  int64_t frames = reader->PacketFrames;
  // Stops at the stated samples, so chunks after the data are not played: with 5000 frames the
  // full reads ask for 4096 and then 904.
  if (reader->DataFrames >= 0)
    frames = std::min(frames, reader->DataFrames - reader->SamplePos);
  if (frames <= 0)
    return End(reader, stream);
  InputReader& input = node->Reader;
  // Fits 32 bits: at most 4096 frames of 255 channels of 8 bytes, 8355840 bytes.
  const auto wanted = static_cast<int32_t>(frames * frameBytes);
  const int32_t got = input.ReadInput(&input, reader->Raw, wanted);
  if (got < 0)
    return ResultInvalidData;
  // A short read is used as far as it holds whole frames: 10 bytes at 4 a frame give 2 frames and
  // 2 stray bytes.
  const int32_t whole = got / frameBytes;
  // A cut last frame is damage, told when the end is reached.
  if (got % frameBytes != 0)
    ++reader->DamageReports;
  if (whole == 0)
    return End(reader, stream);
  Convert(reader, whole);
  Packet& packet = stream->Packet;
  packet.Time = TimeOf(reader->SamplePos, layout.sampleRate);
  packet.Planes[0] = reader->Pcm;
  packet.PlaneSize = whole * layout.channels * (PacketBitsOf(reader) / 8);
  stream->Pending = 1;
  reader->SamplePos += whole;
  const Result sent = Format_Send(node, stream);
  // A packet not taken yet is no failure here: the next call offers it again while Pending is set.
  return sent == ResultNotTaken || sent == ResultNeedMoreData ? ResultOk : sent;
}

// --- Seek ---

Result WavSeek(FormatBase* node, Tick time, int32_t filePos) {
  WavReader* reader = ReaderOf(node);
  if (!reader->Opened || node->FileSize < 0)
    return ResultSeekFailed;
  const Layout& layout = reader->Layout;
  const int64_t frameBytes = FrameBytes(layout);
  int64_t frame;
  if (time >= 0) {
    // The last sample frame at or before the time: never past a position the
    // host computed from a frame.
    frame = int64_t{time} * layout.sampleRate / TicksPerSecond;
  } else if (filePos >= 0) {
    // A position inside the header gives frame 0. With dataStart 44 and 4-byte frames, position
    // 100 gives (100 - 44) / 4 = 14.
    frame = std::max<int64_t>(0, filePos - layout.dataStart) / frameBytes;
  } else {
    return ResultSeekFailed;
  }
  // A file cut short holds fewer frames than it states, so the smaller count is the limit. Seeking
  // to exactly that count is allowed and stands at the end.
  const int64_t available = (node->FileSize - layout.dataStart) / frameBytes;
  const int64_t last =
      reader->DataFrames >= 0 ? std::min(reader->DataFrames, available) : available;
  if (frame > last)
    return ResultSeekFailed;
  // Rebuilt from the frame number so that reading resumes on a frame boundary. SeekInput takes 32
  // bits, so larger positions fail before the cast.
  const int64_t position = layout.dataStart + frame * frameBytes;
  InputReader& input = node->Reader;
  if (position > INT32_MAX ||
      input.SeekInput(&input, static_cast<int32_t>(position), kOriginStart) < 0)
    return ResultSeekFailed;
  Format_AfterSeek(node);
  // Changed only after the seek succeeded, so a refused one leaves the old count, from which
  // packet times are computed.
  reader->SamplePos = frame;
  return ResultOk;
}

// --- Release ---

void WavRelease(FormatBase* node) {
  WavReader* reader = ReaderOf(node);
  free_win32(reader->Raw);
  free_win32(reader->Pcm);
  reader->Raw = nullptr;
  reader->Pcm = nullptr;
  // Later packet and seek calls are then refused instead of touching the freed buffers.
  reader->Opened = 0;
}

// --- Properties ---

Result WavGet(Node* node, int32_t property, void* data, uint32_t sizeBytes) {
  const WavReader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  switch (property) {
    case FormatPropertyDamageReports:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->DamageReports);
    case FormatPropertySamplePosition:
      return corvana::AnswerProperty<int64_t>(data, sizeBytes, reader->SamplePos);
    case FormatPropertyTotalSamples:
      // An unknown length is answered as 0, not as the internal -1.
      return corvana::AnswerProperty<int64_t>(data, sizeBytes,
                                              std::max<int64_t>(reader->DataFrames, 0));
    case FormatPropertyStoredBits:
      return corvana::AnswerProperty<int32_t>(
          data, sizeBytes, std::min(reader->Layout.storedBits, corvana::kDeepPacketBits));
    case FormatPropertyPacketBits:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes, PacketBitsOf(reader));
    case FormatPropertyFrameRate:
      return corvana::AnswerProperty<int32_t>(data, sizeBytes,
                                              reader->Opened ? reader->Layout.sampleRate : 0);
    case FormatPropertyChannelMask:
      return corvana::AnswerProperty<uint32_t>(data, sizeBytes, reader->Layout.channelMask);
    default:
      return ResultInvalidData;
  }
}

// The packets' depth is fixed once Open has sized the buffer for it.
Result WavSet(Node* node, int32_t property, const void* data, uint32_t sizeBytes) {
  WavReader* reader = ReaderOf(reinterpret_cast<FormatBase*>(node));
  return corvana::TakePacketBits(property, data, sizeBytes, reader->Opened, &reader->PacketBits);
}

// --- Classes ---

Result Create(Node* node, FormatOpenFn open) {
  // Get and Set belong to the general node, the rest to its FormatBase view. WAVE and AIFF differ
  // only in `open`, which picks the container.
  node->Get = WavGet;
  node->Set = WavSet;
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Open = open;
  format->Release = WavRelease;
  format->Seek = WavSeek;
  format->FillQueue = nullptr;
  format->StreamReleased = nullptr;
  format->ReadPacket = WavReadPacket;
  format->PacketSent = nullptr;
  return ResultOk;
}

Result WaveCreate(Node* node) {
  return Create(node, WaveOpen);
}

Result AiffCreate(Node* node) {
  return Create(node, AiffOpen);
}

// Size must cover the whole WavReader, because ReaderOf treats the node as one.
constexpr NodeDef kWavClasses[] = {
    {
        .Size = sizeof(WavReader),
        .Class = WaveClass,
        .ParentClass = FormatClass,
        .Priority = 1000,
        .Create = WaveCreate,
        .Reserved = 0,
    },
    {
        .Size = sizeof(WavReader),
        .Class = AiffClass,
        .ParentClass = FormatClass,
        .Priority = 1000,
        .Create = AiffCreate,
        .Reserved = 0,
    },
};

}  // namespace

extern "C" {

// Registers both classes from the one table; DLLUnRegister takes the same table, so a class added
// there is handled by both.
Result DLLRegister(int32_t version) {
  return corvana::RegisterClasses(version, kWavClasses);
}

Result DLLUnRegister() {
  return corvana::UnregisterClasses(kWavClasses);
}

}  // extern "C"
