#include "trailing_tags.h"

#include <array>
#include <cstring>

namespace corvana::flac {
namespace {

constexpr int32_t kOriginStart = 0;

// ID3v1: a fixed 128-byte record that starts with "TAG".
constexpr int32_t kId3v1Bytes = 128;
constexpr char kId3v1Magic[] = {'T', 'A', 'G'};

// APEv2: a 32-byte footer (and, when its flags say so, a header of the same
// shape before the items) that starts with "APETAGEX"; little-endian fields.
constexpr int32_t kApeFrameBytes = 32;
constexpr char kApeMagic[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
constexpr size_t kApeSizeAt = 12;  // items and footer, without the header
constexpr size_t kApeFlagsAt = 20;
constexpr uint32_t kApeHasHeader = 0x80000000u;

template <size_t N>
bool ReadAt(InputReader& input, int32_t position, std::array<uint8_t, N>* bytes) {
  if (input.SeekInput(&input, position, kOriginStart) < 0)
    return false;
  return input.ReadInput(&input, bytes->data(), static_cast<int32_t>(N)) == static_cast<int32_t>(N);
}

template <size_t N, size_t M>
bool StartsWith(const std::array<uint8_t, N>& bytes, const char (&magic)[M]) {
  static_assert(M <= N);
  return std::memcmp(bytes.data(), magic, M) == 0;
}

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

bool IsId3v1At(InputReader& input, int32_t position) {
  std::array<uint8_t, kId3v1Bytes> tag{};
  return ReadAt(input, position, &tag) && StartsWith(tag, kId3v1Magic);
}

// Where an APEv2 tag that ends at `end` begins, or -1 when none ends there.
int64_t ApeTagStart(InputReader& input, int32_t end) {
  std::array<uint8_t, kApeFrameBytes> footer{};
  if (end < kApeFrameBytes || !ReadAt(input, end - kApeFrameBytes, &footer) ||
      !StartsWith(footer, kApeMagic)) {
    return -1;
  }
  const uint32_t sizeBytes = LittleEndian32(footer.data() + kApeSizeAt);
  const bool hasHeader = (LittleEndian32(footer.data() + kApeFlagsAt) & kApeHasHeader) != 0;
  if (sizeBytes < kApeFrameBytes)
    return -1;
  const int64_t start = int64_t{end} - sizeBytes - (hasHeader ? kApeFrameBytes : 0);
  if (start < 0)
    return -1;
  if (hasHeader) {
    std::array<uint8_t, kApeFrameBytes> header{};
    if (!ReadAt(input, static_cast<int32_t>(start), &header) || !StartsWith(header, kApeMagic))
      return -1;
  }
  return start;
}

}  // namespace

bool OnlyTagsBetween(InputReader& input, int32_t begin, int32_t end) {
  if (begin >= end)
    return false;
  if (end - begin >= kId3v1Bytes && IsId3v1At(input, end - kId3v1Bytes)) {
    if (end - kId3v1Bytes == begin)
      return true;
    end -= kId3v1Bytes;
  }
  return ApeTagStart(input, end) == begin;
}

}  // namespace corvana::flac
