// The time base: every time is a count of ticks at 90,000 per second; frame numbers appear only at
// the edges, through a clip's frame rate.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/json.hpp"

namespace kestrova::project {

struct FrameRate;

struct Ticks {
  static constexpr std::int64_t kPerSecond = 90'000;
  static constexpr std::int64_t kHalfSecond = 45'000;
  static constexpr std::int64_t kPerMinute = 5'400'000;

  std::int64_t value = 0;

  constexpr Ticks() = default;
  constexpr explicit Ticks(std::int64_t v) : value(v) {}
  static constexpr Ticks seconds(std::int64_t s) { return Ticks(s * kPerSecond); }

  friend constexpr auto operator<=>(Ticks, Ticks) = default;

  // Addition and subtraction saturate at the limits of the signed 64-bit range.
  friend Ticks operator+(Ticks a, Ticks b);
  friend Ticks operator-(Ticks a, Ticks b);
  Ticks& operator+=(Ticks o) { return *this = *this + o; }
  Ticks& operator-=(Ticks o) { return *this = *this - o; }

  // Start time of a frame: round(frame × den × 90,000 ÷ num), num 0 read as 1.
  static Ticks from_frame(std::int64_t frame, FrameRate fps);
  // Nearest frame: round(ticks × num ÷ (den × 90,000)), den 0 read as 1.
  std::int64_t to_frame(FrameRate fps) const;
  // The last frame whose start is not after this time.
  std::int64_t frame_at_or_before(FrameRate fps) const;
  // Moves by n frames and snaps to a frame start, kept within 0 and max.
  Ticks step_frames(std::int64_t n, FrameRate fps, Ticks max) const;
  // Requires min <= max; stops the program otherwise.
  Ticks clamp(Ticks min, Ticks max) const;
  // ticks × mul ÷ div, exact product, quotient truncated toward zero; div below 2 read as 1.
  Ticks scale_rational(std::int64_t mul, std::int64_t div) const;
  // MM:SS (minutes not wrapped at the hour).
  std::string format_mm_ss() const;
  // MM:SS:FF below one hour, HH:MM:SS:FF from one hour; not drop-frame.
  std::string format_timecode(FrameRate fps) const;
};

struct FrameRate {
  std::uint32_t num = 1;
  std::uint32_t den = 1;

  bool operator==(const FrameRate&) const = default;

  // A 0 part becomes 1, then both are reduced by their greatest common divisor.
  static FrameRate make(std::uint32_t num, std::uint32_t den);
  // "num/den" or a decimal rate; absent when not a valid positive rate.
  static std::optional<FrameRate> parse_rational(std::string_view text);
  // Whole frames per second, at least 1.
  std::uint32_t rounded_u32() const;
  double as_f64() const;
  // "FrameRate { num: 30000, den: 1001 }"
  std::string debug() const;
};

struct TimeRange {
  Ticks start;
  Ticks end;

  bool operator==(const TimeRange&) const = default;
  // end − start, never below 0.
  Ticks duration() const;
};

json::Status from_json(const json::Value& v, Ticks& out);
json::Value to_json(Ticks t);
json::Status from_json(const json::Value& v, FrameRate& out);
json::Value to_json(const FrameRate& r);
json::Status from_json(const json::Value& v, TimeRange& out);
json::Value to_json(const TimeRange& r);

}  // namespace kestrova::project
