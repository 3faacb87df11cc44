// The stretch of a stream a play covers, in sample frames from its start.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvana::player {

inline int64_t SecondsToFrames(double seconds, int sampleRate) {
  return std::llround(seconds * sampleRate);
}

struct FrameRange {
  int64_t start = 0;
  int64_t end = std::numeric_limits<int64_t>::max();  // the first frame not played
};

// Starts at `startSeconds` and stops at `endSeconds` (negative: at the
// stream's end) or after `durationSeconds` (negative: all), whichever
// comes first.
inline FrameRange FramesToPlay(double startSeconds, double endSeconds, double durationSeconds,
                               int sampleRate) {
  FrameRange range;
  range.start = SecondsToFrames(startSeconds, sampleRate);
  if (endSeconds >= 0)
    range.end = SecondsToFrames(endSeconds, sampleRate);
  if (durationSeconds >= 0)
    range.end = std::min(range.end, range.start + SecondsToFrames(durationSeconds, sampleRate));
  return range;
}

}  // namespace corvana::player
