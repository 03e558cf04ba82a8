// The export started from the application runs the exporter on its own thread and reports through
// the export channel until the finished file stands under the chosen name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/jobs/job_starts.hpp"
#include "media/probe.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/match_fixture.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ExportStartRun, TwoSecondsOfTheSmallFixtureExportAndReadBack) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  AppFixture f;
  KestrovaApp& app = *f.app;
  project::MediaAsset& clip = f.add_clip(project::MediaKind::Video, Ticks(540'000));
  clip.width = fixture.width;
  clip.height = fixture.height;
  fs::create_directories(f.dir / "project" / "media");
  fs::copy_file(fixture.analysis, f.dir / "project" / "media" / "clip.mp4");

  ExportChoice choice;
  choice.output = f.dir / "two-seconds.mp4";
  choice.range = {Ticks(0), Ticks(180'000)};
  choice.match_source_resolution = true;
  app.start_export(choice);
  ASSERT_TRUE(app.export_sheet.exporting);

  bool progressed = false;
  const auto give_up = std::chrono::steady_clock::now() + 4min;
  while (app.export_sheet.exporting && std::chrono::steady_clock::now() < give_up) {
    app.poll_background_jobs();
    progressed = progressed || app.export_sheet.progress > 0.0f;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(app.export_sheet.exporting) << "the export did not end";
  ASSERT_FALSE(app.export_sheet.error.has_value()) << *app.export_sheet.error;
  EXPECT_TRUE(progressed);
  EXPECT_EQ(app.export_sheet.status, "Done");
  EXPECT_EQ(app.export_sheet.last_exported, choice.output);
  EXPECT_FALSE(app.export_cancel);

  const auto probe = media::probe_video("ffprobe", choice.output);
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  EXPECT_EQ(probe->width, fixture.width);
  EXPECT_EQ(probe->height, fixture.height);
  EXPECT_NEAR(static_cast<double>(probe->duration.value), 180'000.0, 9'000.0);
}

}  // namespace
}  // namespace kestrova::app::test
