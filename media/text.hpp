// Text helpers for what external programs print: UTF-8 checks and lossy decoding, trimming, and
// locale-independent number reading.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::media {

bool is_utf8(std::string_view bytes);
// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Without leading and trailing ASCII white space (space, tab, LF, VT, FF, CR).
std::string_view trim(std::string_view text);

// What a tool printed, as a reader should see it: without the "[component @ 0x5613886d0180] "
// markers that FFmpeg's libraries put before their messages (the address of an internal object,
// nested as "[parent @ 0x…] [child @ 0x…] "). Such a marker is dropped wherever it stands (yt-dlp
// quotes ffmpeg's lines inside its own), with one blank after it; bracketed text without an " @ 0x"
// and hexadecimal address, such as yt-dlp's "[youtube] ", stays.
std::string without_log_addresses(std::string_view text);
// The last line of a tool's error output that says why it failed, decoded as UTF-8 text (invalid
// bytes replaced), without those markers and trimmed; empty when there is none. Blank lines and
// ffmpeg's closing lines that give no reason ("Conversion failed!", and a message whose reason
// came out empty, which ends in "--") are passed over.
std::string last_error_line(std::string_view err);

// `reason` as it names `file`: with the file's name in front unless it already holds it.
std::string naming_file(const std::filesystem::path& file, std::string reason);

// A whole text read as a decimal floating-point number: an optional sign, digits with an optional
// fraction and exponent, or "inf", "infinity", "nan" in any case. No surrounding white space.
std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

}  // namespace kestrova::media
