#include "input_kind.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <cstdint>

// liba52's header uses the fixed-width types without including their header,
// and declares its functions without C linkage.
extern "C" {
#include <a52dec/a52.h>
}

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

Ac3FrameHeader ParseAc3FrameHeader(std::span<const uint8_t> frame) {
  if (frame.size() < kAc3HeaderBytes)
    return {};
  // a52_syncinfo only reads the header, but takes it through a pointer to
  // non-const: hand it a copy.
  std::array<uint8_t, kAc3HeaderBytes> header;
  std::copy_n(frame.begin(), kAc3HeaderBytes, header.begin());
  Ac3FrameHeader parsed;
  const int bytes = a52_syncinfo(header.data(), &parsed.flags, &parsed.sampleRate, &parsed.bitRate);
  if (bytes <= 0)
    return {};
  parsed.frameBytes = static_cast<size_t>(bytes);
  return parsed;
}

int Ac3StoredChannels(int flags) {
  constexpr int kChannelsByMode[] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};
  const int mode = flags & A52_CHANNEL_MASK;
  const int main = mode < static_cast<int>(std::size(kChannelsByMode)) ? kChannelsByMode[mode] : 0;
  return main + ((flags & A52_LFE) ? 1 : 0);
}

}  // namespace corvana::player
