// Audio whose every frame says which file and which position it is: the
// left sample holds the low 15 bits of the frame's position, the right one
// the file's mark and the rest of the position. What a device recorded can
// then be read back as runs of consecutive frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace corvana::test {

inline constexpr int kMarkedRate = 44100;
inline constexpr size_t kMarkedFrameBytes = 2 * sizeof(int16_t);

// Stereo samples for a FLAC fixture: `frames` frames of file `mark` (0 to 31).
std::vector<int32_t> MarkedSamples(size_t frames, int mark);

// Frames that follow each other: the same file, each position one past the
// one before.
struct MarkedRun {
  int mark = 0;
  int64_t firstFrame = 0;
  int64_t frames = 0;

  bool operator==(const MarkedRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MarkedRun& run);

// The runs in 16-bit stereo as a device recorded it; a partial last frame is
// left out.
std::vector<MarkedRun> MarkedRuns(const std::vector<uint8_t>& recorded);

// The runs as heard through the player's fades, whose frames no longer read
// as positions: those are left out, and a run that takes up where the one
// before left off after such frames (a pause) continues it. A run after a
// fade in starts up to kMarkedFadeFrames after its true start.
std::vector<MarkedRun> MarkedRunsThroughFades(const std::vector<uint8_t>& recorded);

// The player's fades at the marked audio's rate: 5 ms.
inline constexpr int64_t kMarkedFadeFrames = kMarkedRate * 5 / 1000;

}  // namespace corvana::test
