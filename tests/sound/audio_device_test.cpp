// The sound device module against ALSA itself, on a recording device: what
// is written arrives complete and in order, each channel of a multichannel
// stream on its speaker, and a device that does not exist is refused with
// ALSA's reason and nothing else printed.
#include "player/audio_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>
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
  // The device's own channel map; for more than two channels, FLAC's order
  // of that count, so that nothing needs to move.
  const char* deviceMap = "";
};

std::ostream& operator<<(std::ostream& out, const WriteCase& write) {
  return out << write.name;
}

class AudioDeviceWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(AudioDeviceWriteTest, EveryFrameReachesTheDeviceInOrder) {
  const WriteCase& write = GetParam();
  RecordingDevice recorder(write.deviceMap);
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

INSTANTIATE_TEST_SUITE_P(
    Layouts, AudioDeviceWriteTest,
    testing::Values(WriteCase{"MonoOddPieces", {1, 8000}, 9001, 333},
                    WriteCase{"StereoLargerThanTheBuffer", {2, 44100}, 30000, 4096},
                    WriteCase{"SixChannelsOneWrite", {6, 48000}, 2000, 2000, "FL,FR,FC,LFE,RL,RR"}),
    [](const testing::TestParamInfo<WriteCase>& testInfo) {
      return std::string(testInfo.param.name);
    });

// A device channel that nothing feeds, and one that hears the case's
// phantom channel at half power.
constexpr int kSilent = -1;
constexpr int kPhantom = -2;

struct PlacementCase {
  const char* name;
  int channels;           // in FLAC's order of that count
  const char* deviceMap;  // ALSA's positions; empty for a device that reports none
  // For each channel of the device, the stream's channel that must arrive
  // there, or kSilent, or kPhantom.
  std::vector<int> streamChannelOf;
  int phantom = -1;          // the stream channel heard between two speakers
  uint32_t channelMask = 0;  // the speakers as the source names them; 0: FLAC's order
};

std::ostream& operator<<(std::ostream& out, const PlacementCase& placement) {
  return out << placement.name;
}

class ChannelPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(ChannelPlacementTest, EachChannelArrivesWhereItsSpeakerIs) {
  const PlacementCase& placement = GetParam();
  RecordingDevice recorder(placement.deviceMap);
  recorder.UseInThisProcess();
  const auto channels = static_cast<size_t>(placement.channels);
  const size_t deviceChannels = placement.streamChannelOf.size();
  // Sample value = channel * 1000 + frame: where each one landed shows.
  constexpr size_t kFrames = 5000;
  constexpr size_t kChannelStep = 1000;
  constexpr size_t kFramesPerWrite = 777;
  std::vector<int16_t> samples(kFrames * channels);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    for (size_t channel = 0; channel < channels; ++channel)
      samples[frame * channels + channel] = static_cast<int16_t>(channel * kChannelStep + frame);
  }
  {
    std::string error;
    auto device =
        AudioDevice::Open("default", {placement.channels, 48000, placement.channelMask}, &error);
    ASSERT_NE(device, nullptr) << error;
    for (size_t first = 0; first < kFrames; first += kFramesPerWrite) {
      const size_t frames = std::min(kFramesPerWrite, kFrames - first);
      ASSERT_TRUE(device->Write(samples.data() + first * channels, frames, &error)) << error;
    }
    ASSERT_TRUE(device->Drain(&error)) << error;
  }
  std::vector<int16_t> expected(kFrames * deviceChannels);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    for (size_t target = 0; target < deviceChannels; ++target) {
      const int from = placement.streamChannelOf[target];
      int16_t& sample = expected[frame * deviceChannels + target];
      if (from >= 0) {
        sample = samples[frame * channels + static_cast<size_t>(from)];
      } else if (from == kPhantom) {
        const int16_t source = samples[frame * channels + static_cast<size_t>(placement.phantom)];
        sample = static_cast<int16_t>(std::lround(source * std::numbers::sqrt2 / 2));
      }
    }
  }
  const std::vector<uint8_t> recorded = recorder.Recorded();
  ASSERT_EQ(recorded.size(), expected.size() * sizeof(int16_t));
  std::vector<int16_t> played(expected.size());
  std::memcpy(played.data(), recorded.data(), recorded.size());
  EXPECT_EQ(played, expected);
}

// FLAC's orders: 3 = FL FR FC, 4 = FL FR BL BR, 5 = FL FR FC BL BR,
// 6 = FL FR FC LFE BL BR, 7 = FL FR FC LFE BC SL SR, 8 = FL FR FC LFE BL BR SL SR.
// ALSA calls the back speakers RL, RR and RC. A device that reports no map
// takes ALSA's usual surround orders (FL FR RL RR FC LFE SL SR, cut to 4, 5
// or 6), and calls the channels past them auxiliary: three and seven
// channels go out as five and eight, the back centre between the backs.
INSTANTIATE_TEST_SUITE_P(
    Devices, ChannelPlacementTest,
    testing::Values(
        PlacementCase{"SixOnAlsasSurroundOrder", 6, "FL,FR,RL,RR,FC,LFE", {0, 1, 4, 5, 2, 3}},
        PlacementCase{"SixWithoutAMap", 6, "", {0, 1, 4, 5, 2, 3}},
        PlacementCase{"SixWithSidesForBacks", 6, "FL,FR,SL,SR,FC,LFE", {0, 1, 4, 5, 2, 3}},
        PlacementCase{"ThreeCentreFirst", 3, "FC,FL,FR", {2, 0, 1}},
        PlacementCase{"ThreeWithoutAMap", 3, "", {0, 1, kSilent, kSilent, 2}},
        PlacementCase{"FourBacksFirst", 4, "RL,RR,FL,FR", {2, 3, 0, 1}},
        PlacementCase{"FourWithoutAMap", 4, "", {0, 1, 2, 3}},
        PlacementCase{"FiveOnAlsasSurroundOrder", 5, "FL,FR,RL,RR,FC", {0, 1, 3, 4, 2}},
        PlacementCase{"FiveWithoutAMap", 5, "", {0, 1, 3, 4, 2}},
        PlacementCase{"SevenSidesFirst", 7, "SL,SR,FL,FR,FC,LFE,RC", {5, 6, 0, 1, 2, 3, 4}},
        PlacementCase{"SevenWithoutAMap", 7, "", {0, 1, kPhantom, kPhantom, 2, 3, 5, 6}, 4},
        PlacementCase{
            "EightOnAlsasSurroundOrder", 8, "FL,FR,RL,RR,FC,LFE,SL,SR", {0, 1, 4, 5, 2, 3, 6, 7}},
        PlacementCase{"EightWithoutAMap", 8, "", {0, 1, 4, 5, 2, 3, 6, 7}},
        PlacementCase{"StereoWithoutAMap", 2, "", {0, 1}},
        // WAVE masks: 5.1 with sides (FL FR FC LFE SL SR), and FL FR FC BC.
        PlacementCase{"SixWithSidesByMaskWithoutAMap",
                      6,
                      "",
                      {0, 1, kSilent, kSilent, 2, 3, 4, 5},
                      -1,
                      0x60F},
        PlacementCase{
            "SixWithSidesByMaskOnSides", 6, "SL,SR,FL,FR,FC,LFE", {4, 5, 0, 1, 2, 3}, -1, 0x60F},
        PlacementCase{"FourWithBackCentreByMask", 4, "", {0, 1, kPhantom, kPhantom, 2}, 3, 0x107}),
    [](const testing::TestParamInfo<PlacementCase>& testInfo) {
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
