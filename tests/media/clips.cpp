#include "clips.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "media/process.hpp"

namespace kestrova::test {

namespace fs = std::filesystem;

fs::path cached_clip(const std::string& name, const std::vector<std::string>& arguments) {
  const fs::path dir = KESTROVA_MEDIA_FIXTURE_DIR;
  const fs::path target = dir / name;
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) return target;
  fs::create_directories(dir, ec);
  // Test processes run in parallel: each writes its own file and renames it into place.
  const fs::path temp = dir / ("." + std::to_string(::getpid()) + "-" + name);
  media::Command command("ffmpeg");
  command.args({"-nostdin", "-v", "error", "-y"});
  for (const std::string& argument : arguments) command.arg(argument);
  command.arg(temp.native());
  auto out = media::run_output(command);
  if (!out || !out->status.success()) {
    ADD_FAILURE() << "could not make " << name << ": " << (out ? out->err : out.error().message());
    return target;
  }
  fs::rename(temp, target, ec);
  return target;
}

fs::path repeated_stream(const std::string& name, const std::string& format, int copies) {
  const fs::path dir = KESTROVA_MEDIA_FIXTURE_DIR;
  const fs::path target = dir / name;
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) return target;
  const std::vector<std::string> codec =
      format == "hevc"  ? std::vector<std::string>{"-c:v", "libx265", "-x265-params",
                                                   "keyint=1000:log-level=none"}
      : format == "m4v" ? std::vector<std::string>{"-c:v", "mpeg4", "-g", "1000"}
                        : std::vector<std::string>{"-c:v", "libx264", "-g", "1000"};
  std::vector<std::string> arguments = {
      "-f", "lavfi", "-i", "color=c=red:size=16x16:rate=25", "-frames:v", "1000"};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  arguments.insert(arguments.end(), {"-f", format});
  const fs::path unit = cached_clip("unit-" + name, arguments);
  std::ifstream in(unit, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path temp = dir / ("." + std::to_string(::getpid()) + "-" + name);
  {
    std::ofstream out(temp, std::ios::binary);
    for (int i = 0; i < copies; ++i)
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "could not write " << temp;
  }
  fs::rename(temp, target, ec);
  return target;
}

namespace {

// The index clip's arguments for a clip of `seconds`.
std::vector<std::string> index_clip_arguments(const std::string& seconds) {
  return {"-f",
          "lavfi",
          "-i",
          "color=c=black:s=320x180:r=30000/1001:d=" + seconds +
              ",format=gray,"
              "geq=lum='if(mod(floor(N/pow(2,floor(X*8/W))),2),235,16)',format=yuv420p",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=440:duration=" + seconds,
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-crf",
          "18",
          "-bf",
          "2",
          "-g",
          "60",
          "-c:a",
          "aac",
          "-t",
          seconds};
}

}  // namespace

const fs::path& index_clip() {
  static const fs::path clip =
      cached_clip("index_320x180_30000-1001.mp4", index_clip_arguments("3"));
  return clip;
}

const fs::path& long_index_clip() {
  static const fs::path clip =
      cached_clip("index_320x180_30000-1001_8s.mp4", index_clip_arguments("8.008"));
  return clip;
}

const fs::path& transport_stream_clip() {
  static const fs::path clip = cached_clip(
      "segment_64x36_25.ts",
      {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=2", "-c:v", "mpeg2video"});
  return clip;
}

int shown_index(const std::vector<std::uint8_t>& frame, int width, int height,
                int bytes_per_pixel) {
  int index = 0;
  const int y = height / 2;
  for (int bit = 0; bit < 8; ++bit) {
    const int x = bit * width / 8 + width / 16;
    const auto at = static_cast<std::size_t>((y * width + x) * bytes_per_pixel);
    if (frame.at(at) > 128) index |= 1 << bit;
  }
  return index;
}

}  // namespace kestrova::test
