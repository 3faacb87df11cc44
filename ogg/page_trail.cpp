#include "page_trail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ogg_codec.h"

namespace {

// A page is at most a 27-byte header, 255 lacing values and 255 segments of
// 255 bytes: a window of this size holds the start of the last page.
constexpr int32_t kLastPageWindowBytes = 27 + 255 + 255 * 255 + 1;

}  // namespace

OggPageTrail::OggPageTrail() {
  ogg_sync_init(&sync_);
}

OggPageTrail::~OggPageTrail() {
  ogg_sync_clear(&sync_);
}

void OggPageTrail::Follow(const uint8_t* bytes, int32_t count) {
  if (count <= 0)
    return;
  char* buffer = ogg_sync_buffer(&sync_, count);
  if (buffer == nullptr)
    return;
  std::memcpy(buffer, bytes, static_cast<size_t>(count));
  ogg_sync_wrote(&sync_, count);
  followed_ += count;
  ogg_page page;
  // Positive: a page of that many bytes; negative: bytes skipped while
  // looking for one; zero: the rest is not a whole page yet.
  for (long step; (step = ogg_sync_pageseek(&sync_, &page)) != 0;) {
    examined_ += step > 0 ? step : -step;
    if (step > 0) {
      lastPageEnd_ = examined_;
      Page(page);
    } else if (!skipping_) {
      skipping_ = true;
      // Before the first page after a seek, the bytes are the rest of a page.
      if (lastPageEnd_ >= 0)
        ++gaps_;
    }
  }
}

void OggPageTrail::Page(const ogg_page& page) {
  skipping_ = false;
  lastPageCloses_ = ogg_page_eos(&page) != 0;
  const int serial = ogg_page_serialno(&page);
  const long number = ogg_page_pageno(&page);
  auto stream =
      std::find_if(streams_.begin(), streams_.end(),
                   [serial](const StreamPosition& known) { return known.serial == serial; });
  if (stream == streams_.end()) {
    streams_.push_back({serial, number});
    stream = streams_.end() - 1;
  } else {
    if (number != stream->lastPage + 1)
      ++gaps_;
    stream->lastPage = number;
  }
  if (lastPageCloses_)
    streams_.erase(stream);
}

void OggPageTrail::Resync() {
  ogg_sync_reset(&sync_);
  streams_.clear();
  followed_ = 0;
  examined_ = 0;
  lastPageEnd_ = -1;
  lastPageCloses_ = false;
  skipping_ = false;
}

bool OggPageTrail::EndsFinished() const {
  return lastPageEnd_ == followed_ && lastPageCloses_;
}

namespace corvana::ogg {

bool SeekableInputEndsFinished(OggReader* reader) {
  const int32_t fileSize = reader->Base.FileSize;
  const int64_t resumeAt = InputPosition(reader);
  const int32_t from = std::max(0, fileSize - kLastPageWindowBytes);
  OggPageTrail trail;
  bool read = SeekInput(reader, from, SEEK_SET) == 0;
  std::vector<uint8_t> tail(static_cast<size_t>(fileSize - from));
  const auto wanted = static_cast<int32_t>(tail.size());
  read = read && reader->Base.Reader.ReadInput(&reader->Base.Reader, tail.data(), wanted) == wanted;
  if (read)
    trail.Follow(tail.data(), wanted);
  SeekInput(reader, resumeAt, SEEK_SET);
  return read && trail.EndsFinished();
}

}  // namespace corvana::ogg
