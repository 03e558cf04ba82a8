// Text helpers for what external programs print: UTF-8 checks and lossy decoding, trimming, and
// locale-independent number reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::media {

bool is_utf8(std::string_view bytes);
// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Without leading and trailing ASCII white space (space, tab, LF, VT, FF, CR).
std::string_view trim(std::string_view text);

// A whole text read as a decimal floating-point number: an optional sign, digits with an optional
// fraction and exponent, or "inf", "infinity", "nan" in any case. No surrounding white space.
std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

}  // namespace kestrova::media
