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
class Playback;
class Source;
struct PlaybackEvents;
}  // namespace corvana::player

namespace corvana::interface {

inline constexpr char16_t kMainWindowClass[] = u"Corvana_Win";
inline constexpr char16_t kDialogClass[] = u"Corvana_Dialog";

// Words on a command line that the user interface acts on itself; any other
// argument that names a file is something to play.
inline constexpr char16_t kOpenDialogOption[] = u"--dialog";
inline constexpr char16_t kCloseDialogOption[] = u"--close-dialog";
inline constexpr char16_t kQuitOption[] = u"--quit";
// Files after this word join the end of the queue instead of replacing it.
inline constexpr char16_t kEnqueueOption[] = u"--enqueue";
inline constexpr char16_t kPauseOption[] = u"--pause";
inline constexpr char16_t kPlayOption[] = u"--play";
inline constexpr char16_t kPlayPauseOption[] = u"--play-pause";
inline constexpr char16_t kNextOption[] = u"--next";
inline constexpr char16_t kStopOption[] = u"--stop";
// Takes the next argument: gains in dB from the lowest band, comma-separated.
inline constexpr char16_t kEqualizerOption[] = u"--eq";

// Writes one line "interface: <text>" to standard output at once, so that a
// reader on a pipe sees it while the interface runs. Safe from any thread.
void Report(const std::string& text);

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
  void HandleCommandLine(std::u16string_view commandLine);
  void SetEqualizer(const std::string& gains);
  // What the playback thread tells, as lines on standard output.
  player::PlaybackEvents PlaybackReports();
  // Opens a file to play on the playback thread, loading the plug-ins the
  // first time.
  std::unique_ptr<player::Source> OpenSource(const std::string& path, std::string* error);
  void OpenDialog();
  void CloseDialog();
  void CloseWindows();
  std::string NameOf(platform::Window window) const;

  platform::WindowServer& server_;
  platform::Window mainWindow_ = platform::kNoWindow;
  std::vector<platform::Window>
      dialogs_;  // each owned by the one before, the first by the main window
  bool quitRequested_ = false;
  bool pausedTold_ = false;                     // on the playback thread
  std::unique_ptr<player::Player> player_;      // loaded by the playback thread at its first file
  std::unique_ptr<player::Playback> playback_;  // while Run runs; ends before player_
};

}  // namespace corvana::interface
