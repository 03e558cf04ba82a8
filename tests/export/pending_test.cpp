#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "export/pending.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::exporter {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(PendingExport, HiddenBesideTheTargetWithItsExtensionAndGoneWhenDropped) {
  test::TempDir dir;
  struct Case {
    std::string target;
    std::string extension;
  };
  for (const auto& c : std::vector<Case>{{"clip.mov", "mov"},
                                         {"clip", "mp4"},
                                         {"clip.\xff\xfe", "mp4"},
                                         {"archive.tar.MKV", "MKV"}}) {
    fs::path temp;
    {
      auto pending = PendingExport::create(dir / c.target, "mp4");
      ASSERT_TRUE(pending) << pending.error().describe();
      temp = pending->path();
      EXPECT_EQ(temp.parent_path(), dir.path());
      EXPECT_TRUE(std::regex_match(
          temp.filename().string(),
          std::regex("\\.kestrova-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{"
                     "12}\\." +
                     c.extension)))
          << temp;
      EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp)) << c.target;
  }
  EXPECT_FALSE(PendingExport::create(dir / "missing" / "clip.mp4", "mp4"));
}

// Only old partial files of our own pattern go: a young one is an export running elsewhere.
TEST(PendingExport, StaleTemporariesOfKilledExportsAreRemoved) {
  test::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const std::string id = "0b7a2c4e-1f3d-4a5b-8c6d-7e8f9a0b1c2d";
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const std::vector<Case> cases{
      {".kestrova-" + id + ".mp4", true, true},
      {".kestrova-" + id + ".mov", true, true},
      {".kestrova-1b7a2c4e-1f3d-4a5b-8c6d-7e8f9a0b1c2d.mp4", false, false},
      {".kestrova-" + id, true, false},
      {".kestrova-notes.mp4", true, false},
      {".kestrova-0B7A2C4E-1F3D-4A5B-8C6D-7E8F9A0B1C2D.mp4", true, false},
      {"final.mp4", true, false},
  };
  for (const Case& c : cases) {
    dir.write(c.name, "x");
    if (c.old) fs::last_write_time(dir / c.name, now - std::chrono::hours(2));
  }
  EXPECT_EQ(remove_stale_pending(dir.path(), now, std::chrono::hours(1)), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(remove_stale_pending(dir / "missing", now, std::chrono::hours(1)), 0u);
}

TEST(CommitNoReplace, LinksAndNeverReplaces) {
  test::TempDir dir;
  const auto temp = dir.write(".kestrova-t.mp4", "movie");
  ASSERT_TRUE(commit_no_replace(temp, dir / "out.mp4"));
  EXPECT_EQ(dir.read("out.mp4"), "movie");

  const auto other = dir.write("taken.mp4", "theirs");
  const auto refused = commit_no_replace(temp, other);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(std::errc::file_exists));
  EXPECT_EQ(dir.read("taken.mp4"), "theirs");
}

TEST(CommitNoReplace, WithoutHardLinksFallsBackToARenameThatRefusesToReplace) {
  for (const int no_links : {EPERM, ENOTSUP, ENOSYS}) {
    test::TempDir dir;
    const auto temp = dir.write(".kestrova-t.mp4", "movie");
    const LinkFn refuse = [&](const char*, const char*) {
      errno = no_links;
      return -1;
    };
    ASSERT_TRUE(commit_no_replace(temp, dir / "out.mp4", refuse));
    EXPECT_EQ(dir.read("out.mp4"), "movie");

    const auto again = dir.write(".kestrova-u.mp4", "second");
    EXPECT_FALSE(commit_no_replace(again, dir / "out.mp4", refuse));
    EXPECT_EQ(dir.read("out.mp4"), "movie");
  }
}

TEST(CommitNoReplace, AnotherLinkFailureIsAnErrorAndCreatesNothing) {
  test::TempDir dir;
  const auto temp = dir.write(".kestrova-t.mp4", "movie");
  const auto failed = commit_no_replace(temp, dir / "out.mp4", [](const char*, const char*) {
    errno = EIO;
    return -1;
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(std::errc::io_error));
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace kestrova::exporter
