// SHA-256 digests that name cache files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "media/error.hpp"

namespace kestrova::media::ball {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits; fails only when OpenSSL
// cannot set up the digest.
std::expected<std::string, MediaError> sha256_hex(std::string_view bytes);

}  // namespace kestrova::media::ball
