// What corvana-play says of a file it played, the same whether it went into
// a file, to standard output or to the sound device.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "player/player.h"

namespace corvana::play {

// "m:ss" of whole seconds.
std::string ClockText(double seconds);

// "equalizer 6,3,-3 dB".
std::string EqualizerText(const player::EqSettings& equalizer);

struct PlaySummary {
  std::string input;  // as given
  player::InputKind kind = player::InputKind::Unknown;
  int storedChannels = 0;     // of the stream
  int channels = 0;           // as written, after any downmix
  int sampleRate = 0;         // as written
  std::string destination;    // where it went, as the summary names it
  int64_t framesWritten = 0;  // at `sampleRate`
  double wallSeconds = -1;    // how long writing took; below 0 when not worth telling
  bool stopped = false;       // ended by the user before its end
  std::optional<player::EqSettings> equalizer;
};

// One line: what was played where, how much of it, how fast and with what.
void PrintSummary(FILE* stream, const PlaySummary& summary);

// One line on standard error: how much damage in the input cost, in time
// and in sample frames.
void WarnOfDamage(const std::string& input, int sampleRate, const player::Losses& lost,
                  const std::string& damage);

}  // namespace corvana::play
