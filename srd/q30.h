// liba52 (as built here) decodes to floating point with 1.0 as full scale;
// the node delivers signed 32-bit samples with 30 fractional bits.
//
// Every conversion below gives the same values: scaled by 2^30, rounded to
// nearest (ties to even), saturated to the 32-bit range, NaN becoming the
// lowest value. ConvertToQ30 takes the fastest one the processor has:
//  - x86-64: AVX2 where the processor has it, else SSE2, always there.
//  - 32-bit ARM: NEON when the processor has it. Debian's armhf baseline
//    (ARMv7-A, VFPv3-D16) does not promise NEON, so the NEON code is compiled
//    for it alone and chosen at run time; without NEON the portable loop runs.
//  - anything else: the portable loop.
// All of them rely on the processor rounding to nearest, ties to even, as it
// does unless a program changes the rounding mode, which this one never does.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define CORVANA_Q30_SSE2 1
#endif

// AVX2 is not in the x86-64 baseline: compiled for it alone, chosen at run
// time.
#if defined(__x86_64__)
#include <immintrin.h>
#define CORVANA_Q30_AVX2 1
#endif

// ARMv7's NEON intrinsics need a hard-float or softfp ABI.
#if defined(__arm__) && !defined(__aarch64__) && !defined(__SOFTFP__)
#include <arm_neon.h>
#include <sys/auxv.h>
#define CORVANA_Q30_NEON 1
#endif

namespace corvana::srd {

// The portable loop. Written so that the compiler vectorises it on plain SSE2
// and NEON: the clamps are selects, and rounding adds and removes 2^23 (after
// which a float has no fraction bits left) instead of calling lrint, which
// neither GCC nor the 32-bit ARM target turns into vector code. This relies
// on IEEE single precision without excess precision, as on every target of
// this project.
inline void ConvertToQ30Portable(const float* samples, int32_t* q30, size_t count) {
  constexpr float kScale = 0x1p30f;
  constexpr float kLowest = -0x1p31f;  // INT32_MIN, exactly
  constexpr float kLimit = 0x1p31f;    // INT32_MAX + 1
  constexpr float kHighestBelowLimit = 0x1.fffffep30f;
  constexpr float kIntegersFrom = 0x1p23f;  // every float this large is whole
  for (size_t i = 0; i < count; ++i) {
    const float scaled = samples[i] * kScale;
    float clamped = scaled > kLowest ? scaled : kLowest;
    clamped = clamped < kHighestBelowLimit ? clamped : kHighestBelowLimit;
    const float shift = std::copysign(kIntegersFrom, clamped);
    const float roundedSmall = (clamped + shift) - shift;
    const float rounded = std::fabs(clamped) < kIntegersFrom ? roundedSmall : clamped;
    const int32_t value = static_cast<int32_t>(rounded);
    q30[i] = scaled >= kLimit ? INT32_MAX : value;
  }
}

#if defined(CORVANA_Q30_SSE2)
// cvtps2dq rounds by the current mode (to nearest, ties to even) and gives
// 0x80000000 for anything it cannot represent: right for NaN and for values
// at or below -2^31; values at or above 2^31 are flipped to 0x7FFFFFFF.
inline void ConvertToQ30Sse2(const float* samples, int32_t* q30, size_t count) {
  const __m128 scale = _mm_set1_ps(0x1p30f);
  const __m128 limit = _mm_set1_ps(0x1p31f);
  size_t i = 0;
  // Unrolled, so that counting weighs little beside the conversion itself.
#pragma GCC unroll 4
  for (; i + 4 <= count; i += 4) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
    const __m128i above = _mm_castps_si128(_mm_cmpge_ps(scaled, limit));  // false for NaN
    const __m128i value = _mm_xor_si128(_mm_cvtps_epi32(scaled), above);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q30 + i), value);
  }
  ConvertToQ30Portable(samples + i, q30 + i, count - i);
}
#endif

#if defined(CORVANA_Q30_AVX2)
// The SSE2 conversion on eight samples at a time.
__attribute__((target("avx2"))) inline void ConvertToQ30Avx2(const float* samples, int32_t* q30,
                                                             size_t count) {
  const __m256 scale = _mm256_set1_ps(0x1p30f);
  const __m256 limit = _mm256_set1_ps(0x1p31f);
  size_t i = 0;
#pragma GCC unroll 2
  for (; i + 8 <= count; i += 8) {
    const __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(samples + i), scale);
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(scaled, limit, _CMP_GE_OQ));
    const __m256i value = _mm256_xor_si256(_mm256_cvtps_epi32(scaled), above);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q30 + i), value);
  }
  ConvertToQ30Sse2(samples + i, q30 + i, count - i);
}

inline bool Avx2Available() {
  return __builtin_cpu_supports("avx2");
}
#endif

#if defined(CORVANA_Q30_NEON)
// ARMv7 NEON converts to integers only toward zero (saturating, NaN to 0) and
// always rounds its arithmetic to nearest, ties to even. So, as in the
// portable loop, values below 2^23 are rounded by adding and removing 2^23
// with their sign, larger ones are whole already; NaN is then set apart.
// NEON also flushes subnormal floats to zero, which changes nothing here: a
// subnormal sample scaled by 2^30 still rounds to 0.
__attribute__((target("fpu=neon"))) inline void ConvertToQ30Neon(const float* samples, int32_t* q30,
                                                                 size_t count) {
  const float32x4_t scale = vdupq_n_f32(0x1p30f);
  const float32x4_t integersFrom = vdupq_n_f32(0x1p23f);
  const uint32x4_t signBit = vdupq_n_u32(0x80000000u);
  const int32x4_t lowest = vdupq_n_s32(INT32_MIN);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t scaled = vmulq_f32(vld1q_f32(samples + i), scale);
    const float32x4_t shift = vbslq_f32(signBit, scaled, integersFrom);
    const float32x4_t roundedSmall = vsubq_f32(vaddq_f32(scaled, shift), shift);
    const float32x4_t rounded = vbslq_f32(vcaltq_f32(scaled, integersFrom), roundedSmall, scaled);
    const uint32x4_t isNumber = vceqq_f32(scaled, scaled);
    vst1q_s32(q30 + i, vbslq_s32(isNumber, vcvtq_s32_f32(rounded), lowest));
  }
  ConvertToQ30Portable(samples + i, q30 + i, count - i);
}

// Asked at every block: getauxval reads what the C library keeps, while a
// once-initialised local would need the C++ run-time library's guards, which
// the plug-in does not otherwise load.
inline bool NeonAvailable() {
  return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
}
#endif

// Converts `count` samples by the fastest path this processor has.
inline void ConvertToQ30(const float* samples, int32_t* q30, size_t count) {
#if defined(CORVANA_Q30_AVX2)
  if (Avx2Available()) {
    ConvertToQ30Avx2(samples, q30, count);
    return;
  }
#endif
#if defined(CORVANA_Q30_SSE2)
  ConvertToQ30Sse2(samples, q30, count);
#elif defined(CORVANA_Q30_NEON)
  if (NeonAvailable())
    ConvertToQ30Neon(samples, q30, count);
  else
    ConvertToQ30Portable(samples, q30, count);
#else
  ConvertToQ30Portable(samples, q30, count);
#endif
}

}  // namespace corvana::srd
