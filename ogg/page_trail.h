// The pages an Ogg input gives, followed as the library reads them: whether
// the data between two seeks has a gap (bytes that are no page, a page of a
// stream missing), and whether the input ends as a finished stream does, with
// a whole page that closes its logical stream and nothing after it. A cut file
// ends inside a page or after a page that does not close its stream; the
// libraries stop at either end without a word, and pass over a damaged first
// page of audio as if the stream began after it.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <vector>

#include "ogg_reader.h"

struct OggPageTrail {
  OggPageTrail();
  ~OggPageTrail();
  OggPageTrail(const OggPageTrail&) = delete;
  OggPageTrail& operator=(const OggPageTrail&) = delete;

  // The next bytes the input gave, in order.
  void Follow(const uint8_t* bytes, int32_t count);
  // The input moved: what comes next starts anywhere, even inside a page.
  void Resync();
  // Gaps found since the trail was made: each run of bytes that were no page
  // and each page missing from a stream, after the first page since a seek.
  int64_t Gaps() const { return gaps_; }
  // True when the bytes followed since the last seek end with a whole page
  // that closes its stream.
  bool EndsFinished() const;

 private:
  struct StreamPosition {
    int serial;
    long lastPage;
  };
  void Page(const ogg_page& page);

  ogg_sync_state sync_;
  std::vector<StreamPosition> streams_;  // those seen since the last seek, still open
  int64_t gaps_ = 0;
  int64_t followed_ = 0;  // bytes given to Follow since the last seek
  int64_t examined_ = 0;  // of those, bytes the sync layer passed over or framed
  int64_t lastPageEnd_ = -1;
  bool lastPageCloses_ = false;
  bool skipping_ = false;
};

namespace corvana::ogg {

// Reads the last bytes of a seekable input (the longest page and more) and
// tells whether it ends finished. The input's position is restored.
bool SeekableInputEndsFinished(OggReader* reader);

}  // namespace corvana::ogg
