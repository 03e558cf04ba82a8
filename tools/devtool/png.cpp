#include "tools/devtool/png.hpp"

#include <stb_image_write.h>

#include "project/atomic_file.hpp"

namespace kestrova::devtool {

namespace {

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

}  // namespace

std::expected<void, std::string> write_png(const std::string& path,
                                           std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) {
  if (rgba.size() != 4ull * width * height) return std::unexpected("the image size is wrong");
  std::string png;
  if (stbi_write_png_to_func(append_bytes, &png, static_cast<int>(width), static_cast<int>(height),
                             4, rgba.data(), static_cast<int>(width) * 4) == 0) {
    return std::unexpected("PNG encoding failed");
  }
  if (auto written = project::write_file_atomic(path, png); !written) {
    return std::unexpected(written.error().describe());
  }
  return {};
}

}  // namespace kestrova::devtool
