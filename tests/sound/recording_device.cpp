#include "recording_device.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace corvana::test {
namespace {

// Debian's configuration, which the test's own file follows.
constexpr char kSystemConfiguration[] = "/usr/share/alsa/alsa.conf";
constexpr char kConfigurationVariable[] = "ALSA_CONFIG_PATH";

}  // namespace

RecordingDevice::RecordingDevice()
    : configuration_(folder_.Path() + "/asound.conf"),
      recording_(folder_.Path() + "/played.raw"),
      opens_(folder_.Path() + "/opens") {
  std::ofstream(recording_, std::ios::binary);
  // The device runs this command at every open and pipes what it plays into
  // it: a line per open, and one recording for all.
  std::ofstream(configuration_) << "pcm.rec {\n"
                                   "  type file\n"
                                   "  slave.pcm \"null\"\n"
                                   "  file \"|echo >> "
                                << opens_ << "; cat >> " << recording_
                                << "\"\n"
                                   "  format \"raw\"\n"
                                   "}\n"
                                   "pcm.!default pcm.rec\n";
}

std::string RecordingDevice::Environment() const {
  return std::string(kConfigurationVariable) + "=" + kSystemConfiguration + ":" + configuration_;
}

void RecordingDevice::UseInThisProcess() const {
  setenv(kConfigurationVariable, (std::string(kSystemConfiguration) + ":" + configuration_).c_str(),
         1);
}

std::vector<uint8_t> RecordingDevice::Recorded() const {
  return ReadFileBytes(recording_);
}

int RecordingDevice::Opens() const {
  const std::vector<uint8_t> lines = ReadFileBytes(opens_);
  return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace corvana::test
