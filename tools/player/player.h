// The player: decodes a FLAC or AC-3 file through the plug-ins, as the host
// does, optionally through the equalizer, into a WAV file or raw PCM.
// Shared by corvana-play and the user-interface stand-in.
#pragma once

#include <corvana/host.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input_kind.h"
#include "source.h"

namespace corvana::player {

// The equalizer's ten bands, lowest first.
inline constexpr int kEqBands = 10;
inline constexpr double kDefaultEqFrequenciesHz[kEqBands] = {31,   62,   125,  250,  500,
                                                             1000, 2000, 4000, 8000, 16000};

// What the equalizer's configuration can hold: levels and frequencies are
// stored in hundredths, as 32-bit integers.
inline constexpr double kMaxEqGainDb = 100;
inline constexpr double kMaxEqFrequencyHz = 1e6;

struct EqSettings {
  std::vector<double> gainsDb;  // from the lowest band; bands without a gain stay at 0 dB
  std::vector<double> frequenciesHz{std::begin(kDefaultEqFrequenciesHz),
                                    std::end(kDefaultEqFrequenciesHz)};
};

struct PlayOptions {
  std::string input;
  std::string output;  // a WAV path, or "-" for raw 16-bit PCM on standard output
  bool floatOutput = false;
  double startSeconds = 0;
  bool equalize = false;
  EqSettings eq;
};

struct PlayReport {
  MediaInfo info;
  int outputChannels = 0;
  int outputRate = 0;
  int64_t framesWritten = 0;
  double wallSeconds = 0;
  bool rateChanged = false;  // the stream changed its rate; written at the first one
};

// Called now and then while playing: seconds of audio done and in all (0 when
// unknown), and the speed as a multiple of real time.
using ProgressFn =
    std::function<void(double positionSeconds, double durationSeconds, double speed)>;

// The plug-ins loaded once for any number of plays. Unloaded with the object.
class Player {
 public:
  // Loads srd.plg and flac.plg from `pluginFolder`. Null with a reason.
  static std::unique_ptr<Player> Create(const std::string& pluginFolder, std::string* error);

  // What the file holds, without decoding it whole.
  bool Probe(const std::string& path, MediaInfo* info, std::string* error);

  // A source that decodes `path`, told apart by content. Null with a
  // one-line reason. The source must not outlive the player.
  std::unique_ptr<Source> Open(const std::string& path, std::string* error);

  // Plays `options.input` into `options.output`. On failure nothing is left
  // at the output path, and `error` says why in one line.
  bool Play(const PlayOptions& options, const ProgressFn& progress, PlayReport* report,
            std::string* error);

 private:
  std::vector<std::unique_ptr<host::PluginFile>> plugins_;
};

// The output path a play of `input` gets without -o: its base name with .wav,
// in the current folder.
std::string DefaultOutputPath(const std::string& input);

// Gains like "6,0,-3.5" or frequencies like "60,250,1000". False when a value
// is no number or there are more than kEqBands of them.
bool ParseNumberList(const std::string& text, std::vector<double>* values);

}  // namespace corvana::player
