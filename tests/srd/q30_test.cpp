// Conversion of the decoder's floating-point samples to signed 32-bit samples
// with 30 fractional bits, on every path this build has.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q30.h"

namespace corvana::srd {
namespace {

using Converter = void (*)(const float*, int32_t*, size_t);

struct Path {
  std::string name;
  Converter convert;
};

// The paths this build offers on this processor, the one ConvertToQ30 takes
// among them.
std::vector<Path> Paths() {
  std::vector<Path> paths = {{"portable", ConvertToQ30Portable}, {"chosen", ConvertToQ30}};
#if defined(CORVANA_Q30_SSE2)
  paths.push_back({"SSE2", ConvertToQ30Sse2});
#endif
#if defined(CORVANA_Q30_AVX2)
  if (Avx2Available())
    paths.push_back({"AVX2", ConvertToQ30Avx2});
#endif
#if defined(CORVANA_Q30_NEON)
  if (NeonAvailable())
    paths.push_back({"NEON", ConvertToQ30Neon});
#endif
  return paths;
}

std::vector<int32_t> Convert(Converter convert, const std::vector<float>& samples) {
  std::vector<int32_t> q30(samples.size());
  convert(samples.data(), q30.data(), samples.size());
  return q30;
}

TEST(Q30, ScalesRoundsToNearestEvenAndSaturates) {
  constexpr float kLsb = 0x1p-30f;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sample;
    int32_t q30;
  };
  const Case cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {1.0f, 1 << 30},
      {-1.0f, -(1 << 30)},
      {0.5f, 1 << 29},
      {-0.25f, -(1 << 28)},
      {1.4f * kLsb, 1},
      {1.6f * kLsb, 2},
      {0.5f * kLsb, 0},  // ties go to even
      {1.5f * kLsb, 2},
      {2.5f * kLsb, 2},
      {3.5f * kLsb, 4},
      {-1.5f * kLsb, -2},
      {-2.5f * kLsb, -2},
      {-0.5f * kLsb, 0},
      {0x1.fffffep22f * kLsb, 0x800000},  // 2^23 - 0.5 after scaling: a tie, to even
      {0x1.fffffap22f * kLsb, 0x7FFFFE},  // 2^23 - 1.5: a tie, to even
      {-0x1.fffffep22f * kLsb, -0x800000},
      {0x1.000002p-7f, 0x800001},   // past 2^23 after scaling: already whole
      {0x1.fffffep0f, 0x7FFFFF80},  // the largest float below 2.0
      {-0x1.fffffep0f, -0x7FFFFF80},
      {2.0f, INT32_MAX},
      {0x1.000002p1f, INT32_MAX},
      {1e9f, INT32_MAX},
      {std::numeric_limits<float>::max(), INT32_MAX},
      {kInfinity, INT32_MAX},
      {-2.0f, INT32_MIN},
      {-0x1.000002p1f, INT32_MIN},
      {-3.0f, INT32_MIN},
      {std::numeric_limits<float>::lowest(), INT32_MIN},
      {-kInfinity, INT32_MIN},
      {kNaN, INT32_MIN},
      {-kNaN, INT32_MIN},
      {std::numeric_limits<float>::signaling_NaN(), INT32_MIN},
      {std::numeric_limits<float>::denorm_min(), 0},
      {-std::numeric_limits<float>::denorm_min(), 0},
      {std::numeric_limits<float>::min(), 0},
  };
  // One call over the whole table, as the node converts a whole block; the
  // table's length is no multiple of a vector, so every path's tail runs too.
  std::vector<float> samples;
  for (const Case& c : cases)
    samples.push_back(c.sample);
  ASSERT_NE(samples.size() % 4, 0u);
  for (const Path& path : Paths()) {
    SCOPED_TRACE(path.name);
    const std::vector<int32_t> q30 = Convert(path.convert, samples);
    for (size_t i = 0; i < samples.size(); ++i)
      EXPECT_EQ(q30[i], cases[i].q30) << "sample " << std::hexfloat << cases[i].sample;
  }
}

TEST(Q30, AgreesWithLibraryRoundingOverABlock) {
  std::vector<float> samples(512);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = std::sin(static_cast<float>(i) * 0.37f) * 1.9f + static_cast<float>(i) * 1e-9f;
  }
  for (const Path& path : Paths()) {
    SCOPED_TRACE(path.name);
    const std::vector<int32_t> q30 = Convert(path.convert, samples);
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto expected = static_cast<int32_t>(std::nearbyint(double{samples[i]} * 0x1p30));
      ASSERT_EQ(q30[i], expected) << i;
    }
  }
}

// Random bit patterns reach every exponent, NaN and infinity included;
// random samples around full scale reach every rounding and both limits.
TEST(Q30, EveryPathGivesThePortableValuesOverARandomSweep) {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<uint32_t> anyBits;
  std::uniform_real_distribution<float> aroundFullScale(-2.5f, 2.5f);
  std::uniform_real_distribution<float> nearZero(-0x1p-7f, 0x1p-7f);
  std::vector<float> samples(3 * (1 << 18) + 3);
  for (size_t i = 0; i < samples.size(); ++i) {
    switch (i % 3) {
      case 0:
        samples[i] = std::bit_cast<float>(anyBits(random));
        break;
      case 1:
        samples[i] = aroundFullScale(random);
        break;
      default:
        samples[i] = nearZero(random);
    }
  }
  const std::vector<int32_t> expected = Convert(ConvertToQ30Portable, samples);
  for (const Path& path : Paths()) {
    SCOPED_TRACE(path.name);
    const std::vector<int32_t> q30 = Convert(path.convert, samples);
    for (size_t i = 0; i < samples.size(); ++i)
      ASSERT_EQ(q30[i], expected[i]) << "sample " << std::hexfloat << samples[i];
  }
}

}  // namespace
}  // namespace corvana::srd
