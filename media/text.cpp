#include "media/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace kestrova::media {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// Length of the longest start of a valid sequence at the front of `s` (at least 1), which is
// replaced by one U+FFFD.
std::size_t invalid_prefix_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t want;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    want = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    want = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    want = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < want && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return i;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The power of ten just above a finite decimal number written with digits, an optional fraction
// and an optional exponent (saturating for absurd exponents).
long long decimal_magnitude(std::string_view number) {
  long long exponent = 0;
  if (const auto e = number.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view ex = number.substr(e + 1);
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    if (std::from_chars(ex.data(), ex.data() + ex.size(), exponent).ec != std::errc()) {
      exponent =
          ex.starts_with('-') ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    number = number.substr(0, e);
  }
  const auto dot = number.find('.');
  std::string_view int_part = number.substr(0, dot);
  const std::string_view frac =
      dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  while (!int_part.empty() && int_part.front() == '0') int_part.remove_prefix(1);
  if (!int_part.empty()) return exponent + static_cast<long long>(int_part.size());
  const auto first_digit = frac.find_first_not_of('0');
  const long long zeros = first_digit == std::string_view::npos
                              ? static_cast<long long>(frac.size())
                              : static_cast<long long>(first_digit);
  return exponent - zeros;
}

template <class F>
std::optional<F> parse_float(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  F value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Out of range is still a number: infinity or zero, decided by its decimal magnitude.
  if (ec == std::errc::result_out_of_range && ptr == end) {
    const bool negative = text[0] == '-';
    const F result = decimal_magnitude(negative ? text.substr(1) : text) > 0
                         ? std::numeric_limits<F>::infinity()
                         : F(0);
    return negative ? -result : result;
  }
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence_length(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = utf8_sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
    } else {
      n = invalid_prefix_length(bytes);
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(n);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the "[name @ 0x1f2e] " marker at the front of `text` (with the blank after it), or 0
// when the text does not start with one.
std::size_t log_address_length(std::string_view text) {
  if (text.empty() || text.front() != '[') return 0;
  const std::size_t close = text.find_first_of("[]\n\r", 1);
  if (close == std::string_view::npos || text[close] != ']') return 0;
  const std::string_view inside = text.substr(1, close - 1);
  constexpr std::string_view kAt = " @ 0x";
  const std::size_t at = inside.rfind(kAt);
  if (at == std::string_view::npos || at == 0) return 0;
  const std::string_view address = inside.substr(at + kAt.size());
  if (address.empty() || address.size() > 16 || !std::ranges::all_of(address, is_hex_digit)) {
    return 0;
  }
  std::size_t length = close + 1;
  if (length < text.size() && text[length] == ' ') ++length;
  return length;
}

}  // namespace

std::string without_log_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t marker = log_address_length(text.substr(i)); marker > 0) {
      i += marker;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string last_error_line(std::string_view err) {
  const std::string text = without_log_addresses(utf8_lossy(err));
  std::string_view rest(text);
  for (;;) {
    const std::size_t nl = rest.find_last_of('\n');
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = trim(rest.substr(start));
    if (!line.empty() && line != "Conversion failed!" && !line.ends_with("--")) {
      return std::string(line);
    }
    if (nl == std::string_view::npos) return {};
    rest = rest.substr(0, nl);
  }
}

std::string naming_file(const std::filesystem::path& file, std::string reason) {
  if (reason.find(file.native()) != std::string::npos) return reason;
  return utf8_lossy(file.native()) + ": " + reason;
}

std::optional<double> parse_f64(std::string_view text) {
  return parse_float<double>(text);
}
std::optional<float> parse_f32(std::string_view text) {
  return parse_float<float>(text);
}

}  // namespace kestrova::media
