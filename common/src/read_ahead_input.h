// The input behind a format reader's InputReader: a source of bytes (a file,
// or memory) seen through a ring of read-ahead bytes.
#pragma once

#include <corvana/format.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvana::host::internal {

// Where the bytes come from. Reads are positioned, so a source keeps no
// position of its own.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Copies up to `count` bytes from `offset` on. Returns the bytes copied (0 at
  // or past the end), or -1 when the source cannot be read.
  virtual int32_t ReadAt(int64_t offset, void* destination, int32_t count) = 0;
  // Bytes in the source, or -1 when it does not tell.
  virtual int64_t SizeBytes() const = 0;
};

// Opens `path` for reading. Returns null with a one-line reason in `error`.
std::unique_ptr<InputSource> OpenFileSource(const std::string& path, std::string* error);

// Reads `descriptor` from where it stands, after `head`, in order: the
// source is read at each offset once, as a stream can be. The descriptor
// stays the caller's.
std::unique_ptr<InputSource> MakeStreamSource(int descriptor, std::span<const uint8_t> head);

// Reads `bytes`, which must outlive the source. With `sizeKnown` false the
// source hides its size, as a stream of unknown length does.
std::unique_ptr<InputSource> MakeMemorySource(std::span<const uint8_t> bytes, bool sizeKnown);

// A source read ahead into a ring of `capacityBytes`. Bytes before the read
// position stay in the ring until newer ones overwrite them, so short seeks
// backwards cost no new read. Every operation mirrors the position into the
// InputReader's FilePos, Buffered and Eof.
class ReadAheadInput {
 public:
  ReadAheadInput(std::unique_ptr<InputSource> source, int32_t capacityBytes, int32_t stepBytes,
                 InputReader* reader);

  // Origin 0: from the start, 1: from the read position, 2: from the end (only
  // when the size is known). Returns the new position, or -1 (position
  // unchanged) for a target before the start, past a known end or beyond
  // what a 32-bit position holds. In an input of unknown size positions are
  // published as their low 31 bits, and a position from the start names the
  // nearest one with those bits.
  int32_t Seek(int64_t offset, int32_t origin);

  // Copies up to `count` bytes, reading from the source whatever the ring
  // lacks. Returns the bytes copied, never more than `count`; fewer only at
  // the end of the input; -1 when nothing could be copied because the source
  // failed.
  int32_t Read(void* destination, int32_t count);

  // Reads up to `maxBytes` more bytes ahead, as far as the ring has room.
  // Returns the bytes added.
  int32_t ReadAhead(int32_t maxBytes);

  int32_t StepBytes() const { return stepBytes_; }
  int64_t SizeBytes() const { return source_->SizeBytes(); }

 private:
  // Appends up to `count` bytes from the source at windowEnd_, never past
  // what a 32-bit position holds. Returns the bytes added, or -1 when the
  // source failed before adding any.
  int32_t Fill(int32_t count);
  bool AtEnd() const;
  void Publish();

  std::unique_ptr<InputSource> source_;
  // Byte at input offset o lives at ring_[o % ringBytes_]. Left uninitialised:
  // only bytes read into it are ever copied out.
  std::unique_ptr<uint8_t[]> ring_;
  int64_t ringBytes_ = 0;
  int32_t stepBytes_;
  InputReader* reader_;
  int64_t windowStart_ = 0;  // oldest input offset still in the ring
  int64_t windowEnd_ = 0;    // input offset just past the newest byte in the ring
  int64_t position_ = 0;     // next byte Read gives; windowStart_ <= position_ <= windowEnd_
  bool endSeen_ = false;     // the source gave nothing at windowEnd_
};

}  // namespace corvana::host::internal
