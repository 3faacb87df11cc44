// The asking side of the window protocol: one request sent to several
// processes at once, their replies gathered under one deadline, so that a
// process that is stopped, busy or never accepts costs one wait in all, not
// one per process and question.
#pragma once

#include <corvana/platform/runtime_directory.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace corvana::platform::wire {

// What became of a request to one process.
enum class Delivery {
  Answered,
  NotListening,  // its socket is there but nobody listens on it
  Gone,          // its socket is gone: the process has ended
  NoAnswer,      // of another user, silent until the deadline, or cut off
};

struct Reply {
  pid_t process = 0;
  Delivery delivery = Delivery::NoAnswer;
  std::vector<std::uint8_t> frame;  // when Answered
};

// Sends request to the socket of each process in directory and returns one
// Reply per process, in the order given. Waits at most timeoutMilliseconds in
// all. enough, if given, sees each answer as it arrives; once it returns true
// the rest are not waited for and count as NoAnswer.
std::vector<Reply> ExchangeWithEach(const RuntimeDirectory& directory,
                                    std::span<const pid_t> processes,
                                    std::span<const std::uint8_t> request, int timeoutMilliseconds,
                                    const std::function<bool(const Reply&)>& enough = {});

}  // namespace corvana::platform::wire
