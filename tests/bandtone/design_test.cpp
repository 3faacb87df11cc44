// Filter design: band coefficients, the band limit, the gains and what a
// design keeps and clears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "design_reference.h"
#include "equalizer.h"
#include "equalizer_fixtures.h"

namespace bandtone {
namespace {

using test::DesignedState;
using test::OctaveConfig;

// Has to lead to the same pairs as the factor inside eq_design, because the tests below compare
// the two results bit for bit.
constexpr float kBandwidthFactor = 1.2247449f;

// Divides in double and rounds to float once, at the end: 100000 at 44100 Hz gives 1000 / 44100 =
// 0.0226757. Rounding earlier could change the last bit and break the exact comparisons with
// eq_design.
float NormalisedFrequency(int32_t hundredthsOfHertz, float sampleRate) {
  return static_cast<float>(static_cast<double>(hundredthsOfHertz) * 0.01 /
                            static_cast<double>(sampleRate));
}

// Compares bytes where == would not do: 0.0 and -0.0 differ here, and a NaN equals a NaN of the
// same pattern.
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
  // The design stores D first and -a second, so the sign is turned back here. The last check then
  // computes 1.82050 / 1.839131 = 0.98987, whose arc cosine 0.142476 is 2 pi times 0.0226757.
  const float a = -pairs.feedback[1];
  const float d = pairs.feedback[0];
  EXPECT_NEAR(a, 0.839131, 1e-6);
  EXPECT_NEAR(d, 1.82050, 1e-5);
  EXPECT_NEAR(pairs.forward[0], 0.0804347, 1e-7);
  EXPECT_EQ(pairs.forward[1], -1.005f);
  // D = (1 + a) cos w0 gives back the centre frequency in radians.
  EXPECT_NEAR(std::acos(d / (1.0 + a)), 0.142476, 1e-5);
}

// Reference values an independent model computed from the design's
// definition: a change of precision or grouping anywhere in the design shows
// in the last bits of some band or gain.
class ReferenceDesign : public testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so the tests can take a
  // loaded reference for granted.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(test::LoadDesignReference(kReferencePath, &reference_, &error)) << error;
  }

  static constexpr const char* kReferencePath = CORVANA_TEST_DATA_DIR "/design_reference.txt";
  test::DesignReference reference_;
};

TEST_F(ReferenceDesign, BandPairsToTheBit) {
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(reference_.bands.empty());
  for (const test::BandReference& band : reference_.bands) {
    SCOPED_TRACE(testing::Message() << band.freq << " at " << band.sampleRate << " Hz");
    EqCfg cfg = OctaveConfig(test::kFlatPosition);
    // Every band gets the same frequency, so each index must yield the same pairs, which shows
    // that a band's place does not enter its design.
    for (int32_t& freq : cfg.freq)
      freq = band.freq;
    const EqState state = DesignedState(cfg, band.sampleRate);
    // Bands that were dropped would still hold the zero pairs of a new state, so the count is
    // settled before the pairs are compared.
    ASSERT_EQ(state.bandCount, EQ_BANDS);
    for (int index = 0; index < EQ_BANDS; ++index)
      EXPECT_TRUE(SamePairs(state, index, band.pairs)) << "band " << index;
  }
}

TEST_F(ReferenceDesign, GainsToTheBit) {
  ASSERT_FALSE(reference_.gains.empty());
  for (const test::GainReference& gain : reference_.gains) {
    EqCfg cfg = OctaveConfig(gain.position);
    cfg.minLevel = gain.minLevel;
    cfg.maxLevel = gain.maxLevel;
    const float designed = DesignedState(cfg, 44100.0f).gain[0][0];
    EXPECT_TRUE(SameBits(designed, gain.gain))
        << "position " << gain.position << " from " << gain.minLevel << " to " << gain.maxLevel
        << ": " << designed << ", expected " << gain.gain;
  }
}

// A band exactly on the limit stays; one hundredth of a hertz above it is
// dropped.
TEST_F(ReferenceDesign, BandExactlyOnTheLimitStays) {
  ASSERT_FALSE(reference_.limits.empty());
  for (const test::LimitReference& limit : reference_.limits) {
    SCOPED_TRACE(testing::Message() << limit.freq << " at " << limit.sampleRate << " Hz");
    EqCfg cfg = OctaveConfig(test::kFlatPosition);
    // The lower bands lie at 1 Hz to 9 Hz, far below the limit, which leaves the count to the top
    // band alone.
    for (int band = 0; band < EQ_BANDS - 1; ++band)
      cfg.freq[band] = 100 * (band + 1);
    cfg.freq[EQ_BANDS - 1] = limit.freq;
    EXPECT_EQ(DesignedState(cfg, limit.sampleRate).bandCount, EQ_BANDS);
    cfg.freq[EQ_BANDS - 1] = limit.freq + 1;
    EXPECT_EQ(DesignedState(cfg, limit.sampleRate).bandCount, EQ_BANDS - 1);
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

// The cases bracket each limit by one hundredth of a hertz. At 44100 Hz the limit 19173.913 Hz
// lies between 1917391, which is kept, and 1917392, which is dropped.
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

// The count is found from the top band downwards. Band 9 at 10 kHz is below the limit of about
// 19174 Hz, so the scan ends there with 10 bands, and band 8 is designed although its 30 kHz is
// above the limit.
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
  // Only the configuration changes, so a rewritten gain can be told from pairs that were left as
  // they were.
  state.cfg = &boosted;
  // Both limits fall below the lowest band of 31.25 Hz: 0 / 2.3 is 0 and 10 / 2.3 is about 4.35
  // Hz.
  for (const float sampleRate : {0.0f, 10.0f}) {  // a rate of 0 divides by nothing
    eq_design(state, sampleRate);
    EXPECT_EQ(state.bandCount, 0);
    EXPECT_EQ(std::memcmp(state.feedback, before.feedback, sizeof state.feedback), 0);
    EXPECT_EQ(std::memcmp(state.forward, before.forward, sizeof state.forward), 0);
    // Position 200 gives the level -1200 + 200 * 2400 / 200 = 1200, hence a stored gain of 10^0.6
    // - 1 = 2.981.
    EXPECT_NEAR(state.gain[0][0], std::pow(10.0, 1200 / 2000.0) - 1.0, 1e-6);
  }
}

TEST(Design, LowerRateKeepsThePairsOfDroppedBands) {
  const EqCfg cfg = OctaveConfig(test::kFlatPosition);
  const EqState at44100 = DesignedState(cfg, 44100.0f);
  EqState state = at44100;
  // At 22050 Hz the limit is about 9587 Hz, so the 16 kHz band drops out. Bands 0 to 8 are
  // designed again for the new rate, while band 9 must still hold its pairs for 44100 Hz.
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

// The level is minLevel + position * (maxLevel - minLevel) / 200 in hundredths of a decibel, and G
// is 10^(level / 2000). Position 150 gives -1200 + 150 * 2400 / 200 = 600 and G = 1.995. Positions
// outside 0 to 200 are not clamped, and the 32-bit arithmetic wraps, as the last two cases expect.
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

TEST(Gain, LevelFromPosition) {
  for (const GainCase& gainCase : kGains) {
    SCOPED_TRACE(testing::Message() << "position " << gainCase.position);
    EqCfg cfg = OctaveConfig(gainCase.position);
    cfg.minLevel = gainCase.minLevel;
    cfg.maxLevel = gainCase.maxLevel;
    const EqState state = DesignedState(cfg, 44100.0f);
    // The tolerance is relative, so that small and large gains are held to the same precision.
    EXPECT_NEAR(state.gain[0][0] + 1.0, gainCase.expectedPeakGain,
                gainCase.expectedPeakGain * 1e-6);
  }
}

// Position 100 gives -1200 + 100 * 2400 / 200 = 0, and 10^0 - 1 must come out as 0 without any
// rounding residue, or a flat equalizer would alter samples.
TEST(Gain, LevelZeroIsExactlyZero) {
  const EqState state = DesignedState(OctaveConfig(test::kFlatPosition), 44100.0f);
  for (const float gain : state.gain[0])
    EXPECT_EQ(gain, 0.0f);
}

TEST(Gain, OverflowingLevelGivesAnInfiniteGain) {
  EqCfg cfg = OctaveConfig(200);
  // The product 200 * 2001200 still fits 32 bits, so the level really is 2000000, and 10^1000 is
  // beyond the range of float and double alike.
  cfg.maxLevel = 2000000;  // 20000 dB
  EXPECT_TRUE(std::isinf(DesignedState(cfg, 44100.0f).gain[0][0]));
}

TEST(Gain, EveryChannelRowTheSame) {
  EqCfg cfg = OctaveConfig(test::kFlatPosition);
  // Positions 0, 20 and so on up to 180 give each band its own level, from -12 dB to +9.6 dB, so
  // gains stored under the wrong band would not match across rows.
  for (int band = 0; band < EQ_BANDS; ++band)
    cfg.pos[band] = 20 * band;
  EqState state{};
  // Filled beforehand so that a row the design skips keeps its 7s and differs from row 0.
  for (auto& row : state.gain) {
    for (float& gain : row)
      gain = 7.0f;
  }
  state.cfg = &cfg;
  eq_design(state, 44100.0f);
  for (int row = 1; row < EQ_MAX_CHANNELS; ++row) {
    EXPECT_EQ(std::memcmp(state.gain[row], state.gain[0], sizeof state.gain[0]), 0) << row;
  }
  // Rules out that all the rows are equal merely because none of them was written.
  EXPECT_NE(state.gain[0][0], state.gain[0][9]);
}

TEST(Design, ClearsTheHistoryAndKeepsModeAndConfiguration) {
  const EqCfg cfg = OctaveConfig(test::kFlatPosition);
  EqState state{};
  // A new state starts with zero history, so clearing would go unnoticed without these values.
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
  // Zero pairs, zero gains, no bands and a null configuration: the comparison covers the whole
  // object, so anything left from the boosted design shows, and only the mode may survive.
  EqState expected{};
  expected.lastMode = 1;
  EXPECT_EQ(std::memcmp(&state, &expected, sizeof state), 0);
}

}  // namespace
}  // namespace bandtone
