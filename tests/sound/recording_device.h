// A sound device for tests: an ALSA configuration of the test's own in
// which the default device is a `file` PCM over the `null` device. It
// records every byte played on it, across any number of opens, and does not
// pace, so playing runs at decoding speed.
//
// The configuration is complete in itself: it defines every device it uses
// from the types built into libasound and reads nothing of the system's, so
// no sound server's plug-in or hook of the machine (nor of the host, under
// an emulator) can take the default device over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_test_support.h"

namespace corvana::test {

// Writes to `path` such a configuration whose default device, `name`, is a
// `file` PCM writing into `fileTarget` (a path, or "|command") over a null
// device. With `channelMap` (ALSA's positions, "FL,FR,RL,RR,FC,LFE") the
// device keeps that map and no other, as a sound card of fixed wiring does;
// without it the device reports no map.
void WriteRecordingConfiguration(const std::string& path, const std::string& name,
                                 const std::string& fileTarget, const std::string& channelMap = "");
// NAME=value for a program's environment that makes ALSA read only the
// configuration at `path`.
std::string AlsaConfigurationEnvironment(const std::string& path);

class RecordingDevice {
 public:
  explicit RecordingDevice(const std::string& channelMap = "");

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
