/*
 * Walks the chunks of a WAVE or AIFF input until it knows the sample layout and where the first
 * sample lies. ReadLayout wraps the reader in a ChunkInput, whose running offset becomes
 * dataStart, and passes it to ReadWave or ReadAiff. These loop over chunk headers, fill the Layout
 * from the format chunk and skip chunks they do not know. A chunk that is passed must be consumed
 * to its padded size, or the next header is read from the wrong place. On a status other than Ok
 * the Layout may be partly filled.
 */
#include "wav_layout.h"

#include <cmath>
#include <cstring>

namespace corvana::wav {
namespace {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// The first two bytes of the extensible header's sub-format GUID carry the
// format code; the rest is the same for every code.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A 32-bit size of all ones in an RF64 data chunk means that the real size is in the ds64 chunk.
constexpr uint32_t kRf64Unknown = 0xFFFFFFFF;
constexpr int32_t kMostChannels = 255;
constexpr int32_t kScratchBytes = 4096;
constexpr int32_t kOriginStart = 0;

uint32_t Le32(const uint8_t* bytes) {
  // Each byte is widened before the shift, so a top byte of 0x80 or more does not shift into the
  // sign bit of an int.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}
uint16_t Le16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
uint64_t Le64(const uint8_t* bytes) {
  return uint64_t{Le32(bytes)} | uint64_t{Le32(bytes + 4)} << 32;
}
uint32_t Be32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
         uint32_t{bytes[3]};
}
uint16_t Be16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The input read in order, counting what it has passed.
class ChunkInput {
 public:
  explicit ChunkInput(InputReader& input) : input_(input) {}

  bool Read(void* bytes, int64_t count) {
    if (count < 0 || count > INT32_MAX)
      return false;
    const int32_t got = input_.ReadInput(&input_, bytes, static_cast<int32_t>(count));
    if (got > 0)
      offset_ += got;
    return got == count;
  }

  // Passes `count` bytes: a file by repositioning, a stream by reading them.
  bool Skip(int64_t count) {
    // A negative FileSize marks a stream, which is passed by reading instead. For a file the
    // target is checked against its size first, so a chunk that claims more than the file holds
    // fails here.
    if (input_.Owner->FileSize >= 0) {
      const int64_t target = offset_ + count;
      if (target > input_.Owner->FileSize ||
          input_.SeekInput(&input_, static_cast<int32_t>(target), kOriginStart) < 0)
        return false;
      offset_ = target;
      return true;
    }
    uint8_t scratch[kScratchBytes];
    while (count > 0) {
      const int64_t piece = count < kScratchBytes ? count : kScratchBytes;
      if (!Read(scratch, piece))
        return false;
      count -= piece;
    }
    return true;
  }

  int64_t Offset() const { return offset_; }

 private:
  InputReader& input_;
  int64_t offset_ = 0;
};

struct ChunkHeader {
  char id[4];
  uint64_t size;
};

bool ReadChunkHeader(ChunkInput& input, bool bigEndian, ChunkHeader* header) {
  uint8_t bytes[8];
  if (!input.Read(bytes, sizeof bytes))
    return false;
  std::memcpy(header->id, bytes, 4);
  header->size = bigEndian ? Be32(bytes + 4) : Le32(bytes + 4);
  return true;
}

bool Is(const ChunkHeader& header, const char* id) {
  return std::memcmp(header.id, id, 4) == 0;
}

// Chunks are padded to an even size.
uint64_t Padded(uint64_t size) {
  // A size of 7 takes 8 bytes in the file. The sum is 64-bit, so the largest 32-bit size,
  // 0xFFFFFFFF, becomes 0x100000000 instead of wrapping to 0.
  return size + (size & 1);
}

// The sample layout a WAVE fmt chunk states.
LayoutStatus ReadWaveFormat(ChunkInput& input, uint64_t size, Layout* layout) {
  constexpr uint64_t kPlainBytes = 16;
  constexpr uint64_t kExtensibleBytes = 40;
  uint8_t fmt[kExtensibleBytes] = {};
  if (size < kPlainBytes)
    return LayoutStatus::Invalid;
  // Only the first 40 bytes are interpreted; Skip passes the rest and the pad byte. A 17-byte
  // chunk is read whole and 1 byte is skipped.
  const uint64_t kept = size < kExtensibleBytes ? size : kExtensibleBytes;
  if (!input.Read(fmt, static_cast<int64_t>(kept)) ||
      !input.Skip(static_cast<int64_t>(Padded(size) - kept)))
    return LayoutStatus::ReadFailed;
  uint16_t code = Le16(fmt);
  layout->channels = Le16(fmt + 2);
  // A rate of 2^31 or more turns negative in the cast and is rejected below.
  layout->sampleRate = static_cast<int32_t>(Le32(fmt + 4));
  const uint16_t blockAlign = Le16(fmt + 12);
  const uint16_t bits = Le16(fmt + 14);
  if (layout->channels <= 0 || layout->channels > kMostChannels || layout->sampleRate <= 0 ||
      blockAlign == 0 || blockAlign % layout->channels != 0)
    return LayoutStatus::Invalid;
  // The storage width comes from the block size, not from the bit count: 6 bytes for 2 channels
  // are 3 bytes a sample, even if only 20 of the 24 bits are significant.
  layout->sampleBytes = blockAlign / layout->channels;
  layout->storedBits = bits;
  if (code == kWaveFormatExtensible) {
    if (kept < kExtensibleBytes || std::memcmp(fmt + 26, kSubFormatTail, sizeof kSubFormatTail))
      return LayoutStatus::NotSupported;
    const uint16_t validBits = Le16(fmt + 18);
    // Zero leaves the plain header's bit count in force.
    if (validBits != 0)
      layout->storedBits = validBits;
    layout->channelMask = Le32(fmt + 20);
    code = Le16(fmt + 24);
  }
  if (code == kWaveFormatFloat) {
    layout->coding = SampleCoding::Float;
    return layout->sampleBytes == 4 || layout->sampleBytes == 8 ? LayoutStatus::Ok
                                                                : LayoutStatus::NotSupported;
  }
  if (code != kWaveFormatPcm)
    return LayoutStatus::NotSupported;
  // Wider integers would not fit the 32-bit value that the reader's TopAligned builds, where a
  // fifth byte would need a negative shift.
  if (layout->sampleBytes > 4 || layout->storedBits <= 0 ||
      layout->storedBits > layout->sampleBytes * 8)
    return LayoutStatus::NotSupported;
  layout->unsignedBytes = layout->sampleBytes == 1;
  return LayoutStatus::Ok;
}

LayoutStatus ReadWave(ChunkInput& input, Layout* layout) {
  uint8_t riff[12];
  if (!input.Read(riff, sizeof riff))
    return LayoutStatus::ReadFailed;
  const bool rf64 = std::memcmp(riff, "RF64", 4) == 0;
  uint64_t rf64DataBytes = 0;
  bool haveFormat = false;
  for (ChunkHeader chunk{}; ReadChunkHeader(input, false, &chunk);) {
    if (Is(chunk, "ds64") && rf64) {
      uint8_t ds64[24];
      if (chunk.size < sizeof ds64 || !input.Read(ds64, sizeof ds64) ||
          !input.Skip(static_cast<int64_t>(Padded(chunk.size) - sizeof ds64)))
        return LayoutStatus::ReadFailed;
      // The 64-bit data size follows the 64-bit RIFF size, hence offset 8.
      rf64DataBytes = Le64(ds64 + 8);
    } else if (Is(chunk, "fmt ")) {
      const LayoutStatus status = ReadWaveFormat(input, chunk.size, layout);
      if (status != LayoutStatus::Ok)
        return status;
      haveFormat = true;
    } else if (Is(chunk, "data")) {
      // The search stops at this chunk, so a format chunk placed after the samples would not be
      // found; it has to come first.
      if (!haveFormat)
        return LayoutStatus::Invalid;
      // A stream written before its length was known states none, or a
      // length of 0 or all ones: the samples run to the end.
      if (rf64 && chunk.size == kRf64Unknown)
        layout->dataBytes = rf64DataBytes > INT64_MAX ? -1 : static_cast<int64_t>(rf64DataBytes);
      else
        layout->dataBytes =
            chunk.size == 0 || chunk.size == kRf64Unknown ? -1 : static_cast<int64_t>(chunk.size);
      // Only the 8-byte header of the data chunk has been read, so the input stands on the first
      // sample, where the caller starts reading.
      layout->dataStart = input.Offset();
      return LayoutStatus::Ok;
    } else if (!input.Skip(static_cast<int64_t>(Padded(chunk.size)))) {
      return LayoutStatus::Invalid;
    }
  }
  return LayoutStatus::Invalid;
}

// An 80-bit IEEE extended number, as AIFF states its sample rate; 0 when it
// is no whole rate of at most 2^31 - 1.
int32_t ExtendedToRate(const uint8_t* bytes) {
  // The mantissa has its integer bit at bit 63, so the value is mantissa * 2^(exponent - 63). For
  // 44100 the exponent field 0x400E gives 15 and the mantissa is 0xAC44 << 48; scaling by 2^-48
  // leaves 44100.
  const int exponent = ((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383;
  const uint64_t mantissa = uint64_t{Be32(bytes + 2)} << 32 | Be32(bytes + 6);
  if ((bytes[0] & 0x80) || exponent < 0 || exponent > 30)
    return 0;
  const double rate = std::ldexp(static_cast<double>(mantissa), exponent - 63);
  return static_cast<int32_t>(std::lround(rate));
}

LayoutStatus ReadAiffCommon(ChunkInput& input, uint64_t size, bool aifc, Layout* layout) {
  constexpr uint64_t kCommonBytes = 18;
  constexpr uint64_t kWithCompression = 22;
  uint8_t comm[kWithCompression] = {};
  const uint64_t kept = size < kWithCompression ? size : kWithCompression;
  if (size < (aifc ? kWithCompression : kCommonBytes))
    return LayoutStatus::Invalid;
  if (!input.Read(comm, static_cast<int64_t>(kept)) ||
      !input.Skip(static_cast<int64_t>(Padded(size) - kept)))
    return LayoutStatus::ReadFailed;
  layout->channels = Be16(comm);
  const uint32_t frames = Be32(comm + 2);
  layout->storedBits = Be16(comm + 6);
  layout->sampleRate = ExtendedToRate(comm + 8);
  if (layout->channels <= 0 || layout->channels > kMostChannels || layout->sampleRate <= 0)
    return LayoutStatus::Invalid;
  layout->bigEndian = 1;
  // AIFC names its coding in the 4 bytes after the rate; plain AIFF has no such field and counts
  // as NONE, big-endian integers.
  const char* compression = aifc ? reinterpret_cast<const char*>(comm + 18) : "NONE";
  if (std::memcmp(compression, "NONE", 4) == 0 || std::memcmp(compression, "twos", 4) == 0 ||
      std::memcmp(compression, "sowt", 4) == 0) {
    if (layout->storedBits <= 0 || layout->storedBits > 32)
      return LayoutStatus::NotSupported;
    // Samples take whole bytes: 12 bits are stored in 2, 20 bits in 3.
    layout->sampleBytes = (layout->storedBits + 7) / 8;
    layout->bigEndian = std::memcmp(compression, "sowt", 4) != 0;
  } else if (std::memcmp(compression, "fl32", 4) == 0 || std::memcmp(compression, "FL32", 4) == 0) {
    layout->coding = SampleCoding::Float;
    layout->sampleBytes = 4;
    layout->storedBits = 32;
  } else if (std::memcmp(compression, "fl64", 4) == 0 || std::memcmp(compression, "FL64", 4) == 0) {
    layout->coding = SampleCoding::Float;
    layout->sampleBytes = 8;
    layout->storedBits = 64;
  } else {
    return LayoutStatus::NotSupported;
  }
  // Computed in 64 bits, since a 32-bit frame count times channels and bytes can pass 32 bits.
  // 44100 stereo 16-bit frames give 176400.
  layout->dataBytes = int64_t{frames} * layout->channels * layout->sampleBytes;
  return LayoutStatus::Ok;
}

// AIFF puts the common chunk anywhere; a file's sound data may come first, a
// stream's may not (it cannot go back to it).
LayoutStatus ReadAiff(ChunkInput& input, InputReader& reader, Layout* layout) {
  uint8_t form[12];
  if (!input.Read(form, sizeof form))
    return LayoutStatus::ReadFailed;
  const bool aifc = std::memcmp(form + 8, "AIFC", 4) == 0;
  bool haveCommon = false;
  int64_t soundStart = -1;
  int64_t soundBytes = 0;
  for (ChunkHeader chunk{}; ReadChunkHeader(input, true, &chunk);) {
    if (Is(chunk, "COMM")) {
      const LayoutStatus status = ReadAiffCommon(input, chunk.size, aifc, layout);
      if (status != LayoutStatus::Ok)
        return status;
      haveCommon = true;
    } else if (Is(chunk, "SSND")) {
      if (!haveCommon && reader.Owner->FileSize < 0)
        return LayoutStatus::NotSupported;
      uint8_t offsets[8];
      if (chunk.size < sizeof offsets || !input.Read(offsets, sizeof offsets) ||
          !input.Skip(Be32(offsets)))
        return LayoutStatus::Invalid;
      // The chunk opens with 8 bytes whose first four state the gap before the samples. Both are
      // passed by now and are taken off the size: 1008 with no gap leaves 1000 bytes of samples.
      soundStart = input.Offset();
      soundBytes = static_cast<int64_t>(chunk.size) - static_cast<int64_t>(sizeof offsets) -
                   int64_t{Be32(offsets)};
      if (soundBytes < 0)
        return LayoutStatus::Invalid;
      // With the common chunk still to come, the samples are passed so that the search can go on;
      // the seek below returns to them.
      if (!haveCommon &&
          !input.Skip(static_cast<int64_t>(Padded(chunk.size)) - 8 - int64_t{Be32(offsets)}))
        return LayoutStatus::Invalid;
    } else if (!input.Skip(static_cast<int64_t>(Padded(chunk.size)))) {
      return LayoutStatus::Invalid;
    }
    // Tested after each chunk, so a file may hold the two in either order. When the common chunk
    // came first, the input is already at the first sample and no seek is made.
    if (haveCommon && soundStart >= 0) {
      if (input.Offset() != soundStart &&
          reader.SeekInput(&reader, static_cast<int32_t>(soundStart), kOriginStart) < 0)
        return LayoutStatus::ReadFailed;
      // The common chunk's frame count and the sound chunk's size should
      // agree; the sound chunk's size bounds what can be there.
      if (soundBytes < layout->dataBytes)
        layout->dataBytes = soundBytes;
      layout->dataStart = soundStart;
      return LayoutStatus::Ok;
    }
  }
  return LayoutStatus::Invalid;
}

}  // namespace

LayoutStatus ReadLayout(InputReader& reader, Container container, Layout* layout) {
  // Offsets count from here, so the reader must stand at the start of the input.
  ChunkInput input(reader);
  *layout = Layout{};
  return container == Container::Wave ? ReadWave(input, layout) : ReadAiff(input, reader, layout);
}

}  // namespace corvana::wav
