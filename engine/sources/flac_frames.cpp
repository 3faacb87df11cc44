/*
 * Recognises FLAC data that begins at a frame by parsing one header and then searching for the
 * header numbered right after it. ParseFlacFrameHeader checks the fixed bits, decodes the number
 * through CodedNumber, derives the block size and accepts the result only when Crc8 agrees.
 * StartsWithFlacFrames asks for two such headers because one match could be chance. No state is
 * kept between calls.
 */
#include "sources/flac_frames.h"

namespace corvana::player {
namespace {

constexpr uint8_t kSyncFirstByte = 0xFF;
constexpr uint8_t kSyncSecondByte = 0xF8;  // the last bit tells variable blocks
constexpr size_t kFixedHeaderBytes = 4;    // sync, block size, rate, channels, depth
constexpr uint8_t kCrc8Polynomial = 0x07;
constexpr uint32_t kLastIndependentChannelsCode = 10;  // 11 to 15 are reserved
constexpr uint32_t kRateCodeFromStreamInfo = 0;
constexpr uint32_t kRateCodeInvalid = 15;
constexpr uint32_t kDepthCodeFromStreamInfo = 0;
constexpr uint32_t kDepthCodeReserved = 3;

// Works from the top bit down, starting at zero with no final inversion: the single byte 0x01
// gives 0x07.
uint8_t Crc8(std::span<const uint8_t> bytes) {
  uint8_t crc = 0;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ kCrc8Polynomial : crc << 1);
  }
  return crc;
}

// The frame or sample number, coded as UTF-8 codes its characters (up to 36
// bits in seven bytes). Advances `at` past it; nullopt when malformed.
std::optional<uint64_t> CodedNumber(std::span<const uint8_t> bytes, size_t* at) {
  if (*at >= bytes.size())
    return std::nullopt;
  const uint8_t lead = bytes[*at];
  size_t extra = 0;
  // The leading one bits give the length of the whole code. 0xC2 0x80 has two, so one byte follows
  // and the number is 2 << 6 | 0 = 128.
  while (extra < 8 && (lead & (0x80 >> extra)))
    ++extra;
  // A single leading one marks a continuation byte, which cannot come first.
  if (extra == 1 || extra == 8)
    return std::nullopt;
  const size_t following = extra == 0 ? 0 : extra - 1;
  uint64_t number = extra == 0 ? lead : lead & (0x7F >> extra);
  if (*at + 1 + following > bytes.size())
    return std::nullopt;
  for (size_t i = 1; i <= following; ++i) {
    const uint8_t byte = bytes[*at + i];
    if ((byte & 0xC0) != 0x80)
      return std::nullopt;
    number = number << 6 | (byte & 0x3F);
  }
  *at += 1 + following;
  return number;
}

}  // namespace

std::optional<FlacFrameHeader> ParseFlacFrameHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFixedHeaderBytes || bytes[0] != kSyncFirstByte ||
      (bytes[1] & 0xFE) != kSyncSecondByte) {
    return std::nullopt;
  }
  const uint32_t blockCode = bytes[2] >> 4;
  const uint32_t rateCode = bytes[2] & 0xF;
  const uint32_t channelCode = bytes[3] >> 4;
  const uint32_t depthCode = (bytes[3] >> 1) & 0x7;
  if (blockCode == 0 || rateCode == kRateCodeFromStreamInfo || rateCode == kRateCodeInvalid ||
      channelCode > kLastIndependentChannelsCode || depthCode == kDepthCodeFromStreamInfo ||
      depthCode == kDepthCodeReserved || (bytes[3] & 1) != 0) {
    return std::nullopt;
  }
  FlacFrameHeader header;
  header.variableBlocks = (bytes[1] & 1) != 0;
  size_t at = kFixedHeaderBytes;
  const std::optional<uint64_t> number = CodedNumber(bytes, &at);
  if (!number)
    return std::nullopt;
  header.number = *number;
  // Block sizes 6 and 7, and rates 12 to 14, follow the number.
  const size_t blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
  const size_t rateBytes = rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0;
  // The extra 1 is the CRC byte; this check keeps the unchecked reads below within the span.
  if (at + blockBytes + rateBytes + 1 > bytes.size())
    return std::nullopt;
  if (blockCode == 1) {
    header.blockSize = 192;
  } else if (blockCode <= 5) {
    header.blockSize = 576u << (blockCode - 2);
  } else if (blockCode <= 7) {
    uint32_t stated = 0;
    for (size_t i = 0; i < blockBytes; ++i)
      stated = stated << 8 | bytes[at + i];
    // The field holds the size less one, so 0x0FFF means 4096.
    header.blockSize = stated + 1;
  } else {
    header.blockSize = 256u << (blockCode - 8);
  }
  at += blockBytes + rateBytes;
  // `at` now indexes the CRC byte, which covers everything before it, sync included.
  if (Crc8(bytes.first(at)) != bytes[at])
    return std::nullopt;
  header.headerBytes = at + 1;
  return header;
}

bool StartsWithFlacFrames(std::span<const uint8_t> head) {
  const std::optional<FlacFrameHeader> first = ParseFlacFrameHeader(head);
  if (!first)
    return false;
  // With variable blocks the number is the frame's first sample: 8192 with a block of 4096 leads
  // to 12288. With fixed blocks frame 7 leads to 8.
  const uint64_t next = first->number + (first->variableBlocks ? first->blockSize : 1);
  for (size_t at = first->headerBytes; at + kFixedHeaderBytes <= head.size(); ++at) {
    if (head[at] != kSyncFirstByte || head[at + 1] != head[1])
      continue;
    const std::optional<FlacFrameHeader> second = ParseFlacFrameHeader(head.subspan(at));
    // Audio data can imitate a header, so a wrong number only moves the scan on.
    if (second && second->number == next)
      return true;
  }
  return false;
}

}  // namespace corvana::player
