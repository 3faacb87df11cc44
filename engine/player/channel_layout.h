// Which speaker each channel of a stream is meant for. A source names its
// speakers with a WAVE channel mask when its file holds one; otherwise the
// channel count alone fixes them, as FLAC and WAVE define: mono is the
// centre, stereo the front pair, and three to eight channels follow FLAC's
// orders. The sinks translate these into their own names: the sound
// device's channel map, a WAV file's channel mask.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace corvana::player {

// In the order of a WAVE channel mask's bits: bit n names the n-th speaker.
enum class Speaker {
  FrontLeft,
  FrontRight,
  FrontCenter,
  LowFrequency,
  BackLeft,
  BackRight,
  FrontLeftOfCenter,
  FrontRightOfCenter,
  BackCenter,
  SideLeft,
  SideRight,
  TopCenter,
  TopFrontLeft,
  TopFrontCenter,
  TopFrontRight,
  TopBackLeft,
  TopBackCenter,
  TopBackRight,
  Unnamed,  // a channel past the speakers its mask names
};

inline constexpr int kMaskSpeakers = static_cast<int>(Speaker::Unnamed);

// FLAC's speakers of 3 to 8 channels in stream order; empty for mono and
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

// The speaker of each of `channels` channels in stream order. A non-zero
// `mask` (WAVE's) names them: its set bits from the lowest, channels past
// them unnamed; 0 leaves them to the channel count (mono, stereo, FLAC's
// orders), and counts beyond those are unnamed.
inline std::vector<Speaker> ChannelSpeakers(int channels, uint32_t mask) {
  std::vector<Speaker> speakers;
  if (mask == 0) {
    if (channels == 1)
      speakers = {Speaker::FrontCenter};
    else if (channels == 2)
      speakers = {Speaker::FrontLeft, Speaker::FrontRight};
    else
      speakers.assign(StreamSpeakers(channels).begin(), StreamSpeakers(channels).end());
  }
  for (int bit = 0; bit < kMaskSpeakers && mask != 0; ++bit) {
    if ((mask & (1u << bit)) != 0 && static_cast<int>(speakers.size()) < channels)
      speakers.push_back(static_cast<Speaker>(bit));
  }
  speakers.resize(static_cast<size_t>(std::max(channels, 0)), Speaker::Unnamed);
  return speakers;
}

}  // namespace corvana::player
