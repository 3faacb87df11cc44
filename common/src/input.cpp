// File and memory input with read-ahead.
#include "read_ahead_input.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvana::host::internal {
namespace {

class MemorySource final : public InputSource {
 public:
  MemorySource(std::span<const uint8_t> bytes, bool sizeKnown)
      : bytes_(bytes), sizeKnown_(sizeKnown) {}

  int32_t ReadAt(int64_t offset, void* destination, int32_t count) override {
    const auto size = static_cast<int64_t>(bytes_.size());
    if (offset >= size || count <= 0)
      return 0;
    const auto copied = static_cast<int32_t>(std::min<int64_t>(count, size - offset));
    std::memcpy(destination, bytes_.data() + offset, static_cast<size_t>(copied));
    return copied;
  }

  int64_t SizeBytes() const override {
    return sizeKnown_ ? static_cast<int64_t>(bytes_.size()) : -1;
  }

 private:
  std::span<const uint8_t> bytes_;
  bool sizeKnown_;
};

class StreamSource final : public InputSource {
 public:
  StreamSource(int descriptor, std::span<const uint8_t> head)
      : descriptor_(descriptor), head_(head.begin(), head.end()) {}

  // What the stream has now, without waiting for more than one read.
  int32_t ReadAt(int64_t offset, void* destination, int32_t count) override {
    if (offset != consumed_ || count <= 0)
      return offset > consumed_ ? -1 : 0;
    int32_t got;
    if (consumed_ < static_cast<int64_t>(head_.size())) {
      got = static_cast<int32_t>(
          std::min<int64_t>(count, static_cast<int64_t>(head_.size()) - consumed_));
      std::memcpy(destination, head_.data() + consumed_, static_cast<size_t>(got));
      if (consumed_ + got == static_cast<int64_t>(head_.size()))
        std::vector<uint8_t>().swap(head_);
    } else {
      got = ReadStream(descriptor_, destination, count);
      if (got < 0)
        return -1;
    }
    consumed_ += got;
    return got;
  }

  int64_t SizeBytes() const override { return -1; }
  bool ReadsInOrderOnly() const override { return true; }

 private:
  int descriptor_;
  std::vector<uint8_t> head_;  // emptied once given out
  int64_t consumed_ = 0;       // bytes given out so far: the next offset read
};

enum : int32_t { OriginStart = 0, OriginCurrent = 1, OriginEnd = 2 };

constexpr int64_t kPublishedPositions = int64_t{INT32_MAX} + 1;

// The position of an input of unknown size as it is published.
int32_t PublishedPosition(int64_t position) {
  return static_cast<int32_t>(position % kPublishedPositions);
}

}  // namespace

std::unique_ptr<InputSource> MakeStreamSource(int descriptor, std::span<const uint8_t> head) {
  return std::make_unique<StreamSource>(descriptor, head);
}

std::unique_ptr<InputSource> MakeMemorySource(std::span<const uint8_t> bytes, bool sizeKnown) {
  return std::make_unique<MemorySource>(bytes, sizeKnown);
}

ReadAheadInput::ReadAheadInput(std::unique_ptr<InputSource> source, int32_t capacityBytes,
                               int32_t stepBytes, InputReader* reader)
    : source_(std::move(source)), stepBytes_(stepBytes), reader_(reader) {
  // A window larger than the whole input would never fill.
  const int64_t size = source_->SizeBytes();
  capacityBytes_ = size >= 0 ? std::min<int64_t>(capacityBytes, size + 1) : capacityBytes;
  if (size < 0)
    ring_.reset(new uint8_t[static_cast<size_t>(capacityBytes_)]);
  Publish();
}

bool ReadAheadInput::AtEnd() const {
  const int64_t size = source_->SizeBytes();
  return endSeen_ || (size >= 0 && windowEnd_ >= size);
}

void ReadAheadInput::Publish() {
  reader_->FilePos = PublishedPosition(position_);
  reader_->Buffered = static_cast<int32_t>(windowEnd_ - position_);
  reader_->Eof = AtEnd() ? 1 : 0;
}

int32_t ReadAheadInput::Seek(int64_t offset, int32_t origin) {
  const int64_t size = source_->SizeBytes();
  int64_t target;
  switch (origin) {
    case OriginStart:
      target = offset;
      if (size < 0 && position_ >= kPublishedPositions) {
        // The nearest position whose low 31 bits are `offset`.
        int64_t back = PublishedPosition(position_) - offset;
        if (back > kPublishedPositions / 2)
          back -= kPublishedPositions;
        else if (back < -kPublishedPositions / 2)
          back += kPublishedPositions;
        target = position_ - back;
      }
      break;
    case OriginCurrent:
      target = position_ + offset;
      break;
    case OriginEnd:
      if (size < 0)
        return -1;
      target = size + offset;
      break;
    default:
      return -1;
  }
  if (target < 0 || (size >= 0 && (target > INT32_MAX || target > size)))
    return -1;
  // A stream cannot go back to bytes the ring has let go of, nor skip ahead
  // of what it has read.
  if (source_->ReadsInOrderOnly() && (target < windowStart_ || target > windowEnd_))
    return -1;
  if (target < windowStart_ || target > windowEnd_) {
    windowStart_ = windowEnd_ = hintedEnd_ = target;
    endSeen_ = false;
  }
  position_ = target;
  Publish();
  return reader_->FilePos;
}

int32_t ReadAheadInput::Fill(int32_t count) {
  if (ring_)
    return FillRing(count);
  const int64_t size = source_->SizeBytes();
  // A position past INT32_MAX could not be published.
  const auto added = static_cast<int32_t>(
      std::clamp<int64_t>(std::min<int64_t>(count, size - windowEnd_), 0, INT32_MAX - windowEnd_));
  windowEnd_ += added;
  windowStart_ = std::max(windowStart_, windowEnd_ - capacityBytes_);
  // One hint covers a whole window ahead, so that a reader stepping through
  // the input costs one hint per window, not one per step.
  if (windowEnd_ > hintedEnd_) {
    const int64_t hintFrom = std::max(hintedEnd_, position_);
    const int64_t hintEnd = std::min(size, windowEnd_ + capacityBytes_);
    source_->WillRead(hintFrom, hintEnd - hintFrom);
    hintedEnd_ = hintEnd;
  }
  return added;
}

int32_t ReadAheadInput::FillRing(int32_t count) {
  const int64_t capacity = capacityBytes_;
  int32_t added = 0;
  while (added < count && !AtEnd()) {
    const int64_t ringOffset = windowEnd_ % capacity;
    // One piece up to the end of the ring; the next turn of the loop wraps.
    const auto piece =
        static_cast<int32_t>(std::min<int64_t>(count - added, capacity - ringOffset));
    const int32_t got = source_->ReadAt(windowEnd_, ring_.get() + ringOffset, piece);
    if (got < 0)
      return added > 0 ? added : -1;
    if (got == 0) {
      endSeen_ = true;
      break;
    }
    added += got;
    windowEnd_ += got;
    windowStart_ = std::max(windowStart_, windowEnd_ - capacity);
    // A stream gives what it has; waiting here for the rest would hold up
    // what can already be decoded.
    if (got < piece)
      break;
  }
  return added;
}

int32_t ReadAheadInput::ReadAhead(int32_t maxBytes) {
  const int64_t room = capacityBytes_ - (windowEnd_ - position_);
  const int32_t added = Fill(static_cast<int32_t>(std::min<int64_t>(maxBytes, room)));
  Publish();
  return std::max(added, 0);
}

int32_t ReadAheadInput::ReadDirect(uint8_t* destination, int32_t count) {
  count = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX - position_));
  const int32_t got = count > 0 ? source_->ReadAt(position_, destination, count) : 0;
  if (got < 0)
    return -1;
  position_ += got;
  windowEnd_ = std::max(windowEnd_, position_);
  windowStart_ = std::max(windowStart_, windowEnd_ - capacityBytes_);
  // Short of a known size: the file was cut while open. What the window
  // counted past here is not there.
  if (got < count) {
    endSeen_ = true;
    windowEnd_ = position_;
  }
  return got;
}

int32_t ReadAheadInput::Read(void* destination, int32_t count) {
  auto* bytes = static_cast<uint8_t*>(destination);
  if (!ring_) {
    const int32_t got = ReadDirect(bytes, count);
    Publish();
    return got;
  }
  const int64_t capacity = capacityBytes_;
  int32_t copied = 0;
  bool failed = false;
  while (copied < count) {
    if (position_ == windowEnd_) {
      const int32_t added = FillRing(static_cast<int32_t>(std::min<int64_t>(stepBytes_, capacity)));
      if (added <= 0) {
        failed = added < 0;
        break;
      }
    }
    const int64_t ringOffset = position_ % capacity;
    const auto piece = static_cast<int32_t>(
        std::min<int64_t>({count - copied, windowEnd_ - position_, capacity - ringOffset}));
    std::memcpy(bytes + copied, ring_.get() + ringOffset, static_cast<size_t>(piece));
    copied += piece;
    position_ += piece;
  }
  Publish();
  return copied == 0 && failed ? -1 : copied;
}

}  // namespace corvana::host::internal
