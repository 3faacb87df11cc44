// A sound device for tests: an ALSA configuration of the test's own in
// which the default device is a `file` PCM over the `null` device. It
// records every byte played on it, across any number of opens, and does not
// pace, so playing runs at decoding speed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_test_support.h"

namespace corvana::test {

class RecordingDevice {
 public:
  RecordingDevice();

  // NAME=value for a program's environment that makes it play here.
  std::string Environment() const;
  // Makes this process play here.
  void UseInThisProcess() const;
  // What was played so far, as raw 16-bit samples in the device's order.
  std::vector<uint8_t> Recorded() const;
  // How many times a program opened the device.
  int Opens() const;
  const std::string& Folder() const { return folder_.Path(); }

 private:
  TemporaryFolder folder_;
  std::string configuration_;
  std::string recording_;
  std::string opens_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace corvana::test
