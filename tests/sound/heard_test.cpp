// What a listener hears of commands, on the tests' paced card, which keeps
// a buffer as hardware does and records a moment of silence wherever it
// falls silent with more to play (a pause, a drop): pause, resume, seek,
// volume and stop do not cut the waveform; a volume change is heard within
// 0.15 s of the command; the position told and relative seeks count from
// what is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "flac_fixture.h"
#include "launcher_test_support.h"
#include "marked_audio.h"
#include "program.h"
#include "sound_processes.h"

namespace {

using corvana::test::ChildProcess;
using corvana::test::PacedDevice;
using corvana::test::ProgramCommand;
using corvana::test::TemporaryFolder;
using corvana::test::TerminalChild;

const std::string kLauncher = CORVANA_BIN_DIR "/corvana";
const std::string kPlayer = CORVANA_BIN_DIR "/corvana-play";
constexpr int kRate = 44100;
constexpr size_t kFrameBytes = 4;
constexpr double kToneHz = 440;
constexpr double kAmplitude = 12000;
// The silence the card records where it falls silent: 10 ms.
constexpr size_t kGapFrames = kRate / 100;
// How soon a command must be heard.
constexpr double kHeardWithinSeconds = 0.15;

// The largest step between neighbouring samples of the tone itself.
double ToneStep() {
  return kAmplitude * 2 * std::sin(std::numbers::pi * kToneHz / kRate);
}

// The largest step between neighbouring samples of either channel, and the
// frame where it is.
struct Step {
  double size = 0;
  size_t frame = 0;
};

Step LargestStep(const std::vector<int16_t>& samples) {
  Step largest;
  for (size_t i = 2; i < samples.size(); ++i) {
    const double size = std::abs(static_cast<double>(samples[i]) - samples[i - 2]);
    if (size > largest.size)
      largest = {size, i / 2};
  }
  return largest;
}

class HeardTest : public testing::Test {
 protected:
  HeardTest() : device_(kGapFrames) {}

  std::string ToneFlac(double seconds) {
    corvana::test::FlacSource source;
    const auto frames = static_cast<size_t>(seconds * kRate);
    for (size_t frame = 0; frame < frames; ++frame) {
      const auto sample = static_cast<int32_t>(
          std::lround(kAmplitude * std::sin(2 * std::numbers::pi * kToneHz *
                                            static_cast<double>(frame) / kRate)));
      source.samples.push_back(sample);
      source.samples.push_back(sample);
    }
    return corvana::test::WriteFlac(folder_.Path() + "/tone.flac", source);
  }

  std::vector<std::string> Environment() const {
    return {"CORVANA_RUNTIME_DIR=" + folder_.Path() + "/runtime", device_.Environment(),
            "CORVANA_STORAGE_CARD=" + folder_.Path()};
  }

  // Lets the card play `seconds` more at about the real rate, in steps of
  // 10 ms, so that the player acts on a command as soon as a real card
  // would let it. A card that stops taking them (paused, stopped) keeps the
  // rest for when it plays again.
  void PlayFor(double seconds) {
    constexpr size_t kStep = kRate / 100 * kFrameBytes;
    const auto total = static_cast<size_t>(seconds * kRate) * kFrameBytes;
    for (size_t done = 0; done < total; done += kStep) {
      device_.Allow(kStep);
      allowed_ += kStep;
      if (!device_.WaitForRecorded(allowed_, std::chrono::milliseconds(500)))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Frames heard so far.
  int64_t HeardFrames() { return static_cast<int64_t>(device_.Recorded().size() / kFrameBytes); }

  void HandOver(const std::vector<std::string>& arguments) {
    ChildProcess later(kLauncher, arguments, Environment());
    EXPECT_EQ(later.WaitForExit(), 0);
  }

  std::vector<int16_t> Heard() { return corvana::test::AsSamples(device_.Recorded()); }

  TemporaryFolder folder_;
  PacedDevice device_;
  size_t allowed_ = 0;
};

TEST_F(HeardTest, PauseResumeAndSeeksOnATerminalDoNotClick) {
  TerminalChild player(ProgramCommand(kPlayer, {"-d", PacedDevice::kName, ToneFlac(30)}),
                       Environment());
  PlayFor(1);
  for (const char* key : {" ", " ", "\x1b[C", "\x1b[D"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    player.Type(key);
    PlayFor(1);
  }
  player.Type("q");
  device_.AllowAll();
  EXPECT_EQ(player.WaitForExit(), 0) << player.Shown();
  const std::vector<int16_t> heard = Heard();
  ASSERT_GE(heard.size(), static_cast<size_t>(4 * kRate * 2));
  const Step step = LargestStep(heard);
  EXPECT_LT(step.size, 2 * ToneStep()) << "at frame " << step.frame;
}

TEST_F(HeardTest, VolumeIsHeardAtOnceAndNeitherItNorStopClicks) {
  ChildProcess instance(kLauncher, {"--headless", ToneFlac(30)}, Environment());
  EXPECT_FALSE(instance
                   .ReadLinesUntil("interface: playing " + folder_.Path() + "/tone.flac" +
                                   " (FLAC, 44100 Hz, 2 ch)")
                   .empty());
  PlayFor(1);
  // The card holds its buffer and plays nothing while the command arrives.
  const int64_t commanded = HeardFrames();
  HandOver({"--volume", "25%"});
  PlayFor(1);
  const std::vector<int16_t> heard = Heard();
  // The first two milliseconds (most of a cycle of the tone) after the
  // command whose peak is below 90 % of the tone's: the change has begun.
  constexpr size_t kWindow = kRate / 500;
  auto changed = static_cast<size_t>(commanded);
  for (; (changed + kWindow) * 2 <= heard.size(); changed += kWindow) {
    const auto from = heard.begin() + static_cast<std::ptrdiff_t>(changed * 2);
    const int peak = std::abs(*std::max_element(
        from, from + kWindow * 2, [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }));
    if (peak < 0.9 * kAmplitude)
      break;
  }
  EXPECT_LE(static_cast<double>(changed - static_cast<size_t>(commanded)) / kRate,
            kHeardWithinSeconds);

  // Paused a little past two and a half seconds heard: the position told
  // is of what was heard, not of what the card holds ahead of it.
  PlayFor(2.6 - static_cast<double>(HeardFrames()) / kRate);
  HandOver({"--pause"});
  PlayFor(0.3);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: paused").empty());
  {
    ChildProcess status(kLauncher, {"--status"}, Environment());
    EXPECT_EQ(status.WaitForExit(), 0);
    const std::vector<std::string> lines = status.TakeArrivedLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "position: 0:02 / 0:30"), lines.end())
        << testing::PrintToString(lines);
  }
  HandOver({"--play"});
  PlayFor(0.5);
  HandOver({"--stop"});
  PlayFor(0.3);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());
  HandOver({"--quit"});
  device_.AllowAll();
  EXPECT_EQ(instance.WaitForExit(), 0);
  const Step step = LargestStep(Heard());
  EXPECT_LT(step.size, 2 * ToneStep()) << "at frame " << step.frame;
}

// A seek of ten seconds on from what is heard: the first frame after it is
// ten seconds on from the last one heard before it, less what the card
// played while the command was carried out.
TEST_F(HeardTest, ARelativeSeekCountsFromWhatIsHeard) {
  corvana::test::FlacSource source;
  source.samples = corvana::test::MarkedSamples(30 * kRate, 0);
  const std::string input = corvana::test::WriteFlac(folder_.Path() + "/marked.flac", source);
  PacedDevice device;
  TerminalChild player(ProgramCommand(kPlayer, {"-d", PacedDevice::kName, input}),
                       {device.Environment(), "CORVANA_STORAGE_CARD=" + folder_.Path()});
  device.Allow(2 * kRate * kFrameBytes);
  ASSERT_TRUE(device.WaitForRecorded(2 * kRate * kFrameBytes));
  player.Type("\x1b[C");
  device.Allow(2 * kRate * kFrameBytes);
  ASSERT_TRUE(device.WaitForRecorded(4 * kRate * kFrameBytes));
  player.Type("q");
  device.AllowAll();
  EXPECT_EQ(player.WaitForExit(), 0) << player.Shown();
  const auto runs = corvana::test::MarkedRunsThroughFades(device.Recorded());
  ASSERT_EQ(runs.size(), 2u) << testing::PrintToString(runs);
  EXPECT_EQ(runs[0].firstFrame, 0);
  const int64_t heardAtTheCommand = 2 * kRate;
  EXPECT_GE(runs[0].frames, heardAtTheCommand);
  const auto heardWithin = static_cast<int64_t>(kHeardWithinSeconds * kRate);
  EXPECT_LE(runs[0].frames, heardAtTheCommand + heardWithin);
  // Heard up to the seek: what the card played while the command was
  // carried out, and its fade out.
  const int64_t jump = runs[1].firstFrame - runs[0].frames;
  EXPECT_GE(jump, 10 * kRate - heardWithin);
  EXPECT_LE(jump, 10 * kRate + corvana::test::kMarkedFadeFrames);
}

// A file enqueued 30 ms before the last one ends joins it without a gap:
// the frame after the first file's last one is the second one's first.
TEST_F(HeardTest, AFileEnqueuedJustBeforeTheEndJoinsWithoutAGap) {
  // Marks other than 0, so that no frame of theirs is silence.
  const auto marked = [&](const std::string& name, int mark) {
    corvana::test::FlacSource source;
    source.samples = corvana::test::MarkedSamples(kRate, mark);
    return corvana::test::WriteFlac(folder_.Path() + "/" + name, source);
  };
  const std::string first = marked("first.flac", 1);
  const std::string second = marked("second.flac", 2);
  ChildProcess instance(kLauncher, {"--headless", first}, Environment());
  EXPECT_FALSE(
      instance.ReadLinesUntil("interface: playing " + first + " (FLAC, 44100 Hz, 2 ch)").empty());
  PlayFor(0.97);
  ASSERT_EQ(HeardFrames(), kRate * 97 / 100);
  HandOver({"--enqueue", second});
  PlayFor(1.2);
  EXPECT_FALSE(instance.ReadLinesUntil("interface: idle").empty());
  HandOver({"--quit"});
  device_.AllowAll();
  EXPECT_EQ(instance.WaitForExit(), 0);
  const auto runs = corvana::test::MarkedRuns(device_.Recorded());
  ASSERT_GE(runs.size(), 2u) << testing::PrintToString(runs);
  EXPECT_EQ(runs[0], (corvana::test::MarkedRun{1, 0, kRate}));
  EXPECT_EQ(runs[1], (corvana::test::MarkedRun{2, 0, kRate}));
}

}  // namespace
