#include "playback.h"

#include <signal.h>

#include <algorithm>

#include "equalizer_stage.h"
#include "input_file.h"
#include "play_range.h"

namespace corvana::player {
namespace {

using Clock = std::chrono::steady_clock;

// How often the status is told while playing.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);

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
    : opener_(std::move(opener)), settings_(std::move(settings)), events_(std::move(events)) {
  if (settings_.equalizer)
    equalizer_ = std::make_unique<EqualizerStage>(*settings_.equalizer);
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
      PlayBlock();
    if (Playing() || !queue_.empty())
      continue;
    // The last samples are heard before the device is let go.
    CloseDevice(/*drain=*/true);
    if (!idleTold && events_.idle)
      events_.idle();
    idleTold = true;
  }
  if (Playing())
    EndFile(/*stopped=*/true);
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

void Playback::Apply(ReplaceQueue& command) {
  queue_.assign(std::make_move_iterator(command.paths.begin()),
                std::make_move_iterator(command.paths.end()));
  paused_ = false;
  if (Playing()) {
    // The new queue is heard at once, not after what is buffered.
    EndFile(/*stopped=*/true);
    if (device_ != nullptr)
      device_->Drop();
  }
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
  paused_ = paused;
  if (device_ != nullptr) {
    if (paused_)
      device_->Pause();
    else
      device_->Resume();
  }
  ReportStatus(/*force=*/true);
}

void Playback::Apply(const SeekRelative& command) {
  if (!Playing())
    return;
  const MediaInfo& info = source_->Info();
  const int64_t target =
      std::max<int64_t>(0, HeardFrame() + SecondsToFrames(command.seconds, info.sampleRate));
  const int64_t total = info.totalFrames > 0
                            ? info.totalFrames
                            : SecondsToFrames(info.durationSeconds, info.sampleRate);
  if (total > 0 && target >= total) {
    // Past the end: the file is done.
    EndFile(/*stopped=*/true);
    if (device_ != nullptr)
      device_->Drop();
    return;
  }
  std::string error;
  if (!source_->Seek(target, &error)) {
    if (events_.notice)
      events_.notice(error);
    return;
  }
  writtenEndFrame_ = target;
  if (device_ != nullptr) {
    // What is buffered belongs to the old position.
    device_->Drop();
    if (paused_)
      device_->Pause();
  }
  ReportStatus(/*force=*/true);
}

void Playback::Apply(const SkipFile&) {
  if (!Playing())
    return;
  EndFile(/*stopped=*/true);
  if (device_ != nullptr)
    device_->Drop();
}

void Playback::Apply(const StopAll&) {
  queue_.clear();
  if (Playing())
    EndFile(/*stopped=*/true);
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
  ReportStatus(/*force=*/true);
}

void Playback::StartNextFile() {
  current_ = {};
  current_.path = std::move(queue_.front());
  queue_.pop_front();
  std::string error;
  source_ = opener_(current_.path, &error);
  if (source_ == nullptr) {
    EndFile(/*stopped=*/false, error);
    return;
  }
  current_.info = source_->Info();
  writtenEndFrame_ = 0;
  const FrameRange range = FramesToPlay(settings_.startSeconds, settings_.endSeconds,
                                        settings_.durationSeconds, current_.info.sampleRate);
  const int64_t startFrame = range.start;
  endFrame_ = range.end;
  if (startFrame > 0) {
    if (!source_->Seek(startFrame, &error)) {
      EndFile(/*stopped=*/false, "cannot start " + InputDisplayName(current_.path) + " at " +
                                     std::to_string(settings_.startSeconds) + " s: " + error);
      return;
    }
    writtenEndFrame_ = startFrame;
  }
  underrunsAtStart_ = device_ != nullptr ? device_->Underruns() : 0;
  startTold_ = false;
  ReportStatus(/*force=*/true);
}

void Playback::PlayBlock() {
  Block block;
  switch (source_->Read(&block)) {
    case ReadStatus::End:
      EndOfStream();
      return;
    case ReadStatus::Failed:
      if (startTold_) {
        current_.damage = source_->Error();
        EndFile(/*stopped=*/false);
      } else {
        EndFile(/*stopped=*/false, InputDisplayName(current_.path) + ": " + source_->Error());
      }
      return;
    case ReadStatus::Block:
      break;
  }
  // The device opens even for a file that ends before its first frame, so
  // that a play of nothing tells whether there is a device.
  if (!EnsureDevice(block))
    return;
  current_.playedChannels = block.channels;
  if (!startTold_) {
    startTold_ = true;
    if (events_.started)
      events_.started(current_.path, current_.info);
  }
  if (block.firstFrame >= endFrame_) {
    EndOfStream();
    return;
  }
  block.frames = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(block.frames), endFrame_ - block.firstFrame));
  if (equalizer_ != nullptr && !equalizer_->Process(&block)) {
    EndFile(/*stopped=*/false,
            "the equalizer cannot take " + std::to_string(block.channels) + " channels");
    return;
  }
  std::string error;
  if (!device_->Write(block.samples, block.frames, &error)) {
    EndFile(/*stopped=*/false, error, /*deviceFailed=*/true);
    CloseDevice(/*drain=*/false);
    return;
  }
  current_.framesPlayed += static_cast<int64_t>(block.frames);
  writtenEndFrame_ = block.firstFrame + static_cast<int64_t>(block.frames);
  ReportStatus(/*force=*/false);
}

// The device stays open from one file to the next while the format stays,
// so that they follow each other without a gap.
bool Playback::EnsureDevice(const Block& block) {
  const AudioFormat format{block.channels, block.sampleRate};
  if (device_ != nullptr && device_->Format() == format)
    return true;
  const int64_t underrunsBefore = device_ != nullptr ? device_->Underruns() : 0;
  CloseDevice(/*drain=*/true);
  std::string error;
  device_ = AudioDevice::Open(settings_.device, format, &error);
  if (device_ == nullptr) {
    EndFile(/*stopped=*/false, error, /*deviceFailed=*/true);
    return false;
  }
  // Underruns of the device closed count for this file too.
  underrunsAtStart_ -= underrunsBefore;
  return true;
}

void Playback::EndOfStream() {
  if (startTold_)
    EndFile(/*stopped=*/false);
  else
    EndFile(/*stopped=*/false, InputDisplayName(current_.path) + " holds no decodable audio");
}

void Playback::EndFile(bool stopped, std::string error, bool deviceFailed) {
  if (source_ != nullptr)
    current_.lost = source_->Lost();
  if (device_ != nullptr)
    current_.underruns = device_->Underruns() - underrunsAtStart_;
  current_.stopped = stopped;
  current_.error = std::move(error);
  current_.deviceFailed = deviceFailed;
  source_.reset();
  paused_ = false;
  if (events_.ended)
    events_.ended(current_);
}

void Playback::CloseDevice(bool drain) {
  if (device_ == nullptr)
    return;
  if (drain) {
    std::string error;
    if (!device_->Drain(&error) && events_.notice)
      events_.notice(error);
  }
  device_.reset();
}

int64_t Playback::HeardFrame() const {
  const int64_t buffered = device_ != nullptr ? device_->DelayFrames() : 0;
  return std::max<int64_t>(0, writtenEndFrame_ - buffered);
}

void Playback::ReportStatus(bool force) {
  if (!events_.status || !Playing())
    return;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastStatus_ < kStatusInterval)
    return;
  lastStatus_ = now;
  const MediaInfo& info = source_->Info();
  PlaybackStatus status;
  status.positionSeconds =
      info.sampleRate > 0 ? static_cast<double>(HeardFrame()) / info.sampleRate : 0;
  status.durationSeconds = info.durationSeconds;
  status.paused = paused_;
  status.equalizer = settings_.equalizer;
  events_.status(status);
}

}  // namespace corvana::player
