// The first stage of the player's pipeline: a decoded stream read block by
// block. One source per kind of input (the FLAC reader session, the AC-3
// codec fed from the file); the equalizer and a sink (file, raw standard
// output, the sound device) follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input_kind.h"

namespace corvana::player {

struct MediaInfo {
  InputKind kind = InputKind::Unknown;
  int channels = 0;  // of the stream as stored
  // Their speakers as a WAVE channel mask, when the file names them; 0: the
  // layout the channel count fixes (channel_layout.h).
  uint32_t channelMask = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;       // of the stream as stored; 0 when the coding has none (AC-3)
  int deliveredBits = 16;      // of the blocks' deepest samples, as the source was opened
  int64_t totalFrames = 0;     // sample frames the stream states it holds; 0 when unknown
  double durationSeconds = 0;  // 0 when unknown
  int64_t bytesPerSecond = 0;
  std::vector<std::string> tags;  // "NAME=value", in file order, UTF-8; at most kMaxKeptTags
  int64_t tagsNotKept = 0;        // tags past kMaxKeptTags, counted only
  int64_t tagsShortened = 0;      // kept tags the reader cut to its buffer's length
};

// Tags kept in memory per stream: a file may hold millions of them.
inline constexpr size_t kMaxKeptTags = 256;

// What a source could not deliver because its input was damaged. Positions
// and amounts are in sample frames (one sample of every channel) at the
// stream's rate.
struct Losses {
  int64_t damagedFrames = 0;   // coded frames skipped as undecodable
  int64_t missingSamples = 0;  // sample frames the stream should have had but did not deliver
  int64_t skippedBytes = 0;    // bytes passed over to find the next frame after the first
  bool truncated = false;      // the input ended inside a frame or short of its stated length
  // The stream's header states a rate or a length its frames contradict;
  // the frames were taken at their word.
  bool headerContradicted = false;
  // The decoder passed over damage that cost no samples (junk between frames).
  bool damageWithoutLoss = false;

  bool Any() const {
    return damagedFrames > 0 || missingSamples > 0 || skippedBytes > 0 || truncated ||
           headerContradicted || damageWithoutLoss;
  }
};

// Interleaved 16-bit samples of `channels` channels at `sampleRate`. The
// samples stay valid until the next call on the source that gave them.
struct Block {
  const int16_t* samples = nullptr;
  size_t frames = 0;
  int64_t firstFrame = 0;  // position of the first frame from the stream's start
  int channels = 0;
  int sampleRate = 0;
  // The same samples interleaved at the source's own precision, when it has
  // more than 16 bits and was asked for them (SourceOptions::keepPrecision);
  // null otherwise. At most one of the two is set: `deep` for sources of
  // stored integers, each shifted to the top of 32 bits; `precise` for
  // coded ones (full scale +-1.0).
  const int32_t* deep = nullptr;
  const float* precise = nullptr;
};

struct SourceOptions {
  // Blocks carry the stream's own precision beside the 16-bit samples, for
  // outputs that keep it.
  bool keepPrecision = false;
};

enum class ReadStatus { Block, End, Failed };

class Source {
 public:
  virtual ~Source() = default;

  // What the input says of itself, known from the open on.
  virtual const MediaInfo& Info() const = 0;

  // The next block; End after the last one, Failed (with Error()) when
  // decoding cannot go on. Damage that decoding passes over is counted in
  // Lost() and does not fail the read.
  virtual ReadStatus Read(Block* block) = 0;

  // Moves so that the next block starts exactly at `frame`, counted from the
  // stream's start. False with a one-line reason, the position unchanged,
  // when that cannot be done.
  virtual bool Seek(int64_t frame, std::string* error) = 0;

  virtual const Losses& Lost() const = 0;
  virtual const std::string& Error() const = 0;
};

}  // namespace corvana::player
