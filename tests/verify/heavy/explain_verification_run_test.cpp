// The "--verify-explain" switch of the real program, without a display, on copies of the small
// fixture (its runs write the people cache into the project).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/process.hpp"
#include "project/atomic_file.hpp"
#include "project/json.hpp"
#include "project/storage.hpp"
#include "tests/app/project_copy.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;

constexpr std::string_view kClip = "6935c071-120a-4afd-8cba-d654787fba0e";

std::expected<media::Output, std::error_code> verify_explain(const fs::path& project,
                                                             const std::string& seconds,
                                                             const fs::path& out,
                                                             std::vector<std::string> modes) {
  media::Command command(KESTROVA_TEST_BUNDLE_EXECUTABLE);
  command.args({"--verify-explain", project.string(), std::string(kClip), seconds, out.string()});
  for (auto& m : modes) command.arg(std::move(m));
  // No display: the switch never needs one.
  command.env("DISPLAY", "").env("WAYLAND_DISPLAY", "");
  return media::run_output(std::move(command));
}

std::string held_seconds(const kestrova::test::MatchFixture& fixture) {
  return json::write(json::to_json(static_cast<double>(fixture.freeze_frame) / 25.0));
}

json::Value read_json(const fs::path& path) {
  auto text = project::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  if (!text) return json::Value::object();
  auto doc = json::parse(*text);
  EXPECT_TRUE(doc.has_value()) << path;
  return doc ? std::move(*doc) : json::Value::object();
}

std::string keys_of(const json::Value& object) {
  std::string keys;
  for (const auto& [key, value] : object.members()) keys += key + " ";
  return keys;
}

std::string probe_stream(const fs::path& video) {
  media::Command command("ffprobe");
  command.args({"-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=codec_name,width,height,r_frame_rate", "-of", "csv=p=0", "--",
                video.string()});
  auto ran = media::run_output(std::move(command));
  return ran ? ran->out : std::string();
}

// Twice "export complete": the first run scans the freeze's shot and writes cold.mp4, the second
// finds the shot in the people cache and writes cached.mp4; both encoded freezes carry the rings.
TEST(ExplainVerificationRun, ExportTwiceColdThenCached) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  kestrova::test::TempDir dir;
  const fs::path project = dir / "project";
  copy_project(fixture.freeze_project, project);
  const fs::path out = dir / "out" / "nested";
  const std::string seconds = held_seconds(fixture);

  const struct {
    const char* video;
    const char* report;
    bool cached;
  } runs[] = {{"cold.mp4", "cold.json", false}, {"cached.mp4", "cached.json", true}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.video);
    const auto started = verify_explain(project, seconds, out, {"export", "complete"});
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const media::Output& ran = *started;
    ASSERT_TRUE(ran.status.success()) << ran.status.text() << "\n" << ran.err;
    ASSERT_TRUE(fs::exists(out / r.video));
    const json::Value report = read_json(out / r.report);
    EXPECT_EQ(keys_of(report),
              "cached_before_export inspected_ring_pixels rgb_error_to_plain_video "
              "rgb_error_to_preview rings seconds ");
    EXPECT_EQ(ran.out, json::write(report, {json::Layout::Compact, json::NonFinite::Null}) + "\n");
    const json::Value* cached = report.find("cached_before_export");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->is_bool() && cached->as_bool(), r.cached);
  }
  EXPECT_EQ(probe_stream(out / "cold.mp4"), "h264," + std::to_string(fixture.width) + "," +
                                                std::to_string(fixture.height) + ",25/1\n");
}

// Times the player cannot show: a negative one is clamped to the first frame, a huge one clamps to
// the largest time; both end with the reach text after the player's three seconds.
TEST(ExplainVerificationRun, TimesThePlayerCannotReachFail) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  kestrova::test::TempDir dir;
  const fs::path project = dir / "project";
  copy_project(fixture.project, project);
  for (const std::string seconds : {"-1", "1e300"}) {
    SCOPED_TRACE(seconds);
    const auto started = verify_explain(project, seconds, dir / "out", {"freeze", "snapshot"});
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(started->status.code(), std::optional<int>(1)) << started->status.text();
    EXPECT_EQ(started->err, "The player did not reach the requested source frame\n");
    EXPECT_EQ(started->out, "");
  }
}

// The gesture runs need Explain mode and the explain data cache behind the application's seams;
// enable them (drop the prefix and register them in tests/CMakeLists.txt) once both are in.
struct GestureRun {
  const char* name;
  std::vector<std::string> modes;
  project::OutputAspect aspect;
  std::array<std::uint32_t, 2> stage;
  bool complete;
};

void run_gesture(const GestureRun& run) {
  SCOPED_TRACE(run.name);
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  kestrova::test::TempDir dir;
  const fs::path project = dir / "project";
  copy_project(fixture.project, project);
  if (run.aspect != project::OutputAspect::Landscape16x9) {
    auto opened = project::ProjectFolder::load(project);
    ASSERT_TRUE(opened.has_value());
    opened->project.output_aspect = run.aspect;
    ASSERT_TRUE(opened->folder.save_atomic(opened->project).has_value());
  }
  const fs::path out = dir / "out";
  const auto started = verify_explain(project, held_seconds(fixture), out, run.modes);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  ASSERT_TRUE(started->status.success()) << started->status.text() << "\n" << started->err;
  for (const char* file : {"preview.jpg", "timing.json", "snapshot.json", "rings.json"}) {
    EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
  }
  EXPECT_EQ(fs::exists(out / "complete.json"), run.complete);
  const json::Value timing = read_json(out / "timing.json");
  EXPECT_EQ(keys_of(timing),
            "changed_pixels displayed_source_seconds first_preview_ms first_stage_plan_ms gesture "
            "rings saved_ball_tracks seconds stage_size video_open_to_gesture_ms ");
  EXPECT_EQ(started->out,
            json::write(timing, {json::Layout::Compact, json::NonFinite::Null}) + "\n");
  const json::Value* stage = timing.find("stage_size");
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(json::write(*stage), json::write(json::to_json(run.stage)));
}

TEST(ExplainVerificationRun, GesturesWriteTheirFiles) {
  const GestureRun runs[] = {
      {"e snapshot", {"e", "snapshot"}, project::OutputAspect::Landscape16x9, {1280, 720}, false},
      {"e complete", {"e", "complete"}, project::OutputAspect::Landscape16x9, {1280, 720}, true},
      {"freeze snapshot",
       {"freeze", "snapshot"},
       project::OutputAspect::Landscape16x9,
       {1280, 720},
       false},
      {"e snapshot at 9:16",
       {"e", "snapshot"},
       project::OutputAspect::Portrait9x16,
       {720, 1280},
       false},
  };
  for (const auto& run : runs) run_gesture(run);
}

}  // namespace
}  // namespace kestrova::app::test
