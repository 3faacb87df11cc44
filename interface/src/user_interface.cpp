#include "user_interface.h"

#include <corvana/platform/text.h>
#include <dlfcn.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "player/audio_device.h"
#include "player/playback.h"
#include "player/player.h"

namespace corvana::interface {
namespace {

using platform::Utf16ToUtf8;
using platform::Window;

// While it lives, SIGTERM and SIGINT do not end the process but make the
// descriptor readable, so the event loop can close the windows first.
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

namespace fs = std::filesystem;

// The folder this library was loaded from, where the player's plug-ins lie.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&Report), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  return fs::path(info.dli_fname).parent_path().string();
}

}  // namespace

void Report(const std::string& text) {
  std::fprintf(stdout, "interface: %s\n", text.c_str());
  std::fflush(stdout);
}

UserInterface::UserInterface(platform::WindowServer& server) : server_(server) {}

UserInterface::~UserInterface() {
  CloseWindows();
}

void UserInterface::CloseWindows() {
  while (!dialogs_.empty())
    CloseDialog();
  if (mainWindow_ != platform::kNoWindow)
    server_.DestroyWindow(mainWindow_);
  mainWindow_ = platform::kNoWindow;
}

int UserInterface::Run(std::u16string_view commandLine) {
  TerminationSignals signals;
  if (signals.Descriptor() < 0) {
    std::fprintf(stderr, "interface: cannot wait for signals: %s\n", std::strerror(errno));
    return 1;
  }
  // Made after the signals are held, so that its thread never takes them.
  playback_ = std::make_unique<player::Playback>(
      [this](const std::string& path, std::string* error) { return OpenSource(path, error); },
      player::PlaybackSettings{player::kDefaultAudioDevice, std::nullopt, 0}, PlaybackReports());
  mainWindow_ = server_.CreateWindow(kMainWindowClass, platform::kNoWindow, *this);
  HandleCommandLine(commandLine);
  pollfd waits[] = {{server_.Descriptor(), POLLIN, 0}, {signals.Descriptor(), POLLIN, 0}};
  while (!quitRequested_) {
    if (poll(waits, std::size(waits), -1) < 0) {
      if (errno == EINTR)
        continue;
      std::fprintf(stderr, "interface: cannot wait for requests: %s\n", std::strerror(errno));
      break;
    }
    if (waits[1].revents != 0 && signals.Arrived())
      quitRequested_ = true;
    else if (waits[0].revents != 0)
      server_.ServeOne();
  }
  // Stops playing at once and closes the device.
  playback_.reset();
  CloseWindows();
  Report("ended");
  return 0;
}

player::PlaybackEvents UserInterface::PlaybackReports() {
  player::PlaybackEvents events;
  events.started = [](const std::string& path, const player::MediaInfo& info) {
    Report("playing " + path + " (" + player::InputKindName(info.kind) + ", " +
           std::to_string(info.sampleRate) + " Hz, " + std::to_string(info.channels) + " ch)");
  };
  events.ended = [](const player::PlayedFile& file) {
    if (!file.error.empty())
      Report("cannot play " + file.path + ": " + file.error);
    if (file.underruns > 0) {
      Report("the sound device ran dry " + std::to_string(file.underruns) + " times during " +
             file.path);
    }
  };
  events.status = [this](const player::PlaybackStatus& status) {
    if (status.paused != pausedTold_)
      Report(status.paused ? "paused" : "resumed");
    pausedTold_ = status.paused;
  };
  events.notice = [](const std::string& message) { Report(message); };
  events.idle = [this] {
    pausedTold_ = false;
    Report("idle");
  };
  return events;
}

std::unique_ptr<player::Source> UserInterface::OpenSource(const std::string& path,
                                                          std::string* error) {
  if (player_ == nullptr)
    player_ = player::Player::Create(LibraryFolder(), error);
  return player_ != nullptr ? player_->Open(path, error) : nullptr;
}

void UserInterface::HandleCommandLine(std::u16string_view commandLine) {
  Report("command line [" + Utf16ToUtf8(commandLine) + "]");
  const std::vector<std::u16string> arguments = platform::SplitCommandLine(commandLine);
  // Files named before --enqueue replace the queue, all others join it; each
  // run of files is posted before the word that follows it.
  bool replacing = true;
  std::vector<std::string> files;
  const auto postFiles = [&] {
    if (files.empty())
      return;
    if (replacing)
      playback_->Replace(std::move(files));
    else
      playback_->Enqueue(std::move(files));
    files.clear();
    replacing = false;
  };
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    const std::string text = Utf16ToUtf8(*argument);
    std::error_code status;
    if (!argument->starts_with(u"--")) {
      Report("argument [" + text + "]");
      if (fs::is_regular_file(text, status))
        files.push_back(text);
      continue;
    }
    postFiles();
    if (*argument == kOpenDialogOption) {
      OpenDialog();
    } else if (*argument == kCloseDialogOption) {
      CloseDialog();
    } else if (*argument == kQuitOption) {
      quitRequested_ = true;
    } else if (*argument == kEnqueueOption) {
      replacing = false;
    } else if (*argument == kPauseOption) {
      playback_->Pause();
    } else if (*argument == kPlayOption) {
      playback_->Resume();
    } else if (*argument == kPlayPauseOption) {
      playback_->TogglePause();
    } else if (*argument == kNextOption) {
      playback_->Next();
    } else if (*argument == kStopOption) {
      playback_->Stop();
    } else if (*argument == kEqualizerOption && std::next(argument) != arguments.end()) {
      ++argument;
      SetEqualizer(Utf16ToUtf8(*argument));
    } else {
      Report("argument [" + text + "]");
    }
  }
  postFiles();
}

void UserInterface::SetEqualizer(const std::string& gains) {
  player::EqSettings settings;
  if (!player::ParseEqGains(gains, &settings.gainsDb)) {
    Report("--eq takes up to " + std::to_string(player::kEqBands) +
           " comma-separated gains in dB, from -100 to 100: " + gains);
    return;
  }
  Report("equalizer " + gains + " dB");
  playback_->SetEqualizer(std::move(settings));
}

std::int64_t UserInterface::OnCopyData(Window window, std::uint64_t argument, std::uint32_t tag,
                                       std::span<const std::uint8_t> data, std::string*) {
  // A command line comes to the main window, naming it as the first parameter.
  if (window != mainWindow_ || argument != mainWindow_ || tag != platform::kCommandLineTag)
    return 0;
  std::u16string units(data.size() / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
  // The count covers the terminator; a sender that left it out still gets
  // its whole line through, and nothing past a terminator is read.
  units.resize(std::u16string_view(units.c_str()).size());
  HandleCommandLine(units);
  return 1;
}

void UserInterface::OnForeground(Window window) {
  Report("foreground " + NameOf(window));
}

void UserInterface::OpenDialog() {
  const Window owner = dialogs_.empty() ? mainWindow_ : dialogs_.back();
  server_.EnableWindow(owner, false);
  dialogs_.push_back(server_.CreateWindow(kDialogClass, owner, *this));
  Report(NameOf(dialogs_.back()) + " opened");
}

void UserInterface::CloseDialog() {
  if (dialogs_.empty())
    return;
  Report(NameOf(dialogs_.back()) + " closed");
  server_.DestroyWindow(dialogs_.back());
  dialogs_.pop_back();
  server_.EnableWindow(dialogs_.empty() ? mainWindow_ : dialogs_.back(), true);
}

std::string UserInterface::NameOf(Window window) const {
  if (window == mainWindow_)
    return "main window";
  for (std::size_t index = 0; index < dialogs_.size(); ++index) {
    if (dialogs_[index] == window)
      return "dialog " + std::to_string(index + 1);
  }
  return "window " + std::to_string(window);
}

}  // namespace corvana::interface
