#include "sources/input_kind.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <cstdint>

namespace corvana::player {
namespace {

constexpr size_t kId3HeaderBytes = 10;
constexpr uint8_t kId3FooterFlag = 0x10;

size_t Ac3FrameBytes(std::span<const uint8_t> frame) {
  return ParseAc3FrameHeader(frame).frameBytes;
}

}  // namespace

size_t Id3v2TagBytes(std::span<const uint8_t> head) {
  if (head.size() < kId3HeaderBytes || std::memcmp(head.data(), "ID3", 3) != 0)
    return 0;
  // The size is 28 bits in four bytes of seven bits each.
  for (size_t i = 6; i < kId3HeaderBytes; ++i) {
    if (head[i] & 0x80)
      return 0;
  }
  const size_t body =
      size_t{head[6]} << 21 | size_t{head[7]} << 14 | size_t{head[8]} << 7 | head[9];
  const size_t footer = (head[5] & kId3FooterFlag) ? kId3HeaderBytes : 0;
  return kId3HeaderBytes + body + footer;
}

bool IsAc3(std::span<const uint8_t> head) {
  for (size_t at = 0; at + kAc3HeaderBytes <= head.size(); ++at) {
    const size_t frameBytes = Ac3FrameBytes(head.subspan(at));
    if (frameBytes == 0)
      continue;
    const size_t next = at + frameBytes;
    // A whole file of one frame, or a frame followed by another.
    if (next == head.size() || Ac3FrameBytes(head.subspan(std::min(next, head.size()))) != 0) {
      return true;
    }
  }
  return false;
}

bool IsFlacSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "fLaC", 4) == 0;
}

// The header as liba52's a52_syncinfo reads it, without loading liba52
// for it: a run that plays FLAC needs no AC-3 library.
Ac3FrameHeader ParseAc3FrameHeader(std::span<const uint8_t> frame) {
  // kbit/s by frmsizecod / 2.
  constexpr int kBitRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
  // bsid 9 and 10 halve the rates; above 11 the stream is no AC-3.
  constexpr int kHalfShift[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  // Where lfeon lies in byte 6, by acmod: after 0, 1 or 2 mix-level fields.
  constexpr uint8_t kLfeBit[] = {0x10, 0x10, 0x04, 0x04, 0x04, 0x01, 0x04, 0x01};
  constexpr int kFrameSizeCodes = 38;
  if (frame.size() < kAc3HeaderBytes || frame[0] != 0x0B || frame[1] != 0x77)
    return {};
  const int bsid = frame[5] >> 3;
  if (bsid >= static_cast<int>(std::size(kHalfShift)))
    return {};
  const int half = kHalfShift[bsid];
  const int acmod = frame[6] >> 5;
  // Stereo with Dolby Surround coded: acmod 2 with dsurmod 2.
  const bool dolby = (frame[6] & 0xF8) == 0x50;
  const int frameSizeCode = frame[4] & 0x3F;
  if (frameSizeCode >= kFrameSizeCodes)
    return {};
  const int kbits = kBitRates[frameSizeCode >> 1];
  Ac3FrameHeader parsed;
  parsed.flags = (dolby ? kAc3Dolby : acmod) | ((frame[6] & kLfeBit[acmod]) ? kAc3Lfe : 0);
  parsed.bitRate = (kbits * 1000) >> half;
  switch (frame[4] & 0xC0) {
    case 0x00:
      parsed.sampleRate = 48000 >> half;
      parsed.frameBytes = static_cast<size_t>(4 * kbits);
      break;
    case 0x40:
      parsed.sampleRate = 44100 >> half;
      parsed.frameBytes = static_cast<size_t>(2 * (320 * kbits / 147 + (frameSizeCode & 1)));
      break;
    case 0x80:
      parsed.sampleRate = 32000 >> half;
      parsed.frameBytes = static_cast<size_t>(6 * kbits);
      break;
    default:
      return {};
  }
  return parsed;
}

int Ac3StoredChannels(int flags) {
  constexpr int kChannelsByMode[] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};
  const int mode = flags & kAc3ChannelMask;
  const int main = mode < static_cast<int>(std::size(kChannelsByMode)) ? kChannelsByMode[mode] : 0;
  return main + ((flags & kAc3Lfe) ? 1 : 0);
}

}  // namespace corvana::player
