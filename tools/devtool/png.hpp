// RGBA images written as PNG files (atomically) by the developer tool's commands.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kestrova::devtool {

// `rgba` holds width × height × 4 bytes, rows top to bottom; the error is a message.
std::expected<void, std::string> write_png(const std::string& path,
                                           std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height);

}  // namespace kestrova::devtool
