// Counting the frames of a stream of a million takes no more memory than counting a few: heavy
// (seconds of ffprobe a stream), run one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "media/probe.hpp"
#include "tests/media/clips.hpp"
#include "tests/support/limited_child.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

TEST(FrameCountHeavy, AMillionFrameRawStreamIsCountedExactlyInLittleMemory) {
  constexpr int kFrames = 1'000'000;
  const struct {
    const char* name;
    const char* format;
  } cases[] = {{"million.h264", "h264"}, {"million.hevc", "hevc"}, {"million.m4v", "m4v"}};
  for (const auto& c : cases) {
    const fs::path stream = test::repeated_stream(c.name, c.format, kFrames / 1000);
    // The counting process may grow by 64 MiB: a record of each frame would take hundreds.
    const auto status = test::run_in_limited_child(
        [&] {
          const auto frames =
              count_video_frames("ffprobe", stream, std::numeric_limits<int>::max());
          if (!frames) return 2;
          return *frames == kFrames ? 0 : 1;
        },
        std::uint64_t{64} << 20, std::chrono::seconds(240));
    ASSERT_TRUE(status.has_value()) << c.name << ": the child did not finish";
    EXPECT_EQ(*status, 0) << c.name << (*status == 1 ? ": a wrong count" : ": no count");
  }
}

}  // namespace
}  // namespace kestrova::media
