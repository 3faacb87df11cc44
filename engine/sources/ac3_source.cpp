#include "sources/ac3_source.h"

#include <corvana/codec_host.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "sources/q30_pcm16.h"
#include "sources/uninitialised_allocator.h"

namespace corvana::player {
namespace {

constexpr ClassId kAc3CodecClass = ClassIdLsbFirst("A52_");
constexpr int kBlocksPerFrame = 6;
constexpr int kSamplesPerBlock = kAc3SamplesPerFrame / kBlocksPerFrame;
constexpr int kOutputChannels = 2;  // the codec always delivers stereo
constexpr int kQ30FractionBits = 30;
constexpr float kQ30Scale = 1.0f / (1 << kQ30FractionBits);  // a power of two: exact
// Input is read in pieces this large, so that finding sync costs one pass,
// yet small enough that a piece is still in the processor's cache when its
// frames are copied to the codec: pieces of 256 KiB cost 6 to 10% more
// processor time per run than pieces of 32 or 64 KiB.
constexpr size_t kReadBytes = 64 * 1024;
constexpr uint8_t kSyncFirst = 0x0B;
constexpr uint8_t kSyncSecond = 0x77;

// The input as a window over its bytes, read ahead in large pieces.
class ByteWindow {
 public:
  explicit ByteWindow(const InputFile* input) : input_(input) {
    bytes_.reserve(kReadBytes);
    bytes_.assign(input->Head().begin(), input->Head().end());
  }

  // At least `count` bytes from the cursor are in memory, unless the input
  // ends first. A stream is taken as it comes, so that a live one plays
  // without waiting for a whole read's worth. False on a read error.
  bool Want(size_t count) {
    while (Available() < count && !ended_) {
      if (begin_ > 0) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
      }
      // Up to what was reserved at the start, never beyond: a grown buffer
      // moves to fresh memory, whose first touch costs more than the read.
      const size_t had = bytes_.size();
      const size_t asked = std::max(kReadBytes, count) - had;
      bytes_.resize(had + asked);
      const ssize_t got = ReadSome(input_->Descriptor(), bytes_.data() + had, asked);
      if (got < 0) {
        bytes_.resize(had);
        return false;
      }
      bytes_.resize(had + static_cast<size_t>(got));
      ended_ = got == 0;
    }
    return true;
  }

  size_t Available() const { return bytes_.size() - begin_; }
  const uint8_t* Cursor() const { return bytes_.data() + begin_; }
  void Advance(size_t count) {
    begin_ += count;
    offset_ += static_cast<int64_t>(count);
  }
  int64_t Offset() const { return offset_; }

  // Back to byte `offset` of a seekable input.
  bool Restart(int64_t offset) {
    if (!input_->Seekable() || ::lseek(input_->Descriptor(), offset, SEEK_SET) != offset)
      return false;
    bytes_.clear();
    begin_ = 0;
    offset_ = offset;
    ended_ = false;
    return true;
  }

 private:
  const InputFile* input_;
  // Grown before each read without zero-filling what the read overwrites.
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> bytes_;
  size_t begin_ = 0;
  int64_t offset_ = 0;  // of the cursor, from the input's start
  bool ended_ = false;
};

// Takes the blocks of one frame as the codec delivers them, straight into
// interleaved 16-bit samples (and floats when asked for), so that each
// sample is touched once.
class FrameCollector : public host::CodecConsumer {
 public:
  Result FormatChanged(int32_t, const PacketFormat&) override { return ResultOk; }

  Result Receive(const PacketFormat&, const Packet& block) override {
    if (blocks_ >= kBlocksPerFrame || block.PlaneSize != kSamplesPerBlock * sizeof(int32_t))
      return ResultOk;
    const auto* left = static_cast<const int32_t*>(block.Planes[0]);
    const auto* right = static_cast<const int32_t*>(block.Planes[1]);
    const size_t at = static_cast<size_t>(blocks_) * kSamplesPerBlock * kOutputChannels;
    InterleaveQ30AsPcm16(left, right, pcm_.data() + at, kSamplesPerBlock);
    if (keepPrecision_) {
      float* precise = precise_.data() + at;
      for (size_t i = 0; i < kSamplesPerBlock; ++i) {
        precise[2 * i] = static_cast<float>(left[i]) * kQ30Scale;
        precise[2 * i + 1] = static_cast<float>(right[i]) * kQ30Scale;
      }
    }
    ++blocks_;
    return ResultOk;
  }

  void Clear() { blocks_ = 0; }
  void KeepPrecision(bool keep) { keepPrecision_ = keep; }
  bool KeepsPrecision() const { return keepPrecision_; }
  int Blocks() const { return blocks_; }
  // Interleaved, from the frame's first sample frame.
  const int16_t* Pcm() const { return pcm_.data(); }
  const float* Precise() const { return precise_.data(); }

 private:
  static constexpr size_t kFrameSamples = size_t{kAc3SamplesPerFrame} * kOutputChannels;
  // Left uninitialised: each block is written before it is read, and the
  // floats' pages stay untouched unless they are kept.
  std::array<int16_t, kFrameSamples> pcm_;
  std::array<float, kFrameSamples> precise_;
  bool keepPrecision_ = false;
  int blocks_ = 0;
};

class Ac3Source final : public Source {
 public:
  explicit Ac3Source(InputFile input) : input_(std::move(input)), window_(&input_) {}

  bool Open(std::string* error) {
    shown_ = InputDisplayName(input_.Name());
    driver_ = host::CodecDriver::Create(kAc3CodecClass, error);
    if (driver_ == nullptr)
      return false;
    PacketFormat audio{};
    audio.Kind = KindAudio;
    if (driver_->SetInputFormat(audio) != ResultOk) {
      *error = "the AC-3 decoder cannot start";
      return false;
    }
    driver_->Connect(&collector_);
    Ac3FrameHeader header;
    if (!FindFrame(&header)) {
      *error = error_.empty() ? shown_ + " holds no AC-3 frame header" : error_;
      return false;
    }
    info_.kind = InputKind::Ac3;
    info_.channels = Ac3StoredChannels(header.flags);
    info_.sampleRate = header.sampleRate;
    info_.bytesPerSecond = header.bitRate / 8;
    if (input_.SizeBytes() > 0 && info_.bytesPerSecond > 0) {
      info_.durationSeconds =
          static_cast<double>(input_.SizeBytes()) / static_cast<double>(info_.bytesPerSecond);
    }
    return true;
  }

  const MediaInfo& Info() const override { return info_; }

  void KeepPrecision(bool keep) { collector_.KeepPrecision(keep); }

  ReadStatus Read(Block* block) override {
    for (;;) {
      Ac3FrameHeader header;
      if (!FindFrame(&header))
        return error_.empty() ? ReadStatus::End : ReadStatus::Failed;
      if (!window_.Want(header.frameBytes))
        return ReadError();
      if (window_.Available() < header.frameBytes) {
        // The input ends inside this frame.
        losses_.truncated = true;
        losses_.missingSamples += kAc3SamplesPerFrame;
        window_.Advance(window_.Available());
        return ReadStatus::End;
      }
      collector_.Clear();
      const Result fed = driver_->Feed(std::span(window_.Cursor(), header.frameBytes));
      window_.Advance(header.frameBytes);
      const int64_t first = nextFrame_;
      nextFrame_ += kAc3SamplesPerFrame;
      if (fed != ResultOk) {
        error_ = "the AC-3 decoder stopped";
        return ReadStatus::Failed;
      }
      if (collector_.Blocks() < kBlocksPerFrame) {
        ++losses_.damagedFrames;
        losses_.missingSamples += (kBlocksPerFrame - collector_.Blocks()) * kSamplesPerBlock;
        // What the codec holds of a refused frame must not run into the next.
        driver_->Resync();
      }
      const int64_t frames = int64_t{collector_.Blocks()} * kSamplesPerBlock;
      const int64_t skip = std::clamp<int64_t>(startAt_ - first, 0, frames);
      if (skip == frames)
        continue;
      const size_t skipped = static_cast<size_t>(skip) * kOutputChannels;
      block->samples = collector_.Pcm() + skipped;
      block->precise = collector_.KeepsPrecision() ? collector_.Precise() + skipped : nullptr;
      block->frames = static_cast<size_t>(frames - skip);
      block->firstFrame = first + skip;
      block->channels = kOutputChannels;
      block->sampleRate = header.sampleRate;
      return ReadStatus::Block;
    }
  }

  // Each block overlaps the one before: decoding starts one frame before the
  // one that holds `frame`, and what comes before `frame` is dropped.
  bool Seek(int64_t frame, std::string* error) override {
    if (frame < 0) {
      *error = "the position is before the start";
      return false;
    }
    const int64_t startFrameIndex = std::max<int64_t>(frame / kAc3SamplesPerFrame - 1, 0);
    const int64_t savedOffset = window_.Offset();
    const int64_t savedNext = nextFrame_;
    const bool savedSeen = firstFrameSeen_;
    if (startFrameIndex * kAc3SamplesPerFrame < nextFrame_) {
      if (!window_.Restart(0)) {
        *error = "standard input cannot go back";
        return false;
      }
      nextFrame_ = 0;
      firstFrameSeen_ = false;
    }
    const int64_t skippedBefore = losses_.skippedBytes;
    while (nextFrame_ < startFrameIndex * kAc3SamplesPerFrame) {
      Ac3FrameHeader header;
      if (!FindFrame(&header) || !window_.Want(header.frameBytes) ||
          window_.Available() < header.frameBytes) {
        *error = error_.empty() ? "the position is beyond the end" : error_;
        error_.clear();
        if (window_.Restart(savedOffset)) {
          nextFrame_ = savedNext;
          firstFrameSeen_ = savedSeen;
        }
        losses_.skippedBytes = skippedBefore;
        return false;
      }
      window_.Advance(header.frameBytes);
      nextFrame_ += kAc3SamplesPerFrame;
    }
    // Junk passed over on the way is not part of what is played.
    losses_.skippedBytes = skippedBefore;
    driver_->Resync();
    startAt_ = frame;
    return true;
  }

  const Losses& Lost() const override { return losses_; }
  const std::string& Error() const override { return error_; }

 private:
  ReadStatus ReadError() {
    error_ = "cannot read " + shown_ + ": " + std::strerror(errno);
    return ReadStatus::Failed;
  }

  // Moves the window to the next frame header, counting the bytes passed
  // over after the first frame. False at the end of the input, or on a read
  // error (with error_ set).
  bool FindFrame(Ac3FrameHeader* header) {
    for (;;) {
      if (!window_.Want(kAc3HeaderBytes)) {
        ReadError();
        return false;
      }
      const size_t available = window_.Available();
      if (available < kAc3HeaderBytes) {
        Skip(available);
        return false;
      }
      const uint8_t* cursor = window_.Cursor();
      const auto* sync =
          static_cast<const uint8_t*>(std::memchr(cursor, kSyncFirst, available - 1));
      if (sync == nullptr) {
        Skip(available - 1);
        continue;
      }
      Skip(static_cast<size_t>(sync - cursor));
      if (!window_.Want(kAc3HeaderBytes)) {
        ReadError();
        return false;
      }
      if (window_.Available() < kAc3HeaderBytes)
        continue;
      if (window_.Cursor()[1] == kSyncSecond) {
        *header = ParseAc3FrameHeader(std::span(window_.Cursor(), kAc3HeaderBytes));
        if (header->frameBytes > 0) {
          firstFrameSeen_ = true;
          return true;
        }
      }
      Skip(1);
    }
  }

  void Skip(size_t count) {
    if (firstFrameSeen_)
      losses_.skippedBytes += static_cast<int64_t>(count);
    window_.Advance(count);
  }

  InputFile input_;
  ByteWindow window_;
  std::string shown_;
  std::unique_ptr<host::CodecDriver> driver_;
  FrameCollector collector_;
  MediaInfo info_;
  Losses losses_;
  std::string error_;
  bool firstFrameSeen_ = false;
  int64_t nextFrame_ = 0;  // sample position of the next frame in the input
  int64_t startAt_ = 0;    // samples before this position are dropped
};

}  // namespace

std::unique_ptr<Source> OpenAc3Source(InputFile input, const SourceOptions& options,
                                      std::string* error) {
  auto source = std::make_unique<Ac3Source>(std::move(input));
  if (!source->Open(error))
    return nullptr;
  source->KeepPrecision(options.keepPrecision);
  return source;
}

}  // namespace corvana::player
