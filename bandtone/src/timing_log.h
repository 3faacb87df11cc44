// The timing log: one line per filtered block on the storage card, and the
// millisecond clock that times the filtering.
#pragma once

#include <cstdint>
#include <cstdio>

namespace bandtone {

// The storage card is a directory: CORVANA_STORAGE_CARD when set and not
// empty, else $XDG_STATE_HOME/corvana (XDG_STATE_HOME absolute), else
// $HOME/.local/state/corvana. Writes the full path of `fileName` on the card
// to `path` and returns true; false when no directory can be named or the
// path does not fit `pathSize` bytes.
bool StorageCardPath(const char* fileName, char* path, size_t pathSize);

// Milliseconds of a monotonic clock, wrapping in 32 bits like the device's
// tick counter; only differences of two readings mean anything.
uint32_t MillisecondTicks();

// Results of Record for the call that tries to open the log.
constexpr int32_t kLogOpened = 1;
constexpr int32_t kLogOpenFailed = 0;

// The log stream. It is opened by the first Record and then stays open for
// the life of the process: the library never closes it.
class TimingLog {
 public:
  // The first call, and every call after a failed open, opens (and empties)
  // time.txt on the storage card and writes nothing: kLogOpened or
  // kLogOpenFailed. Once the log is open, writes `elapsedMs` as one decimal
  // line and flushes: 0, or EOF when writing or flushing failed.
  int32_t Record(int32_t elapsedMs);

 private:
  FILE* file_ = nullptr;
};

}  // namespace bandtone
