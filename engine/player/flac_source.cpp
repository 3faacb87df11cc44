#include "flac_source.h"

#include <corvana/format_host.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "channel_layout.h"
#include "formats.h"
#include "tag_collector.h"

namespace corvana::player {
namespace {

constexpr int32_t kSampleBits = 16;
constexpr int32_t kDeepSampleBits = 32;
// Requests in a row that move nothing (no packet, no input read) before the
// reader counts as stuck at the end of what it can decode.
constexpr int kMaxIdleRequests = 8;
// Sample frames of silence per block in place of frames libFLAC passed over.
constexpr int64_t kSilenceFrames = 4096;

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

// The speakers a FLAC file names for its channels, in the tag FLAC keeps
// for a WAVE file's channel mask ("0x0033"); 0 when it names none, or more
// speakers than it has channels.
uint32_t ChannelMaskTag(const std::vector<std::string>& tags, int channels) {
  constexpr std::string_view kName = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
  for (const std::string& tag : tags) {
    if (tag.size() <= kName.size() ||
        !std::equal(kName.begin(), kName.end(), tag.begin(), [](char a, char b) {
          return a == std::toupper(static_cast<unsigned char>(b));
        }))
      continue;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(tag.c_str() + kName.size(), &end, 16);
    if (*end != '\0' || mask == 0 || mask >= (1ul << kMaskSpeakers) ||
        std::popcount(mask) > channels)
      return 0;
    return static_cast<uint32_t>(mask);
  }
  return 0;
}

class FlacSource final : public Source {
 public:
  FlacSource() : tags_(kMaxKeptTags) {
    receiver_.receiver.Receive = Receive;
    receiver_.owner = this;
  }

  bool Open(InputFile input, const SourceOptions& options, std::string* error) {
    input_ = std::move(input);
    const std::string shown = InputDisplayName(input_.Name());
    if (input_.SizeBytes() > INT32_MAX) {
      *error = "cannot open " + shown +
               ": larger than the 2 GiB the FLAC reader can address in a file (play it "
               "through a pipe instead)";
      return false;
    }
    session_ = host::FormatSession::Create(FormatOf(InputKind::Flac)->nodeClass, error);
    if (session_ == nullptr)
      return false;
    if (options.keepPrecision) {
      const int32_t bits = kDeepSampleBits;
      Node* node = ReaderNode();
      if (node->Set == nullptr ||
          node->Set(node, FormatPropertyPacketBits, &bits, sizeof bits) != ResultOk) {
        *error = "cannot open " + shown + " as FLAC: the reader cannot deliver every stored bit";
        return false;
      }
    }
    if (input_.Seekable()) {
      // The descriptor checked at open is the file read, not whatever now
      // has the name.
      if (!session_->AttachOpenFile(input_.Descriptor(), error)) {
        *error = "cannot open " + shown + " as FLAC: " + *error;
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
      *error = "cannot open " + shown + " as FLAC: " + ResultText(opened);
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
      *error = shown + ": the FLAC reader delivers " + std::to_string(packetBits_) +
               "-bit samples, which the player does not take";
      return false;
    }
    Describe(*stream);
    blockRate_ = info_.sampleRate;
    return true;
  }

  const MediaInfo& Info() const override { return info_; }

  ReadStatus Read(Block* block) override {
    int idle = 0;
    while (true) {
      if (held_) {
        if (Deliver(block))
          return ReadStatus::Block;
        continue;
      }
      if (ended_)
        return ReadStatus::End;
      frames_ = 0;
      const int32_t positionBefore = session_->Reader()->Reader.FilePos;
      const int32_t bufferedBefore = session_->Reader()->Reader.Buffered;
      const Result answer = session_->Request();
      if (frames_ > 0) {
        Take();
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
          // Damage libFLAC reported and went on past is no early end.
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
      const bool moved = session_->Reader()->Reader.FilePos != positionBefore ||
                         session_->Reader()->Reader.Buffered != bufferedBefore;
      idle = moved ? 0 : idle + 1;
      if (idle >= kMaxIdleRequests) {
        losses_.truncated = true;
        return End();
      }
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
    return true;
  }

  const Losses& Lost() const override { return losses_; }
  const std::string& Error() const override { return error_; }

 private:
  struct ReceiverRecord {
    PacketReceiver receiver;  // first: the host hands back this address
    FlacSource* owner;
  };

  Node* ReaderNode() const { return &session_->Reader()->Base; }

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
    FlacSource* self = reinterpret_cast<ReceiverRecord*>(receiver)->owner;
    const size_t frameBytes = static_cast<size_t>(self->packetBits_ / CHAR_BIT) *
                              static_cast<size_t>(self->info_.channels);
    self->frames_ = static_cast<size_t>(packet->PlaneSize) / frameBytes;
    if (self->packetBits_ == kSampleBits) {
      self->samples_ = static_cast<const int16_t*>(packet->Planes[0]);
    } else {
      self->TakeDeep(static_cast<const int32_t*>(packet->Planes[0]));
    }
    return ResultOk;
  }

  // 32-bit samples: their top 16 bits are the samples every stage takes, the
  // whole of them go on for outputs that keep them.
  void TakeDeep(const int32_t* deep) {
    const size_t count = frames_ * static_cast<size_t>(info_.channels);
    narrowed_.resize(count);
    for (size_t i = 0; i < count; ++i)
      narrowed_[i] = static_cast<int16_t>(deep[i] >> kSampleBits);
    samples_ = narrowed_.data();
    deep_ = info_.bitsPerSample > kSampleBits ? deep : nullptr;
  }

  void Describe(const Stream& stream) {
    info_.kind = InputKind::Flac;
    info_.channels = stream.Format.ChannelCount;
    info_.sampleRate = stream.Format.SampleRate;
    info_.bitsPerSample = Property<int32_t>(FormatPropertyStoredBits);
    info_.deliveredBits =
        packetBits_ == kDeepSampleBits ? std::max(info_.bitsPerSample, kSampleBits) : kSampleBits;
    info_.totalFrames = Property(FormatPropertyTotalSamples);
    info_.durationSeconds = static_cast<double>(info_.totalFrames) / info_.sampleRate;
    const int64_t fileBytes = input_.SizeBytes();
    // In floating point: a file's size times its rate may not fit 64 bits.
    if (info_.totalFrames > 0 && fileBytes > 0) {
      info_.bytesPerSecond = std::llround(static_cast<double>(fileBytes) * info_.sampleRate /
                                          static_cast<double>(info_.totalFrames));
    }
    info_.tags = tags_.Kept();
    info_.channelMask = ChannelMaskTag(info_.tags, info_.channels);
    info_.tagsNotKept = tags_.NotKept();
    info_.tagsShortened = tags_.Shortened();
  }

  // Damage libFLAC reported since the last count. Each report stands for a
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
  void Take() {
    heldFirst_ = Property(FormatPropertySamplePosition) - static_cast<int64_t>(frames_);
    held_ = true;
    const int64_t reports = NewReports();
    blockFrames_ = std::max(blockFrames_, static_cast<int64_t>(frames_));
    // Frames lost are counted from the samples lost, not from libFLAC's
    // reports: it may report one damaged frame several times.
    int64_t lostFrames = 0;
    if (heldFirst_ > next_) {
      losses_.missingSamples += heldFirst_ - next_;
      lostFrames += FramesHolding(heldFirst_ - next_);
    }
    // Frames state their own rate; a header that says otherwise is wrong,
    // and so is one that states fewer samples than the frames hold.
    const int32_t frameRate = Property<int32_t>(FormatPropertyFrameRate);
    if (frameRate > 0 && frameRate != blockRate_) {
      losses_.headerContradicted = true;
      blockRate_ = frameRate;
    }
    if (info_.totalFrames > 0 && heldFirst_ + static_cast<int64_t>(frames_) > info_.totalFrames)
      losses_.headerContradicted = true;
    // libFLAC puts silence in place of a frame it found damaged.
    const int16_t* end = samples_ + frames_ * static_cast<size_t>(info_.channels);
    if (reports > 0 && std::all_of(samples_, end, [](int16_t sample) { return sample == 0; })) {
      losses_.missingSamples += static_cast<int64_t>(frames_);
      ++lostFrames;
    }
    losses_.damagedFrames += lostFrames;
    if (reports > 0 && lostFrames == 0)
      losses_.damageWithoutLoss = true;
  }

  // Coded frames that held `samples` sample frames, at the largest frame
  // size seen.
  int64_t FramesHolding(int64_t samples) const {
    const int64_t frameSize = std::max<int64_t>(blockFrames_, 1);
    return (samples + frameSize - 1) / frameSize;
  }

  // The next block from the packet held, from startAt_ on: first silence in
  // place of frames libFLAC passed over, so that the output keeps the
  // stream's length and every later sample its place. False when the part
  // given lies wholly before startAt_.
  bool Deliver(Block* block) {
    if (next_ < heldFirst_) {
      const int64_t first = next_;
      const int64_t count = std::min<int64_t>(heldFirst_ - next_, kSilenceFrames);
      next_ += count;
      const size_t samples = kSilenceFrames * static_cast<size_t>(info_.channels);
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
    const size_t skipped = static_cast<size_t>(skip) * static_cast<size_t>(info_.channels);
    block->samples = samples + skipped;
    block->deep = deep != nullptr ? deep + skipped : nullptr;
    block->precise = nullptr;
    block->frames = frames - static_cast<size_t>(skip);
    block->firstFrame = first + skip;
    block->channels = info_.channels;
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

  InputFile input_;
  TagCollector tags_;
  std::unique_ptr<host::FormatSession> session_;
  ReceiverRecord receiver_{};
  MediaInfo info_;
  Losses losses_;
  std::string error_;
  int32_t packetBits_ = kSampleBits;
  int blockRate_ = 0;                 // the frames' own rate
  const int16_t* samples_ = nullptr;  // the packet taken by the last request
  const int32_t* deep_ = nullptr;     // the same at every stored bit, when kept
  std::vector<int16_t> narrowed_;     // samples_ of a packet of 32-bit samples
  size_t frames_ = 0;
  int64_t blockFrames_ = 0;  // the largest packet seen, in sample frames
  bool held_ = false;        // that packet is not wholly delivered yet
  int64_t heldFirst_ = 0;    // its first sample frame
  int64_t reportsCounted_ = 0;
  std::vector<int16_t> silence_;  // zeros for frames libFLAC passed over
  std::vector<int32_t> deepSilence_;
  int64_t next_ = 0;     // where the next packet should start
  int64_t startAt_ = 0;  // frames before this position are dropped
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> OpenFlacSource(InputFile input, const SourceOptions& options,
                                       std::string* error) {
  auto source = std::make_unique<FlacSource>();
  if (!source->Open(std::move(input), options, error))
    return nullptr;
  return source;
}

}  // namespace corvana::player
