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

#include "equalizer_stage.h"
#include "play_range.h"
#include "source.h"
#include "volume_stage.h"

namespace corvana::player {

// What became of one file, in any mode.
struct PlayedFile {
  std::string path;  // as given; "-" for standard input
  MediaInfo info;
  std::string destination;  // as the summary names it
  int outputChannels = 0;   // as written, after any downmix
  int outputRate = 0;
  int outputBits = 16;         // of the samples written; 32 for float
  int64_t framesWritten = 0;   // at outputRate
  double wallSeconds = -1;     // how long writing took; below 0 when not worth telling
  bool rateChanged = false;    // the stream changed its rate; written at the first one
  int64_t clippedSamples = 0;  // held at full scale by the equalizer or the volume
  int64_t underruns = 0;       // the device ran dry this many times while it played
  Losses lost;                 // damage passed over: the output was made all the same
  std::string damage;          // why decoding stopped early after some of it was written
  std::string error;           // why the file failed; empty when it did not
  bool deviceFailed = false;   // the error is the sound device's, not the file's
  bool stopped = false;        // ended early by next, stop, a new queue or quit
  // The error is that the options cannot apply to this file (see
  // OptionsProblem): a usage error, not the file's.
  bool optionsRefused = false;
  std::optional<EqSettings> equalizer;
  // Why the equalizer was left out of this file, when it was (see Stages).
  std::string equalizerLeftOut;
  double volumeDb = 0;
};

// Where blocks go. A sink may outlive one file (the device plays a queue).
class Sink {
 public:
  virtual ~Sink() = default;
  // Ready for blocks like `block`: called before the first block of a file
  // and whenever the layout changes. False with a one-line reason.
  virtual bool Prepare(const Block& block, PlayedFile* file, std::string* error) = 0;
  virtual bool Write(const Block& block, std::string* error) = 0;
  // The file's last block was written.
  virtual bool Finish(std::string* error) = 0;
  // Frames one Write takes at most, so that whoever drives the pipeline
  // gets control back often enough to act on commands.
  virtual size_t FramesPerWrite() const { return SIZE_MAX; }
  virtual bool IsDevice() const { return false; }
};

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
