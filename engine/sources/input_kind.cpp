#include "sources/input_kind.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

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

namespace {

bool StartsWith(std::span<const uint8_t> bytes, size_t at, const char* text) {
  const size_t length = std::strlen(text);
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

// Whether, for some `at` in the probe, a frame header starts there and the
// frame ends the whole input or another header of the same stream follows it.
// `frameBytesAt(at)` is 0 where no header starts; `sameStream(at, next)`
// tells whether the header at `next` continues the one at `at`.
template <typename FrameBytes, typename SameStream>
bool TwoFramesInARow(const Probe& probe, FrameBytes frameBytesAt, SameStream sameStream) {
  const std::span<const uint8_t> head = probe.head;
  for (size_t at = 0; at < head.size(); ++at) {
    const size_t frameBytes = frameBytesAt(at);
    if (frameBytes == 0)
      continue;
    const size_t next = at + frameBytes;
    if ((next == head.size() && probe.wholeInput) ||
        (next < head.size() && frameBytesAt(next) != 0 && sameStream(at, next)))
      return true;
  }
  return false;
}

// An Ogg stream's first page (version 0, beginning of stream) whose first
// packet starts with `packetStart`.
bool OggFirstPacketStarts(std::span<const uint8_t> head, std::string_view packetStart) {
  constexpr size_t kPageHeaderBytes = 27;
  constexpr size_t kSegmentsAt = 26;
  constexpr uint8_t kBeginningOfStream = 0x02;
  if (!StartsWith(head, 0, "OggS") || head.size() < kPageHeaderBytes || head[4] != 0 ||
      !(head[5] & kBeginningOfStream))
    return false;
  const size_t packet = kPageHeaderBytes + head[kSegmentsAt];
  return head.size() >= packet + packetStart.size() &&
         std::memcmp(head.data() + packet, packetStart.data(), packetStart.size()) == 0;
}

}  // namespace

bool IsFlac(const Probe& probe) {
  return StartsWith(probe.head, 0, "fLaC");
}

bool IsWav(const Probe& probe) {
  const std::span<const uint8_t> head = probe.head;
  return (StartsWith(head, 0, "RIFF") || StartsWith(head, 0, "RF64")) &&
         StartsWith(head, 8, "WAVE");
}

bool IsAiff(const Probe& probe) {
  const std::span<const uint8_t> head = probe.head;
  return StartsWith(head, 0, "FORM") &&
         (StartsWith(head, 8, "AIFF") || StartsWith(head, 8, "AIFC"));
}

bool IsOggVorbis(const Probe& probe) {
  return OggFirstPacketStarts(probe.head, std::string_view("\x01vorbis", 7));
}

bool IsOggOpus(const Probe& probe) {
  return OggFirstPacketStarts(probe.head, "OpusHead");
}

bool IsAc3(const Probe& probe) {
  return TwoFramesInARow(
      probe, [&probe](size_t at) { return Ac3FrameBytes(probe.head.subspan(at)); },
      [](size_t, size_t) { return true; });
}

bool IsMpegAudio(const Probe& probe) {
  const std::span<const uint8_t> head = probe.head;
  const auto frameBytesAt = [head](size_t at) { return MpegAudioFrameBytes(head.subspan(at)); };
  if (probe.afterId3v2) {
    for (size_t at = 0; at < head.size(); ++at) {
      if (frameBytesAt(at) != 0)
        return true;
    }
    return false;
  }
  // Version and layer, and the sample rate: what stays the same from frame
  // to frame.
  constexpr uint8_t kStreamBits1 = 0xFE;
  constexpr uint8_t kStreamBits2 = 0x0C;
  return TwoFramesInARow(probe, frameBytesAt, [head](size_t at, size_t next) {
    return (head[at + 1] & kStreamBits1) == (head[next + 1] & kStreamBits1) &&
           (head[at + 2] & kStreamBits2) == (head[next + 2] & kStreamBits2);
  });
}

size_t MpegAudioFrameBytes(std::span<const uint8_t> frame) {
  constexpr size_t kHeaderBytes = 4;
  if (frame.size() < kHeaderBytes || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
    return 0;
  const int version = (frame[1] >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
  const int layer = (frame[1] >> 1) & 3;    // 0: reserved, 1: III, 2: II, 3: I
  const int bitRateIndex = frame[2] >> 4;   // 0: free format, 15: invalid
  const int rateIndex = (frame[2] >> 2) & 3;
  const int padding = (frame[2] >> 1) & 1;
  constexpr int kReservedEmphasis = 2;
  if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3 ||
      (frame[3] & 3) == kReservedEmphasis)
    return 0;
  // kbit/s by bit rate index - 1: MPEG 1 layers I, II and III; MPEG 2 and
  // 2.5 layer I, then layers II and III.
  constexpr int kBitRates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  constexpr int kRates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const int bitRate = kBitRates[table][bitRateIndex - 1] * 1000;
  const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 3)
    return static_cast<size_t>((12 * bitRate / rate + padding) * 4);
  // Layer III of MPEG 2 and 2.5 has half as many samples per frame.
  const int perFrame = layer == 1 && !mpeg1 ? 72 : 144;
  return static_cast<size_t>(perFrame * bitRate / rate + padding);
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
