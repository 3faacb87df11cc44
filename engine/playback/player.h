// The player: opens FLAC and AC-3 files as sources through the plug-ins, as
// the host does, and plays them through the equalizer into a file or raw PCM.
// Shared by corvana-play and the user-interface stand-in.
#pragma once

#include <corvana/host.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/pipeline.h"
#include "sinks/pcm_output.h"
#include "sources/input_file.h"
#include "sources/input_kind.h"
#include "sources/source.h"
#include "stages/equalizer_stage.h"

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
  double volumeDb = 0;
  std::vector<FileIdentity> protectedFiles;  // never written (the run's inputs)
};

// Called now and then while playing: seconds of audio done and in all (0 when
// unknown), and the speed as a multiple of real time.
using ProgressFn =
    std::function<void(double positionSeconds, double durationSeconds, double speed)>;

// Makes sources through the formats table, loading each format's plug-in
// the first time an input of that format is opened; unloaded with the
// object, which must outlive its sources.
class Player {
 public:
  // Plug-ins are looked for in `pluginFolder`. Null with a reason.
  static std::unique_ptr<Player> Create(const std::string& pluginFolder, std::string* error);

  // What the file holds, without decoding it whole.
  bool Probe(const std::string& path, MediaInfo* info, std::string* error);

  // A source that decodes `path` ("-": standard input), told apart by
  // content. Null with a one-line reason.
  std::unique_ptr<Source> Open(const std::string& path, std::string* error,
                               const SourceOptions& options = {});

  // Plays `options.input` into `options.output` through the pipeline. The
  // file's outcome goes into `file`; false when it failed (file->error says
  // why, in one line), and then nothing is left at the output path. Damage
  // the source passed over does not fail the play: `file->lost` counts it.
  bool Play(const PlayOptions& options, const ProgressFn& progress, PlayedFile* file);

 private:
  explicit Player(std::string pluginFolder) : pluginFolder_(std::move(pluginFolder)) {}
  bool LoadPlugin(const char* pluginFile, std::string* error);

  std::string pluginFolder_;
  std::vector<std::pair<std::string, std::unique_ptr<host::PluginFile>>> plugins_;
};

// A channel count as people name it: "mono", "stereo", "5.1", "4 channels".
std::string ChannelLayoutName(int channels);

}  // namespace corvana::player
