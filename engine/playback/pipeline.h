// One file's way through the player, read left to right: its source, the
// equalizer stage, the volume stage and a sink (the sound device, a sound
// file, raw PCM on standard output). Every mode drives it the same way, one
// Step at a time; what became of the file is kept in its PlayedFile, which
// the report module turns into what is said of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sinks/sink.h"
#include "sources/play_range.h"
#include "sources/source.h"
#include "stages/equalizer_stage.h"
#include "stages/volume_stage.h"

namespace corvana::player {

// The stages between source and sink, kept by whoever drives the pipeline
// so that they last from one file to the next; null: the stage is off.
struct Stages {
  EqualizerStage* equalizer = nullptr;
  VolumeStage* volume = nullptr;
  // Settings the equalizer cannot hold at a file's rate: false refuses the
  // file (a usage error); true plays it without the equalizer, saying so, as
  // a player that keeps one setting for a whole queue does.
  bool leaveOutEqualizerItCannotHold = false;
};

class Pipeline {
 public:
  Pipeline(std::string path, std::unique_ptr<Source> source, const Stages* stages, Sink* sink);

  // Moves to the start of `range`. False with the file's error set.
  bool Start(const FrameRange& range, const std::string& startText);

  enum class StepResult { Wrote, Ended, Failed };
  // Reads, processes and writes at most one sink write's worth. Ended once
  // the file is done and its sink finished; Failed with the file's error.
  StepResult Step();

  // Moves so that the next block starts at `frame`. False with a reason,
  // the position unchanged.
  bool Seek(int64_t frame, std::string* error);

  // Ends the file before its end (next, stop, quit).
  void Stop();

  // Equalizes with `equalizer`'s settings from the next block on, or no
  // longer with null: the one way to switch the stage while the file plays.
  // Empty, or why the stage stays off for this file (bands it cannot hold at
  // the file's rate, more channels than it filters).
  std::string SetEqualizer(EqualizerStage* equalizer);

  const MediaInfo& Info() const { return file_.info; }
  // Stream position just past the last frame written.
  int64_t WrittenEndFrame() const { return writtenEnd_; }
  bool WroteAny() const { return file_.framesWritten > 0; }
  PlayedFile& File() { return file_; }

 private:
  StepResult ReadBlock();
  StepResult EndOfFile();
  StepResult Fail(std::string error);
  void Settle();

  std::unique_ptr<Source> source_;
  const Stages* stages_;
  Sink* sink_;
  PlayedFile file_;
  int64_t endFrame_ = 0;
  bool startsLater_ = false;
  bool prepared_ = false;
  EqualizerStage* equalizer_ = nullptr;  // null while the stage is off
  Block pending_;                        // processed, not yet wholly written
  size_t pendingDone_ = 0;
  int64_t writtenEnd_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// "cannot start X at 12 s" and the like name a position as given.
std::string SecondsText(double seconds);

// A position as a clock shows it: "1:05", or "1:02:03" past an hour.
std::string ClockText(double seconds);

}  // namespace corvana::player
