#include "project/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <system_error>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

// A divisor part of a stored rate may be 0; it divides as 1.
std::uint32_t nonzero(std::uint32_t v) {
  return v == 0 ? 1 : v;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at the start of `s`; returns its length, or 0 when it is malformed.
std::size_t decode_utf8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    const std::size_t len = decode_utf8(s.substr(start), cp);
    if (len != s.size() - start || !is_unicode_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// An optional '+' followed by one or more ASCII digits, at most 4,294,967,295.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_ascii_digit)) return std::nullopt;
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// For decimal text that from_chars found out of range: true when its magnitude is too large for
// a double (it became infinity), false when it is too small (it became zero).
bool out_of_range_is_overflow(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Decimal order of the first significant digit, before the exponent.
  std::int64_t order = 0;
  bool seen_nonzero = false;
  std::int64_t int_digits_after_first = -1;
  for (; i < s.size() && is_ascii_digit(s[i]); ++i) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits_after_first;
  }
  if (seen_nonzero) {
    order = int_digits_after_first;
  } else if (i < s.size() && s[i] == '.') {
    std::int64_t pos = 0;
    for (++i; i < s.size() && is_ascii_digit(s[i]); ++i) {
      ++pos;
      if (s[i] != '0') {
        order = -pos;
        break;
      }
    }
  }
  while (i < s.size() && s[i] != 'e' && s[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size() && is_ascii_digit(s[i]); ++i) {
      exponent = sat_add(sat_mul(exponent, 10), s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return sat_add(order, exponent) >= 0;
}

// A 64-bit float in the standard decimal syntax, including the words for infinity and
// not-a-number; an optional leading '+' is accepted.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0.0;
  const auto [ptr, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const double magnitude =
        out_of_range_is_overflow(s) ? std::numeric_limits<double>::infinity() : 0.0;
    return s.front() == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

}  // namespace

Ticks operator+(Ticks a, Ticks b) {
  return Ticks(sat_add(a.value, b.value));
}
Ticks operator-(Ticks a, Ticks b) {
  return Ticks(sat_sub(a.value, b.value));
}

Ticks Ticks::from_frame(std::int64_t frame, FrameRate fps) {
  const i128 product = static_cast<i128>(frame) * fps.den * kPerSecond;
  return Ticks(div_round_half_away(product, nonzero(fps.num)));
}

std::int64_t Ticks::to_frame(FrameRate fps) const {
  const i128 product = static_cast<i128>(value) * fps.num;
  return div_round_half_away(product, static_cast<u128>(nonzero(fps.den)) * kPerSecond);
}

std::int64_t Ticks::frame_at_or_before(FrameRate fps) const {
  const std::int64_t f = to_frame(fps);
  return from_frame(f, fps) > *this ? f - 1 : f;
}

Ticks Ticks::step_frames(std::int64_t n, FrameRate fps, Ticks max) const {
  const std::int64_t cur = to_frame(fps);
  const std::int64_t last = std::max<std::int64_t>(max.to_frame(fps), 0);
  const std::int64_t target = std::clamp<std::int64_t>(sat_add(cur, n), 0, last);
  const Ticks r = from_frame(target, fps);
  return std::max(std::min(r, max), Ticks(0));
}

Ticks Ticks::clamp(Ticks min, Ticks max) const {
  if (min > max) {
    fmt::print(stderr, "min > max. min = {}, max = {}\n", min.value, max.value);
    std::fflush(stderr);
    std::abort();
  }
  if (*this < min) return min;
  if (*this > max) return max;
  return *this;
}

Ticks Ticks::scale_rational(std::int64_t mul, std::int64_t div) const {
  const std::int64_t d = div < 2 ? 1 : div;
  return Ticks(div_trunc(static_cast<i128>(value) * mul, d));
}

std::string Ticks::format_mm_ss() const {
  const std::int64_t u = std::max<std::int64_t>(value, 0);
  return fmt::format("{:02}:{:02}", u / kPerMinute, (u / kPerSecond) % 60);
}

std::string Ticks::format_timecode(FrameRate fps) const {
  const std::int64_t frames = std::max<std::int64_t>(to_frame(fps), 0);
  const std::int64_t q = fps.rounded_u32();
  const std::int64_t ff = frames % q;
  const std::int64_t s = frames / q;
  const std::int64_t ss = s % 60;
  const std::int64_t mm = (s / 60) % 60;
  if (s < 3600) return fmt::format("{:02}:{:02}:{:02}", mm, ss, ff);
  return fmt::format("{:02}:{:02}:{:02}:{:02}", s / 3600, mm, ss, ff);
}

FrameRate FrameRate::make(std::uint32_t num, std::uint32_t den) {
  num = nonzero(num);
  den = nonzero(den);
  const std::uint32_t g = std::gcd(num, den);
  return FrameRate{num / g, den / g};
}

std::optional<FrameRate> FrameRate::parse_rational(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  if (const auto slash = t.find('/'); slash != std::string_view::npos) {
    const auto num = parse_u32(trim_unicode_space(t.substr(0, slash)));
    const auto den = parse_u32(trim_unicode_space(t.substr(slash + 1)));
    if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
    return make(*num, *den);
  }
  const auto value = parse_f64(t);
  if (!value || !(*value > 0.0)) return std::nullopt;
  return make(round_saturating<std::uint32_t>(*value * 1000.0), 1000);
}

std::uint32_t FrameRate::rounded_u32() const {
  // In 64 bits: num + den / 2 can pass the 32-bit range for rates read unchecked from a file.
  const std::uint64_t q = (std::uint64_t{num} + den / 2) / nonzero(den);
  return q == 0 ? 1 : static_cast<std::uint32_t>(q);
}

double FrameRate::as_f64() const {
  return static_cast<double>(num) / static_cast<double>(nonzero(den));
}

std::string FrameRate::debug() const {
  return fmt::format("FrameRate {{ num: {}, den: {} }}", num, den);
}

Ticks TimeRange::duration() const {
  return std::max(end - start, Ticks(0));
}

json::Status from_json(const json::Value& v, Ticks& out) {
  return json::from_json(v, out.value);
}

json::Value to_json(Ticks t) {
  return json::Value(t.value);
}

json::Status from_json(const json::Value& v, FrameRate& out) {
  FrameRate r;
  json::Fields f(v, "FrameRate", {"num", "den"});
  f.req("num", r.num).req("den", r.den);
  if (auto s = f.status(); !s) return s;
  out = r;
  return {};
}

json::Value to_json(const FrameRate& r) {
  json::ObjectBuilder b;
  b.field("num", r.num).field("den", r.den);
  return std::move(b).build();
}

json::Status from_json(const json::Value& v, TimeRange& out) {
  TimeRange r;
  json::Fields f(v, "TimeRange", {"start", "end"});
  f.req("start", r.start).req("end", r.end);
  if (auto s = f.status(); !s) return s;
  out = r;
  return {};
}

json::Value to_json(const TimeRange& r) {
  json::ObjectBuilder b;
  b.field("start", r.start).field("end", r.end);
  return std::move(b).build();
}

}  // namespace kestrova::project
