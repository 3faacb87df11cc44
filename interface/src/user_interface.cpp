#include "user_interface.h"

#include <corvana/platform/text.h>
#include <dlfcn.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

std::string OutputFolder() {
  const char* configured = std::getenv("CORVANA_OUTPUT_DIR");
  return configured != nullptr && *configured != '\0' ? configured : "corvana-output";
}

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
  CloseWindows();
  Report("ended");
  return 0;
}

void UserInterface::HandleCommandLine(std::u16string_view commandLine) {
  Report("command line [" + Utf16ToUtf8(commandLine) + "]");
  for (const std::u16string& argument : platform::SplitCommandLine(commandLine)) {
    if (argument == kOpenDialogOption)
      OpenDialog();
    else if (argument == kCloseDialogOption)
      CloseDialog();
    else if (argument == kQuitOption)
      quitRequested_ = true;
    else
      Report("argument [" + Utf16ToUtf8(argument) + "]");
    // An argument that names a file is something to play.
    const std::string path = Utf16ToUtf8(argument);
    std::error_code status;
    if (!argument.starts_with(u"--") && fs::is_regular_file(path, status))
      Play(path);
  }
}

void UserInterface::Play(const std::string& path) {
  std::string error;
  if (player_ == nullptr) {
    player_ = player::Player::Create(LibraryFolder(), &error);
    if (player_ == nullptr) {
      Report("cannot play " + path + ": " + error);
      return;
    }
  }
  const fs::path folder = OutputFolder();
  std::error_code status;
  fs::create_directories(folder, status);
  player::PlayOptions options;
  options.input = path;
  options.output = (folder / player::DefaultOutputPath(path)).string();
  player::PlayReport report;
  if (player_->Play(options, {}, &report, &error)) {
    Report("played " + path + " -> " + options.output);
  } else {
    Report("cannot play " + path + ": " + error);
  }
}

std::int64_t UserInterface::OnCopyData(Window window, std::uint64_t argument, std::uint32_t tag,
                                       std::span<const std::uint8_t> data) {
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
