// liba52 (as built here) decodes to floating point with 1.0 as full scale;
// the node delivers signed 32-bit samples with 30 fractional bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace corvana::srd {

// Converts `count` samples: scaled by 2^30, rounded to nearest (ties to
// even), saturated to the 32-bit range; NaN becomes the lowest value.
//
// Written so that the compiler vectorises it on plain SSE2 and NEON: the
// clamps are selects, and rounding adds and removes 2^23 (after which a float
// has no fraction bits left) instead of calling lrint, which neither GCC nor
// the 32-bit ARM target turns into vector code. This relies on IEEE single
// precision without excess precision, as on every target of this project.
inline void ConvertToQ30(const float* samples, int32_t* q30, size_t count) {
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

}  // namespace corvana::srd
