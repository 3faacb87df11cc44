/*
 * Numbers the frames of test audio and reads the numbers back from recorded bytes. MarkedSamples
 * splits a frame's position between the two channels and MarkedRuns puts it together again, so
 * both depend on the same constants. MarkedRunsThroughFades starts from the runs MarkedRuns finds
 * and bridges the unreadable stretches between them.
 */
#include "marked_audio.h"

#include <cstring>

namespace corvana::test {
namespace {

constexpr int kLowBits = 15;
constexpr int64_t kLowMask = (int64_t{1} << kLowBits) - 1;
// Right samples count the high part of the position below this, so the
// mark is what lies above it.
constexpr int kMarkStep = 1000;
// Scaled frames read as runs this short, by chance.
constexpr int64_t kLongestChanceRun = 16;

}  // namespace

std::vector<int32_t> MarkedSamples(size_t frames, int mark) {
  std::vector<int32_t> samples;
  samples.reserve(frames * 2);
  for (size_t frame = 0; frame < frames; ++frame) {
    const auto position = static_cast<int64_t>(frame);
    samples.push_back(static_cast<int32_t>(position & kLowMask));
    // Position 40000 of mark 2 gives 7232 on the left and 2001 on the right.
    samples.push_back(static_cast<int32_t>(mark * kMarkStep + (position >> kLowBits)));
  }
  return samples;
}

std::ostream& operator<<(std::ostream& out, const MarkedRun& run) {
  return out << "{file " << run.mark << ", from " << run.firstFrame << ", " << run.frames
             << " frames}";
}

std::vector<MarkedRun> MarkedRuns(const std::vector<uint8_t>& recorded) {
  std::vector<MarkedRun> runs;
  for (size_t offset = 0; offset + kMarkedFrameBytes <= recorded.size();
       offset += kMarkedFrameBytes) {
    int16_t frame[2];
    std::memcpy(frame, recorded.data() + offset, sizeof frame);
    const int mark = frame[1] / kMarkStep;
    const int64_t position = (int64_t{frame[1] % kMarkStep} << kLowBits) | (frame[0] & kLowMask);
    // Silence reads as mark 0 at position 0 over and over, so each silent frame opens a run of its
    // own.
    if (!runs.empty() && runs.back().mark == mark &&
        runs.back().firstFrame + runs.back().frames == position) {
      ++runs.back().frames;
    } else {
      runs.push_back({mark, position, 1});
    }
  }
  return runs;
}

std::vector<MarkedRun> MarkedRunsThroughFades(const std::vector<uint8_t>& recorded) {
  std::vector<MarkedRun> runs;
  int64_t faded = 0;  // frames since the last run that read as none
  for (const MarkedRun& run : MarkedRuns(recorded)) {
    if (run.frames <= kLongestChanceRun) {
      faded += run.frames;
      continue;
    }
    // After 1000 frames from 0 and 440 faded ones, a run from 1440 continues the first, and the
    // 440 count as its frames. Silence in between adds to the faded frames without moving the
    // position, so the sum no longer fits and a new run starts.
    if (!runs.empty() && runs.back().mark == run.mark &&
        runs.back().firstFrame + runs.back().frames + faded == run.firstFrame) {
      runs.back().frames += faded + run.frames;
    } else {
      runs.push_back(run);
    }
    faded = 0;
  }
  return runs;
}

}  // namespace corvana::test
