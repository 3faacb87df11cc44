// Filter design: band coefficients, the band limit, the gains and what a
// design keeps and clears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "equalizer.h"
#include "equalizer_fixtures.h"

namespace bandtone {
namespace {

using test::DesignedState;
using test::OctaveConfig;

constexpr float kBandwidthFactor = 1.2247449f;

float NormalisedFrequency(int32_t hundredthsOfHertz, float sampleRate) {
  return static_cast<float>(static_cast<double>(hundredthsOfHertz) * 0.01 /
                            static_cast<double>(sampleRate));
}

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SamePairs(const EqState& state, int band, const BandPairs& pairs) {
  return SameBits(state.feedback[band][0], pairs.feedback[0]) &&
         SameBits(state.feedback[band][1], pairs.feedback[1]) &&
         SameBits(state.forward[band][0], pairs.forward[0]) &&
         SameBits(state.forward[band][1], pairs.forward[1]);
}

TEST(BandDesign, ThousandHertzAtCdRate) {
  const float f = NormalisedFrequency(100000, 44100.0f);
  EXPECT_NEAR(f, 0.0226757, 1e-7);
  const BandPairs pairs = eq_designBand(f, kBandwidthFactor);
  const float a = -pairs.feedback[1];
  const float d = pairs.feedback[0];
  EXPECT_NEAR(a, 0.839131, 1e-6);
  EXPECT_NEAR(d, 1.82050, 1e-5);
  EXPECT_NEAR(pairs.forward[0], 0.0804347, 1e-7);
  EXPECT_EQ(pairs.forward[1], -1.005f);
  // D = (1 + a) cos w0 gives back the centre frequency in radians.
  EXPECT_NEAR(std::acos(d / (1.0 + a)), 0.142476, 1e-5);
}

// Each step at the precision the design defines: a change of precision or
// grouping anywhere shows in the last bits of some band.
BandPairs StepByStep(float f) {
  const auto w0 = static_cast<float>(static_cast<double>(f) * 6.283185307179586);
  const float half = (w0 * kBandwidthFactor) * 0.5f;
  const double t = std::tan(static_cast<double>(half));
  const auto a = static_cast<float>((1.0 - t) / (t + 1.0));
  const float sum = a + 1.0f;
  const auto d = static_cast<float>(static_cast<double>(sum) * std::cos(static_cast<double>(w0)));
  const auto c = static_cast<float>((1.0 - static_cast<double>(a)) * 0.5);
  return {{d, -a}, {c, -1.005f}};
}

TEST(BandDesign, EveryStepAtItsPrecision) {
  for (const float sampleRate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
    for (const int32_t freq : {2000, 3125, 99999, 100000, 333333, 1600000, 1917391}) {
      SCOPED_TRACE(testing::Message() << freq << " at " << sampleRate << " Hz");
      const float f = NormalisedFrequency(freq, sampleRate);
      const BandPairs expected = StepByStep(f);
      const BandPairs pairs = eq_designBand(f, kBandwidthFactor);
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(SameBits(pairs.feedback[i], expected.feedback[i])) << "feedback " << i;
        EXPECT_TRUE(SameBits(pairs.forward[i], expected.forward[i])) << "forward " << i;
      }
    }
  }
}

struct LimitCase {
  float sampleRate;
  int32_t highestKept;    // hundredths of a hertz
  int32_t lowestDropped;  // one hundredth above
};

// The limit is the sample rate over 2.3: about 19173.91 Hz at 44100 Hz,
// 9586.96 Hz at 22050 Hz, 3478.26 Hz at 8000 Hz and just above 10 kHz at 23 kHz.
const LimitCase kLimits[] = {
    {44100.0f, 1917391, 1917392},
    {22050.0f, 958695, 958696},
    {8000.0f, 347826, 347827},
    {23000.0f, 1000000, 1000001},
};

TEST(BandCount, TopBandAgainstTheLimit) {
  for (const LimitCase& limit : kLimits) {
    SCOPED_TRACE(limit.sampleRate);
    EqCfg cfg = OctaveConfig(test::kFlatPosition);
    for (int band = 0; band < EQ_BANDS - 1; ++band)
      cfg.freq[band] = 100 * (band + 1);
    cfg.freq[EQ_BANDS - 1] = limit.highestKept;
    EXPECT_EQ(DesignedState(cfg, limit.sampleRate).bandCount, EQ_BANDS);
    cfg.freq[EQ_BANDS - 1] = limit.lowestDropped;
    EXPECT_EQ(DesignedState(cfg, limit.sampleRate).bandCount, EQ_BANDS - 1);
  }
}

TEST(BandCount, OctaveBandsAtCommonRates) {
  const EqCfg cfg = OctaveConfig(test::kFlatPosition);
  EXPECT_EQ(DesignedState(cfg, 44100.0f).bandCount, 10);  // 16 kHz kept
  EXPECT_EQ(DesignedState(cfg, 22050.0f).bandCount, 9);   // 16 kHz dropped
  EXPECT_EQ(DesignedState(cfg, 8000.0f).bandCount, 7);    // 2 kHz is the last below 3478 Hz
}

TEST(BandCount, ScanStopsAtTheFirstBandBelowTheLimit) {
  EqCfg cfg = OctaveConfig(test::kFlatPosition);
  cfg.freq[8] = 3000000;  // 30 kHz, above the limit, below a band that is not
  cfg.freq[9] = 1000000;
  const EqState state = DesignedState(cfg, 44100.0f);
  EXPECT_EQ(state.bandCount, 10);
  EXPECT_TRUE(
      SamePairs(state, 8, eq_designBand(NormalisedFrequency(3000000, 44100.0f), kBandwidthFactor)));
}

TEST(BandCount, EveryBandDroppedKeepsThePairsAndRewritesGains) {
  const EqCfg flat = OctaveConfig(test::kFlatPosition);
  EqState state = DesignedState(flat, 44100.0f);
  const EqState before = state;
  const EqCfg boosted = OctaveConfig(200);
  state.cfg = &boosted;
  for (const float sampleRate : {0.0f, 10.0f}) {  // a rate of 0 divides by nothing
    eq_design(state, sampleRate);
    EXPECT_EQ(state.bandCount, 0);
    EXPECT_EQ(std::memcmp(state.feedback, before.feedback, sizeof state.feedback), 0);
    EXPECT_EQ(std::memcmp(state.forward, before.forward, sizeof state.forward), 0);
    EXPECT_NEAR(state.gain[0][0], std::pow(10.0, 1200 / 2000.0) - 1.0, 1e-6);
  }
}

TEST(Design, LowerRateKeepsThePairsOfDroppedBands) {
  const EqCfg cfg = OctaveConfig(test::kFlatPosition);
  const EqState at44100 = DesignedState(cfg, 44100.0f);
  EqState state = at44100;
  eq_design(state, 22050.0f);
  ASSERT_EQ(state.bandCount, 9);
  EXPECT_TRUE(
      SamePairs(state, 9, eq_designBand(NormalisedFrequency(1600000, 44100.0f), kBandwidthFactor)));
  for (int band = 0; band < 9; ++band) {
    EXPECT_TRUE(
        SamePairs(state, band,
                  eq_designBand(NormalisedFrequency(cfg.freq[band], 22050.0f), kBandwidthFactor)))
        << band;
  }
}

struct GainCase {
  int32_t position;
  int32_t minLevel;
  int32_t maxLevel;
  double expectedPeakGain;  // G; the stored gain is G - 1
};

const GainCase kGains[] = {
    {0, -1200, 1200, 0.251188643},     // 10^(-1200/2000)
    {200, -1200, 1200, 3.981071706},   // 10^(1200/2000)
    {150, -1200, 1200, 1.995262315},   // +6 dB
    {-100, -1200, 1200, 0.063095734},  // extrapolated to -24 dB
    {0, 500, -500, 1.778279410},       // a falling range: position 0 is +5 dB
    {200, 500, -500, 0.562341325},
    {65536, 0, 65536, 1.0},           // 65536 * 65536 wraps to a level of 0
    {2, -1, INT32_MAX, 0.998849370},  // the range wraps to -2^31, the product to 0
};

// Each step at the precision the design defines, as for the band design.
float GainStepByStep(const GainCase& gainCase) {
  const uint32_t range =
      static_cast<uint32_t>(gainCase.maxLevel) - static_cast<uint32_t>(gainCase.minLevel);
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(gainCase.position) * range);
  const float level = static_cast<float>(product) * 0.005f + static_cast<float>(gainCase.minLevel);
  const float exponent = level * 0.0005f;
  const auto peakGain = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  return static_cast<float>(static_cast<double>(peakGain) - 1.0);
}

TEST(Gain, LevelFromPosition) {
  for (const GainCase& gainCase : kGains) {
    SCOPED_TRACE(testing::Message() << "position " << gainCase.position);
    EqCfg cfg = OctaveConfig(gainCase.position);
    cfg.minLevel = gainCase.minLevel;
    cfg.maxLevel = gainCase.maxLevel;
    const EqState state = DesignedState(cfg, 44100.0f);
    EXPECT_NEAR(state.gain[0][0] + 1.0, gainCase.expectedPeakGain,
                gainCase.expectedPeakGain * 1e-6);
    EXPECT_TRUE(SameBits(state.gain[0][0], GainStepByStep(gainCase)));
  }
}

TEST(Gain, EveryPositionAtItsPrecision) {
  for (const auto& [minLevel, maxLevel] : {std::pair{-1200, 1200}, {-1337, 1789}, {-2000, 0}}) {
    for (int32_t position = -50; position <= 250; ++position) {
      const GainCase gainCase{position, minLevel, maxLevel, 0.0};
      EqCfg cfg = OctaveConfig(position);
      cfg.minLevel = minLevel;
      cfg.maxLevel = maxLevel;
      ASSERT_TRUE(SameBits(DesignedState(cfg, 44100.0f).gain[0][0], GainStepByStep(gainCase)))
          << "position " << position << " from " << minLevel << " to " << maxLevel;
    }
  }
}

TEST(Gain, LevelZeroIsExactlyZero) {
  const EqState state = DesignedState(OctaveConfig(test::kFlatPosition), 44100.0f);
  for (const float gain : state.gain[0])
    EXPECT_EQ(gain, 0.0f);
}

TEST(Gain, OverflowingLevelGivesAnInfiniteGain) {
  EqCfg cfg = OctaveConfig(200);
  cfg.maxLevel = 2000000;  // 20000 dB
  EXPECT_TRUE(std::isinf(DesignedState(cfg, 44100.0f).gain[0][0]));
}

TEST(Gain, EveryChannelRowTheSame) {
  EqCfg cfg = OctaveConfig(test::kFlatPosition);
  for (int band = 0; band < EQ_BANDS; ++band)
    cfg.pos[band] = 20 * band;
  EqState state{};
  for (auto& row : state.gain) {
    for (float& gain : row)
      gain = 7.0f;
  }
  state.cfg = &cfg;
  eq_design(state, 44100.0f);
  for (int row = 1; row < EQ_MAX_CHANNELS; ++row) {
    EXPECT_EQ(std::memcmp(state.gain[row], state.gain[0], sizeof state.gain[0]), 0) << row;
  }
  EXPECT_NE(state.gain[0][0], state.gain[0][9]);
}

TEST(Design, ClearsTheHistoryAndKeepsModeAndConfiguration) {
  const EqCfg cfg = OctaveConfig(test::kFlatPosition);
  EqState state{};
  for (auto& channel : state.history) {
    for (auto& band : channel)
      band[kPrevious] = band[kBeforePrevious] = 3.0f;
  }
  state.lastMode = 5;
  state.cfg = &cfg;
  eq_design(state, 44100.0f);
  const EqState cleared{};
  EXPECT_EQ(std::memcmp(state.history, cleared.history, sizeof state.history), 0);
  EXPECT_EQ(state.lastMode, 5);
  EXPECT_EQ(state.cfg, &cfg);
}

TEST(Design, WithoutConfigurationEveryBandPassesUnchanged) {
  const EqCfg cfg = OctaveConfig(200);
  EqState state = DesignedState(cfg, 44100.0f);
  state.lastMode = 1;
  state.cfg = nullptr;
  eq_design(state, 44100.0f);
  EqState expected{};
  expected.lastMode = 1;
  EXPECT_EQ(std::memcmp(&state, &expected, sizeof state), 0);
}

}  // namespace
}  // namespace bandtone
