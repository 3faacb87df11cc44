/*
 * Pulls blocks from the source, cuts them at the end of the range, runs them through the equalizer
 * and then the volume stage, and hands them to the sink in pieces no larger than it takes per
 * write. Start comes before the first Step: until then endFrame_ is zero, and a block would count
 * as past the end. Step calls ReadBlock only once pending_ is wholly written. Failures and ends
 * are recorded in file_, which the caller reads.
 */
#include "playback/pipeline.h"

#include <algorithm>
#include <cstdio>

#include "playback/options_problem.h"
#include "sources/input_file.h"

namespace corvana::player {

using Clock = std::chrono::steady_clock;

std::string SecondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

std::string ClockText(double seconds) {
  // Cuts the fraction off instead of rounding, and a negative position shows as zero: 3725.9 gives
  // "1:02:05", -3 gives "0:00".
  const auto whole = static_cast<long long>(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

Pipeline::Pipeline(std::string path, std::unique_ptr<Source> source, const Stages* stages,
                   Sink* sink)
    : source_(std::move(source)), stages_(stages), sink_(sink), started_(Clock::now()) {
  file_.path = std::move(path);
  file_.info = source_->Info();
  if (stages_->equalizer != nullptr)
    file_.equalizer = stages_->equalizer->Settings();
  if (stages_->volume != nullptr)
    file_.volumeDb = stages_->volume->GainDb();
}

bool Pipeline::Start(const FrameRange& range, const std::string& startText) {
  // Resetting the settings here makes the checks below see no equalizer and keeps equalizer_ null,
  // while equalizerLeftOut keeps the reason.
  if (file_.equalizer && stages_->leaveOutEqualizerItCannotHold) {
    file_.equalizerLeftOut = EqSettingsProblem(*file_.equalizer, file_.info.sampleRate);
    if (!file_.equalizerLeftOut.empty())
      file_.equalizer.reset();
  }
  equalizer_ = file_.equalizer ? stages_->equalizer : nullptr;
  if (std::string problem = OptionsProblem(file_.path, file_.info, range,
                                           file_.equalizer ? &*file_.equalizer : nullptr);
      !problem.empty()) {
    file_.optionsRefused = true;
    Fail(std::move(problem));
    return false;
  }
  endFrame_ = range.end;
  // A range from frame 0 needs no seek, so a source that fails to seek can still play from its
  // beginning.
  if (range.start > 0) {
    std::string reason;
    if (!source_->Seek(range.start, &reason)) {
      Fail("cannot start " + InputDisplayName(file_.path) + " at " + startText + ": " + reason);
      return false;
    }
    startsLater_ = true;
  }
  writtenEnd_ = range.start;
  return true;
}

Pipeline::StepResult Pipeline::Step() {
  if (pendingDone_ == pending_.frames) {
    const StepResult read = ReadBlock();
    if (read != StepResult::Wrote)
      return read;
  }
  Block part = pending_;
  const size_t frames = std::min(pending_.frames - pendingDone_, sink_->FramesPerWrite());
  // Samples are interleaved, so frames are skipped by channel count: with 1024 stereo frames done,
  // the next piece starts 2048 samples in and 1024 frames later. The optional deep and precise
  // samples must move by the same amount.
  const size_t skipped = pendingDone_ * static_cast<size_t>(part.channels);
  part.samples += skipped;
  if (part.deep != nullptr)
    part.deep += skipped;
  if (part.precise != nullptr)
    part.precise += skipped;
  part.frames = frames;
  part.firstFrame += static_cast<int64_t>(pendingDone_);
  std::string error;
  if (!sink_->Write(part, &error)) {
    file_.deviceFailed = sink_->IsDevice();
    if (file_.deviceFailed && WroteAny()) {
      // This is a position in the stream, not the time played: a play started at 60 s that fails 5
      // s later reports 65 s.
      const double at = static_cast<double>(writtenEnd_) / std::max(file_.info.sampleRate, 1);
      error = "the sound device failed after " + SecondsText(at) + " of " +
              InputDisplayName(file_.path) + ": " + error;
    }
    return Fail(error);
  }
  pendingDone_ += frames;
  file_.framesWritten += static_cast<int64_t>(frames);
  writtenEnd_ = part.firstFrame + static_cast<int64_t>(frames);
  return StepResult::Wrote;
}

Pipeline::StepResult Pipeline::ReadBlock() {
  Block block;
  switch (source_->Read(&block)) {
    case ReadStatus::End:
      return EndOfFile();
    case ReadStatus::Failed:
      // Before anything is written a read error fails the file; afterwards it is kept as damage,
      // and what was written is finished like a normal end.
      if (!WroteAny())
        return Fail(InputDisplayName(file_.path) + ": " + source_->Error());
      file_.damage = source_->Error();
      return EndOfFile();
    case ReadStatus::Block:
      break;
  }
  if (block.firstFrame >= endFrame_)
    return EndOfFile();
  // Cut before the stages, so that clipping is counted only in frames that are kept. With the end
  // at 1000, a block of 200 frames from 900 keeps 100.
  block.frames = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(block.frames), endFrame_ - block.firstFrame));
  if (equalizer_ != nullptr) {
    if (!equalizer_->Process(&block))
      return Fail(equalizer_->Error());
    file_.clippedSamples += equalizer_->TakeClippedSamples();
  }
  if (stages_->volume != nullptr) {
    stages_->volume->Process(&block);
    file_.clippedSamples += stages_->volume->TakeClippedSamples();
  }
  // After the stages: the sink takes what they make of the block.
  std::string error;
  if (!prepared_ || block.channels != file_.outputChannels ||
      block.sampleRate != file_.outputRate) {
    if (!sink_->Prepare(block, &file_, &error)) {
      file_.deviceFailed = sink_->IsDevice();
      return Fail(error);
    }
    prepared_ = true;
  }
  // The copy shares the block's sample pointers, so the source is not read again until Step has
  // written all of it.
  pending_ = block;
  pendingDone_ = 0;
  return StepResult::Wrote;
}

Pipeline::StepResult Pipeline::EndOfFile() {
  if (!WroteAny()) {
    return Fail(InputDisplayName(file_.path) + " holds no decodable audio" +
                (startsLater_ ? " from the start position" : ""));
  }
  std::string error;
  if (!sink_->Finish(&error))
    return Fail(error);
  Settle();
  return StepResult::Ended;
}

Pipeline::StepResult Pipeline::Fail(std::string error) {
  file_.error = std::move(error);
  Settle();
  return StepResult::Failed;
}

// Leaves the sink unfinished and drops nothing from it; what is still in pending_ simply stays
// unwritten.
void Pipeline::Stop() {
  file_.stopped = true;
  Settle();
}

std::string Pipeline::SetEqualizer(EqualizerStage* equalizer) {
  // Everything is cleared first, so each early return leaves the stage off. A block already in
  // pending_ was processed before the switch and goes out as it is.
  equalizer_ = nullptr;
  file_.equalizer.reset();
  file_.equalizerLeftOut.clear();
  if (equalizer == nullptr)
    return {};
  std::string problem = EqSettingsProblem(equalizer->Settings(), file_.info.sampleRate);
  if (problem.empty() && file_.info.channels > kEqMaxChannels) {
    problem = "the equalizer takes at most " + std::to_string(kEqMaxChannels) + " channels, not " +
              std::to_string(file_.info.channels);
  }
  if (!problem.empty()) {
    file_.equalizerLeftOut = problem;
    return problem;
  }
  equalizer_ = equalizer;
  file_.equalizer = equalizer->Settings();
  return {};
}

void Pipeline::Settle() {
  file_.lost = source_->Lost();
  // A device plays in real time: how long that took says nothing.
  if (!sink_->IsDevice())
    file_.wallSeconds = std::chrono::duration<double>(Clock::now() - started_).count();
}

bool Pipeline::Seek(int64_t frame, std::string* error) {
  if (!source_->Seek(frame, error))
    return false;
  // Reached only once the source has moved, so a failed seek goes on in the middle of the pending
  // block. framesWritten is kept: after a seek past the last block the file still ends normally.
  pending_ = {};
  pendingDone_ = 0;
  writtenEnd_ = frame;
  return true;
}

}  // namespace corvana::player
