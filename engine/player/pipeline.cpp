/*
 * Carries one input from its Source through the equalizer and volume stages into a Sink, and
 * records the outcome in file_. Start checks the options and seeks to the first frame; Step is
 * then called until it returns Ended or Failed. For a file sink, Step writes the current block in
 * portions. For a device it writes from a queue of held blocks, so that frames sent but not yet
 * played can be taken back with Retract and written again. EndOfFile, Fail and Stop each finish
 * through Settle.
 */
#include "pipeline.h"

#include <algorithm>
#include <cstdio>

#include "input_file.h"
#include "options_problem.h"

namespace corvana::player {

using Clock = std::chrono::steady_clock;

// %g drops trailing zeros: 12.5 gives "12.5 s" and 3.0 gives "3 s".
std::string SecondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g s", seconds);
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
  // Settings that do not suit this sample rate can be dropped with a noted reason. Resetting them
  // before OptionsProblem runs keeps them from refusing the whole file.
  if (file_.equalizer && stages_->leaveOutEqualizerItCannotHold) {
    file_.equalizerLeftOut = EqSettingsProblem(*file_.equalizer, file_.info.sampleRate);
    if (!file_.equalizerLeftOut.empty())
      file_.equalizer.reset();
  }
  equalize_ = stages_->equalizer != nullptr && file_.equalizer;
  if (std::string problem = OptionsProblem(file_.path, file_.info, range,
                                           file_.equalizer ? &*file_.equalizer : nullptr);
      !problem.empty()) {
    file_.optionsRefused = true;
    Fail(std::move(problem));
    return false;
  }
  // The end is exclusive: the frame numbered endFrame_ is not written.
  endFrame_ = range.end;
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
  if (sink_->IsDevice())
    return StepToDevice();
  // A new block is read only when the last one is used up. From ReadBlock, Wrote means that a
  // block is ready, not that the sink has it.
  if (pendingDone_ == pending_.frames) {
    const StepResult read = ReadBlock();
    if (read != StepResult::Wrote)
      return read;
  }
  // Works on a copy moved forward to the unwritten part. With 512 stereo frames done, the sample
  // pointers advance by 1024 and firstFrame by 512. All sample forms present must move together.
  Block part = pending_;
  const size_t frames = std::min(pending_.frames - pendingDone_, sink_->FramesPerWrite());
  const size_t skipped = pendingDone_ * static_cast<size_t>(part.channels);
  part.samples += skipped;
  if (part.deep != nullptr)
    part.deep += skipped;
  if (part.precise != nullptr)
    part.precise += skipped;
  part.frames = frames;
  part.firstFrame += static_cast<int64_t>(pendingDone_);
  std::string error;
  if (!sink_->Write(part, &error))
    return WriteFailed(std::move(error));
  pendingDone_ += frames;
  file_.framesWritten += static_cast<int64_t>(frames);
  writtenEnd_ = part.firstFrame + static_cast<int64_t>(frames);
  return StepResult::Wrote;
}

Pipeline::StepResult Pipeline::WriteFailed(std::string error) {
  file_.deviceFailed = sink_->IsDevice();
  if (file_.deviceFailed && WroteAny()) {
    // The max guards the division against a sample rate of 0.
    const double at = static_cast<double>(writtenEnd_) / std::max(file_.info.sampleRate, 1);
    error = "the sound device failed after " + SecondsText(at) + " of " +
            InputDisplayName(file_.path) + ": " + error;
  }
  return Fail(std::move(error));
}

Pipeline::StepResult Pipeline::ReadBlock() {
  Block block;
  switch (source_->Read(&block)) {
    case ReadStatus::End:
      return EndOfFile();
    case ReadStatus::Failed:
      // With nothing written, a read error fails the file. After that, the audio so far is kept:
      // the error is noted as damage and the output is finished normally.
      if (!WroteAny())
        return Fail(InputDisplayName(file_.path) + ": " + source_->Error());
      file_.damage = source_->Error();
      return EndOfFile();
    case ReadStatus::Block:
      break;
  }
  // Cuts the block at the range's end before the stages see it: one of 512 frames from 1000 with
  // an end at 1200 keeps 200.
  if (block.firstFrame >= endFrame_)
    return EndOfFile();
  block.frames = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(block.frames), endFrame_ - block.firstFrame));
  if (equalize_) {
    if (!stages_->equalizer->Process(&block))
      return Fail(stages_->equalizer->Error());
    file_.clippedSamples += stages_->equalizer->TakeClippedSamples();
  }
  // For a device the volume waits until StepToDevice. Held blocks thus stay without gain, and
  // frames written again after a Retract get the gain of that moment.
  if (stages_->volume != nullptr && !sink_->IsDevice()) {
    stages_->volume->Process(&block);
    file_.clippedSamples += stages_->volume->TakeClippedSamples();
  }
  // After the stages: the sink takes what they make of the block.
  std::string error;
  // Runs for the first block and whenever the stages' output changes its channels or rate. Held
  // blocks of the old layout are dropped.
  if (!prepared_ || block.channels != file_.outputChannels ||
      block.sampleRate != file_.outputRate) {
    if (!sink_->Prepare(block, &file_, &error)) {
      file_.deviceFailed = sink_->IsDevice();
      return Fail(error);
    }
    prepared_ = true;
    DropHeld();
  }
  // The samples are copied, because they must outlast further reads for Retract to go back to
  // them.
  if (sink_->IsDevice()) {
    const size_t count = block.frames * static_cast<size_t>(block.channels);
    held_.push_back({block.firstFrame, block.channels, block.sampleRate,
                     std::vector<int16_t>(block.samples, block.samples + count)});
    return StepResult::Wrote;
  }
  // Keeps the block's pointers without copying samples, so all of it must be written before the
  // source is read again.
  pending_ = block;
  pendingDone_ = 0;
  return StepResult::Wrote;
}

Pipeline::StepResult Pipeline::StepToDevice() {
  if (heldNext_ == held_.size()) {
    const StepResult read = ReadBlock();
    if (read != StepResult::Wrote || heldNext_ == held_.size())
      return read;
  }
  const HeldBlock& held = held_[heldNext_];
  size_t frames = std::min(held.Frames() - heldDone_, sink_->FramesPerWrite());
  // Ends the write exactly where the fade-out ends, so no frame after it shares the write.
  if (fade_.FadingOut() && fade_.Remaining() > 0)
    frames = std::min(frames, fade_.Remaining());
  Block part;
  part.samples = held.samples.data() + heldDone_ * static_cast<size_t>(held.channels);
  part.frames = frames;
  part.firstFrame = held.firstFrame + static_cast<int64_t>(heldDone_);
  part.channels = held.channels;
  part.sampleRate = held.sampleRate;
  if (stages_->volume != nullptr) {
    stages_->volume->Process(&part);
    file_.clippedSamples += stages_->volume->TakeClippedSamples();
  }
  // The fade is applied to a copy. The held samples stay unfaded for a later Retract.
  if (fade_.Active()) {
    faded_.assign(part.samples, part.samples + frames * static_cast<size_t>(part.channels));
    fade_.Apply(faded_.data(), frames, part.channels);
    part.samples = faded_.data();
  }
  std::string error;
  if (!sink_->Write(part, &error))
    return WriteFailed(std::move(error));
  file_.framesWritten += static_cast<int64_t>(frames);
  writtenEnd_ = part.firstFrame + static_cast<int64_t>(frames);
  heldDone_ += frames;
  if (heldDone_ == held.Frames()) {
    ++heldNext_;
    heldDone_ = 0;
  }
  // Blocks the device has surely played are let go.
  int64_t kept = RetractableFrames();
  // Drops the oldest block only if the written frames left still cover what the sink holds. With
  // three written blocks of 4096 and 6000 frames in the sink, one goes, leaving 8192; dropping
  // another would leave 4096, too few.
  while (heldNext_ > 0 &&
         kept - static_cast<int64_t>(held_.front().Frames()) >= sink_->FramesHeld()) {
    kept -= static_cast<int64_t>(held_.front().Frames());
    held_.pop_front();
    --heldNext_;
  }
  return StepResult::Wrote;
}

// Counts the frames already written and still held: all blocks before heldNext_ plus the part done
// of the current one.
int64_t Pipeline::RetractableFrames() const {
  int64_t frames = static_cast<int64_t>(heldDone_);
  for (size_t block = 0; block < heldNext_; ++block)
    frames += static_cast<int64_t>(held_[block].Frames());
  return frames;
}

// Moves the write position back, at most to the oldest held frame. With 200 frames done in the
// second of two 1000-frame blocks, retracting 500 takes those 200, then 300 from the first, and
// writing resumes at its frame 700.
void Pipeline::Retract(int64_t frames) {
  frames = std::min(frames, RetractableFrames());
  file_.framesWritten -= frames;
  while (frames > 0) {
    if (heldDone_ == 0) {
      --heldNext_;
      heldDone_ = held_[heldNext_].Frames();
    }
    const auto back = std::min(frames, static_cast<int64_t>(heldDone_));
    heldDone_ -= static_cast<size_t>(back);
    frames -= back;
  }
  if (heldNext_ < held_.size())
    writtenEnd_ = held_[heldNext_].firstFrame + static_cast<int64_t>(heldDone_);
}

void Pipeline::FadeOut() {
  fade_.Start(Fade::Direction::Out, FadeFrames());
}

void Pipeline::FadeIn() {
  fade_.Start(Fade::Direction::In, FadeFrames());
}

// The max keeps a negative or zero rate from giving a meaningless length.
size_t Pipeline::FadeFrames() const {
  return static_cast<size_t>(kFadeSeconds * std::max(file_.info.sampleRate, 1));
}

void Pipeline::DropHeld() {
  // Frames of another layout, or from before a seek, are never written again.
  held_.clear();
  heldNext_ = 0;
  heldDone_ = 0;
}

// An end with nothing written is a failure, so an empty output is not finished as if it were good.
Pipeline::StepResult Pipeline::EndOfFile() {
  if (!WroteAny()) {
    return Fail(InputDisplayName(file_.path) + " holds no decodable audio" +
                (startsLater_ ? " from the start position" : ""));
  }
  std::string error;
  // Finishing comes before Settle, so the measured time includes it.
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

void Pipeline::Stop() {
  file_.stopped = true;
  Settle();
}

void Pipeline::Settle() {
  file_.lost = source_->Lost();
  // A device plays in real time: how long that took says nothing.
  if (!sink_->IsDevice())
    file_.wallSeconds = std::chrono::duration<double>(Clock::now() - started_).count();
}

// The source moves first: if it cannot, the queue and positions here stay as they were. Afterwards
// every buffered frame is dropped, so the next Step reads from the new place.
bool Pipeline::Seek(int64_t frame, std::string* error) {
  if (!source_->Seek(frame, error))
    return false;
  pending_ = {};
  pendingDone_ = 0;
  DropHeld();
  writtenEnd_ = frame;
  return true;
}

}  // namespace corvana::player
