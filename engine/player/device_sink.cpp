/*
 * Feeds blocks to an AudioDevice that Prepare opens on first use and replaces only when channel
 * count, rate or speaker mask differ from the open one. Write uses the device unchecked, so a
 * successful Prepare must come first.
 */
#include "device_sink.h"

namespace corvana::player {

bool DeviceSink::Prepare(const Block& block, PlayedFile* file, std::string* error) {
  // The source's speakers, unless the stages made other channels of them.
  const uint32_t mask = block.channels == file->info.channels ? file->info.channelMask : 0;
  const AudioFormat format{block.channels, block.sampleRate, mask};
  if (device_ == nullptr || device_->Format() != format) {
    // A failed drain of the old device stays in this local string and does not keep the new format
    // from opening.
    std::string drainError;
    Close(/*drain=*/true, &drainError);
    device_ = AudioDevice::Open(name_, format, error);
    if (device_ == nullptr)
      return false;
  }
  file->destination = "sound device " + name_;
  file->outputChannels = block.channels;
  file->outputRate = block.sampleRate;
  return true;
}

bool DeviceSink::Write(const Block& block, std::string* error) {
  return device_->Write(block.samples, block.frames, error);
}

size_t DeviceSink::FramesPerWrite() const {
  return device_ != nullptr ? device_->PeriodFrames() : SIZE_MAX;
}

int64_t DeviceSink::FramesHeld() const {
  // A plug-in may hold a period beyond its buffer.
  return device_ != nullptr
             ? static_cast<int64_t>(device_->BufferFrames() + 2 * device_->PeriodFrames())
             : 0;
}

int64_t DeviceSink::Underruns() const {
  return closedUnderruns_ + (device_ != nullptr ? device_->Underruns() : 0);
}

bool DeviceSink::Close(bool drain, std::string* error) {
  if (device_ == nullptr)
    return true;
  const bool drained = !drain || device_->Drain(error);
  // Added before the reset destroys the device and its counter, so that Underruns() keeps its
  // total across devices.
  closedUnderruns_ += device_->Underruns();
  device_.reset();
  return drained;
}

}  // namespace corvana::player
