// Where a file's samples go (the sound device, a sound file, raw PCM on
// standard output), and what became of the file, which every sink fills in
// and the report module tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sources/source.h"
#include "stages/equalizer_stage.h"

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

}  // namespace corvana::player
