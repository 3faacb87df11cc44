// Tells FLAC from AC-3 by the content of a file, never by its name.
#pragma once

#include <cstdint>
#include <span>

namespace corvana::player {

enum class InputKind { Unknown, Flac, Ac3 };

// Bytes of a file's start that DetectInputKind looks at.
inline constexpr size_t kInputKindProbeBytes = 65536;

// FLAC: the "fLaC" signature at the start, or after an ID3v2 tag. AC-3: two
// sync words (0x0B77) one frame apart within the probe, so that a stray pair
// of bytes in some other file does not pass.
InputKind DetectInputKind(std::span<const uint8_t> head);

const char* InputKindName(InputKind kind);

// The AC-3 frame whose header starts at `frame`: its length in bytes and its
// sample rate, or 0 bytes when no valid header starts there.
struct Ac3FrameHeader {
  size_t frameBytes = 0;
  int sampleRate = 0;
};
Ac3FrameHeader ParseAc3FrameHeader(std::span<const uint8_t> frame);

// Samples per channel in every AC-3 frame.
inline constexpr int kAc3SamplesPerFrame = 1536;

}  // namespace corvana::player
