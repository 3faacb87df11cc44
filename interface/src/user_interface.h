// The user interface: a main window of class "Corvana_Win" that takes command
// lines from later starts of the launcher, and modal dialogs in front of it.
#pragma once

#include <corvana/platform/window_server.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::player {
class Player;
}

namespace corvana::interface {

inline constexpr char16_t kMainWindowClass[] = u"Corvana_Win";
inline constexpr char16_t kDialogClass[] = u"Corvana_Dialog";

// Words on a command line that the user interface acts on itself; any other
// argument names something to play.
inline constexpr char16_t kOpenDialogOption[] = u"--dialog";
inline constexpr char16_t kCloseDialogOption[] = u"--close-dialog";
inline constexpr char16_t kQuitOption[] = u"--quit";

// Writes one line "interface: <text>" to standard output at once, so that a
// reader on a pipe sees it while the interface runs.
void Report(const std::string& text);

// Where played files go as WAV: $CORVANA_OUTPUT_DIR when set, else the folder
// "corvana-output" in the current folder. Created when needed.
std::string OutputFolder();

class UserInterface final : public platform::WindowProcedure {
 public:
  explicit UserInterface(platform::WindowServer& server);
  // Removes every window that is still open.
  ~UserInterface() override;
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  // Opens the main window, acts on the first command line, then answers other
  // processes until a command line asks to quit or SIGTERM or SIGINT arrives.
  // Returns 0, or 1 if it could not wait for signals.
  int Run(std::u16string_view commandLine);

  std::int64_t OnCopyData(platform::Window window, std::uint64_t argument, std::uint32_t tag,
                          std::span<const std::uint8_t> data) override;
  void OnForeground(platform::Window window) override;

 private:
  // Every command line, the first one and each handed over, goes through here.
  void HandleCommandLine(std::u16string_view commandLine);
  // Plays a file named on a command line into the output folder.
  void Play(const std::string& path);
  void OpenDialog();
  void CloseDialog();
  void CloseWindows();
  std::string NameOf(platform::Window window) const;

  platform::WindowServer& server_;
  platform::Window mainWindow_ = platform::kNoWindow;
  std::vector<platform::Window>
      dialogs_;  // each owned by the one before, the first by the main window
  bool quitRequested_ = false;
  std::unique_ptr<player::Player> player_;  // loaded at the first file to play
};

}  // namespace corvana::interface
