#include "flac_source.h"

#include <corvana/format_host.h>
#include <flac_reader.h>

#include <algorithm>
#include <cmath>

#include "tag_collector.h"

namespace corvana::player {
namespace {

constexpr int kBytesPerOutputSample = 2;
// Requests in a row that move nothing (no packet, no input read) before the
// reader counts as stuck at the end of what it can decode.
constexpr int kMaxIdleRequests = 8;

std::string ResultText(Result result) {
  switch (result) {
    case ResultOutOfMemory:
      return "out of memory";
    case ResultInvalidData:
      return "the data cannot be decoded";
    case ResultSeekFailed:
      return "the position cannot be reached";
    default:
      return "result " + std::to_string(result);
  }
}

class FlacSource final : public Source {
 public:
  FlacSource() : tags_(kMaxKeptTags) {
    receiver_.receiver.Receive = Receive;
    receiver_.owner = this;
  }

  bool Open(InputFile input, std::string* error) {
    input_ = std::move(input);
    const std::string shown =
        input_.Name() == kStandardInputName ? "standard input" : input_.Name();
    session_ = host::FormatSession::Create(FlacClass, error);
    if (session_ == nullptr)
      return false;
    if (input_.Seekable()) {
      // The descriptor checked at open is the file read: reopening through
      // it cannot reach whatever now has the name.
      const std::string self = "/proc/self/fd/" + std::to_string(input_.Descriptor());
      if (!session_->AttachFile(self, error)) {
        *error = "cannot open " + shown + " as FLAC: " + *error;
        return false;
      }
    } else {
      // A stream is read whole, so that the reader may seek in it.
      memory_ = input_.Head();
      if (!input_.ReadRest(&memory_, error))
        return false;
      session_->AttachMemory(memory_, /*sizeKnown=*/true);
    }
    session_->SetCommentTarget(tags_.AsNode(), 0);
    const Result opened = session_->Open();
    if (opened != ResultOk) {
      *error = "cannot open " + shown + " as FLAC: " + ResultText(opened);
      return false;
    }
    const Stream* stream = session_->PlayedStream();
    if (stream == nullptr || stream->Format.ChannelCount <= 0 || stream->Format.SampleRate <= 0) {
      *error = shown + " holds no audio stream";
      return false;
    }
    session_->Connect(&receiver_.receiver);
    Describe(*stream);
    return true;
  }

  const MediaInfo& Info() const override { return info_; }

  ReadStatus Read(Block* block) override {
    int idle = 0;
    while (!ended_) {
      frames_ = 0;
      const int32_t positionBefore = session_->Reader()->Reader.FilePos;
      const int32_t bufferedBefore = session_->Reader()->Reader.Buffered;
      const Result answer = session_->Request();
      if (frames_ > 0) {
        if (Deliver(block))
          return ReadStatus::Block;
        idle = 0;
        continue;
      }
      switch (answer) {
        case ResultOk:
        case ResultNeedMoreData:
          break;
        case ResultEndOfStream:
          return End();
        case ResultInvalidData:
          // What decoded before stays; the rest of the input is damage.
          if (next_ > 0) {
            losses_.truncated = true;
            return End();
          }
          [[fallthrough]];
        default:
          error_ = "decoding stopped: " + ResultText(answer);
          return ReadStatus::Failed;
      }
      const bool moved = session_->Reader()->Reader.FilePos != positionBefore ||
                         session_->Reader()->Reader.Buffered != bufferedBefore;
      idle = moved ? 0 : idle + 1;
      if (idle >= kMaxIdleRequests) {
        losses_.truncated = true;
        return End();
      }
    }
    return ReadStatus::End;
  }

  bool Seek(int64_t frame, std::string* error) override {
    if (frame < 0 || (info_.totalFrames > 0 && frame >= info_.totalFrames)) {
      *error = "the position is beyond the end";
      return false;
    }
    // Ticks are coarser than samples: seek to the last tick at or before
    // the frame and drop what comes before it. Beyond what a tick can count,
    // from the latest time it can.
    const int64_t ticks = std::min<int64_t>(frame * TicksPerSecond / info_.sampleRate, INT32_MAX);
    const Result sought = session_->Seek(static_cast<Tick>(ticks), -1);
    if (sought != ResultOk) {
      *error = ResultText(sought);
      return false;
    }
    next_ = Node()->SamplePos;
    startAt_ = frame;
    ended_ = false;
    return true;
  }

  const Losses& Lost() const override { return losses_; }
  const std::string& Error() const override { return error_; }

 private:
  struct ReceiverRecord {
    PacketReceiver receiver;  // first: the host hands back this address
    FlacSource* owner;
  };

  FlacReader* Node() const { return reinterpret_cast<FlacReader*>(session_->Reader()); }

  static Result Receive(PacketReceiver* receiver, const Stream*, const Packet* packet) {
    FlacSource* self = reinterpret_cast<ReceiverRecord*>(receiver)->owner;
    self->samples_ = static_cast<const int16_t*>(packet->Planes[0]);
    self->frames_ = static_cast<size_t>(packet->PlaneSize) /
                    static_cast<size_t>(kBytesPerOutputSample * self->info_.channels);
    return ResultOk;
  }

  void Describe(const Stream& stream) {
    const FLAC__StreamMetadata_StreamInfo& streamInfo = Node()->StreamInfo;
    info_.kind = InputKind::Flac;
    info_.channels = stream.Format.ChannelCount;
    info_.sampleRate = stream.Format.SampleRate;
    info_.bitsPerSample = static_cast<int>(streamInfo.bits_per_sample);
    info_.totalFrames = static_cast<int64_t>(streamInfo.total_samples);
    info_.durationSeconds = static_cast<double>(info_.totalFrames) / info_.sampleRate;
    const int64_t fileBytes =
        input_.Seekable() ? input_.SizeBytes() : static_cast<int64_t>(memory_.size());
    // In floating point: a file's size times its rate may not fit 64 bits.
    if (info_.totalFrames > 0 && fileBytes > 0) {
      info_.bytesPerSecond = std::llround(static_cast<double>(fileBytes) * info_.sampleRate /
                                          static_cast<double>(info_.totalFrames));
    }
    info_.tags = tags_.Kept();
    info_.tagsNotKept = tags_.NotKept();
  }

  // The packet just taken, from startAt_ on. False when all of it lies
  // before that.
  bool Deliver(Block* block) {
    const int64_t first = Node()->SamplePos - static_cast<int64_t>(frames_);
    if (first > next_) {
      // libFLAC passed over frames it could not decode.
      ++losses_.damagedFrames;
      losses_.missingSamples += first - next_;
    }
    next_ = first + static_cast<int64_t>(frames_);
    const int64_t skip = std::clamp<int64_t>(startAt_ - first, 0, static_cast<int64_t>(frames_));
    if (skip == static_cast<int64_t>(frames_))
      return false;
    block->samples = samples_ + skip * info_.channels;
    block->frames = frames_ - static_cast<size_t>(skip);
    block->firstFrame = first + skip;
    block->channels = info_.channels;
    block->sampleRate = info_.sampleRate;
    block->precise = nullptr;
    return true;
  }

  ReadStatus End() {
    ended_ = true;
    if (info_.totalFrames > next_) {
      losses_.missingSamples += info_.totalFrames - next_;
      losses_.truncated = true;
      next_ = info_.totalFrames;
    }
    return ReadStatus::End;
  }

  InputFile input_;
  std::vector<uint8_t> memory_;  // a streamed input, whole
  TagCollector tags_;
  std::unique_ptr<host::FormatSession> session_;
  ReceiverRecord receiver_{};
  MediaInfo info_;
  Losses losses_;
  std::string error_;
  const int16_t* samples_ = nullptr;  // the packet taken by the last request
  size_t frames_ = 0;
  int64_t next_ = 0;     // where the next packet should start
  int64_t startAt_ = 0;  // frames before this position are dropped
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> OpenFlacSource(InputFile input, std::string* error) {
  auto source = std::make_unique<FlacSource>();
  if (!source->Open(std::move(input), error))
    return nullptr;
  return source;
}

}  // namespace corvana::player
