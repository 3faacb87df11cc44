// Tells a FLAC stream that starts at a frame, with no "fLaC" signature and
// no STREAMINFO (a broadcast capture, a pipe joined late), by its frame
// headers, without loading libFLAC for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvana::player {

// A frame header whose CRC-8 checks and which states its own rate and depth
// (a header may leave both to STREAMINFO, which such a stream lacks).
struct FlacFrameHeader {
  size_t headerBytes = 0;
  bool variableBlocks = false;  // `number` counts samples, not frames
  uint64_t number = 0;
  uint32_t blockSize = 0;
};

std::optional<FlacFrameHeader> ParseFlacFrameHeader(std::span<const uint8_t> bytes);

// Whether `head` starts with such a frame header and holds the header of
// the frame that follows it (numbered next) further on.
bool StartsWithFlacFrames(std::span<const uint8_t> head);

}  // namespace corvana::player
