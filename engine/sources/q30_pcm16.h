// The AC-3 codec's stereo blocks (one plane of signed samples with 30
// fractional bits per channel) to interleaved 16-bit samples, in one pass.
//
// Every path gives the same values: rounded to nearest with ties upward
// (adding half of the last kept bit, then shifting), saturated to the 16-bit
// range. x86-64 takes AVX2 where the processor has it, else SSE2; 32-bit ARM takes NEON when the
// processor has it (Debian's armhf baseline does not promise it, so it is chosen at run time);
// anything else the portable loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define CORVANA_PCM16_SSE2 1
#endif

// AVX2 is not in the x86-64 baseline: compiled for it alone, chosen at run
// time.
#if defined(__x86_64__)
#include <immintrin.h>
#define CORVANA_PCM16_AVX2 1
#endif

// ARMv7's NEON intrinsics need a hard-float or softfp ABI.
#if defined(__arm__) && !defined(__aarch64__) && !defined(__SOFTFP__)
#include <arm_neon.h>
#include <sys/auxv.h>
#define CORVANA_PCM16_NEON 1
#endif

namespace corvana::player {

// Bits dropped from a Q30 sample to keep 16, and one less, after which adding
// 1 and shifting once more rounds without leaving 32 bits:
// floor((floor(x / 2^14) + 1) / 2) equals floor((x + 2^14) / 2^15).
inline constexpr int kQ30ToPcm16Shift = 15;
inline constexpr int kShiftBeforeRounding = kQ30ToPcm16Shift - 1;

inline int16_t Q30ToPcm16(int32_t sample) {
  const int32_t rounded = ((sample >> kShiftBeforeRounding) + 1) >> 1;
  return static_cast<int16_t>(std::clamp<int32_t>(rounded, INT16_MIN, INT16_MAX));
}

inline void InterleaveQ30AsPcm16Portable(const int32_t* left, const int32_t* right, int16_t* pcm,
                                         size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    pcm[2 * i] = Q30ToPcm16(left[i]);
    pcm[2 * i + 1] = Q30ToPcm16(right[i]);
  }
}

#if defined(CORVANA_PCM16_SSE2)
inline __m128i Q30RoundedToPcm16Steps(__m128i samples) {
  const __m128i one = _mm_set1_epi32(1);
  return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(samples, kShiftBeforeRounding), one), 1);
}

// packssdw saturates while it narrows and interleaves.
inline void InterleaveQ30AsPcm16Sse2(const int32_t* left, const int32_t* right, int16_t* pcm,
                                     size_t frames) {
  size_t i = 0;
#pragma GCC unroll 2
  for (; i + 4 <= frames; i += 4) {
    const __m128i leftSteps =
        Q30RoundedToPcm16Steps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)));
    const __m128i rightSteps =
        Q30RoundedToPcm16Steps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i)));
    const __m128i firstTwo = _mm_unpacklo_epi32(leftSteps, rightSteps);
    const __m128i lastTwo = _mm_unpackhi_epi32(leftSteps, rightSteps);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 2 * i), _mm_packs_epi32(firstTwo, lastTwo));
  }
  InterleaveQ30AsPcm16Portable(left + i, right + i, pcm + 2 * i, frames - i);
}
#endif

#if defined(CORVANA_PCM16_AVX2)
__attribute__((target("avx2"))) inline __m256i Q30RoundedToPcm16StepsAvx2(__m256i samples) {
  const __m256i one = _mm256_set1_epi32(1);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(samples, kShiftBeforeRounding), one),
                           1);
}

// The SSE2 steps on eight frames at a time. Unpacking and packing work
// within each 128-bit half, which keeps the frames in order: the low half
// holds frames 0 to 3, the high half frames 4 to 7.
__attribute__((target("avx2"))) inline void InterleaveQ30AsPcm16Avx2(const int32_t* left,
                                                                     const int32_t* right,
                                                                     int16_t* pcm, size_t frames) {
  size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i leftSteps =
        Q30RoundedToPcm16StepsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i)));
    const __m256i rightSteps =
        Q30RoundedToPcm16StepsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i)));
    const __m256i firstTwo = _mm256_unpacklo_epi32(leftSteps, rightSteps);
    const __m256i lastTwo = _mm256_unpackhi_epi32(leftSteps, rightSteps);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + 2 * i),
                        _mm256_packs_epi32(firstTwo, lastTwo));
  }
  InterleaveQ30AsPcm16Sse2(left + i, right + i, pcm + 2 * i, frames - i);
}

inline bool Pcm16Avx2Available() {
  return __builtin_cpu_supports("avx2");
}
#endif

#if defined(CORVANA_PCM16_NEON)
// vqrshrn rounds (adding half of the last kept bit, in wider arithmetic) and
// saturates while it narrows; vst2 interleaves.
__attribute__((target("fpu=neon"))) inline void InterleaveQ30AsPcm16Neon(const int32_t* left,
                                                                         const int32_t* right,
                                                                         int16_t* pcm,
                                                                         size_t frames) {
  size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    int16x4x2_t interleaved;
    interleaved.val[0] = vqrshrn_n_s32(vld1q_s32(left + i), kQ30ToPcm16Shift);
    interleaved.val[1] = vqrshrn_n_s32(vld1q_s32(right + i), kQ30ToPcm16Shift);
    vst2_s16(pcm + 2 * i, interleaved);
  }
  InterleaveQ30AsPcm16Portable(left + i, right + i, pcm + 2 * i, frames - i);
}

inline bool Pcm16NeonAvailable() {
  static const bool available = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
  return available;
}
#endif

// `frames` samples of each plane into 2 * `frames` interleaved ones, by the
// fastest path this processor has.
inline void InterleaveQ30AsPcm16(const int32_t* left, const int32_t* right, int16_t* pcm,
                                 size_t frames) {
#if defined(CORVANA_PCM16_AVX2)
  if (Pcm16Avx2Available()) {
    InterleaveQ30AsPcm16Avx2(left, right, pcm, frames);
    return;
  }
#endif
#if defined(CORVANA_PCM16_SSE2)
  InterleaveQ30AsPcm16Sse2(left, right, pcm, frames);
#elif defined(CORVANA_PCM16_NEON)
  if (Pcm16NeonAvailable())
    InterleaveQ30AsPcm16Neon(left, right, pcm, frames);
  else
    InterleaveQ30AsPcm16Portable(left, right, pcm, frames);
#else
  InterleaveQ30AsPcm16Portable(left, right, pcm, frames);
#endif
}

}  // namespace corvana::player
