// Programs the sound tests start: run to the end with their output in a
// file, or on a pseudo-terminal that the test types into; and a device that
// plays only as fast as the test lets it. Every wait is bounded.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_test_support.h"
#include "program_run.h"

namespace corvana::test {

// Runs `command` (from ProgramCommand) with `environment` changes, nothing on
// standard input and standard output into `outputPath`.
ProgramRun RunToFile(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment, const std::string& outputPath);

// A program with a pseudo-terminal as its standard input, output and error,
// and as its controlling terminal.
class TerminalChild {
 public:
  TerminalChild(const std::vector<std::string>& command,
                const std::vector<std::string>& environment);
  ~TerminalChild();
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  pid_t Id() const { return process_; }
  void Type(const std::string& keys);
  // Takes in what the program wrote to the terminal so far.
  void Collect();
  const std::string& Shown() const { return shown_; }
  // The terminal's mode now, and as it was before the program started.
  termios Mode() const;
  const termios& ModeBefore() const { return modeBefore_; }
  // The exit code (128 + the signal when a signal ended it), or nothing if
  // it does not end in time.
  std::optional<int> WaitForExit();

 private:
  int terminal_ = -1;
  pid_t process_ = -1;
  bool reaped_ = false;
  termios modeBefore_{};
  std::string shown_;
};

// A sound device in an ALSA configuration of the test's own, named
// `paced`, that plays only as many bytes as the test has allowed: a card of
// the test's own (paced_pcm_plugin.cpp) that keeps a buffer as hardware
// does, reports its delay, and plays into a named pipe that a thread of the
// test empties. What is recorded is what a listener hears: with
// `gapFrames`, each moment the card falls silent while it had more to play
// (a pause, a drop) is recorded as that many frames of silence.
class PacedDevice {
 public:
  static constexpr char kName[] = "paced";

  explicit PacedDevice(size_t gapFrames = 0);
  ~PacedDevice();
  PacedDevice(const PacedDevice&) = delete;
  PacedDevice& operator=(const PacedDevice&) = delete;

  std::string Environment() const;
  // Lets `bytes` more through; AllowAll lifts the limit.
  void Allow(size_t bytes);
  void AllowAll();
  // Waits until at least `bytes` have been played in all; false if that does
  // not happen in time (within `timeout`, when given).
  bool WaitForRecorded(size_t bytes,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  std::vector<uint8_t> Recorded();

 private:
  void Drain();
  // Moves what the pipe holds, within what is allowed, into recorded_; the
  // bytes moved, 0 or -1 when there were none. Called with mutex_ held.
  ssize_t TakeFromThePipe();

  TemporaryFolder folder_;
  std::string configuration_;
  std::string pipe_;
  int reader_ = -1;
  std::mutex mutex_;
  size_t allowed_ = 0;  // guarded by mutex_, as is recorded_
  std::vector<uint8_t> recorded_;
  std::atomic<bool> stop_{false};
  std::thread drainer_;
};

}  // namespace corvana::test
