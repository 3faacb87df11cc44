// Which speaker each channel of a multichannel stream is meant for. FLAC
// fixes the speakers by the channel count alone (the same order WAVE files
// use); an extensible WAVE file names them in its channel mask. The sinks
// translate these into their own names: the sound device's channel map, a
// WAV file's channel mask.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

// The speakers of `channels` channels in stream order: those `channelMask`
// names (WAVE's channel mask bits, one per channel, in bit order), or
// without it the ones the count implies. Empty for mono and stereo, which
// need no map, and for counts and masks that name no speakers here.
inline std::vector<Speaker> StreamSpeakers(int channels, uint32_t channelMask = 0) {
  using enum Speaker;
  if (channelMask != 0) {
    struct SpeakerBit {
      uint32_t bit;
      Speaker speaker;
    };
    // In bit order; the speakers beside the front centre (0x40, 0x80) and
    // those above have none here.
    constexpr SpeakerBit kBits[] = {{0x1, FrontLeft},    {0x2, FrontRight}, {0x4, FrontCenter},
                                    {0x8, LowFrequency}, {0x10, BackLeft},  {0x20, BackRight},
                                    {0x100, BackCenter}, {0x200, SideLeft}, {0x400, SideRight}};
    std::vector<Speaker> speakers;
    uint32_t known = 0;
    for (const SpeakerBit& each : kBits) {
      known |= each.bit;
      if (channelMask & each.bit)
        speakers.push_back(each.speaker);
    }
    if ((channelMask & ~known) != 0 || static_cast<int>(speakers.size()) != channels ||
        channels <= 2)
      return {};
    return speakers;
  }
  static constexpr Speaker kThree[] = {FrontLeft, FrontRight, FrontCenter};
  static constexpr Speaker kFour[] = {FrontLeft, FrontRight, BackLeft, BackRight};
  static constexpr Speaker kFive[] = {FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight};
  static constexpr Speaker kSix[] = {FrontLeft,    FrontRight, FrontCenter,
                                     LowFrequency, BackLeft,   BackRight};
  static constexpr Speaker kSeven[] = {FrontLeft,  FrontRight, FrontCenter, LowFrequency,
                                       BackCenter, SideLeft,   SideRight};
  static constexpr Speaker kEight[] = {FrontLeft, FrontRight, FrontCenter, LowFrequency,
                                       BackLeft,  BackRight,  SideLeft,    SideRight};
  std::span<const Speaker> byCount;
  switch (channels) {
    case 3:
      byCount = kThree;
      break;
    case 4:
      byCount = kFour;
      break;
    case 5:
      byCount = kFive;
      break;
    case 6:
      byCount = kSix;
      break;
    case 7:
      byCount = kSeven;
      break;
    case 8:
      byCount = kEight;
      break;
    default:
      break;
  }
  return {byCount.begin(), byCount.end()};
}

}  // namespace corvana::player
