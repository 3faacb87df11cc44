/*
 * Runs the player without a display in one event loop. Run waits on two descriptors, one for
 * requests to the windows and one for termination signals. A command line, whether the first or
 * one arriving through OnCopyData, ends in HandleCommandLine, where PlayerControl acts on it and
 * can call back to open or close a dialog or to quit. The open dialogs form a stack in which each
 * new one disables its owner.
 */
#include "user_interface.h"

#include <corvana/platform/text.h>

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "command_line_message.h"
#include "sinks/audio_device.h"
#include "termination_signals.h"

namespace corvana::interface {

using platform::Utf16ToUtf8;
using platform::Window;

UserInterface::UserInterface(platform::WindowServer& server) : server_(server) {}

UserInterface::~UserInterface() {
  CloseWindows();
}

// Dialogs go first, each before its owner. With the handle reset, a second call, as from the
// destructor after Run, does nothing.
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
  control_ = std::make_unique<PlayerControl>(player::kDefaultAudioDevice, nullptr);
  mainWindow_ = server_.CreateWindow(kMainWindowClass, platform::kNoWindow, *this);
  const Reply firstReply = HandleCommandLine(commandLine);
  // Files it cannot play were told on standard output as they were met.
  if (firstReply.status == kStatusDone)
    PrintReply(firstReply);
  pollfd waits[] = {{server_.Descriptor(), POLLIN, 0}, {signals.Descriptor(), POLLIN, 0}};
  // A first command line that asks to quit has set the flag already, so the loop is then never
  // entered.
  while (!quitRequested_) {
    if (poll(waits, std::size(waits), -1) < 0) {
      if (errno == EINTR)
        continue;
      std::fprintf(stderr, "interface: cannot wait for requests: %s\n", std::strerror(errno));
      break;
    }
    // Signals are looked at before requests, and one request at most is served per round, so the
    // quit flag is checked after each.
    if (waits[1].revents != 0 && signals.Arrived())
      quitRequested_ = true;
    else if (waits[0].revents != 0)
      server_.ServeOne();
  }
  // Stops playing at once and closes the device.
  control_.reset();
  CloseWindows();
  Report("ended");
  return 0;
}

Reply UserInterface::HandleCommandLine(std::u16string_view commandLine) {
  Report("command line [" + Utf16ToUtf8(commandLine) + "]");
  InterfaceHost host;
  host.quit = [this] { quitRequested_ = true; };
  host.dialog = [this](DialogRequest request) {
    if (request == DialogRequest::Open)
      OpenDialog();
    else
      CloseDialog();
  };
  return control_->Handle(ArgumentsOf(commandLine), host);
}

std::int64_t UserInterface::OnCopyData(Window window, std::uint64_t argument, std::uint32_t tag,
                                       std::span<const std::uint8_t> data, std::string* replyText) {
  const auto commandLine = CommandLineOf(window, mainWindow_, argument, tag, data);
  if (!commandLine)
    return 0;
  const Reply reply = HandleCommandLine(*commandLine);
  if (replyText != nullptr)
    *replyText = ReplyText(reply);
  return reply.status;
}

void UserInterface::OnForeground(Window window) {
  Report("foreground " + NameOf(window));
}

void UserInterface::OpenDialog() {
  const Window owner = dialogs_.empty() ? mainWindow_ : dialogs_.back();
  // A disabled window makes the launcher look further along the chain: with the main window and
  // dialog 1 disabled, it brings dialog 2 to the front.
  server_.EnableWindow(owner, false);
  dialogs_.push_back(server_.CreateWindow(kDialogClass, owner, *this));
  Report(NameOf(dialogs_.back()) + " opened");
}

void UserInterface::CloseDialog() {
  if (dialogs_.empty())
    return;
  // Reported before the pop, because NameOf finds the number by the place in the list.
  Report(NameOf(dialogs_.back()) + " closed");
  server_.DestroyWindow(dialogs_.back());
  dialogs_.pop_back();
  // After the pop, the last one left is the closed dialog's owner.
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
