/*
 * Starts programs under test and stands at the far end of what they write to. One program runs on
 * a pseudo-terminal, whose master side is typed into and read without blocking. The paced device
 * is a named pipe: a drainer thread, and any caller asking for the recording, move bytes out of it
 * under one mutex and never past the allowance. Bytes left unread fill the pipe and hold the
 * player's card back, which is what sets the pace.
 */
#include "sound_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "process_environment.h"
#include "recording_device.h"

namespace corvana::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous for a sanitizer build or an emulator on a busy machine.
constexpr auto kTimeout = std::chrono::seconds(60);
constexpr int kSliceMilliseconds = 10;
constexpr int kExecFailed = 127;
constexpr size_t kReadBytes = 16384;

}  // namespace

ProgramRun RunToFile(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment, const std::string& outputPath) {
  ProgramSetup setup;
  setup.environment = environment;
  setup.outputPath = outputPath;
  return RunProgram(command, setup);
}

TerminalChild::TerminalChild(const std::vector<std::string>& command,
                             const std::vector<std::string>& environment) {
  // O_NOCTTY keeps the test from adopting this terminal as its own, and O_CLOEXEC keeps the master
  // side out of the started program.
  terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return;
  }
  const std::string side = ptsname(terminal_);
  // Read before the fork, so the program cannot have changed the mode yet.
  modeBefore_ = Mode();
  std::vector<std::string> arguments = command;
  std::vector<std::string> variables = EnvironmentWith(environment);
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(variables);
  process_ = fork();
  if (process_ == 0) {
    // A session of its own, whose controlling terminal is the one opened.
    setsid();
    const int own = open(side.c_str(), O_RDWR);
    dup2(own, STDIN_FILENO);
    dup2(own, STDOUT_FILENO);
    dup2(own, STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only if the exec failed. _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(kExecFailed);
  }
}

TerminalChild::~TerminalChild() {
  // Without a started program process_ is -1, and kill(-1) would signal every process it may
  // reach. Once reaped, the number may belong to another process.
  if (process_ > 0 && !reaped_) {
    kill(process_, SIGKILL);
    waitpid(process_, nullptr, 0);
  }
  if (terminal_ >= 0)
    close(terminal_);
}

void TerminalChild::Type(const std::string& keys) {
  ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalChild::Collect() {
  pollfd wait{terminal_, POLLIN, 0};
  char bytes[kReadBytes];
  // The zero timeout makes this a look, not a wait. Output left behind by an ended program is
  // still read, since the loop stops only when POLLIN is gone or a read gives nothing.
  while (poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN) != 0) {
    const ssize_t got = read(terminal_, bytes, sizeof bytes);
    if (got <= 0)
      break;
    shown_.append(bytes, static_cast<size_t>(got));
  }
}

termios TerminalChild::Mode() const {
  termios mode{};
  EXPECT_EQ(tcgetattr(terminal_, &mode), 0);
  return mode;
}

std::optional<int> TerminalChild::WaitForExit() {
  const std::optional<int> code = WaitForProgram(process_);
  reaped_ = true;
  // The program's last output may still be held by the terminal.
  Collect();
  return code;
}

PacedDevice::PacedDevice(size_t gapFrames)
    : configuration_(folder_.Path() + "/asound.conf"), pipe_(folder_.Path() + "/device") {
  EXPECT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
  // Open before any player: the device's open of the pipe never waits.
  reader_ = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(reader_, 0);
  std::ofstream(configuration_) << "pcm_type.corvana_paced {\n"
                                   "  lib \"" CORVANA_PACED_CARD
                                   "\"\n"
                                   "}\n"
                                   "pcm."
                                << kName
                                << " {\n"
                                   "  type corvana_paced\n"
                                   "  file \""
                                << pipe_ << "\"\n  gap " << gapFrames
                                << "\n}\n"
                                   "pcm.!default pcm."
                                << kName << "\n";
  // Started last, since the thread uses the pipe's descriptor at once.
  drainer_ = std::thread(&PacedDevice::Drain, this);
}

PacedDevice::~PacedDevice() {
  stop_ = true;
  // Joined before the close, so the thread never reads a closed descriptor.
  drainer_.join();
  if (reader_ >= 0)
    close(reader_);
}

std::string PacedDevice::Environment() const {
  return AlsaConfigurationEnvironment(configuration_);
}

void PacedDevice::Allow(size_t bytes) {
  std::lock_guard lock(mutex_);
  // The allowance is a running total that stops at the maximum instead of wrapping: 100 plus 50
  // gives 150, while after AllowAll any further call leaves it unchanged.
  allowed_ = allowed_ > std::numeric_limits<size_t>::max() - bytes
                 ? std::numeric_limits<size_t>::max()
                 : allowed_ + bytes;
}

void PacedDevice::AllowAll() {
  Allow(std::numeric_limits<size_t>::max());
}

bool PacedDevice::WaitForRecorded(size_t bytes, std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = Clock::now() + timeout.value_or(kTimeout);
  while (Clock::now() < deadline) {
    {
      // Held only for the look, so that the drainer can add bytes during the sleep.
      std::lock_guard lock(mutex_);
      if (recorded_.size() >= bytes)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMilliseconds));
  }
  return false;
}

std::vector<uint8_t> PacedDevice::Recorded() {
  std::lock_guard lock(mutex_);
  // What a player wrote before it ended may still wait in the pipe.
  while (TakeFromThePipe() > 0) {
  }
  return recorded_;
}

ssize_t PacedDevice::TakeFromThePipe() {
  uint8_t bytes[kReadBytes];
  // The subtraction cannot wrap, as the allowance never shrinks and no read exceeds the room. With
  // 20000 allowed, full reads take 16384 and then 3616 bytes, after which the room is 0.
  const size_t room = std::min(sizeof bytes, allowed_ - recorded_.size());
  // The pipe does not block: no room, no writer (read gives 0) or nothing
  // written yet all end the call at once.
  const ssize_t got = room > 0 ? read(reader_, bytes, room) : 0;
  if (got > 0)
    recorded_.insert(recorded_.end(), bytes, bytes + got);
  return got;
}

void PacedDevice::Drain() {
  while (!stop_) {
    std::unique_lock lock(mutex_);
    if (TakeFromThePipe() > 0)
      continue;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMilliseconds));
  }
}

}  // namespace corvana::test
