// Block filtering on states of the tests' own: the conversion back to 16
// bits, the arithmetic of a section, which history rows a block uses, what a
// boosted band does to a sine, and the agreement of every filter path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "equalizer.h"
#include "equalizer_fixtures.h"

namespace bandtone {
namespace {

using test::DesignedState;
using test::OctaveConfig;
using test::RandomBlock;

std::string NameOf(FilterPath path) {
  switch (path) {
    case FilterPath::kPlain:
      return "plain";
    case FilterPath::kVector:
      return "vector";
    case FilterPath::kWide:
      return "wide";
  }
  return "unknown";
}

std::vector<FilterPath> AvailablePaths() {
  std::vector<FilterPath> paths;
  for (const FilterPath path : {FilterPath::kPlain, FilterPath::kVector, FilterPath::kWide}) {
    if (FilterPathAvailable(path))
      paths.push_back(path);
  }
  return paths;
}

int32_t FramesIn(const std::vector<int16_t>& block, int channels) {
  return static_cast<int32_t>(block.size() / static_cast<size_t>(channels));
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sections 0 and 1 pass x through (zero pairs); section 2 has s = x and so
// gives x * gain + x, which reaches the conversion unchanged.
EqState ConversionState(float gain) {
  EqState state{};
  state.forward[2][0] = 1.0f;
  for (auto& row : state.gain)
    row[2] = gain;
  return state;
}

struct ConversionCase {
  int16_t input;
  float gain;
  int16_t expected;
  const char* what;
};

const ConversionCase kConversions[] = {
    {1, 99.9f, 100, "100.9 truncates toward zero"},
    {-1, 99.9f, -100, "-100.9 truncates toward zero"},
    {3, -0.9f, 0, "0.3 truncates to 0"},
    {-3, -0.9f, 0, "-0.3 truncates to 0"},
    {1, 39999.0f, 32767, "40000 clips"},
    {-1, 39999.0f, -32768, "-40000 clips"},
    {1, 32766.9f, 32767, "32767.9 clips"},
    {-1, 32767.5f, -32768, "-32768.5 clips"},
    {32767, 0.0f, 32767, "the highest sample passes"},
    {-32768, 0.0f, -32768, "the lowest sample passes"},
    {1, kInfinity, 32767, "infinity clips"},
    {-1, kInfinity, -32768, "minus infinity clips"},
    {0, kInfinity, 0, "0 times infinity is NaN"},
    {100, kNaN, 0, "NaN"},
};

TEST(Conversion, TruncatesClipsAndMapsNaNOnEveryPath) {
  for (const FilterPath path : AvailablePaths()) {
    for (int channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      for (const ConversionCase& conversion : kConversions) {
        SCOPED_TRACE(testing::Message()
                     << NameOf(path) << ", " << channels << " channels, " << conversion.what);
        EqState state = ConversionState(conversion.gain);
        std::vector<int16_t> block(5 * static_cast<size_t>(channels), conversion.input);
        FilterBlockOn(path, state, block.data(), FramesIn(block, channels), channels);
        for (const int16_t sample : block)
          ASSERT_EQ(sample, conversion.expected);
      }
    }
  }
}

// Section 0 alone: s = (c*x + D*s1) + (-a)*s2 must add the first two products
// before the third, which here cancel exactly (1e8 - 1e8) so that the 3 of
// the third survives; then y = ((-1.005)*s2 + s) * gain + x.
TEST(Section, FollowsTheDefinedOrderOfOperations) {
  for (const FilterPath path : AvailablePaths()) {
    for (int channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      SCOPED_TRACE(testing::Message() << NameOf(path) << ", " << channels << " channels");
      EqState state{};
      state.forward[0][0] = 1.0e6f;  // c
      state.forward[0][1] = 1.0f;    // the weight of s2 in y
      state.feedback[0][0] = -1.0e6f;
      state.feedback[0][1] = 1.0f;
      for (int channel = 0; channel < channels; ++channel) {
        state.history[channel][0][kPrevious] = 100.0f;
        state.history[channel][0][kBeforePrevious] = 3.0f;
        state.gain[channel][0] = 10.0f;
      }
      std::vector<int16_t> block(static_cast<size_t>(channels), 100);
      FilterBlockOn(path, state, block.data(), 1, channels);
      for (int channel = 0; channel < channels; ++channel) {
        EXPECT_EQ(block[static_cast<size_t>(channel)], 160);  // (3 + 3) * 10 + 100
        EXPECT_EQ(state.history[channel][0][kPrevious], 3.0f);
        EXPECT_EQ(state.history[channel][0][kBeforePrevious], 100.0f);
      }
    }
  }
}

TEST(Section, OnlyTheFirstThreeBandsApply) {
  EqCfg boosted = OctaveConfig(test::kFlatPosition);
  EqCfg cut = boosted;
  for (int band = 0; band < 3; ++band)
    boosted.pos[band] = cut.pos[band] = 150;
  for (int band = 3; band < EQ_BANDS; ++band) {
    boosted.pos[band] = 200;
    cut.pos[band] = 0;
  }
  EqState boostedState = DesignedState(boosted, 44100.0f);
  EqState cutState = DesignedState(cut, 44100.0f);
  std::vector<int16_t> fromBoosted = RandomBlock(2 * 512, 1);
  std::vector<int16_t> fromCut = fromBoosted;
  const std::vector<int16_t> input = fromBoosted;
  eq_filterBlock(boostedState, fromBoosted.data(), 512, 2);
  eq_filterBlock(cutState, fromCut.data(), 512, 2);
  EXPECT_EQ(fromBoosted, fromCut);
  EXPECT_NE(fromBoosted, input);
}

TEST(Section, NeverDesignedBandsPassEvenWithAGain) {
  const EqCfg cfg = OctaveConfig(200);
  for (const FilterPath path : AvailablePaths()) {
    EqState state = DesignedState(cfg, 10.0f);  // every band above the limit
    ASSERT_EQ(state.bandCount, 0);
    ASSERT_GT(state.gain[0][0], 1.0f);
    const std::vector<int16_t> input = RandomBlock(3 * 100, 2);
    std::vector<int16_t> block = input;
    FilterBlockOn(path, state, block.data(), 100, 3);
    EXPECT_EQ(block, input) << NameOf(path);
  }
}

TEST(History, ABlockUsesTheRowsOfItsChannelsOnly) {
  constexpr float kUntouched = 5.0f;
  const EqCfg cfg = OctaveConfig(150);
  for (const FilterPath path : AvailablePaths()) {
    for (int channels = 0; channels <= EQ_MAX_CHANNELS; ++channels) {
      SCOPED_TRACE(testing::Message() << NameOf(path) << ", " << channels << " channels");
      EqState state = DesignedState(cfg, 44100.0f);
      for (auto& row : state.history) {
        for (auto& band : row)
          band[kPrevious] = band[kBeforePrevious] = kUntouched;
      }
      std::vector<int16_t> block = RandomBlock(64 * static_cast<size_t>(channels), 3);
      FilterBlockOn(path, state, block.data(), 64, channels);
      for (int row = 0; row < EQ_MAX_CHANNELS; ++row) {
        for (int band = 0; band < EQ_BANDS; ++band) {
          const bool used = row < channels && band < kStages;
          EXPECT_EQ(state.history[row][band][kPrevious] != kUntouched, used)
              << "row " << row << " band " << band;
        }
      }
    }
  }
}

bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameHistory(const EqState& a, const EqState& b) {
  for (int row = 0; row < EQ_MAX_CHANNELS; ++row) {
    for (int band = 0; band < EQ_BANDS; ++band) {
      for (int i = 0; i < 2; ++i) {
        if (!SameFloat(a.history[row][band][i], b.history[row][band][i]))
          return false;
      }
    }
  }
  return true;
}

struct StateCase {
  const char* what;
  EqCfg cfg;
  float sampleRate;
};

std::vector<StateCase> StatesToCompare() {
  std::vector<StateCase> cases;
  cases.push_back({"octave bands boosted", OctaveConfig(170), 44100.0f});
  cases.push_back({"octave bands cut, mixed", OctaveConfig(20), 8000.0f});
  std::mt19937 generator(7);
  std::uniform_int_distribution<int32_t> position(0, 200);
  std::uniform_int_distribution<int32_t> freq(2000, 2000000);
  for (int i = 0; i < 4; ++i) {
    StateCase random{"random bands and levels", OctaveConfig(0), 48000.0f};
    for (int band = 0; band < EQ_BANDS; ++band) {
      random.cfg.freq[band] = freq(generator);
      random.cfg.pos[band] = position(generator);
    }
    cases.push_back(random);
  }
  StateCase infinite{"infinite gains", OctaveConfig(200), 44100.0f};
  infinite.cfg.maxLevel = 2000000;
  cases.push_back(infinite);
  // A 30 kHz band designed at 44.1 kHz because a higher band index lies
  // below the limit: an unstable section that runs to infinity and NaN.
  StateCase unstable{"unstable band", OctaveConfig(150), 44100.0f};
  unstable.cfg.freq[0] = 3000000;
  cases.push_back(unstable);
  return cases;
}

// Every path, given the block whole or in two pieces, matches the plain path
// given it whole: samples and history, bit for bit.
TEST(Paths, AgreeBitForBitWithThePlainPath) {
  constexpr int32_t kFrames = 1023;
  for (const StateCase& stateCase : StatesToCompare()) {
    for (int channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      const EqState designed = DesignedState(stateCase.cfg, stateCase.sampleRate);
      const std::vector<int16_t> input =
          RandomBlock(kFrames * static_cast<size_t>(channels), static_cast<uint32_t>(channels));
      EqState reference = designed;
      std::vector<int16_t> expected = input;
      FilterBlockOn(FilterPath::kPlain, reference, expected.data(), kFrames, channels);
      for (const FilterPath path : AvailablePaths()) {
        for (const int32_t split : {kFrames, 1, 500}) {
          SCOPED_TRACE(testing::Message() << stateCase.what << ", " << NameOf(path) << ", "
                                          << channels << " channels, split at " << split);
          EqState state = designed;
          std::vector<int16_t> block = input;
          FilterBlockOn(path, state, block.data(), split, channels);
          FilterBlockOn(path, state, block.data() + split * channels, kFrames - split, channels);
          EXPECT_EQ(block, expected);
          EXPECT_TRUE(SameHistory(state, reference));
        }
      }
    }
  }
}

TEST(Paths, PreferredPathIsAvailable) {
  EXPECT_TRUE(FilterPathAvailable(PreferredFilterPath()));
}

struct SineCase {
  int32_t position;  // of the band at 1 kHz; the other two applied bands are at 0 dB
  double sineHertz;
  double expectedRatio;
  double tolerance;
};

// A peaking band raises or lowers a sine at its centre by its peak gain; the
// 1.005 weight moves that by well under 1 %. Far from the centre a sine
// passes nearly unchanged.
const SineCase kSines[] = {
    {150, 1000.0, 1.995262, 0.005},  // +6 dB
    {50, 1000.0, 0.501187, 0.005},   // -6 dB
    {200, 1000.0, 3.981072, 0.005},  // +12 dB
    {150, 100.0, 1.0, 0.03},        {150, 10000.0, 1.0, 0.03}, {50, 100.0, 1.0, 0.03},
};

TEST(Meaning, BoostedBandScalesASineAtItsCentre) {
  constexpr double kSampleRate = 44100.0;
  constexpr size_t kFrames = 44100;  // steady from the second half on
  for (const SineCase& sine : kSines) {
    SCOPED_TRACE(testing::Message()
                 << "position " << sine.position << ", " << sine.sineHertz << " Hz");
    EqCfg cfg = OctaveConfig(test::kFlatPosition);
    const int32_t bands[EQ_BANDS] = {100000,  200000,  400000,  600000,  800000,
                                     1000000, 1200000, 1400000, 1600000, 1800000};
    std::memcpy(cfg.freq, bands, sizeof bands);
    cfg.pos[0] = sine.position;
    EqState state = DesignedState(cfg, static_cast<float>(kSampleRate));
    const std::vector<int16_t> input =
        test::SineBlock(sine.sineHertz, kSampleRate, 8000.0, kFrames, 2);
    std::vector<int16_t> output = input;
    eq_filterBlock(state, output.data(), static_cast<int32_t>(kFrames), 2);
    for (int channel = 0; channel < 2; ++channel) {
      const double ratio = test::ChannelRms(output, 2, channel, kFrames / 2) /
                           test::ChannelRms(input, 2, channel, kFrames / 2);
      EXPECT_NEAR(ratio, sine.expectedRatio, sine.expectedRatio * sine.tolerance);
    }
  }
}

}  // namespace
}  // namespace bandtone
