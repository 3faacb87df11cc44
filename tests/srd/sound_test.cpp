// The decoded sound itself: tones of known frequency and level come out in
// the right channel, at the right level, as 30-fractional-bit samples.
#include <cmath>
#include <numbers>

#include "srd_fixture.h"

namespace corvana::srd::test {
namespace {

constexpr double kQ30One = 1 << 30;

// Amplitude of the component at `frequency` (full scale 1.0), measured with a
// Goertzel filter over `count` samples from `first`. `count` should hold a
// whole number of periods.
double ToneAmplitude(const std::vector<int32_t>& samples, size_t first, size_t count,
                     double frequency, double sampleRate) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
  double previous = 0;
  double beforePrevious = 0;
  for (size_t i = first; i < first + count; ++i) {
    const double current = samples.at(i) / kQ30One + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power = previous * previous + beforePrevious * beforePrevious -
                       coefficient * previous * beforePrevious;
  return 2 * std::sqrt(power) / static_cast<double>(count);
}

using SoundTest = SrdTest;

TEST_F(SoundTest, StereoTonesComeOutInTheirChannelsAtTheirLevels) {
  // make_fixtures.sh: 1 kHz at 0.5 on the left, 3 kHz at 0.25 on the right.
  struct Channel {
    size_t plane;
    double frequency;
    double amplitude;
    double otherFrequency;
  };
  const Channel channels[] = {{0, 1000, 0.5, 3000}, {1, 3000, 0.25, 1000}};
  constexpr double kRate = 48000;
  constexpr size_t kSkip = 1536;   // the encoder's start-up
  constexpr size_t kCount = 4800;  // 0.1 s: whole periods of both tones

  const Bytes stream = ReadFixture("stereo_48k.ac3");
  const auto blocks = DecodeInPackets(stream, 1000);
  for (const Channel& channel : channels) {
    SCOPED_TRACE(channel.plane);
    const std::vector<int32_t> samples = ChannelSamples(blocks, channel.plane);
    ASSERT_GE(samples.size(), kSkip + kCount);
    EXPECT_NEAR(ToneAmplitude(samples, kSkip, kCount, channel.frequency, kRate), channel.amplitude,
                0.02 * channel.amplitude);
    EXPECT_LT(ToneAmplitude(samples, kSkip, kCount, channel.otherFrequency, kRate), 0.001);
  }
}

TEST_F(SoundTest, MonoIsHeardOnBothChannels) {
  constexpr double kRate = 32000;
  constexpr size_t kSkip = 1536;
  constexpr size_t kCount = 3200;  // 80 periods of 800 Hz
  const Bytes stream = ReadFixture("mono_32k.ac3");
  const auto blocks = DecodeInPackets(stream, stream.size());
  const std::vector<int32_t> left = ChannelSamples(blocks, 0);
  EXPECT_EQ(left, ChannelSamples(blocks, 1));
  ASSERT_GE(left.size(), kSkip + kCount);
  const double tone = ToneAmplitude(left, kSkip, kCount, 800, kRate);
  EXPECT_GT(tone, 0.3);
  EXPECT_LT(ToneAmplitude(left, kSkip, kCount, 1600, kRate), 0.01 * tone);
}

}  // namespace
}  // namespace corvana::srd::test
