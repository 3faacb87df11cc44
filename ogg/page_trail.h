// Whether an Ogg input ends as a finished stream does: with a whole page that
// closes its logical stream, and nothing after it. A cut file ends inside a
// page or after a page that does not close its stream; the libraries stop at
// either end without a word.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

#include "ogg_reader.h"

struct OggPageTrail {
  OggPageTrail();
  ~OggPageTrail();
  OggPageTrail(const OggPageTrail&) = delete;
  OggPageTrail& operator=(const OggPageTrail&) = delete;

  // The next bytes of the input, in order.
  void Follow(const uint8_t* bytes, int32_t count);
  // True when the bytes followed so far end with a whole page that closes
  // its stream.
  bool EndsFinished() const;

 private:
  ogg_sync_state sync_;
  int64_t followed_ = 0;  // bytes given to Follow
  int64_t examined_ = 0;  // of those, bytes the sync layer passed over or framed
  int64_t lastPageEnd_ = -1;
  bool lastPageCloses_ = false;
};

namespace corvana::ogg {

// Reads the last bytes of a seekable input (the longest page and more) and
// tells whether it ends finished. The input's position is restored.
bool SeekableInputEndsFinished(OggReader* reader);

}  // namespace corvana::ogg
