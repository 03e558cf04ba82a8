// Instants in UTC with nanosecond resolution, and their RFC 3339 text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/json.hpp"

namespace kestrova::project {

struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  std::uint32_t nanos = 0;   // 0..999,999,999

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

  // The system's current time.
  static Timestamp now();

  // "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)", converted to UTC. Years outside 0000..9999 take
  // the writer's signed form ("+10000", "-0001"); an instant beyond int64 seconds is refused. The
  // separator may also be 't' or a space, 'Z' may be 'z'; the fraction has any number of digits
  // (beyond nine they are truncated). A second of 60 (a leap second) reads as the first second of
  // the next minute.
  static std::optional<Timestamp> parse_rfc3339(std::string_view text);

  // UTC with 'Z': "2026-12-16T06:14:31Z", with a fraction of 3, 6 or 9 digits only when not zero
  // ("…31.120Z", "…31.000001Z"). Years outside 0000..9999 are written with a sign and as many
  // digits as they need ("+10000-01-01T00:00:00Z", "-0001-12-31T23:59:59Z").
  std::string to_rfc3339() const;
};

json::Status from_json(const json::Value& v, Timestamp& out);
json::Value to_json(const Timestamp& t);

}  // namespace kestrova::project
