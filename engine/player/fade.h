// Ramps that keep a change of level from cutting the waveform: a step in
// the samples is heard as a click, a few milliseconds of raised cosine are
// not.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace corvana::player {

// How long a pause, a resume, a seek or a stop fades.
inline constexpr double kFadeSeconds = 0.005;

// 0 at `x` = 0, 1 at `x` = 1, flat at both ends.
inline double RaisedCosine(double x) {
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

// A fade of what is written to the device, frame by frame.
class Fade {
 public:
  enum class Direction { Out, In };

  void Start(Direction direction, size_t frames) {
    direction_ = direction;
    frames_ = frames > 0 ? frames : 1;
    done_ = 0;
    active_ = true;
  }
  // Fading, or faded out: the samples are not passed as they are.
  bool Active() const { return active_; }
  bool FadingOut() const { return active_ && direction_ == Direction::Out; }
  // Frames until the fade is complete; 0 once it is.
  size_t Remaining() const { return active_ ? frames_ - std::min(done_, frames_) : 0; }
  bool FadedOut() const { return FadingOut() && Remaining() == 0; }

  // Scales `frames` interleaved frames and moves on; a fade in that is
  // complete leaves the samples as they are from then on.
  void Apply(int16_t* samples, size_t frames, int channels) {
    for (size_t frame = 0; frame < frames && active_; ++frame, ++done_) {
      const double progress =
          static_cast<double>(std::min(done_, frames_)) / static_cast<double>(frames_);
      const double gain = RaisedCosine(direction_ == Direction::In ? progress : 1 - progress);
      for (int channel = 0; channel < channels; ++channel, ++samples)
        *samples = static_cast<int16_t>(std::lround(*samples * gain));
      if (direction_ == Direction::In && done_ + 1 >= frames_)
        active_ = false;
    }
  }

 private:
  Direction direction_ = Direction::In;
  size_t frames_ = 1;
  size_t done_ = 0;
  bool active_ = false;
};

}  // namespace corvana::player
