// Conversion of the decoder's floating-point samples to signed 32-bit samples
// with 30 fractional bits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "q30.h"

namespace corvana::srd {
namespace {

TEST(Q30, ScalesRoundsToNearestEvenAndSaturates) {
  constexpr float kLsb = 0x1p-30f;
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
      {-1.5f * kLsb, -2},
      {-2.5f * kLsb, -2},
      {0x1.000002p-7f, 0x800001},   // past 2^23 after scaling: already whole
      {0x1.fffffep0f, 0x7FFFFF80},  // the largest float below 2.0
      {2.0f, INT32_MAX},
      {1e9f, INT32_MAX},
      {std::numeric_limits<float>::infinity(), INT32_MAX},
      {-2.0f, INT32_MIN},
      {-3.0f, INT32_MIN},
      {-std::numeric_limits<float>::infinity(), INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
  };
  // One call over the whole table, as the node converts a whole block.
  std::vector<float> samples;
  for (const Case& c : cases)
    samples.push_back(c.sample);
  std::vector<int32_t> q30(samples.size());
  ConvertToQ30(samples.data(), q30.data(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(q30[i], cases[i].q30) << "sample " << std::hexfloat << cases[i].sample;
  }
}

TEST(Q30, AgreesWithLibraryRoundingOverABlock) {
  std::vector<float> samples(512);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = std::sin(static_cast<float>(i) * 0.37f) * 1.9f + static_cast<float>(i) * 1e-9f;
  }
  std::vector<int32_t> q30(samples.size());
  ConvertToQ30(samples.data(), q30.data(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto expected = static_cast<int32_t>(std::nearbyint(double{samples[i]} * 0x1p30));
    ASSERT_EQ(q30[i], expected) << i;
  }
}

}  // namespace
}  // namespace corvana::srd
