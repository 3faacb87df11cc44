#include "play_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "play_options.h"
#include "play_report.h"
#include "playback/commands.h"
#include "playback/playback.h"
#include "sinks/audio_device.h"
#include "terminal_keys.h"

namespace corvana::player {
namespace {

using play::kExitClean;
using play::kExitDamaged;
using play::kExitFailure;

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

void ShowStatus(const PlaybackStatus& status) {
  const std::string equalizer = status.equalizer ? play::EqualizerText(*status.equalizer) : "";
  // Erases to the end of the line: the line before may have been longer.
  std::fprintf(stderr, "\r%s / %s%s%s%s\x1b[K", ClockText(status.positionSeconds).c_str(),
               status.durationSeconds > 0 ? ClockText(status.durationSeconds).c_str() : "?",
               status.paused ? "  paused" : "", equalizer.empty() ? "" : "  ", equalizer.c_str());
  std::fflush(stderr);
}

// Termination signals wait on a descriptor instead of ending the program,
// so that it ends through its destructors, the terminal's mode among them.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&signals_);
    for (const int signal : kTerminationSignals) {
      // A signal the caller ignores (nohup, a script's background job) stays
      // ignored: held, Linux would deliver it all the same.
      struct sigaction action {};
      if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
        continue;
      sigaddset(&signals_, signal);
    }
    if (sigprocmask(SIG_BLOCK, &signals_, &previous_) == 0)
      descriptor_ = signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~HeldSignals() {
    if (descriptor_ >= 0)
      close(descriptor_);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  int Descriptor() const { return descriptor_; }
  // The signal that arrived, or 0.
  int Take() const {
    signalfd_siginfo arrived{};
    if (read(descriptor_, &arrived, sizeof arrived) != static_cast<ssize_t>(sizeof arrived))
      return 0;
    return static_cast<int>(arrived.ssi_signo);
  }

 private:
  sigset_t signals_{};
  sigset_t previous_{};
  int descriptor_ = -1;
};

// A pipe the playback thread writes to when the queue has run out.
class Wakeup {
 public:
  Wakeup() {
    if (pipe2(ends_, O_CLOEXEC) != 0)
      ends_[0] = ends_[1] = -1;
  }
  ~Wakeup() {
    for (const int end : ends_) {
      if (end >= 0)
        close(end);
    }
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool Usable() const { return ends_[0] >= 0; }
  int Descriptor() const { return ends_[0]; }
  void Signal() const {
    const char byte = 0;
    // A full pipe already wakes the reader: nothing is lost.
    [[maybe_unused]] const ssize_t written = write(ends_[1], &byte, 1);
  }

 private:
  int ends_[2];
};

// The worst exit status of the files played so far.
struct Outcome {
  std::mutex mutex;
  int worst = kExitClean;
};

// The table's commands as keys steer corvana-play: its queue is the files
// it was given, and quitting stops it.
class KeyTarget final : public CommandTarget {
 public:
  KeyTarget(Playback& playback, std::optional<EqSettings> equalizer)
      : playback_(playback), equalizer_(std::move(equalizer)) {}

  void Play() override { playback_.Resume(); }
  void Pause() override { playback_.Pause(); }
  void PlayPause() override { playback_.TogglePause(); }
  void Next() override { playback_.Next(); }
  // Its queue only goes forward: back is the start of the file playing.
  void Previous() override { playback_.SeekTo(0); }
  void Stop() override { playback_.Stop(); }
  void Quit() override { playback_.Stop(); }
  void SeekBy(double seconds) override { playback_.SeekBy(seconds); }
  void SeekTo(double seconds) override { playback_.SeekTo(seconds); }
  void SetVolume(double gainDb) override { playback_.SetVolume(gainDb); }
  void SetEqualizerGains(const std::vector<double>& gainsDb) override {
    equalizer_ = equalizer_.value_or(EqSettings{});
    equalizer_->gainsDb = gainsDb;
    playback_.SetEqualizer(equalizer_);
  }
  void SwitchEqualizer(bool on) override {
    playback_.SetEqualizer(on ? std::optional(equalizer_.value_or(EqSettings{})) : std::nullopt);
  }
  std::vector<std::string> StatusLines() override { return {}; }

 private:
  Playback& playback_;
  std::optional<EqSettings> equalizer_;
};

void Dispatch(Key key, CommandTarget& target) {
  const std::string step = std::to_string(static_cast<int>(kSeekStepSeconds));
  switch (key) {
    case Key::PlayPause:
      RunCommand(target, "play-pause");
      break;
    case Key::SeekBack:
      RunCommand(target, "seek", "-" + step);
      break;
    case Key::SeekForward:
      RunCommand(target, "seek", "+" + step);
      break;
    case Key::Quit:
      RunCommand(target, "quit");
      break;
  }
}

// Waits until the file is done, the user quits, or a termination signal
// comes. Returns that signal, or 0.
int WaitForEnd(KeyTarget& target, const Wakeup& done, const HeldSignals& signals,
               bool keysFromTerminal) {
  KeyDecoder decoder;
  pollfd waits[] = {{done.Descriptor(), POLLIN, 0},
                    {signals.Descriptor(), POLLIN, 0},
                    {keysFromTerminal ? STDIN_FILENO : -1, POLLIN, 0}};
  while (true) {
    if (poll(waits, std::size(waits), -1) < 0) {
      if (errno == EINTR)
        continue;
      std::fprintf(stderr, "corvana-play: cannot wait for keys: %s\n", std::strerror(errno));
      return 0;
    }
    if (waits[0].revents != 0)
      return 0;
    if (waits[1].revents != 0) {
      if (const int signal = signals.Take(); signal != 0)
        return signal;
    }
    if (waits[2].revents != 0) {
      char bytes[64];
      const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
      if (got <= 0) {
        // The terminal went away: keys are over, playing is not.
        waits[2].fd = -1;
        continue;
      }
      for (const Key key : decoder.Feed({bytes, static_cast<size_t>(got)}))
        Dispatch(key, target);
    }
  }
}

}  // namespace

int PlayOnDevice(Player& player, const std::vector<std::string>& inputs, const PlayOptions& options,
                 const DevicePlayOptions& device) {
  const bool showStatus = !device.quiet && isatty(STDERR_FILENO);
  HeldSignals signals;
  Wakeup done;
  if (signals.Descriptor() < 0 || !done.Usable()) {
    std::fprintf(stderr, "corvana-play: cannot wait for the player: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  Outcome outcome;
  PlaybackEvents events;
  // Each file is told of as it ends, below the status line.
  events.ended = [&outcome, &device, showStatus](const PlayedFile& file) {
    if (showStatus)
      std::fputs("\r\x1b[K", stderr);
    const int status = play::ReportFile(file, device.quiet, stdout);
    std::fflush(stdout);
    std::lock_guard lock(outcome.mutex);
    outcome.worst = play::WorseExitStatus(outcome.worst, status);
  };
  events.idle = [&done] { done.Signal(); };
  events.notice = [showStatus](const std::string& message) {
    // Below the status line, which goes on on the next one.
    std::fprintf(stderr, "%scorvana-play: %s\n", showStatus ? "\n" : "", message.c_str());
  };
  if (showStatus)
    events.status = ShowStatus;

  PlaybackSettings settings;
  settings.device = device.device.empty() ? kDefaultAudioDevice : device.device;
  settings.startSeconds = options.startSeconds;
  settings.endSeconds = options.endSeconds;
  settings.durationSeconds = options.durationSeconds;
  settings.volumeDb = options.volumeDb;
  if (options.equalize)
    settings.equalizer = options.eq;
  int signal = 0;
  {
    // Declared first, destroyed last: the terminal's mode comes back after
    // the playback thread has ended, on every way out of this block.
    const auto keyboard = KeyboardMode::Enter(STDIN_FILENO);
    Playback playback(
        [&player](const std::string& path, std::string* error) { return player.Open(path, error); },
        settings, events);
    playback.Replace(inputs);
    KeyTarget keys(playback, settings.equalizer);
    signal = WaitForEnd(keys, done, signals, keyboard != nullptr);
  }
  if (showStatus)
    std::fputc('\n', stderr);
  if (signal != 0) {
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  std::lock_guard lock(outcome.mutex);
  return outcome.worst;
}

}  // namespace corvana::player
