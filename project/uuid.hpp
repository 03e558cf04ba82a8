// 128-bit identifiers: random version-4 values, written as lower-case hyphenated text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/json.hpp"

namespace kestrova::project {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

  // A random version-4 UUID from the operating system's random source.
  static Uuid new_v4();
  static constexpr Uuid nil() { return Uuid{}; }
  bool is_nil() const;
  // Accepts the hyphenated, 32-hex-digit, braced and urn:uuid: forms in either case.
  static std::optional<Uuid> parse(std::string_view text);
  // Lower-case hyphenated form.
  std::string to_string() const;
};

json::Status from_json(const json::Value& v, Uuid& out);
json::Value to_json(const Uuid& id);

}  // namespace kestrova::project

template <>
struct std::hash<kestrova::project::Uuid> {
  std::size_t operator()(const kestrova::project::Uuid& id) const noexcept;
};
