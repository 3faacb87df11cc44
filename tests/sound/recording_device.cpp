#include "recording_device.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace corvana::test {
namespace {

constexpr char kConfigurationVariable[] = "ALSA_CONFIG_PATH";

}  // namespace

void WriteRecordingConfiguration(const std::string& path, const std::string& name,
                                 const std::string& fileTarget, const std::string& channelMap) {
  std::ofstream configuration(path);
  configuration << "pcm.null {\n"
                   "  type null\n"
                   "}\n";
  if (!channelMap.empty()) {
    // A route plug-in that passes every channel as it is and reports the map
    // as its own. (A null device with a map of its own would do as well, but
    // libasound does not free that map when the device closes, which the
    // leak checker of the sanitizer build reports.)
    const int channels =
        static_cast<int>(std::count(channelMap.begin(), channelMap.end(), ',')) + 1;
    configuration << "pcm.wired {\n"
                     "  type route\n"
                     "  slave.pcm \"null\"\n"
                     "  slave.channels "
                  << channels << "\n";
    for (int channel = 0; channel < channels; ++channel)
      configuration << "  ttable." << channel << "." << channel << " 1\n";
    configuration << "  chmap [ \"" << channelMap
                  << "\" ]\n"
                     "}\n";
  }
  configuration << "pcm." << name
                << " {\n"
                   "  type file\n"
                   "  slave.pcm \""
                << (channelMap.empty() ? "null" : "wired")
                << "\"\n"
                   "  file \""
                << fileTarget
                << "\"\n"
                   "  format \"raw\"\n"
                   "}\n"
                   "pcm.!default pcm."
                << name << "\n";
}

std::string AlsaConfigurationEnvironment(const std::string& path) {
  return std::string(kConfigurationVariable) + "=" + path;
}

RecordingDevice::RecordingDevice(const std::string& channelMap)
    : configuration_(folder_.Path() + "/asound.conf"),
      recording_(folder_.Path() + "/played.raw"),
      opens_(folder_.Path() + "/opens") {
  std::ofstream(recording_, std::ios::binary);
  // The device runs this command at every open and pipes what it plays into
  // it: a line per open, and one recording for all.
  WriteRecordingConfiguration(configuration_, "rec",
                              "|echo >> " + opens_ + "; cat >> " + recording_, channelMap);
}

std::string RecordingDevice::Environment() const {
  return AlsaConfigurationEnvironment(configuration_);
}

void RecordingDevice::UseInThisProcess() const {
  setenv(kConfigurationVariable, configuration_.c_str(), 1);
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
