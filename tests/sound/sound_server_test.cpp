// Multichannel files on a desktop's sound server: through ALSA's pulse
// plug-in to a PulseAudio server of the test's own, whose null sink has the
// eight speakers of 7.1, recorded from that sink's monitor. Each channel of
// the file carries a tone of its own, which must be heard on its speaker's
// channel of the sink and nowhere else. The server does not remix, so a
// channel the stream names wrongly (or auxiliary) is lost, not spread.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "program.h"
#include "program_run.h"
#include "recording_device.h"
#include "sound_processes.h"

namespace {

using corvana::test::TemporaryFolder;

const std::string kPlayer = CORVANA_BIN_DIR "/corvana-play";
constexpr int kRate = 48000;
constexpr size_t kSinkChannels = 8;
// The sink's speakers, in its order: ALSA's 7.1 order.
constexpr char kSinkMap[] =
    "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right";
enum SinkChannel : int { FL, FR, RL, RR, FC, LFE, SL, SR };

class SoundServer {
 public:
  SoundServer() : socket_(folder_.Path() + "/native") {
    // The server's home, state and settings are the test's folder.
    const std::string settings = folder_.Path() + "/.config/pulse";
    std::filesystem::create_directories(settings);
    std::ofstream(settings + "/daemon.conf") << "enable-remixing = no\n";
    corvana::test::ProgramSetup setup;
    setup.environment = {"HOME=" + folder_.Path(), "XDG_RUNTIME_DIR=" + folder_.Path()};
    setup.errorPath = folder_.Path() + "/server.log";
    process_ = corvana::test::StartProgram(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
         "--disable-shm=yes",
         "--load=module-null-sink sink_name=surround rate=48000 channels=8 channel_map=" +
             std::string(kSinkMap),
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        setup);
    for (int tries = 0; tries < 200 && !Answers(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SoundServer() {
    if (process_ > 0) {
      kill(process_, SIGTERM);
      corvana::test::WaitForProgram(process_);
    }
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool Answers() const {
    corvana::test::ProgramSetup quiet;
    quiet.outputPath = folder_.Path() + "/info.out";
    quiet.errorPath = folder_.Path() + "/info.err";
    return corvana::test::RunProgram({"pactl", "--server=unix:" + socket_, "info"}, quiet)
               .exitCode == 0;
  }
  // An ALSA configuration whose default device is this server.
  std::string AlsaEnvironment() const {
    const std::string path = folder_.Path() + "/asound.conf";
    std::ofstream(path) << "pcm.!default {\n  type pulse\n  server \"unix:" << socket_ << "\"\n}\n";
    return corvana::test::AlsaConfigurationEnvironment(path);
  }
  const std::string& Socket() const { return socket_; }
  const std::string& Folder() const { return folder_.Path(); }

 private:
  TemporaryFolder folder_;
  std::string socket_;
  pid_t process_ = -1;
};

double ToneHz(size_t channel) {
  return 500 + 250 * static_cast<double>(channel);
}

// The power of `hz` in one channel of interleaved samples (Goertzel), as
// heard over `toneFrames` of them: A * A / 4 for a tone of amplitude A.
double TonePower(const std::vector<int16_t>& samples, size_t channel, double hz,
                 size_t toneFrames) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double previous = 0, beforePrevious = 0;
  const size_t frames = samples.size() / kSinkChannels;
  for (size_t frame = 0; frame < frames; ++frame) {
    const double now =
        samples[frame * kSinkChannels + channel] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = now;
  }
  const double power = previous * previous + beforePrevious * beforePrevious -
                       coefficient * previous * beforePrevious;
  return power / static_cast<double>(toneFrames * toneFrames);
}

struct LayoutCase {
  const char* name;
  // For each channel of the file, in FLAC's order of that count, the sink
  // channels that must hear it.
  std::vector<std::vector<int>> heardOn;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& layout) {
  return out << layout.name;
}

class SoundServerTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(SoundServerTest, EachChannelIsHeardOnItsSpeaker) {
  const LayoutCase& layout = GetParam();
  SoundServer server;
  ASSERT_TRUE(server.Answers());
  const size_t channels = layout.heardOn.size();
  corvana::test::FlacSource source;
  source.channels = static_cast<uint32_t>(channels);
  source.rate = kRate;
  constexpr size_t kFrames = kRate / 2;
  constexpr double kAmplitude = 6000;
  source.samples.resize(kFrames * channels);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    for (size_t channel = 0; channel < channels; ++channel) {
      source.samples[frame * channels + channel] = static_cast<int32_t>(
          std::lround(kAmplitude * std::sin(2 * std::numbers::pi * ToneHz(channel) *
                                            static_cast<double>(frame) / kRate)));
    }
  }
  const std::string input = corvana::test::WriteFlac(server.Folder() + "/tones.flac", source);

  const std::string recording = server.Folder() + "/heard.raw";
  corvana::test::ProgramSetup recorderSetup;
  recorderSetup.outputPath = recording;
  recorderSetup.errorPath = server.Folder() + "/parec.err";
  const pid_t recorder = corvana::test::StartProgram(
      {"parec", "--server=unix:" + server.Socket(), "-d", "surround.monitor", "--raw",
       "--format=s16le", "--rate=48000", "--channels=8", "--latency-msec=20",
       "--channel-map=" + std::string(kSinkMap)},
      recorderSetup);
  ASSERT_GT(recorder, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The server's client library keeps some memory to the end.
  const auto played =
      corvana::test::RunToFile(corvana::test::ProgramCommand(kPlayer, {"-q", input}),
                               {server.AlsaEnvironment(), "ASAN_OPTIONS=detect_leaks=0",
                                "CORVANA_STORAGE_CARD=" + server.Folder()},
                               server.Folder() + "/played.out");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(recorder, SIGINT);
  corvana::test::WaitForProgram(recorder);
  ASSERT_EQ(played.exitCode, 0) << played.errorOutput;

  const std::vector<int16_t> heard =
      corvana::test::AsSamples(corvana::test::ReadFileBytes(recording));
  // A tone at full amplitude has this power. The server's own stream
  // volume may lower it: its speaker must hear a tenth of it at least, any
  // other one a hundredth at most.
  const double full = kAmplitude * kAmplitude / 4;
  ASSERT_GT(heard.size(), kFrames * kSinkChannels);
  for (size_t channel = 0; channel < channels; ++channel) {
    for (int sink = 0; sink < static_cast<int>(kSinkChannels); ++sink) {
      const std::vector<int>& on = layout.heardOn[channel];
      const bool expected = std::find(on.begin(), on.end(), sink) != on.end();
      // Half power on each of two speakers: a phantom between them.
      const double share = 1.0 / static_cast<double>(on.size());
      const double power = TonePower(heard, static_cast<size_t>(sink), ToneHz(channel), kFrames);
      if (expected)
        EXPECT_GT(power, 0.1 * share * full) << "file channel " << channel << ", sink " << sink;
      else
        EXPECT_LT(power, 0.01 * full) << "file channel " << channel << ", sink " << sink;
    }
  }
}

// FLAC's orders: 3 = FL FR FC, 4 = FL FR BL BR, 5 = FL FR FC BL BR,
// 6 = FL FR FC LFE BL BR, 7 = FL FR FC LFE BC SL SR, 8 = FL FR FC LFE BL BR
// SL SR; the server's rear speakers are FLAC's back ones, and it has no back
// centre: that is heard between the two rear speakers.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SoundServerTest,
    testing::Values(LayoutCase{"Three", {{FL}, {FR}, {FC}}},
                    LayoutCase{"Four", {{FL}, {FR}, {RL}, {RR}}},
                    LayoutCase{"Five", {{FL}, {FR}, {FC}, {RL}, {RR}}},
                    LayoutCase{"FiveOne", {{FL}, {FR}, {FC}, {LFE}, {RL}, {RR}}},
                    LayoutCase{"SixOne", {{FL}, {FR}, {FC}, {LFE}, {RL, RR}, {SL}, {SR}}},
                    LayoutCase{"SevenOne", {{FL}, {FR}, {FC}, {LFE}, {RL}, {RR}, {SL}, {SR}}}),
    [](const testing::TestParamInfo<LayoutCase>& testInfo) {
      return std::string(testInfo.param.name);
    });

}  // namespace
