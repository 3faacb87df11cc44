#include "playback.h"

#include <signal.h>

#include <algorithm>

#include "input_file.h"
#include "play_range.h"

namespace corvana::player {
namespace {

using Clock = std::chrono::steady_clock;

// How often the status is told while playing.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);
// What a command leaves of what the device holds: what it plays while the
// command is carried out, with room for a busy moment of the machine.
constexpr double kCommandMarginSeconds = 0.035;
// When the queue has run out, how long before the device runs dry a file
// enqueued must come to join the last one without a gap: opening it and
// writing its first period take no longer.
constexpr double kJoinMarginSeconds = 0.01;
constexpr auto kDrainGrace = std::chrono::seconds(1);

// The thread starts with every signal blocked, so that a signal sent to the
// process reaches the thread that waits for it, never this one.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

Playback::Playback(SourceOpener opener, PlaybackSettings settings, PlaybackEvents events)
    : opener_(std::move(opener)),
      settings_(std::move(settings)),
      events_(std::move(events)),
      sink_(settings_.device),
      volume_(settings_.volumeDb) {
  if (settings_.equalizer)
    equalizer_ = std::make_unique<EqualizerStage>(*settings_.equalizer);
  stages_ = {equalizer_.get(), &volume_, settings_.leaveOutEqualizerItCannotHold};
  SignalsBlocked blocked;
  thread_ = std::thread(&Playback::Run, this);
}

Playback::~Playback() {
  Post(Quit{});
  thread_.join();
}

void Playback::Replace(std::vector<std::string> paths) {
  Post(ReplaceQueue{std::move(paths)});
}
void Playback::Enqueue(std::vector<std::string> paths) {
  Post(AddToQueue{std::move(paths)});
}
void Playback::Pause() {
  Post(SetPaused{true});
}
void Playback::Resume() {
  Post(SetPaused{false});
}
void Playback::TogglePause() {
  Post(SetPaused{std::nullopt});
}
void Playback::SeekBy(double seconds) {
  Post(SeekRelative{seconds});
}
void Playback::Next() {
  Post(SkipFile{});
}
void Playback::Stop() {
  Post(StopAll{});
}
void Playback::SetEqualizer(std::optional<EqSettings> equalizer) {
  Post(ChangeEqualizer{std::move(equalizer)});
}
void Playback::SetVolume(double gainDb) {
  Post(ChangeVolume{gainDb});
}

void Playback::ReplaceUpcoming(std::vector<std::string> paths) {
  Post(ReplaceFollowing{std::move(paths)});
}
void Playback::SeekTo(double seconds) {
  Post(SeekAbsolute{seconds});
}
void Playback::RunBetweenBlocks(std::function<void()> task) {
  Post(RunTask{std::move(task)});
}

void Playback::Post(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  commandPosted_.notify_one();
}

void Playback::Run() {
  bool idleTold = true;
  while (TakeCommands()) {
    if (Playing() || !queue_.empty())
      idleTold = false;
    if (!Playing() && !queue_.empty())
      StartNextFile();
    else if (Playing() && !paused_)
      PlayStep();
    if (Playing() || !queue_.empty())
      continue;
    // The last samples are heard before the device is let go, unless a file
    // comes to play on meanwhile.
    if (!DrainUnlessCommanded())
      continue;
    if (!idleTold && events_.idle)
      events_.idle();
    idleTold = true;
  }
  if (Playing())
    StopFile(/*fade=*/false);
  CloseDevice(/*drain=*/false);
}

bool Playback::TakeCommands() {
  std::deque<Command> taken;
  {
    std::unique_lock lock(mutex_);
    const auto busy = [this] { return !queue_.empty() || (Playing() && !paused_); };
    commandPosted_.wait(lock, [&] { return !commands_.empty() || busy(); });
    taken.swap(commands_);
  }
  for (Command& command : taken) {
    std::visit([this](auto& each) { Apply(each); }, command);
    if (quit_)
      return false;
  }
  return true;
}

bool Playback::DrainUnlessCommanded() {
  const AudioDevice* device = sink_.Device();
  if (device == nullptr)
    return true;
  // Waits while the device plays what it holds, until only the last moment
  // of it is left: a file enqueued until then still joins without a gap. A
  // device that plays late, or whose delay stops shrinking (a sound server
  // counts its own latency), is waited for no longer than what it held at
  // first, and a grace period.
  const auto rate = std::max(device->Format().sampleRate, 1);
  const auto timeOf = [rate](int64_t frames) {
    return std::chrono::microseconds(frames * 1'000'000 / rate);
  };
  const int64_t lastFrames = SecondsToFrames(kJoinMarginSeconds, rate);
  const Clock::time_point giveUp = Clock::now() + timeOf(device->DelayFrames()) + kDrainGrace;
  for (int64_t held = device->DelayFrames(); held > lastFrames && Clock::now() < giveUp;
       held = device->DelayFrames()) {
    std::unique_lock lock(mutex_);
    if (commandPosted_.wait_for(lock, timeOf(held - lastFrames),
                                [this] { return !commands_.empty(); }))
      return false;
  }
  CloseDevice(/*drain=*/true);
  return true;
}

void Playback::Apply(ReplaceQueue& command) {
  queue_.assign(std::make_move_iterator(command.paths.begin()),
                std::make_move_iterator(command.paths.end()));
  paused_ = false;
  // The new queue is heard at once, not after what is buffered.
  if (Playing())
    StopFile();
}

void Playback::Apply(AddToQueue& command) {
  queue_.insert(queue_.end(), std::make_move_iterator(command.paths.begin()),
                std::make_move_iterator(command.paths.end()));
}

void Playback::Apply(const SetPaused& command) {
  if (!Playing())
    return;
  const bool paused = command.paused.value_or(!paused_);
  if (paused == paused_)
    return;
  if (paused) {
    // What the device holds is let go once the fade out is heard; the file
    // goes on from there.
    FadeOutQueued();
    if (!Playing())
      return;
    if (AudioDevice* device = sink_.Device()) {
      std::string error;
      if (!device->Drain(&error) && events_.notice)
        events_.notice(error);
    }
  } else {
    pipeline_->FadeIn();
  }
  paused_ = paused;
  ReportStatus(/*force=*/true);
}

void Playback::Apply(const SeekRelative& command) {
  if (!Playing())
    return;
  const MediaInfo& info = pipeline_->Info();
  const int64_t target =
      std::max<int64_t>(0, HeardFrame() + SecondsToFrames(command.seconds, info.sampleRate));
  const int64_t total = info.totalFrames > 0
                            ? info.totalFrames
                            : SecondsToFrames(info.durationSeconds, info.sampleRate);
  if (total > 0 && target >= total) {
    // Past the end: the file is done.
    StopFile();
    return;
  }
  // While paused the device holds nothing; playing, what it holds beyond
  // what is about to be heard belongs to the old position.
  if (!paused_) {
    FadeOutQueued();
    if (!Playing())
      return;
  }
  std::string error;
  if (!pipeline_->Seek(target, &error) && events_.notice)
    events_.notice(error);
  pipeline_->FadeIn();
  ReportStatus(/*force=*/true);
}

void Playback::Apply(const SkipFile&) {
  if (Playing())
    StopFile();
}

void Playback::Apply(const StopAll&) {
  queue_.clear();
  if (Playing())
    StopFile();
  CloseDevice(/*drain=*/false);
}

void Playback::Apply(const Quit&) {
  quit_ = true;
}

void Playback::Apply(ChangeEqualizer& command) {
  settings_.equalizer = std::move(command.equalizer);
  if (!settings_.equalizer)
    equalizer_.reset();
  else if (equalizer_ != nullptr)
    equalizer_->SetSettings(*settings_.equalizer);
  else
    equalizer_ = std::make_unique<EqualizerStage>(*settings_.equalizer);
  stages_.equalizer = equalizer_.get();
  ReportStatus(/*force=*/true);
}

void Playback::Apply(const ChangeVolume& command) {
  // Heard from what plays next, not after what the device holds.
  TakeBackQueued();
  volume_.SetGainDb(command.gainDb);
  settings_.volumeDb = volume_.GainDb();
  ReportStatus(/*force=*/true);
}

void Playback::Apply(ReplaceFollowing& command) {
  queue_.assign(std::make_move_iterator(command.paths.begin()),
                std::make_move_iterator(command.paths.end()));
}

void Playback::Apply(const SeekAbsolute& command) {
  if (!Playing() || pipeline_->Info().sampleRate <= 0)
    return;
  const double heardSeconds =
      static_cast<double>(HeardFrame()) / static_cast<double>(pipeline_->Info().sampleRate);
  Apply(SeekRelative{std::max(0.0, command.seconds) - heardSeconds});
}

void Playback::Apply(const RunTask& command) {
  command.task();
  if (equalizer_ != nullptr && settings_.equalizer)
    equalizer_->SetSettings(*settings_.equalizer);
}

void Playback::StartNextFile() {
  const std::string path = std::move(queue_.front());
  queue_.pop_front();
  PlayedFile failed;
  failed.path = path;
  auto source = opener_(path, &failed.error);
  if (source == nullptr) {
    EndFile(&failed);
    return;
  }
  pipeline_ = std::make_unique<Pipeline>(path, std::move(source), &stages_, &sink_);
  const FrameRange range = FramesToPlay(settings_.startSeconds, settings_.endSeconds,
                                        settings_.durationSeconds, pipeline_->Info().sampleRate);
  if (!pipeline_->Start(range, SecondsText(settings_.startSeconds))) {
    EndFile();
    return;
  }
  underrunsAtStart_ = sink_.Underruns();
  startTold_ = false;
  ReportStatus(/*force=*/true);
}

void Playback::PlayStep() {
  switch (pipeline_->Step()) {
    case Pipeline::StepResult::Wrote:
      if (!startTold_) {
        startTold_ = true;
        if (events_.started)
          events_.started(pipeline_->File().path, pipeline_->Info());
      }
      ReportStatus(/*force=*/false);
      return;
    case Pipeline::StepResult::Ended:
      EndFile();
      return;
    case Pipeline::StepResult::Failed:
      if (pipeline_->File().deviceFailed)
        CloseDevice(/*drain=*/false);
      EndFile();
      return;
  }
}

void Playback::StopFile(bool fade) {
  if (fade && !paused_) {
    FadeOutQueued();
    if (!Playing())
      return;
  }
  pipeline_->Stop();
  EndFile();
  if (AudioDevice* device = sink_.Device()) {
    std::string error;
    if (fade)
      device->Drain(&error);
    device->Drop();
  }
}

void Playback::TakeBackQueued() {
  AudioDevice* device = sink_.Device();
  if (device == nullptr || !Playing())
    return;
  const int64_t margin = SecondsToFrames(kCommandMarginSeconds, device->Format().sampleRate);
  const int64_t wanted = std::min(device->DelayFrames() - margin, pipeline_->RetractableFrames());
  pipeline_->Retract(device->Rewind(wanted));
}

void Playback::FadeOutQueued() {
  TakeBackQueued();
  pipeline_->FadeOut();
  while (Playing() && !pipeline_->FadedOut())
    PlayStep();
}

void Playback::EndFile(PlayedFile* failed) {
  std::unique_ptr<Pipeline> ended = std::move(pipeline_);
  PlayedFile& file = failed != nullptr ? *failed : ended->File();
  if (failed == nullptr)
    file.underruns = sink_.Underruns() - underrunsAtStart_;
  paused_ = false;
  if (events_.ended)
    events_.ended(file);
}

void Playback::CloseDevice(bool drain) {
  std::string error;
  if (!sink_.Close(drain, &error) && events_.notice)
    events_.notice(error);
}

int64_t Playback::HeardFrame() const {
  const AudioDevice* device = sink_.Device();
  const int64_t buffered = device != nullptr ? device->DelayFrames() : 0;
  return std::max<int64_t>(0, pipeline_->WrittenEndFrame() - buffered);
}

void Playback::ReportStatus(bool force) {
  if (!events_.status || !Playing())
    return;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastStatus_ < kStatusInterval)
    return;
  lastStatus_ = now;
  const MediaInfo& info = pipeline_->Info();
  PlaybackStatus status;
  status.positionSeconds =
      info.sampleRate > 0 ? static_cast<double>(HeardFrame()) / info.sampleRate : 0;
  status.durationSeconds = info.durationSeconds;
  status.paused = paused_;
  status.equalizer = settings_.equalizer;
  status.volumeDb = settings_.volumeDb;
  events_.status(status);
}

}  // namespace corvana::player
