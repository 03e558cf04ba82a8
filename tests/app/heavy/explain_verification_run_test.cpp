// The "--verify-explain" switch of the real program, without a display, on copies of the small
// fixture (its runs write the people cache into the project).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrova::app::test
