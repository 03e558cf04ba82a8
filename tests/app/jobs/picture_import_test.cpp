// Pictures dropped on the window: a phone photo takes its sides as shown, and a picture whose
// samples exceed the budget is refused with the limit said, naming the file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/jobs/import_jobs.hpp"
#include "media/image.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tests/support/oriented_pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;

struct PictureImport {
  kestrova::test::TempDir dir;
  project::ProjectFolder folder{dir.path() / "project"};
  media::DepsStatus deps = media::DepsStatus::detect();
  project::Uuid id = project::Uuid::new_v4();
  std::atomic<bool> cancel = false;
  std::pair<media::Sender<ImportMsg>, media::Receiver<ImportMsg>> channel =
      media::unbounded_channel<ImportMsg>();

  fs::path write(const std::string& name, const kestrova::test::Bytes& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::expected<project::MediaAsset, std::string> run(const fs::path& source) {
    return run_local_import(id, "Photo", source, true, folder, deps, cancel, channel.first);
  }
};

TEST(PictureImport, APhotoTakenUprightImportsWithItsSidesAsShown) {
  const struct {
    int orientation;
    std::uint32_t width, height;
  } cases[] = {{1, 48, 32}, {3, 48, 32}, {6, 32, 48}, {8, 32, 48}};
  for (const auto& c : cases) {
    PictureImport r;
    const auto asset = r.run(r.write("phone.jpg", kestrova::test::jpeg_with(c.orientation)));
    ASSERT_TRUE(asset.has_value()) << c.orientation << ": " << asset.error();
    EXPECT_EQ(std::pair(asset->width, asset->height), std::pair(c.width, c.height))
        << c.orientation;
  }
}

TEST(PictureImport, SamplesOverTheBudgetAreRefusedWithTheLimitSaid) {
  using kestrova::test::hostile_detail::tiff;
  const struct {
    const char* name;
    kestrova::test::Bytes bytes;
  } cases[] = {
      // 8192 × 8192 of four 32-bit floats: 1 GiB of samples from a file of a few hundred bytes.
      {"float.png", tiff({{256, 3, 8192},
                          {257, 3, 8192},
                          {258, 3, 32},
                          {262, 3, 2},
                          {273, 4, 0},
                          {277, 3, 4},
                          {278, 3, 1},
                          {279, 4, 64},
                          {339, 3, 3}})},
  };
  for (const auto& c : cases) {
    PictureImport r;
    const fs::path source = r.write(c.name, c.bytes);
    const auto asset = r.run(source);
    ASSERT_FALSE(asset.has_value()) << c.name;
    EXPECT_TRUE(asset.error().starts_with("Image open failed: " + source.string() + ": "))
        << asset.error();
    EXPECT_NE(asset.error().find("at most 512 MiB"), std::string::npos) << asset.error();
  }
}

}  // namespace
}  // namespace kestrova::app::test
