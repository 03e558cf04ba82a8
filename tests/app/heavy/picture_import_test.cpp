// The largest pictures Kestrova opens import within little more memory than their thumbnail:
// the import reads every pixel but never holds the picture at its full size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/jobs/import_jobs.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;

TEST(PictureImportHeavy, PicturesOf8192SquareAt8And16BitsImportWithLittleMemory) {
  kestrova::test::TempDir dir;
  const struct {
    const char* name;
    const char* options;
  } cases[] = {{"deep.png", "-pix_fmt rgba64be"}, {"photo.jpg", "-pix_fmt yuvj444p"}};
  for (const auto& c : cases) {
    const fs::path source = dir / c.name;
    const std::string command =
        std::string(
            "ffmpeg -nostdin -y -v error -f lavfi -i color=c=0x30A050:s=8192x8192 "
            "-frames:v 1 ") +
        c.options + " '" + source.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    project::ProjectFolder folder{dir / (std::string(c.name) + "-project")};
    const media::DepsStatus deps = media::DepsStatus::detect();
    const auto status = kestrova::test::run_in_limited_child(
        [&] {
          std::atomic<bool> cancel = false;
          auto channel = media::unbounded_channel<ImportMsg>();
          const auto asset = run_local_import(project::Uuid::new_v4(), "Big", source, true, folder,
                                              deps, cancel, channel.first);
          return asset && asset->width == 8192 && asset->height == 8192 ? 0 : 1;
        },
        std::uint64_t{64} << 20, std::chrono::seconds(240));
    ASSERT_TRUE(status.has_value()) << c.name << ": the child did not finish";
    EXPECT_EQ(*status, 0) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::app::test
