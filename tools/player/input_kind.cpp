#include "input_kind.h"

#include <cstring>

namespace corvana::player {
namespace {

// AC-3 bit rates in kbit/s, indexed by half the frame size code.
constexpr int kAc3BitRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kAc3HighestBsid = 10;

constexpr int kAc3SampleRates[] = {48000, 44100, 32000};

size_t Ac3FrameBytes(std::span<const uint8_t> frame) {
  return ParseAc3FrameHeader(frame).frameBytes;
}

bool IsFlac(std::span<const uint8_t> head) {
  size_t at = 0;
  // An ID3v2 tag: "ID3", version, flags, then a 28-bit size in 7-bit bytes.
  if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
    at = 10 + (size_t{head[6]} << 21 | size_t{head[7]} << 14 | size_t{head[8]} << 7 | head[9]);
  }
  return head.size() >= at + 4 && std::memcmp(head.data() + at, "fLaC", 4) == 0;
}

bool IsAc3(std::span<const uint8_t> head) {
  for (size_t at = 0; at + 6 <= head.size(); ++at) {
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

}  // namespace

// The frame is 16-bit words: 2 per kbit/s at 48 kHz, 3 at 32 kHz, and at
// 44.1 kHz the 48 kHz count scaled by 48/44.1, an odd size code adding one
// word for the fraction.
Ac3FrameHeader ParseAc3FrameHeader(std::span<const uint8_t> frame) {
  if (frame.size() < 6 || frame[0] != 0x0B || frame[1] != 0x77)
    return {};
  const int sampleRateCode = frame[4] >> 6;
  const int sizeCode = frame[4] & 0x3F;
  const int bsid = frame[5] >> 3;
  if (sampleRateCode == 3 || sizeCode >= 2 * static_cast<int>(std::size(kAc3BitRates)) ||
      bsid > kAc3HighestBsid) {
    return {};
  }
  const int kbps = kAc3BitRates[sizeCode / 2];
  int words = 0;
  switch (sampleRateCode) {
    case 0:
      words = 2 * kbps;
      break;
    case 1:
      words = kbps * 320 / 147 + (sizeCode & 1);
      break;
    case 2:
      words = 3 * kbps;
      break;
  }
  return {2 * static_cast<size_t>(words), kAc3SampleRates[sampleRateCode]};
}

InputKind DetectInputKind(std::span<const uint8_t> head) {
  if (IsFlac(head))
    return InputKind::Flac;
  if (IsAc3(head))
    return InputKind::Ac3;
  return InputKind::Unknown;
}

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Flac:
      return "FLAC";
    case InputKind::Ac3:
      return "AC-3";
    case InputKind::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace corvana::player
