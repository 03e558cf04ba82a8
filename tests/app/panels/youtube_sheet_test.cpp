#include "app/panels/youtube_sheet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/youtube_stand_ins.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;

media::DepsStatus all_tools() {
  media::DepsStatus deps;
  for (media::ToolStatus* tool : {&deps.ffmpeg, &deps.ffprobe, &deps.yt_dlp, &deps.deno}) {
    *tool = {fs::path("/opt/tool"), "1", true};
  }
  return deps;
}

// Starts nothing; keeps the bodies so that a test runs them when it wants.
struct HeldJobs {
  std::vector<std::function<void()>> bodies;
  JobStarter starter() {
    return
        [this](const std::string&, std::function<void()> body) -> std::expected<void, std::string> {
          bodies.push_back(std::move(body));
          return {};
        };
  }
};

JobStarter failing_starter() {
  return [](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
}

TEST(YouTubeSheet, OpenWithUrlTakesOnlyANewLink) {
  media::YouTubeMetadata old_preview{"Old", "Channel", std::nullopt, 10.0};
  const struct {
    const char* link;
    const char* url;
    bool kept;
  } cases[] = {
      {"  https://youtu.be/a \t", "https://youtu.be/a", true},
      {"   ", "https://youtu.be/a", true},
      {"", "https://youtu.be/a", true},
      {" https://youtu.be/b ", " https://youtu.be/b ", false},
  };
  for (const auto& c : cases) {
    YouTubeSheetState sheet;
    sheet.url = "https://youtu.be/a";
    sheet.preview = old_preview;
    sheet.preview_texture = 9;
    sheet.preview_error = "earlier";
    open_with_url(sheet, c.link);
    EXPECT_TRUE(sheet.open) << c.link;
    EXPECT_EQ(sheet.url, c.url) << c.link;
    EXPECT_EQ(sheet.preview.has_value(), c.kept) << c.link;
    EXPECT_EQ(sheet.preview_texture.has_value(), c.kept) << c.link;
    EXPECT_EQ(sheet.preview_error.has_value(), c.kept) << c.link;
  }
}

TEST(YouTubeSheet, DownloadNeedsALinkAndAllFourTools) {
  YouTubeSheetState sheet;
  sheet.url = " https://youtu.be/a ";
  EXPECT_TRUE(download_enabled(sheet, all_tools()));
  EXPECT_FALSE(install_hint_shown(all_tools()));
  EXPECT_EQ(tools_line(all_tools()), "yt-dlp: OK · deno: OK · ffmpeg: OK");

  const struct {
    media::ToolStatus media::DepsStatus::*tool;
    bool hint;
    const char* line;
  } missing[] = {
      {&media::DepsStatus::ffmpeg, false, "yt-dlp: OK · deno: OK · ffmpeg: Missing"},
      {&media::DepsStatus::ffprobe, false, "yt-dlp: OK · deno: OK · ffmpeg: OK"},
      {&media::DepsStatus::yt_dlp, true, "yt-dlp: Missing · deno: OK · ffmpeg: OK"},
      {&media::DepsStatus::deno, true, "yt-dlp: OK · deno: Missing · ffmpeg: OK"},
  };
  for (const auto& m : missing) {
    media::DepsStatus deps = all_tools();
    deps.*m.tool = {};
    EXPECT_FALSE(download_enabled(sheet, deps)) << m.line;
    EXPECT_EQ(install_hint_shown(deps), m.hint) << m.line;
    EXPECT_EQ(tools_line(deps), m.line);
  }
  sheet.url = " \t ";
  EXPECT_FALSE(download_enabled(sheet, all_tools()));
}

TEST(YouTubeSheet, TheRequestTakesTheTrimmedLinkAndThePartAsTyped) {
  YouTubeSheetState sheet;
  sheet.url = "  https://youtu.be/a  ";
  sheet.quality = media::YouTubeQuality::Best;
  sheet.analysis_copy = false;
  sheet.part_start = " 1:00";
  sheet.part_end = "";
  media::YouTubeDownloadRequest whole = download_request(sheet);
  EXPECT_EQ(whole.url, "https://youtu.be/a");
  EXPECT_EQ(whole.section, std::nullopt);
  EXPECT_EQ(whole.quality, media::YouTubeQuality::Best);
  EXPECT_FALSE(whole.analysis_copy);
  sheet.download_part = true;
  EXPECT_EQ(download_request(sheet).section, (std::pair<std::string, std::string>{" 1:00", ""}));
}

TEST(YouTubeSheet, PreviewLengthInMinutesAndWholeSeconds) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {125.9, "2:05"},
      {0.0, "0:00"},
      {59.999, "0:59"},
      {3600.0, "60:00"},
      {-4.0, "0:00"},
      {std::nan(""), "0:00"},
      {1e300, "307445734561825860:15"},
      {std::numeric_limits<double>::infinity(), "307445734561825860:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_length(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(preview_line({"T", "Club TV", std::nullopt, 125.9}), "Club TV · 2:05");
}

TEST(YouTubeSheet, ClipboardLinkIsNoneWhenBlank) {
  EXPECT_EQ(clipboard_link(nullptr), std::nullopt);
  EXPECT_EQ(clipboard_link(" \n\t"), std::nullopt);
  EXPECT_EQ(clipboard_link(" https://youtu.be/a\n"), " https://youtu.be/a\n");
}

// A preview through the stand-in yt-dlp, with an uploader that records what it was given.
struct PreviewRun {
  kestrova::test::TempDir dir;
  kestrova::test::YouTubeStandIns tools{dir.path(), dir.path() / "unused.mp4"};
  media::DepsStatus deps = media::DepsStatus::detect();
  YouTubeSheetState sheet;
  HeldJobs jobs;
  std::vector<std::string> uploads;
  std::vector<std::uintptr_t> released;
  std::uintptr_t next_texture = 1;

  void start() { start_preview(sheet, deps, dir.path() / "yt_cache", jobs.starter()); }
  void poll() {
    poll_background(
        sheet,
        [this](const media::DecodedImage& image, const std::string& name) {
          uploads.push_back(name + " " + std::to_string(image.width));
          return std::optional<std::uintptr_t>(next_texture++);
        },
        [this](std::uintptr_t texture) { released.push_back(texture); });
  }
};

TEST(YouTubeSheet, PreviewWorkerResultsAndFailures) {
  PreviewRun r;
  r.start();  // no link: nothing starts
  EXPECT_TRUE(r.jobs.bodies.empty());
  EXPECT_FALSE(r.sheet.previewing);

  r.sheet.url = "  https://www.youtube.com/watch?v=stand-in ";
  r.start();
  ASSERT_EQ(r.jobs.bodies.size(), 1u);
  EXPECT_TRUE(r.sheet.previewing);
  r.poll();  // nothing sent yet
  EXPECT_TRUE(r.sheet.previewing);
  r.jobs.bodies[0]();
  r.poll();
  EXPECT_FALSE(r.sheet.previewing);
  ASSERT_TRUE(r.sheet.preview.has_value());
  EXPECT_EQ(r.sheet.preview->title, "Stand-in match");
  EXPECT_EQ(preview_line(*r.sheet.preview), "Stand-in channel · 2:05");
  EXPECT_EQ(r.uploads, std::vector<std::string>{"yt_preview_thumb 64"});
  EXPECT_EQ(r.sheet.preview_texture, 1u);
  const auto runs = r.tools.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].back(), "https://www.youtube.com/watch?v=stand-in");

  // A failure keeps the earlier preview and its picture.
  {
    kestrova::test::ScopedEnv fail("KESTROVA_STAND_IN_MODE", "fail");
    r.start();
    r.jobs.bodies.back()();
    r.poll();
  }
  EXPECT_FALSE(r.sheet.previewing);
  ASSERT_TRUE(r.sheet.preview_error.has_value());
  EXPECT_TRUE(r.sheet.preview_error->starts_with("Process error: yt-dlp preview failed: ERROR:"))
      << *r.sheet.preview_error;
  EXPECT_EQ(r.sheet.preview->title, "Stand-in match");
  EXPECT_EQ(r.sheet.preview_texture, 1u);

  // A worker whose channel closes without a value leaves the sheet waiting; a newer worker
  // replaces an older one, whose late result is dropped.
  r.start();
  r.jobs.bodies.pop_back();  // the worker ends without sending
  r.poll();
  EXPECT_TRUE(r.sheet.previewing);
  r.start();
  r.start();
  const std::size_t newest = r.jobs.bodies.size() - 1;
  r.jobs.bodies[newest - 1]();
  r.poll();
  EXPECT_TRUE(r.sheet.previewing);
  r.jobs.bodies[newest]();
  r.poll();
  EXPECT_FALSE(r.sheet.previewing);
  EXPECT_EQ(r.sheet.preview_error, std::nullopt);
  EXPECT_EQ(r.sheet.preview_texture, 2u);
  EXPECT_EQ(r.released, std::vector<std::uintptr_t>{1});
}

TEST(YouTubeSheet, WorkersThatCannotStartShowTheirFailure) {
  YouTubeSheetState sheet;
  sheet.url = "https://youtu.be/a";
  start_preview(sheet, all_tools(), "/nonexistent", failing_starter());
  EXPECT_FALSE(sheet.previewing);
  EXPECT_EQ(sheet.preview_error, "Could not start the preview: Resource temporarily unavailable");
  start_update(sheet, all_tools(), failing_starter());
  EXPECT_FALSE(sheet.updating);
  EXPECT_EQ(sheet.update_status, "Update failed: Resource temporarily unavailable");
}

TEST(YouTubeSheet, UpdateReportsTheOutcome) {
  PreviewRun r;
  start_update(r.sheet, r.deps, r.jobs.starter());
  EXPECT_TRUE(r.sheet.updating);
  r.jobs.bodies.back()();
  r.poll();
  EXPECT_FALSE(r.sheet.updating);
  EXPECT_EQ(r.sheet.update_status, "yt-dlp updated: yt-dlp is up to date (2099.01.01)");

  kestrova::test::ScopedEnv fail("KESTROVA_STAND_IN_MODE", "fail");
  start_update(r.sheet, r.deps, r.jobs.starter());
  r.jobs.bodies.back()();
  r.poll();
  EXPECT_EQ(r.sheet.update_status, "Update failed: ERROR: [youtube] stand-in: Video unavailable");
}

}  // namespace
}  // namespace kestrova::app::test
