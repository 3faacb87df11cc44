// Playback control: one thread that owns the decoding source, the equalizer
// and the sound device, and plays a queue of files on it. Other threads (the
// one reading keys, the one taking hand-overs) only post commands, which
// return at once; what happens is told through PlaybackEvents, called on the
// playback thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "device_sink.h"
#include "equalizer_stage.h"
#include "pipeline.h"
#include "source.h"
#include "volume_stage.h"

namespace corvana::player {

// Opens a file as a source: Player::Open, or a stand-in.
using SourceOpener =
    std::function<std::unique_ptr<Source>(const std::string& path, std::string* error)>;

// Where playback stands, for a status line.
struct PlaybackStatus {
  double positionSeconds = 0;  // of what is heard now
  double durationSeconds = 0;  // 0 when unknown
  bool paused = false;
  std::optional<EqSettings> equalizer;
  double volumeDb = 0;
};

// Each called on the playback thread; any may be left empty.
struct PlaybackEvents {
  // A file plays: its first block is about to reach the device.
  std::function<void(const std::string& path, const MediaInfo& info)> started;
  std::function<void(const PlayedFile& file)> ended;
  std::function<void(const PlaybackStatus& status)> status;
  // A command could not be carried out (a seek the source refused, say).
  std::function<void(const std::string& message)> notice;
  // The queue has run out and the device is closed.
  std::function<void()> idle;
};

struct PlaybackSettings {
  std::string device;
  std::optional<EqSettings> equalizer;
  // Where every file starts and stops, from its beginning, and how long it
  // plays at most; negative: to its end.
  double startSeconds = 0;
  double endSeconds = -1;
  double durationSeconds = -1;
  double volumeDb = 0;
  // See Stages::leaveOutEqualizerItCannotHold.
  bool leaveOutEqualizerItCannotHold = false;
};

class Playback {
 public:
  // Starts the playback thread, idle with an empty queue. The thread takes
  // no signals: they stay with the threads that wait for them.
  Playback(SourceOpener opener, PlaybackSettings settings, PlaybackEvents events);
  // Quits: stops at once, closes the device and ends the thread.
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // The queue becomes `paths` and the first one plays now.
  void Replace(std::vector<std::string> paths);
  // Adds to the end of the queue; an idle player starts on them.
  void Enqueue(std::vector<std::string> paths);
  void Pause();
  void Resume();
  void TogglePause();
  // Moves by `seconds` (negative: back) from what is heard now.
  void SeekBy(double seconds);
  // Ends the file playing; the queue goes on.
  void Next();
  // Ends the file playing, empties the queue and closes the device.
  void Stop();
  // No equalizer with nullopt.
  void SetEqualizer(std::optional<EqSettings> equalizer);
  void SetVolume(double gainDb);
  // What follows the file playing becomes `paths`; the file plays on.
  void ReplaceUpcoming(std::vector<std::string> paths);
  // Moves to `seconds` from the start of the file playing.
  void SeekTo(double seconds);
  // Runs `task` on the playback thread between two blocks, for work that
  // must not overlap playing, such as another use of the equalizer library,
  // which keeps one configuration per process: the playback's own is set
  // again after it.
  void RunBetweenBlocks(std::function<void()> task);

 private:
  struct ReplaceQueue {
    std::vector<std::string> paths;
  };
  struct AddToQueue {
    std::vector<std::string> paths;
  };
  struct SetPaused {
    std::optional<bool> paused;  // nullopt: the opposite of now
  };
  struct SeekRelative {
    double seconds;
  };
  struct SkipFile {};
  struct StopAll {};
  struct Quit {};
  struct ChangeEqualizer {
    std::optional<EqSettings> equalizer;
  };
  struct ChangeVolume {
    double gainDb;
  };
  struct ReplaceFollowing {
    std::vector<std::string> paths;
  };
  struct SeekAbsolute {
    double seconds;
  };
  struct RunTask {
    std::function<void()> task;
  };
  using Command =
      std::variant<ReplaceQueue, AddToQueue, SetPaused, SeekRelative, SkipFile, StopAll, Quit,
                   ChangeEqualizer, ReplaceFollowing, SeekAbsolute, ChangeVolume, RunTask>;

  void Post(Command command);
  void Run();
  // Carries out the commands posted so far, waiting for one while there is
  // nothing to play. False once asked to quit.
  bool TakeCommands();
  void Apply(ReplaceQueue& command);
  void Apply(AddToQueue& command);
  void Apply(const SetPaused& command);
  void Apply(const SeekRelative& command);
  void Apply(const SkipFile&);
  void Apply(const StopAll&);
  void Apply(const Quit&);
  void Apply(ChangeEqualizer& command);
  void Apply(ReplaceFollowing& command);
  void Apply(const SeekAbsolute& command);
  void Apply(const ChangeVolume& command);
  void Apply(const RunTask& command);

  bool Playing() const { return pipeline_ != nullptr; }
  void StartNextFile();
  void PlayStep();
  // Tells what became of the file, which `pipeline_` or `failed` holds.
  void EndFile(PlayedFile* failed = nullptr);
  // Ends the file playing before its end: fades out what is heard next and
  // lets the device play that, or, without `fade` (quitting), drops what
  // the device holds at once.
  void StopFile(bool fade = true);
  // Takes back from the device what it holds beyond what is about to be
  // heard, so that what is written next is heard next.
  void TakeBackQueued();
  // What is heard next fades out; the file stays where the fade ended.
  void FadeOutQueued();
  // Waits for the device to play out what it holds, unless a command comes
  // first (a file enqueued in time plays on without a gap). False when a
  // command came.
  bool DrainUnlessCommanded();
  void CloseDevice(bool drain);
  int64_t HeardFrame() const;
  void ReportStatus(bool force);

  SourceOpener opener_;
  PlaybackSettings settings_;
  PlaybackEvents events_;

  std::mutex mutex_;
  std::condition_variable commandPosted_;
  std::deque<Command> commands_;  // guarded by mutex_

  // Owned by the playback thread alone.
  std::deque<std::string> queue_;
  std::unique_ptr<Pipeline> pipeline_;  // of the file playing
  int64_t underrunsAtStart_ = 0;
  bool paused_ = false;
  bool startTold_ = false;  // the current file's start was told, once its device was ready
  bool quit_ = false;
  DeviceSink sink_;
  std::unique_ptr<EqualizerStage> equalizer_;
  VolumeStage volume_;
  Stages stages_;
  std::chrono::steady_clock::time_point lastStatus_{};

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace corvana::player
