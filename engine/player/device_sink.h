// The sink that plays: the sound device, kept open from one file to the next
// while the format stays, so that they follow each other without a gap.
#pragma once

#include <memory>
#include <string>

#include "audio_device.h"
#include "pipeline.h"

namespace corvana::player {

class DeviceSink final : public Sink {
 public:
  explicit DeviceSink(std::string deviceName) : name_(std::move(deviceName)) {}

  bool Prepare(const Block& block, PlayedFile* file, std::string* error) override;
  bool Write(const Block& block, std::string* error) override;
  // The device plays on into the next file: nothing to finish.
  bool Finish(std::string*) override { return true; }
  size_t FramesPerWrite() const override;
  bool IsDevice() const override { return true; }
  int64_t FramesHeld() const override;

  // Null while no device is open.
  AudioDevice* Device() const { return device_.get(); }
  const std::string& Name() const { return name_; }
  // Underruns of every device this sink opened.
  int64_t Underruns() const;
  // With `drain`, what was written is heard first. False with a reason when
  // draining failed; the device is closed all the same.
  bool Close(bool drain, std::string* error);

 private:
  std::string name_;
  std::unique_ptr<AudioDevice> device_;
  int64_t closedUnderruns_ = 0;  // of the devices closed before
};

}  // namespace corvana::player
