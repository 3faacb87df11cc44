/*
 * Builds small WAV and AIFF files in memory, together with the sample values a reader should get
 * from them. Each sample is drawn from a seeded generator as a pair: the bits to store and the
 * same value at the top of 32 bits. The stored bits are laid out in the container's byte order,
 * then wrapped in the headers of the WAV or the AIFF family, while the 32-bit values become the
 * expected result in interleaved order. The generator is shared by all samples of a file, so the
 * order of the draws decides the contents and one seed gives one file.
 */
#include "wav_fixture.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

namespace corvana::test {
namespace {

// Writes the low bytes of the value, lowest first, and drops whatever lies above them; bytes may
// be at most 8.
void PutLe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Leaves out the terminating zero, so a chunk name must be exactly four characters long.
void PutText(std::vector<uint8_t>* out, const char* text) {
  out->insert(out->end(), text, text + std::strlen(text));
}

bool IsAiff(SoundContainer container) {
  return container == SoundContainer::Aiff || container == SoundContainer::AifcNone ||
         container == SoundContainer::AifcSowt || container == SoundContainer::AifcFloat;
}

// The 80-bit extended form of a whole rate.
void PutExtended(std::vector<uint8_t>* out, int rate) {
  // Shifts the rate up until its top bit reaches bit 63, where this format keeps an explicit
  // leading one; the rate must therefore not be zero. For 44100 that takes 48 shifts, and the
  // biased exponent is 16383 + 63 - 48 = 16398.
  int exponent = 0;
  uint64_t mantissa = static_cast<uint64_t>(rate);
  while (!(mantissa & (uint64_t{1} << 63))) {
    mantissa <<= 1;
    ++exponent;
  }
  PutBe(out, static_cast<uint64_t>(16383 + 63 - exponent), 2);
  PutBe(out, mantissa, 8);
}

// One sample's bytes as stored, most significant first, and its value at
// the top of 32 bits.
struct Sample {
  // Only the low sampleBytes bytes count; the byte order is chosen when they are written.
  uint64_t stored;
  int32_t top;
};

// Takes exactly one number from the generator for each sample, whatever the format.
Sample NextSample(const SoundFileShape& shape, std::mt19937& random) {
  if (shape.floatSamples) {
    // Multiples of 2^-23 in [-1, 1): exact in both float and double, and
    // exact at the top of 32 bits.
    const int32_t steps = static_cast<int32_t>(random() % (1u << 24)) - (1 << 23);
    const double value = std::ldexp(static_cast<double>(steps), -23);
    // Full scale moves from 2^23 to 2^31: 2^22 steps are the value 0.5 and become 0x40000000. The
    // shift is done unsigned because steps may be negative.
    const int32_t top = static_cast<int32_t>(static_cast<uint32_t>(steps) << 8);
    if (shape.sampleBytes == 4) {
      const float single = static_cast<float>(value);
      uint32_t bits;
      std::memcpy(&bits, &single, sizeof bits);
      return {bits, top};
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {bits, top};
  }
  // Integer samples may have at most 32 bits, or the shifts below go out of range. With 20 valid
  // bits in 3 bytes, a draw of 0x12345678 is cut to 0x12345000 and stored as 0x123450.
  const int containerBits = 8 * shape.sampleBytes;
  const int validBits = shape.validBits > 0 ? shape.validBits : containerBits;
  // Significant bits at the container's top, zeros below them.
  const uint32_t significant =
      static_cast<uint32_t>(random()) & ~((uint32_t{1} << (32 - validBits)) - 1);
  const auto top = static_cast<int32_t>(significant);
  uint64_t stored = significant >> (32 - containerBits);
  // 8-bit WAV samples are unsigned, centred on 128.
  if (shape.sampleBytes == 1 && !IsAiff(shape.container))
    stored ^= 0x80;
  return {stored, top};
}

// Takes the samples already encoded, little-endian and interleaved, and puts the headers before
// them.
std::vector<uint8_t> WavFile(const SoundFileShape& shape, const std::vector<uint8_t>& data) {
  const bool extensible = shape.container == SoundContainer::WavExtensible;
  const bool rf64 = shape.container == SoundContainer::Rf64;
  const int blockAlign = shape.channels * shape.sampleBytes;
  std::vector<uint8_t> out;
  PutText(&out, rf64 ? "RF64" : "RIFF");
  const uint64_t fmtBytes = extensible ? 40 : 16;
  const uint64_t riffBytes =
      4 + (rf64 ? 36 : 0) + 8 + fmtBytes + 8 + data.size() + (data.size() & 1);
  // In RF64 the 32-bit size fields hold all ones, and the real sizes are in the 64-bit fields of
  // ds64, which has to come before the other chunks.
  PutLe(&out, rf64 ? 0xFFFFFFFF : riffBytes, 4);
  PutText(&out, "WAVE");
  if (rf64) {
    PutText(&out, "ds64");
    // Three 64-bit fields and a 32-bit table length of zero: 8 + 8 + 8 + 4.
    PutLe(&out, 28, 4);
    PutLe(&out, riffBytes, 8);
    PutLe(&out, data.size(), 8);
    PutLe(&out, static_cast<uint64_t>(shape.frames), 8);
    PutLe(&out, 0, 4);
  }
  PutText(&out, "fmt ");
  PutLe(&out, fmtBytes, 4);
  const uint16_t code = shape.floatSamples ? 3 : 1;
  // The extensible form puts its own marker here and moves the real code, 1 for integer or 3 for
  // float, to the start of the 16-byte subformat below.
  PutLe(&out, extensible ? 0xFFFE : code, 2);
  PutLe(&out, static_cast<uint64_t>(shape.channels), 2);
  PutLe(&out, static_cast<uint64_t>(shape.rate), 4);
  PutLe(&out, static_cast<uint64_t>(shape.rate) * static_cast<uint64_t>(blockAlign), 4);
  PutLe(&out, static_cast<uint64_t>(blockAlign), 2);
  // This is the container's width; fewer valid bits are recorded only in the extensible part.
  PutLe(&out, static_cast<uint64_t>(8 * shape.sampleBytes), 2);
  if (extensible) {
    // Counts the bytes that follow in this chunk: 2 for valid bits, 4 for the channel mask, 2 for
    // the code and 14 for the tail.
    PutLe(&out, 22, 2);
    PutLe(&out,
          static_cast<uint64_t>(shape.validBits > 0 ? shape.validBits : 8 * shape.sampleBytes), 2);
    PutLe(&out, shape.channelMask, 4);
    PutLe(&out, code, 2);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), tail, tail + sizeof tail);
  }
  // A chunk the reader must pass over.
  PutText(&out, "junk");
  // The odd size leaves out the pad byte, so a reader has to step over 4 bytes, not 3, to find the
  // data chunk.
  PutLe(&out, 3, 4);
  PutText(&out, "abc");
  out.push_back(0);
  PutText(&out, "data");
  PutLe(&out, rf64 ? 0xFFFFFFFF : data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  // Chunks start at even offsets; the pad byte is not part of the data size.
  if (data.size() & 1)
    out.push_back(0);
  return out;
}

std::vector<uint8_t> AiffFile(const SoundFileShape& shape, const std::vector<uint8_t>& data) {
  const bool aifc = shape.container != SoundContainer::Aiff;
  const char* compression = shape.container == SoundContainer::AifcSowt    ? "sowt"
                            : shape.container == SoundContainer::AifcFloat ? "fl32"
                                                                           : "NONE";
  // Built apart from the file because its length, 18 bytes for AIFF and 24 for AIFC, goes into the
  // sizes written ahead of it.
  std::vector<uint8_t> comm;
  PutBe(&comm, static_cast<uint64_t>(shape.channels), 2);
  PutBe(&comm, static_cast<uint64_t>(shape.frames), 4);
  // Unlike the WAV header, this gives the valid bits and not the container's width; 12 bits still
  // take 2 bytes per sample.
  PutBe(&comm, static_cast<uint64_t>(shape.validBits > 0 ? shape.validBits : 8 * shape.sampleBytes),
        2);
  PutExtended(&comm, shape.rate);
  if (aifc) {
    PutText(&comm, compression);
    comm.push_back(0);  // an empty name, padded to an even length
    comm.push_back(0);
  }
  std::vector<uint8_t> out;
  PutText(&out, "FORM");
  // The form type, the COMM chunk and the SSND chunk with its pad byte. For 256 bytes of AIFF data
  // this is 4 + 26 + 272 = 302, which leaves out the 8 bytes of FORM and the size itself.
  PutBe(&out, 4 + 8 + comm.size() + 8 + 8 + data.size() + (data.size() & 1), 4);
  PutText(&out, aifc ? "AIFC" : "AIFF");
  PutText(&out, "COMM");
  PutBe(&out, comm.size(), 4);
  out.insert(out.end(), comm.begin(), comm.end());
  PutText(&out, "SSND");
  PutBe(&out, 8 + data.size(), 4);
  // Offset and block size, both zero, so the samples follow at once; these 8 bytes count in the
  // SSND size.
  PutBe(&out, 0, 8);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1)
    out.push_back(0);
  return out;
}

}  // namespace

SoundFile MakeSoundFile(const SoundFileShape& shape, uint32_t seed) {
  std::mt19937 random(seed);
  SoundFile file;
  std::vector<uint8_t> data;
  // The sowt kind is an AIFC file with its samples little-endian, though its headers stay
  // big-endian.
  const bool littleEndian = !IsAiff(shape.container) || shape.container == SoundContainer::AifcSowt;
  for (int64_t i = 0; i < shape.frames * shape.channels; ++i) {
    const Sample sample = NextSample(shape, random);
    file.expected.push_back(sample.top);
    if (littleEndian)
      PutLe(&data, sample.stored, shape.sampleBytes);
    else
      PutBe(&data, sample.stored, shape.sampleBytes);
  }
  file.bytes = IsAiff(shape.container) ? AiffFile(shape, data) : WavFile(shape, data);
  return file;
}

// The table must follow the enum's order, as the container is its index. Six channels of 3 bytes
// with 20 valid bits in an extensible file give "wavex-6ch-24v20-" and then the rate. The frame
// count, channel mask and seed are not in the name, so shapes that differ only there share one.
std::string ShapeName(const SoundFileShape& shape) {
  constexpr const char* kNames[] = {"wav", "wavex", "rf64", "aiff", "aifc", "sowt", "fl32"};
  std::ostringstream name;
  name << kNames[static_cast<int>(shape.container)] << "-" << shape.channels << "ch-"
       << shape.sampleBytes * 8;
  if (shape.validBits > 0)
    name << "v" << shape.validBits;
  if (shape.floatSamples)
    name << "f";
  name << "-" << shape.rate;
  return name.str();
}

}  // namespace corvana::test
