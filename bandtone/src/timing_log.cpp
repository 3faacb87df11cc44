/*
 * Turns a block's elapsed time into a line of a lazily opened log: a null stream pointer makes
 * Record build the path and open the file, a non-null one makes it write.
 */
#include "timing_log.h"

#include <chrono>
#include <cstdlib>

namespace bandtone {
namespace {

constexpr const char* kStorageCardVariable = "CORVANA_STORAGE_CARD";
constexpr const char* kLogFileName = "time.txt";
// Text mode is binary mode here; 'e' keeps the descriptor out of programs the
// host process starts.
constexpr const char* kLogOpenMode = "we";

bool IsSet(const char* value) {
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool StorageCardPath(const char* fileName, char* path, size_t pathSize) {
  const char* card = std::getenv(kStorageCardVariable);
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  int length = -1;
  if (IsSet(card)) {
    length = std::snprintf(path, pathSize, "%s/%s", card, fileName);
  } else if (IsSet(stateHome) && stateHome[0] == '/') {
    length = std::snprintf(path, pathSize, "%s/corvana/%s", stateHome, fileName);
  } else if (IsSet(home)) {
    length = std::snprintf(path, pathSize, "%s/.local/state/corvana/%s", home, fileName);
  }
  // snprintf returns the length it wanted without the terminator, so a 20-character path needs
  // pathSize 21. The -1 left when no variable serves must be caught before the cast.
  return length >= 0 && static_cast<size_t>(length) < pathSize;
}

uint32_t MillisecondTicks() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  // Keeps the low 32 bits, so unsigned subtraction survives a wrap: 4 - 4294967290 gives 10.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

int32_t TimingLog::Record(int32_t elapsedMs) {
  if (file_ == nullptr) {
    char path[FILENAME_MAX];
    if (StorageCardPath(kLogFileName, path, sizeof path))
      file_ = std::fopen(path, kLogOpenMode);
    return file_ != nullptr ? kLogOpened : kLogOpenFailed;
  }
  if (std::fprintf(file_, "%d\n", elapsedMs) < 0)
    return EOF;
  // Buffered text may fail to reach the file only here.
  return std::fflush(file_);
}

}  // namespace bandtone
