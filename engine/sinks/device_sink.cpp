/*
 * Plays blocks on a sound device that stays open between files while channel count and rate stay
 * the same. A successful Prepare must come before Write, which uses the device unchecked.
 */
#include "sinks/device_sink.h"

namespace corvana::player {

bool DeviceSink::Prepare(const Block& block, PlayedFile* file, std::string* error) {
  const AudioFormat format{block.channels, block.sampleRate};
  if (device_ == nullptr || device_->Format() != format) {
    std::string drainError;
    // Drained so that samples in the old format are not cut off; a failed drain does not stop the
    // reopening.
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

int64_t DeviceSink::Underruns() const {
  return closedUnderruns_ + (device_ != nullptr ? device_->Underruns() : 0);
}

bool DeviceSink::Close(bool drain, std::string* error) {
  if (device_ == nullptr)
    return true;
  const bool drained = !drain || device_->Drain(error);
  // Added before the reset, because the device's own count goes with it.
  closedUnderruns_ += device_->Underruns();
  device_.reset();
  return drained;
}

}  // namespace corvana::player
