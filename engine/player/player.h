// The player: opens FLAC and AC-3 files as sources through the plug-ins, as
// the host does, and plays them through the equalizer into a file or raw PCM.
// Shared by corvana-play and the user-interface stand-in.
#pragma once

#include <corvana/host.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "equalizer_stage.h"
#include "input_file.h"
#include "input_kind.h"
#include "pcm_output.h"
#include "source.h"

namespace corvana::player {

struct PlayOptions {
  std::string input;   // a path, or "-" for standard input
  std::string output;  // a sound file's path, or "-" for raw 16-bit PCM on standard output
  bool floatOutput = false;
  bool overwrite = false;  // an existing output file may be replaced
  double startSeconds = 0;
  double endSeconds = -1;       // where to stop, from the stream's start; negative: at its end
  double durationSeconds = -1;  // how much to play from the start; negative: all
  bool equalize = false;
  EqSettings eq;
  std::vector<FileIdentity> protectedFiles;  // never written (the run's inputs)
};

struct PlayReport {
  MediaInfo info;
  int outputChannels = 0;
  int outputRate = 0;
  int64_t framesWritten = 0;
  double wallSeconds = 0;
  bool rateChanged = false;  // the stream changed its rate; written at the first one
  Losses lost;               // damage passed over: the output was made all the same
  std::string damage;        // why decoding stopped early, when it did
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

  // A source that decodes `path` ("-": standard input), told apart by
  // content. Null with a one-line reason. The source must not outlive the
  // player.
  std::unique_ptr<Source> Open(const std::string& path, std::string* error);

  // Plays `options.input` into `options.output`. On failure nothing is left
  // at the output path, and `error` says why in one line. Damage the source
  // passed over does not fail the play: `report->lost` counts it.
  bool Play(const PlayOptions& options, const ProgressFn& progress, PlayReport* report,
            std::string* error);

 private:
  std::vector<std::unique_ptr<host::PluginFile>> plugins_;
};

// Where a play of `input` goes when -o names a folder: its base name with
// .wav, in `folder`.
std::string OutputPathInFolder(const std::string& input, const std::string& folder);

// Gains like "6,0,-3.5" or frequencies like "60,250,1000". False when a value
// is no number or there are more than kEqBands of them.
bool ParseNumberList(const std::string& text, std::vector<double>* values);

// Equalizer gains in dB like "6,0,-3.5", each within kMaxEqGainDb.
bool ParseEqGains(const std::string& text, std::vector<double>* gainsDb);

// A channel count as people name it: "mono", "stereo", "5.1", "4 channels".
std::string ChannelLayoutName(int channels);

}  // namespace corvana::player
