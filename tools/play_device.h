// corvana-play on the sound device: plays its files one after the other
// through the playback thread, with keys and a status line on a terminal.
#pragma once

#include <string>
#include <vector>

#include "playback/player.h"

namespace corvana::player {

struct DevicePlayOptions {
  std::string device;  // empty: the default one
  bool quiet = false;  // no status line and no summaries
};

// Plays `inputs` in order, each from `options.startSeconds` to its end (or
// `options.endSeconds`, or for `options.durationSeconds`), through the
// equalizer when `options.equalize`. Returns the program's exit status (see
// play_options.h): a file that could not be played counts as a failure, with
// a line on standard error that says why. A termination signal ends the
// program by that signal once the terminal is put back.
int PlayOnDevice(Player& player, const std::vector<std::string>& inputs, const PlayOptions& options,
                 const DevicePlayOptions& device);

}  // namespace corvana::player
