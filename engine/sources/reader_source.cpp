#include "sources/reader_source.h"

#include <corvana/format_host.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "sources/formats.h"
#include "sources/tag_collector.h"

namespace corvana::player {
namespace {

constexpr int32_t kSampleBits = 16;
constexpr int32_t kDeepSampleBits = 32;
// Requests in a row that move nothing (no packet, no input read) before the
// reader counts as stuck at the end of what it can decode.
constexpr int kMaxIdleRequests = 8;
// Sample frames of silence per block in place of frames the reader passed over.
constexpr int64_t kSilenceFrames = 4096;
// The largest block a FLAC frame header or STREAMINFO can state; libFLAC
// decodes a block one larger than that all the same.
constexpr int64_t kLargestStatedBlock = 65535;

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

class ReaderSource final : public Source {
 public:
  explicit ReaderSource(const InputFormat& format) : format_(format), tags_(kMaxKeptTags) {
    receiver_.receiver.Receive = Receive;
    receiver_.owner = this;
  }

  bool Open(InputFile input, const SourceOptions& options, std::string* error) {
    input_ = std::move(input);
    const std::string shown = InputDisplayName(input_.Name());
    if (input_.SizeBytes() > INT32_MAX) {
      *error = "cannot open " + shown + ": larger than the 2 GiB the " + std::string(format_.name) +
               " reader can address in a file (play it through a pipe instead)";
      return false;
    }
    session_ = host::FormatSession::Create(format_.nodeClass, error);
    if (session_ == nullptr)
      return false;
    if (options.keepPrecision) {
      const int32_t bits = kDeepSampleBits;
      Node* node = ReaderNode();
      if (node->Set == nullptr ||
          node->Set(node, FormatPropertyPacketBits, &bits, sizeof bits) != ResultOk) {
        *error = "cannot open " + shown + " as " + std::string(format_.name) +
                 ": the reader cannot deliver every stored bit";
        return false;
      }
    }
    if (input_.Seekable()) {
      // The descriptor checked at open is the file read, not whatever now
      // has the name.
      if (!session_->AttachOpenFile(input_.Descriptor(), error)) {
        *error = "cannot open " + shown + " as " + std::string(format_.name) + ": " + *error;
        return false;
      }
    } else {
      // Decoded as it arrives: memory stays the read-ahead's, whatever the
      // stream's length.
      session_->AttachStream(input_.Descriptor(), input_.Head());
    }
    session_->SetCommentTarget(tags_.AsNode(), 0);
    const Result opened = session_->Open();
    if (opened != ResultOk) {
      *error =
          "cannot open " + shown + " as " + std::string(format_.name) + ": " + ResultText(opened);
      return false;
    }
    const Stream* stream = session_->PlayedStream();
    if (stream == nullptr || stream->Format.ChannelCount <= 0 || stream->Format.SampleRate <= 0) {
      *error = shown + " holds no audio stream";
      return false;
    }
    session_->Connect(&receiver_.receiver);
    packetBits_ = stream->Format.SampleBits;
    if (packetBits_ != kSampleBits && packetBits_ != kDeepSampleBits) {
      *error = shown + ": the " + std::string(format_.name) + " reader delivers " +
               std::to_string(packetBits_) + "-bit samples, which the player does not take";
      return false;
    }
    fixedLayout_ = options.fixedLayout;
    statedBits_ = Property<int32_t>(FormatPropertyStoredBits);
    statedBlock_ = Property(FormatPropertyStatedBlock);
    Describe(*stream);
    blockRate_ = info_.sampleRate;
    blockChannels_ = info_.channels;
    // The first frame tells what the stream holds, where STREAMINFO may say
    // otherwise: it is what --info shows and what outputs are sized for.
    firstFetch_ = Fetch();
    if (firstFetch_ == ReadStatus::Block) {
      info_.channels = blockChannels_;
      if (const int32_t frameBits = Property<int32_t>(FormatPropertyFrameBits); frameBits > 0)
        info_.bitsPerSample = frameBits;
      SetDeliveredBits();
    }
    return true;
  }

  const MediaInfo& Info() const override { return info_; }

  ReadStatus Read(Block* block) override {
    while (true) {
      if (held_) {
        if (Deliver(block))
          return ReadStatus::Block;
        continue;
      }
      // What the fetch at open found, when it found no packet.
      if (firstFetch_ == ReadStatus::Failed)
        return ReadStatus::Failed;
      const ReadStatus fetched = Fetch();
      if (fetched != ReadStatus::Block)
        return fetched;
    }
  }
  bool Seek(int64_t frame, std::string* error) override {
    if (frame < 0 || (info_.totalFrames > 0 && frame >= info_.totalFrames)) {
      *error = "the position is beyond the end";
      return false;
    }
    if (!input_.Seekable()) {
      // A stream is decoded on to the position; behind it is gone.
      if (frame < next_) {
        *error = InputDisplayName(input_.Name()) + " cannot go back";
        return false;
      }
      startAt_ = frame;
      return true;
    }
    // Ticks are coarser than samples: seek to the last tick at or before
    // the frame and drop what comes before it. Beyond what a tick can count,
    // from the latest time it can.
    // Whole seconds and the rest apart, so that no product overflows.
    const int64_t seconds = frame / info_.sampleRate;
    const int64_t ticks =
        seconds > INT32_MAX / TicksPerSecond
            ? INT32_MAX
            : std::min<int64_t>(seconds * TicksPerSecond +
                                    frame % info_.sampleRate * TicksPerSecond / info_.sampleRate,
                                INT32_MAX);
    const Result sought = session_->Seek(static_cast<Tick>(ticks), -1);
    if (sought != ResultOk) {
      // Without a stated total the end is known only by reaching it: a
      // position past it is what the reader fails to find.
      *error = sought == ResultSeekFailed && info_.totalFrames == 0
                   ? "the position is beyond the end, or cannot be reached"
                   : ResultText(sought);
      return false;
    }
    next_ = Property(FormatPropertySamplePosition);
    startAt_ = frame;
    ended_ = false;
    held_ = false;
    firstFetch_ = ReadStatus::Block;
    return true;
  }

  const Losses& Lost() const override { return losses_; }
  const std::string& Error() const override { return error_; }

 private:
  struct ReceiverRecord {
    PacketReceiver receiver;  // first: the host hands back this address
    ReaderSource* owner;
  };

  Node* ReaderNode() const { return &session_->Reader()->Base; }

  // One request to the reader. `moved` tells whether it read input or gave
  // a packet: a reader that does neither several times in a row is stuck.
  Result Request(bool* moved) {
    const InputReader& input = session_->Reader()->Reader;
    const int32_t positionBefore = input.FilePos;
    const int32_t bufferedBefore = input.Buffered;
    packetBytes_ = 0;
    const Result answer = session_->Request();
    *moved =
        packetBytes_ > 0 || input.FilePos != positionBefore || input.Buffered != bufferedBefore;
    return answer;
  }

  // The next packet into the one held; End or Failed when none comes.
  ReadStatus Fetch() {
    int idle = 0;
    while (!ended_) {
      bool moved = false;
      const Result answer = Request(&moved);
      if (packetBytes_ > 0) {
        if (!Take())
          return StopAtLayoutChange();
        return ReadStatus::Block;
      }
      switch (answer) {
        case ResultOk:
        case ResultNeedMoreData:
          break;
        case ResultEndOfStream:
          return End();
        case ResultInvalidData:
          // What decoded before stays; the rest of the input is damage.
          // Damage the reader reported and went on past is no early end.
          if (next_ > 0) {
            if (Property(FormatPropertyDamageReports) == 0)
              losses_.truncated = true;
            return End();
          }
          [[fallthrough]];
        default:
          error_ = "decoding stopped: " + ResultText(answer);
          return ReadStatus::Failed;
      }
      idle = moved ? 0 : idle + 1;
      if (idle >= kMaxIdleRequests) {
        losses_.truncated = true;
        return End();
      }
    }
    return ReadStatus::End;
  }

  // The output cannot follow the frames to another channel count (a file
  // has one): nothing from the change on is written. The rest is decoded
  // all the same, only to tell how much that is, since a stream joined
  // from two encodes states the total of its first part alone.
  ReadStatus StopAtLayoutChange() {
    held_ = false;
    losses_.layoutChangeFrame = heldFirst_;
    int64_t end = heldFirst_ + static_cast<int64_t>(frames_);
    for (int idle = 0; idle < kMaxIdleRequests;) {
      bool moved = false;
      const Result answer = Request(&moved);
      if (packetBytes_ > 0)
        end = Property(FormatPropertySamplePosition);
      else if (answer != ResultOk && answer != ResultNeedMoreData)
        break;
      idle = moved ? 0 : idle + 1;
    }
    losses_.framesNotWritten = end - heldFirst_;
    ended_ = true;
    return ReadStatus::End;
  }

  // What the reader tells through its node; 0 when it does not tell.
  template <typename Value = int64_t>
  Value Property(int32_t property) const {
    Node* node = ReaderNode();
    Value value{};
    if (node->Get == nullptr || node->Get(node, property, &value, sizeof value) != ResultOk)
      return Value{};
    return value;
  }

  static Result Receive(PacketReceiver* receiver, const Stream*, const Packet* packet) {
    ReaderSource* self = reinterpret_cast<ReceiverRecord*>(receiver)->owner;
    self->packet_ = packet->Planes[0];
    self->packetBytes_ = static_cast<size_t>(packet->PlaneSize);
    return ResultOk;
  }

  // 32-bit samples: their top 16 bits are the samples every stage takes, the
  // whole of them go on for outputs that keep them.
  void TakeDeep(const int32_t* deep, int32_t frameBits) {
    const size_t count = frames_ * static_cast<size_t>(blockChannels_);
    narrowed_.resize(count);
    for (size_t i = 0; i < count; ++i)
      narrowed_[i] = static_cast<int16_t>(deep[i] >> kSampleBits);
    samples_ = narrowed_.data();
    deep_ = frameBits > kSampleBits ? deep : nullptr;
  }

  void SetDeliveredBits() {
    info_.deliveredBits =
        packetBits_ == kDeepSampleBits ? std::max(info_.bitsPerSample, kSampleBits) : kSampleBits;
  }

  void Describe(const Stream& stream) {
    info_.kind = format_.kind;
    info_.channelMask = Property<uint32_t>(FormatPropertyChannelMask);
    info_.channels = stream.Format.ChannelCount;
    info_.sampleRate = stream.Format.SampleRate;
    info_.bitsPerSample = statedBits_;
    SetDeliveredBits();
    info_.totalFrames = Property(FormatPropertyTotalSamples);
    info_.durationSeconds = static_cast<double>(info_.totalFrames) / info_.sampleRate;
    const int64_t fileBytes = input_.SizeBytes();
    // In floating point: a file's size times its rate may not fit 64 bits.
    if (info_.totalFrames > 0 && fileBytes > 0) {
      info_.bytesPerSecond = std::llround(static_cast<double>(fileBytes) * info_.sampleRate /
                                          static_cast<double>(info_.totalFrames));
    }
    info_.tags = tags_.Kept();
    info_.tagsNotKept = tags_.NotKept();
    info_.tagsShortened = tags_.Shortened();
  }

  // Damage the reader reported since the last count. Each report stands for a
  // frame, whether it comes out as silence, leaves a gap in the packets'
  // positions or is missing at the end; a gap is the frame a report already
  // names, not another one.
  int64_t NewReports() {
    const int64_t damageReports = Property(FormatPropertyDamageReports);
    const int64_t reports = damageReports - reportsCounted_;
    reportsCounted_ = damageReports;
    return reports;
  }

  // Holds the packet just taken for Deliver and counts what it shows lost.
  // False when its channel count changed where the output cannot follow.
  bool Take() {
    const int32_t frameChannels = Property<int32_t>(FormatPropertyFrameChannels);
    const int32_t channels = frameChannels > 0 ? frameChannels : blockChannels_;
    frames_ = packetBytes_ /
              (static_cast<size_t>(packetBits_ / CHAR_BIT) * static_cast<size_t>(channels));
    heldFirst_ = Property(FormatPropertySamplePosition) - static_cast<int64_t>(frames_);
    if (channels != blockChannels_) {
      if (fixedLayout_ && tookPacket_) {
        losses_.channelsBefore = blockChannels_;
        losses_.channelsAfter = channels;
        return false;
      }
      // At the first packet: STREAMINFO named another count.
      if (!tookPacket_)
        losses_.headerContradicted = true;
      blockChannels_ = channels;
    }
    const int32_t frameBits = Property<int32_t>(FormatPropertyFrameBits);
    if (packetBits_ == kSampleBits) {
      samples_ = static_cast<const int16_t*>(packet_);
    } else {
      // A reader that does not tell each frame's depth keeps the stated one.
      TakeDeep(static_cast<const int32_t*>(packet_), frameBits > 0 ? frameBits : statedBits_);
    }
    held_ = true;
    tookPacket_ = true;
    const int64_t reports = NewReports();
    blockFrames_ = std::max(blockFrames_, static_cast<int64_t>(frames_));
    NoteContradictions(frameBits);
    // Frames lost are counted from the samples lost, not from the reader's
    // reports: it may report one damaged frame several times.
    int64_t lostFrames = 0;
    if (heldFirst_ > next_) {
      losses_.missingSamples += heldFirst_ - next_;
      lostFrames += FramesHolding(heldFirst_ - next_);
    }
    // A reader puts silence in place of a frame it found damaged (libFLAC does).
    const int16_t* end = samples_ + frames_ * static_cast<size_t>(blockChannels_);
    if (reports > 0 && std::all_of(samples_, end, [](int16_t sample) { return sample == 0; })) {
      losses_.missingSamples += static_cast<int64_t>(frames_);
      ++lostFrames;
    }
    losses_.damagedFrames += lostFrames;
    if (reports > 0 && lostFrames == 0)
      losses_.damageWithoutLoss = true;
    return true;
  }

  // What STREAMINFO states and the frame just taken contradicts; the frames
  // are taken at their word.
  void NoteContradictions(int32_t frameBits) {
    // Frames state their own rate; a header that says otherwise is wrong,
    // and so is one that states fewer samples than the frames hold.
    const int32_t frameRate = Property<int32_t>(FormatPropertyFrameRate);
    if (frameRate > 0 && frameRate != blockRate_) {
      losses_.headerContradicted = true;
      blockRate_ = frameRate;
    }
    if (info_.totalFrames > 0 && heldFirst_ + static_cast<int64_t>(frames_) > info_.totalFrames)
      losses_.headerContradicted = true;
    if (frameBits > 0 && statedBits_ > 0 && frameBits != statedBits_) {
      losses_.statedBits = statedBits_;
      losses_.frameBits = frameBits;
    }
    const auto frames = static_cast<int64_t>(frames_);
    // A header that states the largest block it can is not wrong about a
    // block beyond that.
    if (statedBlock_ > 0 && statedBlock_ < kLargestStatedBlock && frames > statedBlock_) {
      losses_.statedLargestBlock = statedBlock_;
      losses_.largestBlock = std::max(losses_.largestBlock, frames);
    }
    if (format_.kind == InputKind::Flac && frames > kLargestStatedBlock)
      losses_.blockBeyondLimit = std::max(losses_.blockBeyondLimit, frames);
  }

  // Coded frames that held `samples` sample frames, at the largest frame
  // size seen.
  int64_t FramesHolding(int64_t samples) const {
    const int64_t frameSize = std::max<int64_t>(blockFrames_, 1);
    return (samples + frameSize - 1) / frameSize;
  }

  // The next block from the packet held, from startAt_ on: first silence in
  // place of frames the reader passed over, so that the output keeps the
  // stream's length and every later sample its place. False when the part
  // given lies wholly before startAt_.
  bool Deliver(Block* block) {
    if (next_ < heldFirst_) {
      const int64_t first = next_;
      const int64_t count = std::min<int64_t>(heldFirst_ - next_, kSilenceFrames);
      next_ += count;
      const size_t samples = kSilenceFrames * static_cast<size_t>(blockChannels_);
      silence_.resize(samples);
      if (deep_ != nullptr)
        deepSilence_.resize(samples);
      return Fill(block, silence_.data(), deep_ != nullptr ? deepSilence_.data() : nullptr, first,
                  static_cast<size_t>(count));
    }
    held_ = false;
    next_ = heldFirst_ + static_cast<int64_t>(frames_);
    return Fill(block, samples_, deep_, heldFirst_, frames_);
  }

  bool Fill(Block* block, const int16_t* samples, const int32_t* deep, int64_t first,
            size_t frames) const {
    const int64_t skip = std::clamp<int64_t>(startAt_ - first, 0, static_cast<int64_t>(frames));
    if (skip == static_cast<int64_t>(frames))
      return false;
    const size_t skipped = static_cast<size_t>(skip) * static_cast<size_t>(blockChannels_);
    block->samples = samples + skipped;
    block->deep = deep != nullptr ? deep + skipped : nullptr;
    block->precise = nullptr;
    block->frames = frames - static_cast<size_t>(skip);
    block->firstFrame = first + skip;
    block->channels = blockChannels_;
    block->sampleRate = blockRate_;
    return true;
  }

  ReadStatus End() {
    ended_ = true;
    // Reports of the last step, which brought no packet: a damaged last
    // frame, the one the input ends inside when it ends early. The frames
    // after that one are not in the file at all: the stated total tells
    // what they held, but none of them was skipped.
    const int64_t reports = NewReports();
    if (info_.totalFrames > next_) {
      losses_.missingSamples += info_.totalFrames - next_;
      losses_.truncated = true;
      next_ = info_.totalFrames;
    }
    if (reports > 0)
      ++losses_.damagedFrames;
    return ReadStatus::End;
  }

  const InputFormat& format_;
  InputFile input_;
  TagCollector tags_;
  std::unique_ptr<host::FormatSession> session_;
  ReceiverRecord receiver_{};
  MediaInfo info_;
  Losses losses_;
  std::string error_;
  int32_t packetBits_ = kSampleBits;
  bool fixedLayout_ = false;  // see SourceOptions
  int32_t statedBits_ = 0;    // STREAMINFO's depth
  int64_t statedBlock_ = 0;   // STREAMINFO's largest block; 0 when unstated
  ReadStatus firstFetch_ = ReadStatus::Block;
  int blockRate_ = 0;                 // the frames' own rate
  int blockChannels_ = 0;             // the frames' own channel count
  const void* packet_ = nullptr;      // as the last request delivered it
  size_t packetBytes_ = 0;            // 0 when the last request delivered none
  const int16_t* samples_ = nullptr;  // the packet taken by the last request
  const int32_t* deep_ = nullptr;     // the same at every stored bit, when kept
  std::vector<int16_t> narrowed_;     // samples_ of a packet of 32-bit samples
  size_t frames_ = 0;
  int64_t blockFrames_ = 0;  // the largest packet seen, in sample frames
  bool held_ = false;        // that packet is not wholly delivered yet
  bool tookPacket_ = false;  // one was taken: blockChannels_ is the output's layout
  int64_t heldFirst_ = 0;    // its first sample frame
  int64_t reportsCounted_ = 0;
  std::vector<int16_t> silence_;  // zeros for frames the reader passed over
  std::vector<int32_t> deepSilence_;
  int64_t next_ = 0;     // where the next packet should start
  int64_t startAt_ = 0;  // frames before this position are dropped
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> OpenReaderSource(const InputFormat& format, InputFile input,
                                         const SourceOptions& options, std::string* error) {
  auto source = std::make_unique<ReaderSource>(format);
  if (!source->Open(std::move(input), options, error))
    return nullptr;
  return source;
}

}  // namespace corvana::player
