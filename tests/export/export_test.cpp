#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::exporter {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Run {
  std::expected<fs::path, ExportError> result;
  std::vector<std::string> reports;
};

Run run(const std::string& ffmpeg, const ExportRequest& request, const LinkFn& link = {},
        std::optional<std::uint64_t> cancel_at = std::nullopt) {
  std::atomic<bool> cancel{false};
  std::vector<std::string> reports;
  auto result = export_clip(
      ffmpeg, request, cancel,
      [&](std::string_view text, float) {
        reports.emplace_back(text);
        if (cancel_at && reports.size() >= *cancel_at) cancel = true;
      },
      link);
  return {std::move(result), std::move(reports)};
}

// An executable stand-in for ffmpeg.
fs::path stand_in(const TempDir& dir, std::string_view script) {
  const auto path = dir.write("encoder.sh", "#!/bin/sh\n" + std::string(script) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(ExportClip, AnExistingTargetIsRefusedBeforeAnythingIsCreated) {
  TempDir dir;
  const auto target = dir.write("taken.mov", "theirs");
  const auto r = run("ffmpeg", test::fixture_request(test::kExportImageId, target));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "Encoder error: A file already exists at " + target.string() +
                                         ". Choose another file name.");
  EXPECT_TRUE(r.reports.empty());
  EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"taken.mov"});
  EXPECT_EQ(dir.read("taken.mov"), "theirs");
}

TEST(ExportClip, BadRequestsEndWithTheirOwnErrors) {
  TempDir dir;
  auto empty = test::fixture_request(test::kExportVideoId, dir / "a.mov");
  empty.range = {project::Ticks::seconds(2), project::Ticks::seconds(2)};
  EXPECT_EQ(run("ffmpeg", empty).result.error().text(),
            "Encoder error: The selected range contains no footage");

  const auto missing_folder =
      run("ffmpeg", test::fixture_request(test::kExportImageId, dir / "nowhere" / "a.mov"));
  EXPECT_EQ(missing_folder.result.error().kind, ExportError::Kind::Io);

  auto broken = test::fixture_request(test::kExportImageId, dir / "b.mov");
  broken.project_folder.root = dir.path();
  dir.write("media-still.png", "not a picture");
  broken.clip.original_path = "media-still.png";
  const auto undecodable = run("ffmpeg", broken);
  ASSERT_FALSE(undecodable.result);
  EXPECT_TRUE(
      undecodable.result.error().text().starts_with("Encoder error: Failed to open image: "))
      << undecodable.result.error().text();

  const auto no_encoder =
      run((dir / "no-ffmpeg").string(), test::fixture_request(test::kExportImageId, dir / "c.mov"));
  EXPECT_EQ(no_encoder.result.error().text(),
            "Encoder error: Failed to launch ffmpeg encoder: No such file or directory");
  const auto no_decoder =
      run((dir / "no-ffmpeg").string(), test::fixture_request(test::kExportVideoId, dir / "d.mov"));
  EXPECT_EQ(no_decoder.result.error().kind, ExportError::Kind::Media);

  EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"media-still.png"});
  EXPECT_TRUE(test::no_children_left());
}

TEST(ExportClip, AStillExportsAndReportsItsProgress) {
  TempDir dir;
  const auto r = run("ffmpeg", test::fixture_request(test::kExportImageId, dir / "still.mov"));
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(*r.result, dir / "still.mov");
  ASSERT_FALSE(r.reports.empty());
  EXPECT_EQ(r.reports.front(), "Initializing OpenGL compositor...");
  EXPECT_EQ(r.reports[r.reports.size() - 2], "Encoding frame 50 / 50");
  EXPECT_EQ(r.reports.back(), "Export complete");
  EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"still.mov"});
  EXPECT_TRUE(test::no_children_left());
}

TEST(ExportClip, FailuresLeaveNoFileAndNoChild) {
  struct Case {
    std::string name;
    std::string script;  // empty: the real ffmpeg
    std::optional<std::uint64_t> cancel_at;
    int link_errno = 0;
    std::string text;
  };
  const std::vector<Case> cases{
      {"encoder dies with a message", "head -c 100000 >/dev/null; echo boom >&2; exit 3",
       std::nullopt, 0, "Encoder error: ffmpeg encoder export failed: boom"},
      {"encoder's message without its library's address",
       "head -c 100000 >/dev/null; echo '[vost#0:0/libx264 @ 0x55d0c0] [libx264 @ 0x55d0c1] "
       "boom' >&2; exit 3",
       std::nullopt, 0, "Encoder error: ffmpeg encoder export failed: boom"},
      {"encoder fails silently", "cat >/dev/null; exit 2", std::nullopt, 0,
       "Encoder error: ffmpeg encoder exited with exit status: 2"},
      {"encoder goes away silently", "exit 0", std::nullopt, 0,
       "I/O error: write to the ffmpeg encoder: Broken pipe"},
      {"cancelled mid-loop", "", 3, 0, "Export cancelled"},
      {"cancelled while a dying encoder complains", "head -c 10 >/dev/null; echo boom >&2; exit 1",
       1, 0, "Export cancelled"},
      {"the final link fails", "", std::nullopt, EIO, "I/O error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string ffmpeg = c.script.empty() ? "ffmpeg" : stand_in(dir, c.script).string();
    LinkFn link;
    if (c.link_errno != 0) {
      link = [&](const char*, const char*) {
        errno = c.link_errno;
        return -1;
      };
    }
    const auto r = run(ffmpeg, test::fixture_request(test::kExportImageId, dir / "out.mov"), link,
                       c.cancel_at);
    ASSERT_FALSE(r.result);
    EXPECT_TRUE(r.result.error().text().starts_with(c.text)) << r.result.error().text();
    std::vector<std::string> left = test::folder_names(dir.path());
    std::erase(left, "encoder.sh");
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(test::no_children_left());
  }
}

TEST(ExportClip, WithoutHardLinksTheEncodeStillArrives) {
  TempDir dir;
  const auto r = run("ffmpeg", test::fixture_request(test::kExportImageId, dir / "out.mov"),
                     [](const char*, const char*) {
                       errno = EPERM;
                       return -1;
                     });
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"out.mov"});
  EXPECT_GT(fs::file_size(dir / "out.mov"), 0u);
}

}  // namespace
}  // namespace kestrova::exporter
