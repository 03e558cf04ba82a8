// A raw H.264 stream whose frames grow past the largest a video may have after its first ones:
// no tool of the import decodes the large frames, and the file is refused naming its size.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/jobs/import_jobs.hpp"
#include "media/error.hpp"
#include "media/probe.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;

// Appends raw H.264 of `frames` frames of `size` ("WxH") to `stream`.
void append_h264(const fs::path& stream, const char* size, int frames) {
  const fs::path part = stream.string() + ".part";
  const std::string command =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=" + std::string(size) +
      ":rate=10 -frames:v " + std::to_string(frames) +
      " -c:v libx264 -preset ultrafast -threads 1 -x264-params rc-lookahead=0 -f h264 '" +
      part.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(part, std::ios::binary);
  std::ofstream out(stream, std::ios::binary | std::ios::app);
  out << in.rdbuf();
}

TEST(VideoImportHeavy, AStreamThatGrowsPastTheBoundIsRefusedWithoutDecodingItsLargeFrames) {
  kestrova::test::TempDir dir;
  const fs::path source = dir / "drone.h264";
  append_h264(source, "64x48", 20);
  append_h264(source, "8192x4416", 2);
  project::ProjectFolder folder{dir / "project"};
  const media::DepsStatus deps = media::DepsStatus::detect();
  const std::string expected =
      media::MediaError::process(media::too_large_text(source, 8192, 4416)).text();
  // In a child of its own, whose children's peak is its own to read: 0 refused as expected, 1 any
  // other result, 2 a tool that took more than 400 MiB (each large frame is 54 MiB decoded).
  const auto status = kestrova::test::run_in_limited_child(
      [&] {
        std::atomic<bool> cancel = false;
        auto channel = media::unbounded_channel<ImportMsg>();
        const auto asset = run_local_import(project::Uuid::new_v4(), "Drone", source, false, folder,
                                            deps, cancel, channel.first);
        if (asset || asset.error() != expected) return 1;
        rusage children{};
        ::getrusage(RUSAGE_CHILDREN, &children);
        return children.ru_maxrss > 400 * 1024 ? 2 : 0;
      },
      std::uint64_t{2} << 30, std::chrono::seconds(240));
  ASSERT_TRUE(status.has_value()) << "the import did not finish";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::is_empty(folder.media_dir()));
}

}  // namespace
}  // namespace kestrova::app::test
