// One file's way through the player, read left to right: its source, the
// equalizer stage, the volume stage and a sink (the sound device, a sound
// file, raw PCM on standard output). Every mode drives it the same way, one
// Step at a time; what became of the file is kept in its PlayedFile, which
// the report module turns into what is said of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "equalizer_stage.h"
#include "fade.h"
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
  // A sink that plays: what it holds is not yet heard and may be written
  // again (see Pipeline::Retract); the volume acts as it is written.
  virtual bool IsDevice() const { return false; }
  // Frames the sink may hold that are not yet heard.
  virtual int64_t FramesHeld() const { return 0; }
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

  // On a device: frames written that can be written again (see Retract).
  int64_t RetractableFrames() const;
  // On a device that has given back its last `frames` frames (no more than
  // RetractableFrames): the next Step writes them again, through the volume
  // as it is now.
  void Retract(int64_t frames);
  // What is written next fades out over a few milliseconds and stays silent
  // after, or fades in. FadedOut once the fade out is written.
  void FadeOut();
  void FadeIn();
  bool FadedOut() const { return fade_.FadedOut(); }

  const MediaInfo& Info() const { return file_.info; }
  // Stream position just past the last frame written.
  int64_t WrittenEndFrame() const { return writtenEnd_; }
  bool WroteAny() const { return file_.framesWritten > 0; }
  PlayedFile& File() { return file_; }

 private:
  // A block processed as far as the device's volume, which acts as it is
  // written, kept until the device has surely played it.
  struct HeldBlock {
    int64_t firstFrame = 0;
    int channels = 0;
    int sampleRate = 0;
    std::vector<int16_t> samples;
    size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
  };

  StepResult ReadBlock();
  StepResult StepToDevice();
  void DropHeld();
  size_t FadeFrames() const;
  StepResult EndOfFile();
  StepResult Fail(std::string error);
  StepResult WriteFailed(std::string error);
  void Settle();

  std::unique_ptr<Source> source_;
  const Stages* stages_;
  Sink* sink_;
  PlayedFile file_;
  int64_t endFrame_ = 0;
  bool startsLater_ = false;
  bool prepared_ = false;
  bool equalize_ = false;  // the equalizer stage is on for this file
  Block pending_;          // processed, not yet wholly written
  size_t pendingDone_ = 0;
  int64_t writtenEnd_ = 0;
  std::deque<HeldBlock> held_;  // on a device: from the oldest it may still hold
  size_t heldNext_ = 0;         // the held block being written
  size_t heldDone_ = 0;         // its frames written
  std::vector<int16_t> faded_;
  Fade fade_;
  std::chrono::steady_clock::time_point started_;
};

// "cannot start X at 12 s" and the like name a position as given.
std::string SecondsText(double seconds);

}  // namespace corvana::player
