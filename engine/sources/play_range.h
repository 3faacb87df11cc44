// The stretch of a stream a play covers, in sample frames from its start.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvana::player {

inline constexpr int64_t kNoFrameLimit = std::numeric_limits<int64_t>::max();

// The highest rate a stream can state (FLAC's 20-bit field; AC-3 has at most
// 48 kHz), and so the longest position in seconds whose sample frames fit 64
// bits at every rate.
inline constexpr int kHighestSampleRate = 1048575;
inline constexpr double kLongestPositionSeconds =
    static_cast<double>(kNoFrameLimit / kHighestSampleRate);

// To the nearest frame; a count that does not fit 64 bits comes out as the
// nearest one that does, so that it stands beyond any stream's end.
inline int64_t SecondsToFrames(double seconds, int sampleRate) {
  const double frames = std::round(seconds * sampleRate);
  // 2^63 itself no longer fits; every double below it does.
  constexpr double kBeyondInt64 = 0x1p63;
  if (!(frames < kBeyondInt64))
    return kNoFrameLimit;
  if (frames < -kBeyondInt64)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(frames);
}

// `a + b` for counts of 0 or more, kNoFrameLimit where it would not fit.
inline int64_t AddFrames(int64_t a, int64_t b) {
  return b > kNoFrameLimit - a ? kNoFrameLimit : a + b;
}

struct FrameRange {
  int64_t start = 0;
  int64_t end = kNoFrameLimit;  // the first frame not played
};

// Starts at `startSeconds` and stops at `endSeconds` (negative: at the
// stream's end) or after `durationSeconds` (negative: all), whichever
// comes first. Positions past the end of any stream stand at kNoFrameLimit.
inline FrameRange FramesToPlay(double startSeconds, double endSeconds, double durationSeconds,
                               int sampleRate) {
  FrameRange range;
  range.start = SecondsToFrames(startSeconds, sampleRate);
  if (endSeconds >= 0)
    range.end = SecondsToFrames(endSeconds, sampleRate);
  if (durationSeconds >= 0) {
    range.end =
        std::min(range.end, AddFrames(range.start, SecondsToFrames(durationSeconds, sampleRate)));
  }
  return range;
}

}  // namespace corvana::player
