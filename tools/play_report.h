// What corvana-play says of a file it played, the same whether it went into
// a file, to standard output or to the sound device.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "playback/player.h"

namespace corvana::play {

// "equalizer 6,3,-3 dB".
std::string EqualizerText(const player::EqSettings& equalizer);

// Says what became of `file` when it ends, the same for every mode: an
// error on standard error; else its summary line on `summary` (unless
// `quiet`), then on standard error the warnings it calls for (the device
// running dry, damage). Returns the exit status the file calls for.
int ReportFile(const player::PlayedFile& file, bool quiet, FILE* summary);

// The note --info and the summary give when tags were cut.
inline constexpr const char* kTagsShortenedNote = "tags shortened";

// One line: what was played where, how much of it, how fast and with what.
void PrintSummary(FILE* stream, const player::PlayedFile& file);

// One line on standard error: how much damage in the input cost, in time
// and in sample frames.
void WarnOfDamage(const player::PlayedFile& file);

}  // namespace corvana::play
