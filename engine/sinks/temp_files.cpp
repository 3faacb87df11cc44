#include "sinks/temp_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

namespace corvana::player {
namespace {

constexpr int kSlots = 16;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the signal handler: fixed storage, a slot published only once its
// path is complete. Zero from the start, so that no start-up code touches the
// slots' pages.
struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX]{};
};
std::array<Slot, kSlots> slots;
std::array<struct sigaction, std::size(kSignals)> previousActions;
std::once_flag installed;
std::mutex claiming;

void RemoveAll(int signalNumber) {
  for (Slot& slot : slots) {
    if (slot.used.load())
      ::unlink(slot.path);
  }
  // End as the signal would have ended the process, or hand it on to
  // whoever handled it before.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != signalNumber)
      continue;
    const struct sigaction& previous = previousActions[i];
    if (previous.sa_handler != SIG_DFL && !(previous.sa_flags & SA_SIGINFO)) {
      previous.sa_handler(signalNumber);
      return;
    }
    ::sigaction(signalNumber, &previous, nullptr);
    ::raise(signalNumber);
  }
}

void Install() {
  struct sigaction action {};
  action.sa_handler = RemoveAll;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    // A signal the caller ignores (nohup, a shell's background job) stays
    // ignored: it must neither end the run nor take its files away.
    if (::sigaction(kSignals[i], nullptr, &previousActions[i]) == 0 &&
        previousActions[i].sa_handler != SIG_IGN) {
      ::sigaction(kSignals[i], &action, nullptr);
    }
  }
  // A file that outgrows the size limit (ulimit -f) then fails its write
  // with EFBIG, which removes it, instead of ending the process and leaving
  // it behind.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

int RegisterTempFile(const std::string& path) {
  if (path.size() >= PATH_MAX)
    return -1;
  std::call_once(installed, Install);
  std::lock_guard lock(claiming);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[static_cast<size_t>(i)];
    if (slot.used.load())
      continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);
    return i;
  }
  return -1;
}

void UnregisterTempFile(int slot) {
  if (slot >= 0 && slot < kSlots)
    slots[static_cast<size_t>(slot)].used.store(false);
}

}  // namespace corvana::player
