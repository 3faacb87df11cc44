// Which speaker each channel of a multichannel stream is meant for. The
// engine's multichannel streams come from FLAC, whose format fixes the
// speakers by the channel count alone (the same order WAVE files use); the
// sinks translate these into their own names: the sound device's channel
// map, a WAV file's channel mask.
#pragma once

#include <span>

namespace corvana::player {

enum class Speaker {
  FrontLeft,
  FrontRight,
  FrontCenter,
  LowFrequency,
  BackLeft,
  BackRight,
  BackCenter,
  SideLeft,
  SideRight,
};

// The speakers of `channels` channels in stream order; empty for mono and
// stereo, which need no map, and for counts FLAC does not define.
inline std::span<const Speaker> StreamSpeakers(int channels) {
  using enum Speaker;
  static constexpr Speaker kThree[] = {FrontLeft, FrontRight, FrontCenter};
  static constexpr Speaker kFour[] = {FrontLeft, FrontRight, BackLeft, BackRight};
  static constexpr Speaker kFive[] = {FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight};
  static constexpr Speaker kSix[] = {FrontLeft,    FrontRight, FrontCenter,
                                     LowFrequency, BackLeft,   BackRight};
  static constexpr Speaker kSeven[] = {FrontLeft,  FrontRight, FrontCenter, LowFrequency,
                                       BackCenter, SideLeft,   SideRight};
  static constexpr Speaker kEight[] = {FrontLeft, FrontRight, FrontCenter, LowFrequency,
                                       BackLeft,  BackRight,  SideLeft,    SideRight};
  switch (channels) {
    case 3:
      return kThree;
    case 4:
      return kFour;
    case 5:
      return kFive;
    case 6:
      return kSix;
    case 7:
      return kSeven;
    case 8:
      return kEight;
    default:
      return {};
  }
}

}  // namespace corvana::player
