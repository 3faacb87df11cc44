// corvana-play's command line, parsed into what a run needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "playback/player.h"

namespace corvana::play {

inline constexpr int kExitClean = 0;
inline constexpr int kExitFailure = 1;  // nothing made
inline constexpr int kExitUsage = 2;    // bad options
inline constexpr int kExitDamaged = 3;  // output made, but the input was damaged

// The status of a run of several files: options a file could not take
// outweigh a failure, a failure damage, damage a clean run.
inline int WorseExitStatus(int worst, int status) {
  constexpr int kRankByStatus[] = {0, 2, 3, 1};  // of kExitClean to kExitDamaged
  return kRankByStatus[status] > kRankByStatus[worst] ? status : worst;
}

struct CommandLine {
  std::vector<std::string> inputs;  // never empty after parsing; "-" is standard input
  std::string output;               // -o as given; empty when not given: play on the device
  std::string device;               // -d as given; empty: the default device
  player::PlayOptions play;         // what every input shares (input and output unset)
  std::string pluginFolder;         // empty: where the layout finds them
  std::string eqPlot;               // --eq-plot: the picture to draw instead of playing
  // --type: the type of the files -o's folder gets; a file named by -o
  // must then have its extension.
  std::optional<player::FileType> outputType;
  bool infoOnly = false;
  bool quiet = false;
  bool showHelp = false;
  bool showVersion = false;
};

// Parses argv. Returns -1 to go on, or the exit status to end with (usage
// errors have been reported in one line by then).
int ParseCommandLine(int argc, char** argv, CommandLine* line);

void PrintHelp();

}  // namespace corvana::play
