// The input behind a format reader's InputReader: a source of bytes (a file,
// memory or a stream) and how far it is read ahead.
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
  // The bytes from `offset` on will be read soon: a file asks the kernel to
  // read them ahead.
  virtual void WillRead(int64_t /*offset*/, int64_t /*count*/) {}
  // Whether each offset can be read only once, in order, as a pipe's: what
  // the ring no longer holds is gone.
  virtual bool ReadsInOrderOnly() const { return false; }
};

// Opens `path` for reading. Returns null with a one-line reason in `error`.
std::unique_ptr<InputSource> OpenFileSource(const std::string& path, std::string* error);

// Reads the regular file open as `descriptor`, which stays the caller's.
// Returns null with a one-line reason, after `name`, in `error`.
std::unique_ptr<InputSource> BorrowFileSource(int descriptor, const std::string& name,
                                              std::string* error);

// Reads `descriptor` from where it stands, after `head`, in order: the
// source is read at each offset once, as a stream can be. The descriptor
// stays the caller's.
std::unique_ptr<InputSource> MakeStreamSource(int descriptor, std::span<const uint8_t> head);

// What `descriptor` (a pipe, a terminal) has now, up to `count` bytes,
// waiting for one read at most: 0 at its end, -1 when it cannot be read.
int32_t ReadStream(int descriptor, void* destination, int32_t count);

// Reads `bytes`, which must outlive the source. With `sizeKnown` false the
// source hides its size, as a stream of unknown length does.
std::unique_ptr<InputSource> MakeMemorySource(std::span<const uint8_t> bytes, bool sizeKnown);

// A source read ahead by up to `capacityBytes`. A source of unknown size (a
// stream) is read ahead into a ring: bytes before the read position stay in
// it until newer ones overwrite them, so short seeks backwards cost no new
// read. A source of known size (a file, memory) can give any byte at any
// time, so it needs no copy of its own: the window is only counted, a file's
// bytes are read ahead by the kernel, and reads come straight from the
// source. Every operation mirrors the position into the InputReader's
// FilePos, Buffered and Eof.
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
  // Adds up to `count` bytes at windowEnd_, never past what a 32-bit position
  // holds: read into the ring, or only counted for a source of known size.
  // Returns the bytes added, or -1 when the source failed before adding any.
  int32_t Fill(int32_t count);
  int32_t FillRing(int32_t count);
  // Read for a source of known size: straight from the source.
  int32_t ReadDirect(uint8_t* destination, int32_t count);
  bool AtEnd() const;
  void Publish();

  std::unique_ptr<InputSource> source_;
  int64_t capacityBytes_ = 0;
  // Only for a source of unknown size. Byte at input offset o lives at
  // ring_[o % capacityBytes_]. Left uninitialised: only bytes read into it are
  // ever copied out.
  std::unique_ptr<uint8_t[]> ring_;
  int64_t hintedEnd_ = 0;  // input offset up to which a file was asked to read ahead
  int32_t stepBytes_;
  InputReader* reader_;
  int64_t windowStart_ = 0;  // oldest input offset still in the window
  int64_t windowEnd_ = 0;    // input offset just past the newest byte read ahead
  int64_t position_ = 0;     // next byte Read gives; windowStart_ <= position_ <= windowEnd_
  bool endSeen_ = false;     // the source gave nothing at windowEnd_
};

}  // namespace corvana::host::internal
