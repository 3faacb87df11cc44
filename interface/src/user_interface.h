// The headless player: a main window of class "Corvana_Win" with no
// picture, which takes command lines from later starts of the launcher and
// answers them, modal dialogs in front of it, and the queue playing on the
// sound device. Used where there is no display, or with --headless.
#pragma once

#include <corvana/platform/window_server.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "player_control.h"

namespace corvana::interface {

class UserInterface final : public platform::WindowProcedure {
 public:
  explicit UserInterface(platform::WindowServer& server);
  // Removes every window that is still open.
  ~UserInterface() override;
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  // Opens the main window and the player, acts on the first command line,
  // then answers other processes until a command line asks to quit or
  // SIGTERM or SIGINT arrives. Returns 0, or 1 if it could not wait for
  // signals.
  int Run(std::u16string_view commandLine);

  std::int64_t OnCopyData(platform::Window window, std::uint64_t argument, std::uint32_t tag,
                          std::span<const std::uint8_t> data, std::string* replyText) override;
  void OnForeground(platform::Window window) override;

 private:
  // Every command line, the first one and each handed over, goes through
  // here. It only posts to the playback thread, so it returns at once.
  Reply HandleCommandLine(std::u16string_view commandLine);
  void OpenDialog();
  void CloseDialog();
  void CloseWindows();
  std::string NameOf(platform::Window window) const;

  platform::WindowServer& server_;
  platform::Window mainWindow_ = platform::kNoWindow;
  std::vector<platform::Window>
      dialogs_;  // each owned by the one before, the first by the main window
  bool quitRequested_ = false;
  std::unique_ptr<PlayerControl> control_;  // while Run runs
};

}  // namespace corvana::interface
