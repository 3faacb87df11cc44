// The player's conversion of the AC-3 codec's Q30 planes to interleaved
// 16-bit samples, on every path this build has.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sources/q30_pcm16.h"

namespace corvana::player {
namespace {

using Interleaver = void (*)(const int32_t*, const int32_t*, int16_t*, size_t);

struct Path {
  std::string name;
  Interleaver interleave;
};

std::vector<Path> Paths() {
  std::vector<Path> paths = {{"portable", InterleaveQ30AsPcm16Portable},
                             {"chosen", InterleaveQ30AsPcm16}};
#if defined(CORVANA_PCM16_SSE2)
  paths.push_back({"SSE2", InterleaveQ30AsPcm16Sse2});
#endif
#if defined(CORVANA_PCM16_AVX2)
  if (Pcm16Avx2Available())
    paths.push_back({"AVX2", InterleaveQ30AsPcm16Avx2});
#endif
#if defined(CORVANA_PCM16_NEON)
  if (Pcm16NeonAvailable())
    paths.push_back({"NEON", InterleaveQ30AsPcm16Neon});
#endif
  return paths;
}

// The definition, in wide arithmetic: half of the last kept bit added, the
// rest dropped, clamped.
int16_t Reference(int32_t sample) {
  const int64_t rounded = (int64_t{sample} + (int64_t{1} << 14)) >> 15;
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, INT16_MIN, INT16_MAX));
}

std::vector<int16_t> Interleave(Interleaver interleave, const std::vector<int32_t>& left,
                                const std::vector<int32_t>& right) {
  std::vector<int16_t> pcm(2 * left.size());
  interleave(left.data(), right.data(), pcm.data(), left.size());
  return pcm;
}

TEST(Q30Pcm16, RoundsHalvesUpwardAndSaturates) {
  constexpr int32_t kStep = 1 << 15;  // one 16-bit step in Q30
  constexpr int32_t kHalf = kStep / 2;
  struct Case {
    int32_t q30;
    int16_t pcm;
  };
  const Case cases[] = {
      {0, 0},
      {kHalf - 1, 0},
      {kHalf, 1},  // halves go up
      {-kHalf, 0},
      {-kHalf - 1, -1},
      {kStep + kHalf, 2},
      {-kStep - kHalf, -1},
      {1 << 30, INT16_MAX},  // full scale is 2^15 steps, one more than the largest sample
      {-(1 << 30), INT16_MIN},
      {INT16_MAX * kStep, INT16_MAX},
      {INT16_MAX * kStep + kHalf - 1, INT16_MAX},
      {INT16_MAX * kStep + kHalf, INT16_MAX},
      {INT16_MIN * kStep, INT16_MIN},
      {INT16_MIN * kStep - kHalf, INT16_MIN},
      {INT16_MIN * kStep - kHalf - 1, INT16_MIN},
      {INT32_MAX, INT16_MAX},
      {INT32_MAX - kHalf, INT16_MAX},
      {INT32_MIN, INT16_MIN},
      {INT32_MIN + 1, INT16_MIN},
  };
  // Left and right get the table in opposite orders, so that a path that
  // mixes up the channels shows; the count is no multiple of a vector.
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  for (const Case& c : cases)
    left.push_back(c.q30);
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
    right.push_back(c->q30);
  ASSERT_NE(left.size() % 4, 0u);
  for (const Path& path : Paths()) {
    SCOPED_TRACE(path.name);
    const std::vector<int16_t> pcm = Interleave(path.interleave, left, right);
    for (size_t i = 0; i < left.size(); ++i) {
      EXPECT_EQ(pcm[2 * i], cases[i].pcm) << "left " << left[i];
      EXPECT_EQ(pcm[2 * i + 1], cases[left.size() - 1 - i].pcm) << "right " << right[i];
    }
  }
}

TEST(Q30Pcm16, EveryPathGivesTheWideArithmeticsValuesOverARandomSweep) {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int32_t> anyValue(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> aroundFullScale(-(1 << 30) - (1 << 20),
                                                         (1 << 30) + (1 << 20));
  constexpr size_t kFrames = (1 << 18) + 3;
  std::vector<int32_t> left(kFrames);
  std::vector<int32_t> right(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    left[i] = anyValue(random);
    right[i] = aroundFullScale(random);
  }
  for (const Path& path : Paths()) {
    SCOPED_TRACE(path.name);
    const std::vector<int16_t> pcm = Interleave(path.interleave, left, right);
    for (size_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(pcm[2 * i], Reference(left[i])) << "left " << left[i];
      ASSERT_EQ(pcm[2 * i + 1], Reference(right[i])) << "right " << right[i];
    }
  }
}

}  // namespace
}  // namespace corvana::player
