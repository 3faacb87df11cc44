/*
 * Turns commands into edits of the shown queue and posts to the playback engine, and turns the
 * engine's events back into the state that callers read. A command changes state_ under mutex_ and
 * posts the matching order to playback_; which entry plays is settled later, when OnStarted finds
 * the started path at index upcoming_ and makes that entry current. The engine holds its own copy
 * of the list from upcoming_ on, so an edit of the queue has to move current and upcoming_ along
 * with the entries. Tell is called after the lock is released, because mutex_ is not recursive and
 * is held only for short steps.
 */
#include "player_control.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "playback/player.h"
#include "sinks/audio_device.h"

namespace corvana::interface {
namespace {

namespace fs = std::filesystem;

// The folder this library was loaded from, where the player's plug-ins lie.
std::string LibraryFolder() {
  Dl_info info{};
  // dladdr finds the loaded object that contains an address, so a function defined here leads to
  // this library and not to the program that loaded it. When the lookup fails, the working folder
  // stands in.
  if (dladdr(reinterpret_cast<const void*>(&Report), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  return fs::path(info.dli_fname).parent_path().string();
}

// Back from here, "previous" starts the entry playing again.
constexpr double kRestartSeconds = 3;

}  // namespace

void Report(const std::string& text) {
  // The whole line goes out in one call, and stdio locks the stream for each call, so lines from
  // the playback thread and from callers do not mix. Standard output on a pipe is block buffered,
  // hence the flush.
  std::fprintf(stdout, "interface: %s\n", text.c_str());
  std::fflush(stdout);
}

PlayerControl::PlayerControl(const std::string& device, std::function<void(Change)> changed,
                             std::string pluginFolder)
    : changed_(std::move(changed)),
      pluginFolder_(pluginFolder.empty() ? LibraryFolder() : std::move(pluginFolder)) {
  player::PlaybackSettings settings;
  settings.device = device;
  // One setting serves the whole queue: a file it cannot serve plays without it.
  settings.leaveOutEqualizerItCannotHold = true;
  // Created last, in the body: the callbacks given here capture this and may run on the playback
  // thread, so the other members have to be ready before it exists.
  playback_ = std::make_unique<player::Playback>(
      [this](const std::string& path, std::string* error) { return OpenSource(path, error); },
      std::move(settings), Events());
}

PlayerControl::~PlayerControl() {
  // The engine's callbacks use state_, mutex_, changed_ and player_, so it has to go while those
  // members still live.
  playback_.reset();
}

// The engine calls this for each file it opens. player_ needs no lock because nothing else touches
// it; if Create fails it stays null, and the next file tries again.
std::unique_ptr<player::Source> PlayerControl::OpenSource(const std::string& path,
                                                          std::string* error) {
  if (player_ == nullptr)
    player_ = player::Player::Create(pluginFolder_, error);
  std::unique_ptr<player::Source> source =
      player_ != nullptr ? player_->Open(path, error) : nullptr;
  if (source == nullptr)
    return nullptr;
  // The playback thread takes posted commands after opening a file and
  // before its first block: the equalizer it gets then fits the file's rate.
  bool refusalChanged = false;
  {
    std::lock_guard lock(mutex_);
    const int sampleRate = source->Info().sampleRate;
    // Judged anew for this file's rate, since a setting that fits one file may not fit the next: a
    // 16000 Hz band passes at 44100 Hz but not at 32000 Hz. The refusal text names the rate, so
    // comparing texts also notices a refusal that only changed its rate. Equal texts mean the
    // engine already has the right setting and nothing is posted.
    const std::optional<std::string> refusal =
        state_.equalizerOn ? EqualizerRefusal(state_.equalizer, sampleRate) : std::nullopt;
    refusalChanged = refusal.value_or("") != state_.equalizerRefusal;
    if (refusalChanged)
      PostEqualizer(sampleRate);
  }
  if (refusalChanged)
    Tell(Change::Equalizer);
  return source;
}

PlayerState PlayerControl::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void PlayerControl::Tell(Change change) {
  if (changed_)
    changed_(change);
}

namespace {

// The table's commands as a command line steers the instance.
class ControlTarget final : public player::CommandTarget {
 public:
  // Keeps references only, so it must not outlive the control or the host; Apply makes one on the
  // stack for a single command.
  ControlTarget(PlayerControl& control, const InterfaceHost& host)
      : control_(control), host_(host) {}

  void Play() override { control_.Play(); }
  void Pause() override { control_.Pause(); }
  void PlayPause() override { control_.PlayPause(); }
  void Next() override { control_.Next(); }
  void Previous() override { control_.Previous(); }
  void Stop() override { control_.Stop(); }
  void Quit() override {
    if (host_.quit)
      host_.quit();
  }
  void SeekBy(double seconds) override { control_.SeekBy(seconds); }
  void SeekTo(double seconds) override { control_.SeekTo(seconds); }
  void SetVolume(double gainDb) override { control_.SetVolume(gainDb); }
  void SetEqualizerGains(const std::vector<double>& gainsDb) override {
    // Starts from the present settings so that only the gains change and the band frequencies
    // stay. The one-argument SetEqualizer also switches the equalizer on.
    player::EqSettings settings = control_.State().equalizer;
    settings.gainsDb = gainsDb;
    Report("equalizer " + GainsText(settings.gainsDb) + " dB");
    control_.SetEqualizer(settings);
  }
  void SwitchEqualizer(bool on) override {
    Report(on ? "equalizer on" : "equalizer off");
    control_.SetEqualizer(control_.State().equalizer, on);
  }
  std::vector<std::string> StatusLines() override {
    // Qualified because the member of the same name hides the free function.
    return interface::StatusLines(control_.State());
  }

 private:
  PlayerControl& control_;
  const InterfaceHost& host_;
};

}  // namespace

// Parses the whole line before anything is carried out, then applies the requests in order. The
// reply starts with the parser's lines, and commands may add theirs after them.
Reply PlayerControl::Handle(const std::vector<std::string>& arguments, const InterfaceHost& host) {
  ParsedCommandLine parsed = ParseCommandLine(arguments);
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    // A word's value is no argument of its own.
    if (TakesValue(*argument)) {
      // A word that takes a value may come last without one; stepping on regardless would carry
      // the iterator past the end, and the loop would never meet its stop condition.
      if (std::next(argument) != arguments.end())
        ++argument;
    } else if (!argument->starts_with("--")) {
      Report("argument [" + *argument + "]");
    }
  }
  Reply reply{parsed.status, parsed.lines};
  for (const std::string& line : parsed.lines)
    Report(line);
  // A word the interface does not know, or a value it cannot take, may
  // change the meaning of the rest: nothing is done.
  if (parsed.status == kStatusBadWord)
    return reply;
  for (const Request& request : parsed.requests)
    Apply(request, host, &reply);
  return reply;
}

// Sends the request to whichever of its three kinds it holds. Host functions may be empty, and a
// dialog request is then dropped.
void PlayerControl::Apply(const Request& request, const InterfaceHost& host, Reply* reply) {
  if (const auto* files = std::get_if<PlayFiles>(&request)) {
    switch (files->mode) {
      case FilesMode::PlayNow:
        return PlayNow(files->paths);
      case FilesMode::Enqueue:
        return AddToQueue(files->paths);
      case FilesMode::Replace:
        return ReplaceQueue(files->paths);
    }
  } else if (const auto* call = std::get_if<CommandCall>(&request)) {
    ControlTarget target(*this, host);
    call->command->run(target, call->value, &reply->lines);
  } else if (const auto* dialog = std::get_if<DialogRequest>(&request)) {
    if (host.dialog)
      host.dialog(*dialog);
  }
}

void PlayerControl::ReplaceQueue(std::vector<std::string> paths) {
  {
    std::lock_guard lock(mutex_);
    // Copies the paths into the state first, because the engine's call below moves them away.
    state_.ReplaceEntries(paths);
    // Nothing is current until the engine reports a start; with upcoming_ at 0, the first path it
    // starts is matched with entry 0.
    state_.current = -1;
    upcoming_ = 0;
    restoredStartSeconds_.reset();
    currentStarted_ = false;
    playback_->Replace(std::move(paths));
  }
  Tell(Change::Queue);
}

void PlayerControl::RestoreQueue(std::vector<std::string> paths, int current,
                                 double positionSeconds) {
  {
    std::lock_guard lock(mutex_);
    state_.ReplaceEntries(paths);
    const int size = static_cast<int>(state_.queue.size());
    // An index outside the list means no current entry, and the position is then 0 as well: entry
    // 7 of a queue of 5 becomes -1.
    state_.current = current >= 0 && current < size ? current : -1;
    state_.positionSeconds = state_.current >= 0 ? std::max(0.0, positionSeconds) : 0;
    // Nothing is posted to the engine here, so its queue is empty, which is what an index one past
    // the last entry says. Play later sends the list through PlayEntry.
    upcoming_ = size;
    if (state_.current >= 0 && positionSeconds > 0)
      restoredStartSeconds_ = positionSeconds;
  }
  Tell(Change::Queue);
}

void PlayerControl::AddToQueue(std::vector<std::string> paths) {
  {
    std::lock_guard lock(mutex_);
    // Idle means stopped with nothing left for the engine to take. upcoming_ then has to name the
    // first new entry: adding two files to an idle queue of five leaves it at 5, where OnStarted
    // looks for the first of them.
    const bool idle =
        state_.state == PlayState::Stopped && upcoming_ >= static_cast<int>(state_.queue.size());
    if (idle)
      upcoming_ = static_cast<int>(state_.queue.size());
    state_.InsertEntries(state_.queue.size(), paths);
    // An idle player starts on them; one that plays takes them after the rest.
    playback_->Enqueue(std::move(paths));
  }
  Tell(Change::Queue);
}

void PlayerControl::PlayNow(std::vector<std::string> paths) {
  if (paths.empty())
    return;
  int first = 0;
  {
    std::lock_guard lock(mutex_);
    const int size = static_cast<int>(state_.queue.size());
    // With entry 2 of 5 current, two new paths go in at 3 and 4, and the old entry 3 becomes 5.
    // upcoming_ moves from 3 to 5 with it, so if the engine takes that old entry before PlayEntry
    // runs, OnStarted still finds it.
    first = state_.current >= 0 ? state_.current + 1 : size;
    state_.InsertEntries(static_cast<size_t>(first), paths);
    if (upcoming_ >= first)
      upcoming_ += static_cast<int>(paths.size());
  }
  PlayEntry(first);
}

void PlayerControl::PlayEntry(int index) {
  {
    std::lock_guard lock(mutex_);
    // Also ends calls with nothing to play, such as Play on an empty queue or Next past the last
    // entry while stopped.
    if (index < 0 || index >= static_cast<int>(state_.queue.size()))
      return;
    // The restored position belongs to the current entry, so choosing another one drops it.
    if (index != state_.current)
      restoredStartSeconds_.reset();
    // current is left alone until the start is reported. For entry 2 of 5 the engine gets entries
    // 2 to 4 and upcoming_ is 2; OnStarted then makes current 2 and upcoming_ 3. The post stays
    // under the lock so that no other edit comes between the index and the engine's copy.
    upcoming_ = index;
    playback_->Replace(std::vector<std::string>(state_.queue.begin() + index, state_.queue.end()));
  }
  Tell(Change::Queue);
}

void PlayerControl::RemoveEntry(int index) {
  bool skip = false;
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(state_.queue.size()))
      return;
    state_.EraseEntry(static_cast<size_t>(index));
    // Entries behind the removed one slide down by one, and both indices follow. With current 2
    // and upcoming_ 3, removing entry 1 gives 1 and 2; removing entry 2 gives -1 and 2, which is
    // now the entry that followed it.
    if (index < upcoming_)
      --upcoming_;
    if (index == state_.current) {
      state_.current = -1;
      skip = state_.state != PlayState::Stopped;
    } else if (index < state_.current) {
      --state_.current;
    }
    // Posted before the skip below, so that the engine's next entry is already the right one when
    // Next reaches it.
    if (state_.state != PlayState::Stopped)
      PostUpcoming();
  }
  // The entry removed was playing: what followed it plays now.
  if (skip)
    playback_->Next();
  Tell(Change::Queue);
}

void PlayerControl::MoveEntry(int from, int to) {
  {
    std::lock_guard lock(mutex_);
    const int size = static_cast<int>(state_.queue.size());
    if (from < 0 || from >= size || to < 0 || to >= size || from == to)
      return;
    state_.MoveEntry(static_cast<size_t>(from), static_cast<size_t>(to));
    // Gives the new index of the entry that was at position. Moving 1 to 3 sends 1 to 3, 2 to 1
    // and 3 to 2; moving 3 to 1 sends 3 to 1, 1 to 2 and 2 to 3. Positions outside that span stay.
    const auto follow = [&](int position) {
      if (position == from)
        return to;
      if (from < position && position <= to)
        return position - 1;
      if (to <= position && position < from)
        return position + 1;
      return position;
    };
    if (state_.current >= 0)
      state_.current = follow(state_.current);
    // What follows the entry playing is the engine's queue.
    upcoming_ = state_.current >= 0 ? state_.current + 1 : follow(upcoming_);
    if (state_.state != PlayState::Stopped)
      PostUpcoming();
  }
  Tell(Change::Queue);
}

void PlayerControl::PostUpcoming() {
  // Held within the list so that the iterators below are valid; at the end of the queue this posts
  // an empty list.
  const auto from =
      std::min<size_t>(static_cast<size_t>(std::max(upcoming_, 0)), state_.queue.size());
  playback_->ReplaceUpcoming(
      std::vector<std::string>(state_.queue.begin() + static_cast<long>(from), state_.queue.end()));
}

// Resumes when paused and does nothing when already playing. When stopped it starts the current
// entry, or the first if there is none, as current stays set after Stop and after the queue has
// run out.
void PlayerControl::Play() {
  const PlayerState now = State();
  if (now.state == PlayState::Paused)
    playback_->Resume();
  else if (now.state == PlayState::Stopped)
    PlayEntry(std::max(now.current, 0));
}

void PlayerControl::Pause() {
  playback_->Pause();
}

void PlayerControl::PlayPause() {
  if (State().state == PlayState::Stopped)
    Play();
  else
    playback_->TogglePause();
}

void PlayerControl::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Leaves the engine nothing to take, so files added after a stop count as added to an idle
    // player.
    upcoming_ = static_cast<int>(state_.queue.size());
  }
  playback_->Stop();
}

// While playing or paused the engine moves on in its own queue and OnStarted updates current.
// While stopped the entry after current is started, which is entry 0 when current is -1.
void PlayerControl::Next() {
  const PlayerState now = State();
  if (now.state != PlayState::Stopped)
    playback_->Next();
  else
    PlayEntry(now.current + 1);
}

void PlayerControl::Previous() {
  PlayerState now = State();
  if (now.current < 0)
    return;
  // At 10 seconds into an entry this goes back to its start; at 3 seconds or less it plays the
  // entry before. The first entry has none before it and plays again.
  if (now.state != PlayState::Stopped && now.PositionNow() > kRestartSeconds) {
    SeekTo(0);
    return;
  }
  PlayEntry(std::max(now.current - 1, 0));
}

void PlayerControl::SeekTo(double seconds) {
  playback_->SeekTo(seconds);
  CountSeek();
}

void PlayerControl::SeekBy(double seconds) {
  playback_->SeekBy(seconds);
  CountSeek();
}

void PlayerControl::CountSeek() {
  // Counted once the playback thread has carried the seek out and told the
  // position it brought.
  playback_->RunBetweenBlocks([this] {
    {
      std::lock_guard lock(mutex_);
      ++state_.seeks;
    }
    Tell(Change::Position);
  });
}

void PlayerControl::SetVolume(double volumeDb) {
  // Checked before the clamp, which lets NaN through because its comparisons with the bounds are
  // false. Infinities do end up at a bound.
  if (std::isnan(volumeDb))
    return;
  volumeDb = std::clamp(volumeDb, player::kMinVolumeDb, player::kMaxVolumeDb);
  {
    std::lock_guard lock(mutex_);
    state_.volumeDb = volumeDb;
  }
  playback_->SetVolume(volumeDb);
  Tell(Change::Volume);
}

void PlayerControl::SetEqualizer(std::optional<player::EqSettings> settings) {
  {
    std::lock_guard lock(mutex_);
    // With nullopt only the switch changes: the last settings stay in the state, so the equalizer
    // can come back on with them.
    state_.equalizerOn = settings.has_value();
    if (settings)
      state_.equalizer = std::move(*settings);
    PostEqualizer(state_.info.sampleRate);
  }
  Tell(Change::Equalizer);
}

void PlayerControl::SetEqualizer(player::EqSettings settings, bool on) {
  {
    std::lock_guard lock(mutex_);
    state_.equalizerOn = on;
    state_.equalizer = std::move(settings);
    PostEqualizer(state_.info.sampleRate);
  }
  Tell(Change::Equalizer);
}

void PlayerControl::RunBetweenBlocks(std::function<void()> task) {
  playback_->RunBetweenBlocks(std::move(task));
}

void PlayerControl::PostEqualizer(int sampleRate) {
  // Cleared first so that a refusal from an earlier setting or rate does not outlive it.
  state_.equalizerRefusal.clear();
  if (!state_.equalizerOn) {
    playback_->SetEqualizer(std::nullopt);
    return;
  }
  if (const auto refusal = EqualizerRefusal(state_.equalizer, sampleRate)) {
    // The state keeps the equalizer on with its settings although the engine gets none, so
    // OpenSource can apply it once a file with a high enough rate is opened.
    state_.equalizerRefusal = *refusal;
    Report("equalizer not applied: " + *refusal);
    playback_->SetEqualizer(std::nullopt);
    return;
  }
  playback_->SetEqualizer(state_.equalizer);
}

player::PlaybackEvents PlayerControl::Events() {
  player::PlaybackEvents events;
  events.started = [this](const std::string& path, const player::MediaInfo& info) {
    OnStarted(path, info);
  };
  events.ended = [this](const player::PlayedFile& file) { OnEnded(file); };
  events.status = [this](const player::PlaybackStatus& status) { OnStatus(status); };
  events.notice = [](const std::string& message) { Report(message); };
  events.idle = [this] { OnIdle(); };
  return events;
}

void PlayerControl::OnStarted(const std::string& path, const player::MediaInfo& info) {
  Report("playing " + path + " (" + player::InputKindName(info.kind) + ", " +
         std::to_string(info.sampleRate) + " Hz, " + std::to_string(info.channels) + " ch)");
  {
    std::lock_guard lock(mutex_);
    // The engine took the next entry of its queue.
    if (upcoming_ < static_cast<int>(state_.queue.size()) &&
        state_.queue[static_cast<size_t>(upcoming_)] == path) {
      // Starting entry 3 makes current 3 and upcoming_ 4. When the path does not match the entry
      // expected, both indices stay as they are.
      state_.current = upcoming_++;
    }
    currentStarted_ = true;
    if (restoredStartSeconds_) {
      playback_->SeekTo(*restoredStartSeconds_);
      restoredStartSeconds_.reset();
      CountSeek();
    }
    state_.state = PlayState::Playing;
    state_.track = TrackOf(path, info);
    state_.info = info;
    state_.durationSeconds = info.durationSeconds;
    state_.positionSeconds = 0;
    state_.positionTime = std::chrono::steady_clock::now();
    // A remark set by OnEnded stays visible until the next file starts.
    state_.note.clear();
  }
  Tell(Change::Track);
}

void PlayerControl::OnEnded(const player::PlayedFile& file) {
  if (!file.error.empty())
    Report("cannot play " + file.path + ": " + file.error);
  if (file.underruns > 0) {
    Report("the sound device ran dry " + std::to_string(file.underruns) + " times during " +
           file.path);
  }
  {
    // A file that could not be opened never reaches OnStarted, so its entry is passed over here.
    // Without this the next start would be compared with the failed entry, and current would stop
    // following the engine.
    std::lock_guard lock(mutex_);
    if (!file.error.empty() && upcoming_ < static_cast<int>(state_.queue.size()) &&
        state_.queue[static_cast<size_t>(upcoming_)] == file.path) {
      // Taken from the queue and failed before it played.
      ++upcoming_;
    }
    // One remark is kept, and a dry device comes before damage, whose own text comes before the
    // general sentence.
    if (file.underruns > 0)
      state_.note = "the sound device ran dry " + std::to_string(file.underruns) + " times";
    else if (!file.damage.empty())
      state_.note = file.damage;
    else if (file.lost.Any())
      state_.note = "damaged: some of it could not be decoded";
    currentStarted_ = false;
  }
  Tell(Change::State);
}

void PlayerControl::OnStatus(const player::PlaybackStatus& status) {
  bool pausedChanged = false;
  {
    std::lock_guard lock(mutex_);
    const PlayState now = status.paused ? PlayState::Paused : PlayState::Playing;
    // A file about to start is no change from playing to paused or back.
    pausedChanged = now != state_.state && state_.state != PlayState::Stopped;
    state_.state = now;
    state_.positionSeconds = status.positionSeconds;
    state_.positionTime = std::chrono::steady_clock::now();
    // A status without a duration keeps the one the file's info gave.
    if (status.durationSeconds > 0)
      state_.durationSeconds = status.durationSeconds;
  }
  if (pausedChanged)
    Report(status.paused ? "paused" : "resumed");
  Tell(pausedChanged ? Change::State : Change::Position);
}

void PlayerControl::OnIdle() {
  {
    std::lock_guard lock(mutex_);
    // current is kept, so Play starts the last entry again, from its beginning.
    state_.state = PlayState::Stopped;
    state_.positionSeconds = 0;
    upcoming_ = static_cast<int>(state_.queue.size());
  }
  Report("idle");
  Tell(Change::State);
}

}  // namespace corvana::interface
