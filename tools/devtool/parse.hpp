// Number arguments of the developer tool's commands, read without the locale.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrova::devtool {

// The whole text as a number of type T; nothing when it is not one.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "A<separator>B", split at the first separator, each part a number.
template <class T>
std::optional<std::pair<T, T>> parse_pair(std::string_view text, char separator) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  const auto a = parse_number<T>(text.substr(0, at));
  const auto b = parse_number<T>(text.substr(at + 1));
  if (!a || !b) return std::nullopt;
  return std::pair(*a, *b);
}

}  // namespace kestrova::devtool
