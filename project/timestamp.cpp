#include "project/timestamp.hpp"

#include <fmt/format.h>
#include <time.h>

#include <limits>

#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

bool is_leap_year(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm, on 400-year eras so
// that every intermediate stays small).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil; valid for every day count that an int64 of seconds can reach.
Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Reads exactly `count` decimal digits at `pos`, advancing it.
std::optional<unsigned> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (text.size() - pos < count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view one_of) {
  if (pos >= text.size() || one_of.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// Years beyond this cannot be reached by an int64 count of seconds (about 292 billion years).
constexpr std::int64_t kMaxYearMagnitude = 300'000'000'000;

// The year as the writer produces it: four digits for 0000..9999, otherwise a sign and at least
// four digits ("+10000", "-0001").
std::optional<std::int64_t> year_at(std::string_view text, std::size_t& pos) {
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    std::size_t end = pos + 1;
    std::int64_t magnitude = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      magnitude = magnitude * 10 + (text[end] - '0');
      if (magnitude > kMaxYearMagnitude) return std::nullopt;
      ++end;
    }
    if (end - pos - 1 < 4) return std::nullopt;
    const std::int64_t year = negative ? -magnitude : magnitude;
    if (year >= 0 && year <= 9999) return std::nullopt;  // written without a sign
    pos = end;
    return year;
  }
  const auto year = digits(text, pos, 4);
  if (!year) return std::nullopt;
  return static_cast<std::int64_t>(*year);
}

}  // namespace

Timestamp Timestamp::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::optional<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto year = year_at(text, pos);
  if (!year || !expect(text, pos, "-")) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, "-")) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || !expect(text, pos, "Tt ")) return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ":")) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ":")) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;

  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }

  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::uint32_t scale = kNanosPerSecond;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 1) {
        scale /= 10;
        nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  std::int64_t offset = 0;
  if (expect(text, pos, "Zz")) {
    // UTC
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    const auto off_hour = digits(text, pos, 2);
    if (!off_hour || !expect(text, pos, ":")) return std::nullopt;
    const auto off_minute = digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset = static_cast<std::int64_t>(*off_hour * 3600 + *off_minute * 60);
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // The far years of the signed form reach the ends of int64; work in 128 bits and refuse what
  // does not fit.
  const __int128 utc =
      static_cast<__int128>(days_from_civil(*year, *month, *day)) * kSecondsPerDay + *hour * 3600 +
      *minute * 60 + *second - offset;
  if (utc < std::numeric_limits<std::int64_t>::min() ||
      utc > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return Timestamp{static_cast<std::int64_t>(utc), nanos};
}

std::string Timestamp::to_rfc3339() const {
  std::int64_t secs = sat_add(seconds, nanos / kNanosPerSecond);
  const std::uint32_t frac = nanos % kNanosPerSecond;

  std::int64_t days = secs / kSecondsPerDay;
  std::int64_t in_day = secs % kSecondsPerDay;
  if (in_day < 0) {
    in_day += kSecondsPerDay;
    --days;
  }
  const Civil date = civil_from_days(days);

  std::string out;
  if (date.year >= 0 && date.year <= 9999) {
    out = fmt::format("{:04}", date.year);
  } else {
    out = fmt::format("{:+05}", date.year);
  }
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day, in_day / 3600,
                     in_day / 60 % 60, in_day % 60);
  if (frac == 0) {
    // no fraction
  } else if (frac % 1'000'000 == 0) {
    out += fmt::format(".{:03}", frac / 1'000'000);
  } else if (frac % 1'000 == 0) {
    out += fmt::format(".{:06}", frac / 1'000);
  } else {
    out += fmt::format(".{:09}", frac);
  }
  out += 'Z';
  return out;
}

json::Status from_json(const json::Value& v, Timestamp& out) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "an RFC 3339 date and time"));
  auto t = Timestamp::parse_rfc3339(v.string());
  if (!t) return std::unexpected(json::invalid_value(v, "an RFC 3339 date and time"));
  out = *t;
  return {};
}

json::Value to_json(const Timestamp& t) {
  return json::Value(t.to_rfc3339());
}

}  // namespace kestrova::project
