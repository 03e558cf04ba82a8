// Shared numeric helpers: saturating integer arithmetic, exact 128-bit rounding division,
// saturating float-to-integer conversion, NaN-ignoring min/max and a total order on floats.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

namespace kestrova::project {

using i128 = __int128;
using u128 = unsigned __int128;

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

inline std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

// An i128 narrowed to i64, saturating at the limits.
inline std::int64_t sat_narrow(i128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The low 64 bits of an i128 taken as signed (two's complement wrap, well defined).
// The decimal digits of an unsigned 128-bit value (no locale, no sign).
inline std::string decimal_text(u128 v) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return std::string(digits.rbegin(), digits.rend());
}

inline std::int64_t low64(i128 v) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<u128>(v)));
}

// p / d rounded to the nearest integer with halves away from zero; d must be positive.
// The quotient is exact in 128 bits; the result is its low 64 bits taken as signed.
inline std::int64_t div_round_half_away(i128 p, u128 d) {
  const u128 half = d / 2;
  if (p >= 0) return low64(static_cast<i128>((static_cast<u128>(p) + half) / d));
  const u128 mag = static_cast<u128>(0) - static_cast<u128>(p);
  return low64(-static_cast<i128>((mag + half) / d));
}

// p / d truncated toward zero; d must not be zero. Low 64 bits taken as signed.
inline std::int64_t div_trunc(i128 p, i128 d) {
  return low64(p / d);
}

// Float to integer with saturation at the target's limits and NaN giving 0 (truncating toward
// zero).
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) {
  if (std::isnan(v)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // The maximum may not be representable; compare against 2^bits as the exclusive bound.
  constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * static_cast<F>(2);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Round half away from zero, then convert with saturation (NaN gives 0).
template <std::integral I, std::floating_point F>
I round_saturating(F v) {
  return saturating_cast<I>(std::round(v));
}

// Minimum and maximum that ignore a NaN operand (the other operand wins).
inline float nan_min(float a, float b) {
  return std::fmin(a, b);
}
inline float nan_max(float a, float b) {
  return std::fmax(a, b);
}
inline double nan_min(double a, double b) {
  return std::fmin(a, b);
}
inline double nan_max(double a, double b) {
  return std::fmax(a, b);
}

// Total order on floats by bit pattern: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
inline std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline int total_cmp(float a, float b) {
  auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}
inline int total_cmp(double a, double b) {
  auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}
struct TotalLess {
  bool operator()(float a, float b) const { return total_cmp(a, b) < 0; }
  bool operator()(double a, double b) const { return total_cmp(a, b) < 0; }
};

// The total order, except that NaN comes after every number whatever its sign bit (a computed NaN
// has the sign bit set on x86-64, which the plain total order puts first). For minimum searches
// in which NaN must lose.
template <std::floating_point F>
bool total_less_nan_last(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return total_cmp(a, b) < 0;
}

}  // namespace kestrova::project
