// SIGTERM and SIGINT as events: while a TerminationSignals lives they do not
// end the process but make its descriptor readable, so that the event loop
// can close the windows first.
#pragma once

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace corvana::interface {

class TerminationSignals {
 public:
  TerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &signals, &previousMask_) != 0)
      return;
    descriptor_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor_ < 0)
      sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  ~TerminationSignals() {
    if (descriptor_ < 0)
      return;
    close(descriptor_);
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  int Descriptor() const { return descriptor_; }
  bool Arrived() {
    signalfd_siginfo signal{};
    return read(descriptor_, &signal, sizeof signal) == static_cast<ssize_t>(sizeof signal);
  }

 private:
  sigset_t previousMask_{};
  int descriptor_ = -1;
};

}  // namespace corvana::interface
