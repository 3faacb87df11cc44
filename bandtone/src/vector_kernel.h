// The vector filter, written once with the compiler's generic vectors and
// built by each unit that includes it for that unit's instruction set. It has
// internal linkage, so no copy built for a wider unit can stand in for the
// baseline one.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "equalizer.h"

// Vectors of 256 bits pass between these functions by value, which GCC flags
// for builds without AVX because the calling convention differs. All of them
// have internal linkage, so no caller built differently can meet them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace bandtone {
namespace {

template <int kLanes>
struct Vectors;

template <>
struct Vectors<4> {
  typedef float Float __attribute__((vector_size(16)));
  typedef int32_t Int __attribute__((vector_size(16)));
};

template <>
struct Vectors<8> {
  typedef float Float __attribute__((vector_size(32)));
  typedef int32_t Int __attribute__((vector_size(32)));
};

using Float4 = Vectors<4>::Float;
using Int4 = Vectors<4>::Int;

static_assert(kNotANumberSample == 0, "NaN lanes are cleared by masking");

// Lanes 0 to kCount-1 of the result are the samples at `at`, the rest 0.
template <int kCount>
Float4 LoadFrame(const int16_t* at) {
  static_assert(kCount >= 1 && kCount <= 4);
#if defined(__SSE2__)
  __m128i raw;
  if constexpr (kCount <= 2) {
    int32_t bits = 0;
    __builtin_memcpy(&bits, at, sizeof(int16_t) * kCount);
    raw = _mm_cvtsi32_si128(bits);
  } else {
    int64_t bits = 0;
    __builtin_memcpy(&bits, at, sizeof(int16_t) * kCount);
    raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bits));
  }
#if defined(__SSE4_1__)
  const __m128i wide = _mm_cvtepi16_epi32(raw);
#else
  const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
#endif
  return reinterpret_cast<Float4>(_mm_cvtepi32_ps(wide));
#else
  typedef int16_t Short8 __attribute__((vector_size(16)));
  Short8 raw = {};
  __builtin_memcpy(&raw, at, sizeof(int16_t) * kCount);
  const Int4 wide = {raw[0], raw[1], raw[2], raw[3]};
  return __builtin_convertvector(wide, Float4);
#endif
}

// Stores lanes 0 to kCount-1 of `y` at `at` as ToSample does.
template <int kCount>
void StoreFrame(int16_t* at, Float4 y) {
  static_assert(kCount >= 1 && kCount <= 4);
#if defined(__SSE2__)
  __m128 clipped = reinterpret_cast<__m128>(y);
  clipped = _mm_and_ps(_mm_cmpeq_ps(clipped, clipped), clipped);
  clipped = _mm_max_ps(clipped, _mm_set1_ps(static_cast<float>(INT16_MIN)));
  clipped = _mm_min_ps(clipped, _mm_set1_ps(static_cast<float>(INT16_MAX)));
  const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(clipped), _mm_setzero_si128());
  if constexpr (kCount <= 2) {
    const int32_t bits = _mm_cvtsi128_si32(packed);
    __builtin_memcpy(at, &bits, sizeof(int16_t) * kCount);
  } else {
    int64_t bits;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&bits), packed);
    __builtin_memcpy(at, &bits, sizeof(int16_t) * kCount);
  }
#else
  const Float4 lowest = Float4{} + static_cast<float>(INT16_MIN);
  const Float4 highest = Float4{} + static_cast<float>(INT16_MAX);
  y = y == y ? y : Float4{};
  y = y < lowest ? lowest : y;
  y = y > highest ? highest : y;
  const Int4 truncated = __builtin_convertvector(y, Int4);
  for (int lane = 0; lane < kCount; ++lane) {
    at[lane] = static_cast<int16_t>(truncated[lane]);
  }
#endif
}

// The arithmetic of one band section, lane by lane; the coefficients are
// scalars or vectors of one value per lane.
template <typename Float, typename Coefficient>
[[gnu::always_inline]] inline Float SectionOutput(Float x, Float& h0, Float& h1,
                                                  Coefficient forward0, Coefficient forward1,
                                                  Coefficient feedback0, Coefficient feedback1,
                                                  Float gain, Float& s) {
  s = (forward0 * x + feedback0 * h0) + feedback1 * h1;
  return (forward1 * h1 + s) * gain + x;
}

// Layout for three or four channels: one vector per section, lane c holding
// channel c, so a step runs the three sections on one frame each. The
// sections are staggered by one frame: while section 0 takes frame n,
// section 1 takes frame n-1 and section 2 frame n-2. Each section still sees
// its frames in order, but the three chains of a step are independent, so
// they overlap instead of waiting on each other.
template <int kChannels>
void FilterChannelLanes(EqState& state, int firstChannel, int16_t* samples, int32_t frames,
                        int32_t stride) {
  struct Section {
    Float4 h0;
    Float4 h1;
    Float4 gain;
    float forward0;
    float forward1;
    float feedback0;
    float feedback1;

    Float4 Run(Float4 x) {
      Float4 s;
      const Float4 y = SectionOutput(x, h0, h1, forward0, forward1, feedback0, feedback1, gain, s);
      h1 = h0;
      h0 = s;
      return y;
    }
  };

  Section sections[kStages];
  for (int k = 0; k < kStages; ++k) {
    Section& section = sections[k];
    section = Section{.h0 = {},
                      .h1 = {},
                      .gain = {},
                      .forward0 = state.forward[k][0],
                      .forward1 = state.forward[k][1],
                      .feedback0 = state.feedback[k][0],
                      .feedback1 = state.feedback[k][1]};
    for (int lane = 0; lane < kChannels; ++lane) {
      const int channel = firstChannel + lane;
      section.h0[lane] = state.history[channel][k][kPrevious];
      section.h1[lane] = state.history[channel][k][kBeforePrevious];
      section.gain[lane] = state.gain[channel][k];
    }
  }

  const auto frameAt = [samples, stride](int32_t frame) {
    return samples + static_cast<ptrdiff_t>(frame) * stride;
  };
  Float4 toSecond = {};  // section 0's output, waiting for section 1
  Float4 toThird = {};   // section 1's output, waiting for section 2
  if (frames >= 1) {
    toSecond = sections[0].Run(LoadFrame<kChannels>(frameAt(0)));
  }
  if (frames >= 2) {
    toThird = sections[1].Run(toSecond);
    toSecond = sections[0].Run(LoadFrame<kChannels>(frameAt(1)));
  }
  for (int32_t n = 2; n < frames; ++n) {
    const Float4 y = sections[2].Run(toThird);
    toThird = sections[1].Run(toSecond);
    toSecond = sections[0].Run(LoadFrame<kChannels>(frameAt(n)));
    StoreFrame<kChannels>(frameAt(n - 2), y);
  }
  if (frames >= 2) {
    StoreFrame<kChannels>(frameAt(frames - 2), sections[2].Run(toThird));
    toThird = sections[1].Run(toSecond);
  } else if (frames == 1) {
    toThird = sections[1].Run(toSecond);
  }
  if (frames >= 1) {
    StoreFrame<kChannels>(frameAt(frames - 1), sections[2].Run(toThird));
  }

  for (int k = 0; k < kStages; ++k) {
    for (int lane = 0; lane < kChannels; ++lane) {
      const int channel = firstChannel + lane;
      state.history[channel][k][kPrevious] = sections[k].h0[lane];
      state.history[channel][k][kBeforePrevious] = sections[k].h1[lane];
    }
  }
}

// Layout for one or two channels: all three sections in one vector, lane
// k * kChannels + c holding section k of channel c, so one step runs every
// section at once. Section k trails section k-1 by kStagger frames: its
// input at step t is section k-1's output of step t - kStagger, moved up by
// kChannels lanes. A trail of three frames keeps that hand-over off the
// critical path, which stays one section's s[n-1] -> s[n].
constexpr int32_t kStagger = 3;
constexpr int32_t kPipelineFrames = kStagger * (kStages - 1);

template <int kChannels>
void FilterSectionLanes(EqState& state, int firstChannel, int16_t* samples, int32_t frames,
                        int32_t stride) {
  static_assert(kChannels == 1 || kChannels == 2);
  constexpr int kLanes = kChannels == 1 ? 4 : 8;
  constexpr int kUsedLanes = kStages * kChannels;
  using Float = typename Vectors<kLanes>::Float;
  using Int = typename Vectors<kLanes>::Int;

  Float forward0 = {}, forward1 = {}, feedback0 = {}, feedback1 = {}, gain = {}, h0 = {}, h1 = {};
  Int lagFrames = {};  // how far each lane's section trails section 0
  for (int lane = 0; lane < kLanes; ++lane) {
    const int k = lane / kChannels;
    if (lane >= kUsedLanes) {
      lagFrames[lane] = INT32_MAX / 2;  // never holds a frame
      continue;
    }
    const int channel = firstChannel + lane % kChannels;
    forward0[lane] = state.forward[k][0];
    forward1[lane] = state.forward[k][1];
    feedback0[lane] = state.feedback[k][0];
    feedback1[lane] = state.feedback[k][1];
    gain[lane] = state.gain[channel][k];
    h0[lane] = state.history[channel][k][kPrevious];
    h1[lane] = state.history[channel][k][kBeforePrevious];
    lagFrames[lane] = kStagger * k;
  }

  // Outputs of the last kStagger steps, the latest first.
  Float recent[kStagger] = {};
  // Steps count in 64 bits: there are kPipelineFrames more than frames.
  const auto frameAt = [samples, stride](int64_t frame) {
    return samples + static_cast<ptrdiff_t>(frame) * stride;
  };
  // The first and the last kPipelineFrames steps have lanes without a frame,
  // whose history must stay as it is.
  const auto step = [&](int64_t t, bool everyLaneHoldsAFrame) {
    const Float4 input = t < frames ? LoadFrame<kChannels>(frameAt(t)) : Float4{};
    Float x;
    if constexpr (kChannels == 1) {
      x = __builtin_shufflevector(recent[kStagger - 1], input, 4, 0, 1, 5);
    } else {
      const Float wideInput = __builtin_shufflevector(input, Float4{}, 0, 1, 2, 3, 4, 5, 6, 7);
      x = __builtin_shufflevector(recent[kStagger - 1], wideInput, 8, 9, 0, 1, 2, 3, 10, 11);
    }
    Float s;
    const Float y = SectionOutput(x, h0, h1, forward0, forward1, feedback0, feedback1, gain, s);
    if (everyLaneHoldsAFrame) {
      h1 = h0;
      h0 = s;
    } else {
      // A lane holds frame t - lag when lag <= t and t - frames < lag; both
      // sides clamped to the range of lags, so they fit 32 bits.
      const int64_t beyondEnd = t - frames;
      const auto started = static_cast<int32_t>(t < kPipelineFrames ? t : kPipelineFrames);
      const auto pastEnd = static_cast<int32_t>(beyondEnd < 0                 ? -1
                                                : beyondEnd > kPipelineFrames ? kPipelineFrames
                                                                              : beyondEnd);
      const Int holds = (started >= lagFrames) & (pastEnd < lagFrames);
      h1 = holds ? h0 : h1;
      h0 = holds ? s : h0;
    }
    for (int i = kStagger - 1; i > 0; --i) {
      recent[i] = recent[i - 1];
    }
    recent[0] = y;
    const int64_t outputFrame = t - kPipelineFrames;
    if (outputFrame >= 0 && outputFrame < frames) {
      Float4 output;
      if constexpr (kChannels == 1) {
        output = __builtin_shufflevector(y, y, 2, 3, 0, 1);
      } else {
        output = __builtin_shufflevector(y, y, 4, 5, 6, 7);
      }
      StoreFrame<kChannels>(frameAt(outputFrame), output);
    }
  };

  const int64_t steps = int64_t{frames} + kPipelineFrames;
  int64_t t = 0;
  for (; t < kPipelineFrames && t < steps; ++t) {
    step(t, false);
  }
  for (; t < frames; ++t) {
    step(t, true);
  }
  for (; t < steps; ++t) {
    step(t, false);
  }

  for (int lane = 0; lane < kUsedLanes; ++lane) {
    const int k = lane / kChannels;
    const int channel = firstChannel + lane % kChannels;
    state.history[channel][k][kPrevious] = h0[lane];
    state.history[channel][k][kBeforePrevious] = h1[lane];
  }
}

// Two channels take eight lanes in the layout with the sections side by
// side: one step where the unit has 256-bit vectors, but two half-filled
// ones where it has not, which is slower than one vector per section.
void FilterTwoChannels(EqState& state, int firstChannel, int16_t* samples, int32_t frames,
                       int32_t stride) {
#if defined(__AVX__)
  FilterSectionLanes<2>(state, firstChannel, samples, frames, stride);
#else
  FilterChannelLanes<2>(state, firstChannel, samples, frames, stride);
#endif
}

// Channels past the fourth go through the layout of their own count.
void FilterInterleaved(EqState& state, int16_t* samples, int32_t frames, int32_t channels) {
  switch (channels) {
    case 1:
      return FilterSectionLanes<1>(state, 0, samples, frames, channels);
    case 2:
      return FilterTwoChannels(state, 0, samples, frames, channels);
    case 3:
      return FilterChannelLanes<3>(state, 0, samples, frames, channels);
    case 4:
      return FilterChannelLanes<4>(state, 0, samples, frames, channels);
    case 5:
      FilterChannelLanes<4>(state, 0, samples, frames, channels);
      return FilterSectionLanes<1>(state, 4, samples + 4, frames, channels);
    case 6:
      FilterChannelLanes<4>(state, 0, samples, frames, channels);
      return FilterTwoChannels(state, 4, samples + 4, frames, channels);
    default:
      return;
  }
}

}  // namespace
}  // namespace bandtone
