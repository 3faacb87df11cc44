// Playback control as the user interface sees it: the queue it shows, the
// commands of command lines, the window and the bus, and the state they all
// read. It only posts to the playback thread, so every call returns at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_words.h"
#include "playback/playback.h"
#include "player_state.h"

namespace corvana::player {
class Player;
}

namespace corvana::interface {

// Writes one line "interface: <text>" to standard output at once, so that a
// reader on a pipe sees it while the interface runs. Safe from any thread;
// a closed output is ignored, as playing does not depend on it.
void Report(const std::string& text);

// What kind of change a view may want to redraw.
enum class Change { State, Position, Queue, Track, Volume, Equalizer };

// The status and lines a command line gets back.
struct Reply {
  int status = kStatusDone;
  std::vector<std::string> lines;
};

// Where a command line asks things that only the host of the interface can
// do: quit, and open or close a dialog.
struct InterfaceHost {
  std::function<void()> quit;
  std::function<void(DialogRequest request)> dialog;
};

class PlayerControl {
 public:
  // `changed` is called after every change, on whichever thread made it
  // (the playback thread included); it must not call back in. The plug-ins
  // are loaded from `pluginFolder`, by default this library's own.
  PlayerControl(const std::string& device, std::function<void(Change)> changed,
                std::string pluginFolder = {});
  // Stops playing at once and closes the device.
  ~PlayerControl();
  PlayerControl(const PlayerControl&) = delete;
  PlayerControl& operator=(const PlayerControl&) = delete;

  // Acts on one command line (already split into arguments). A command line
  // with an unknown word or bad value changes nothing.
  Reply Handle(const std::vector<std::string>& arguments, const InterfaceHost& host);

  PlayerState State() const;

  void ReplaceQueue(std::vector<std::string> paths);
  // The queue as a previous run left it, not playing: Play starts entry
  // `current` at `positionSeconds`.
  void RestoreQueue(std::vector<std::string> paths, int current, double positionSeconds);
  void AddToQueue(std::vector<std::string> paths);
  // Puts `paths` after the entry playing (or at the end when none plays)
  // and plays the first of them now; the rest of the queue stays.
  void PlayNow(std::vector<std::string> paths);
  void PlayEntry(int index);
  void RemoveEntry(int index);
  void MoveEntry(int from, int to);
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Next();
  void Previous();
  void SeekTo(double seconds);
  void SeekBy(double seconds);
  // Held within the volume stage's range; a value that is no number is
  // refused.
  void SetVolume(double volumeDb);
  // nullopt: equalizer off.
  void SetEqualizer(std::optional<player::EqSettings> settings);
  // Keeps `settings` also while the equalizer is off.
  void SetEqualizer(player::EqSettings settings, bool on);
  // Runs `task` where it cannot overlap playing (see Playback).
  void RunBetweenBlocks(std::function<void()> task);

 private:
  player::PlaybackEvents Events();
  std::unique_ptr<player::Source> OpenSource(const std::string& path, std::string* error);
  void Apply(const Request& request, const InterfaceHost& host, Reply* reply);
  // Posts what follows the entry playing, so that the engine's queue is
  // the shown queue's rest. Called with mutex_ held.
  void PostUpcoming();
  // Gives the engine the equalizer the state asks for, at `sampleRate`.
  // Called with mutex_ held.
  void PostEqualizer(int sampleRate);
  // Tells the views of a seek once it is heard (see PlayerState::seeks).
  void CountSeek();
  void OnStarted(const std::string& path, const player::MediaInfo& info);
  void OnEnded(const player::PlayedFile& file);
  void OnStatus(const player::PlaybackStatus& status);
  void OnIdle();
  void Tell(Change change);

  std::function<void(Change)> changed_;
  std::string pluginFolder_;
  mutable std::mutex mutex_;
  PlayerState state_;  // guarded by mutex_
  // The entry the engine takes next: its queue is state_.queue from here.
  int upcoming_ = 0;
  bool currentStarted_ = false;
  // Where the restored entry starts when it plays, or nothing.
  std::optional<double> restoredStartSeconds_;
  std::unique_ptr<player::Player> player_;  // loaded by the playback thread at its first file
  std::unique_ptr<player::Playback> playback_;
};

}  // namespace corvana::interface
