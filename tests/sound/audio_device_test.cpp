// The sound device module against ALSA itself, on a recording device: what
// is written arrives complete and in order, and a device that does not exist
// is refused with ALSA's reason and nothing else printed.
#include "player/audio_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <numeric>

#include "recording_device.h"

namespace {

using corvana::player::AudioDevice;
using corvana::player::AudioFormat;
using corvana::test::ReadFileBytes;
using corvana::test::RecordingDevice;
using corvana::test::TemporaryFolder;

struct WriteCase {
  const char* name;
  AudioFormat format;
  size_t frames;
  size_t chunkFrames;  // written in pieces of this many frames, the last one shorter
};

std::ostream& operator<<(std::ostream& out, const WriteCase& write) {
  return out << write.name;
}

class AudioDeviceWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(AudioDeviceWriteTest, EveryFrameReachesTheDeviceInOrder) {
  const WriteCase& write = GetParam();
  RecordingDevice recorder;
  recorder.UseInThisProcess();
  const size_t channels = static_cast<size_t>(write.format.channels);
  // Every sample differs from its neighbours, so a lost, repeated or
  // reordered piece shows.
  std::vector<int16_t> samples(write.frames * channels);
  std::iota(samples.begin(), samples.end(), int16_t{-20000});
  {
    std::string error;
    auto device = AudioDevice::Open("default", write.format, &error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->Format(), write.format);
    for (size_t first = 0; first < write.frames; first += write.chunkFrames) {
      const size_t frames = std::min(write.chunkFrames, write.frames - first);
      ASSERT_TRUE(device->Write(samples.data() + first * channels, frames, &error)) << error;
    }
    ASSERT_TRUE(device->Drain(&error)) << error;
    EXPECT_EQ(device->Underruns(), 0);
  }
  std::vector<uint8_t> expected(samples.size() * sizeof(int16_t));
  std::memcpy(expected.data(), samples.data(), expected.size());
  EXPECT_EQ(recorder.Recorded(), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AudioDeviceWriteTest,
                         testing::Values(WriteCase{"MonoOddPieces", {1, 8000}, 9001, 333},
                                         WriteCase{
                                             "StereoLargerThanTheBuffer", {2, 44100}, 30000, 4096},
                                         WriteCase{"SixChannelsOneWrite", {6, 48000}, 2000, 2000}),
                         [](const testing::TestParamInfo<WriteCase>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

// Standard error of this process goes to a file while the object lives.
class CapturedErrorOutput {
 public:
  CapturedErrorOutput() : path_(folder_.Path() + "/stderr") {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~CapturedErrorOutput() { Restore(); }
  CapturedErrorOutput(const CapturedErrorOutput&) = delete;
  CapturedErrorOutput& operator=(const CapturedErrorOutput&) = delete;

  std::string Text() {
    Restore();
    const auto bytes = ReadFileBytes(path_);
    return {bytes.begin(), bytes.end()};
  }

 private:
  void Restore() {
    if (saved_ < 0)
      return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  TemporaryFolder folder_;
  std::string path_;
  int saved_ = -1;
};

TEST(AudioDeviceOpenTest, AnUnknownDeviceIsRefusedWithAlsasReasonAndNothingPrinted) {
  RecordingDevice recorder;
  recorder.UseInThisProcess();
  std::string error;
  CapturedErrorOutput errorOutput;
  const auto device = AudioDevice::Open("corvana_no_such_device", {2, 44100}, &error);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(errorOutput.Text(), "");
  EXPECT_EQ(error, "cannot open the sound device corvana_no_such_device: " +
                       std::string(std::strerror(ENOENT)));
}

}  // namespace
