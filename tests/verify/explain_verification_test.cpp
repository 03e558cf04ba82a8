// The Explain verification's command line, its stop time and pixel helpers, and the export check's
// range, ring comparison and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "project/storage.hpp"
#include "tests/app/project_copy.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "verify/explain_export_check.hpp"
#include "verify/explain_verification.hpp"

namespace kestrova::app::test {
namespace {

namespace ev = explain_verification;
namespace fs = std::filesystem;
using project::Ticks;

constexpr std::string_view kClip = "6935c071-120a-4afd-8cba-d654787fba0e";
constexpr std::string_view kModes = "Expected a valid source time, gesture, and completion mode.";

std::string error_of(const std::vector<std::string_view>& args) {
  const auto parsed = ev::parse_arguments(args);
  return parsed ? std::string("accepted") : parsed.error();
}

TEST(ExplainVerificationArguments, ChecksInOrder) {
  const std::string bad_utf8 = "\xff\xfe";
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"p", kClip, "1", "o", "e"}, std::string(ev::kUsage)},
      {{"p", bad_utf8, "x", "o", "E", "snapshot"}, "invalid clip UUID"},
      {{"p", "not-a-uuid", "x", "o", "E", "snapshot"}, "invalid UUID: not-a-uuid"},
      {{"p", kClip, bad_utf8, "o", "E", "snapshot"}, "invalid time"},
      {{"p", kClip, "1.5s", "o", "E", "snapshot"}, "invalid float literal"},
      {{"p", kClip, "", "o", "e", "snapshot"}, "cannot parse float from empty string"},
      {{"p", kClip, "1", "o", "E", "snapshot"}, std::string(kModes)},
      {{"p", kClip, "1", "o", "Freeze", "snapshot"}, std::string(kModes)},
      {{"p", kClip, "1", "o", "e", "Snapshot"}, std::string(kModes)},
      {{"p", kClip, "inf", "o", "e", "snapshot"}, std::string(kModes)},
      {{"p", kClip, "NaN", "o", "e", "snapshot"}, std::string(kModes)},
      // The click count is checked after the modes.
      {{"p", kClip, "1", "o", "E", "snapshot", "3"}, std::string(kModes)},
      {{"p", kClip, "1", "o", "e", "snapshot", "3"}, "Supply both click coordinates."},
      {{"p", kClip, "1", "o", "e", "snapshot", "3", "4", "5"}, "Supply both click coordinates."},
      {{"p", kClip, "1", "o", "e", "complete", bad_utf8, "4"}, "invalid x"},
      {{"p", kClip, "1", "o", "e", "complete", "x", "4"}, "invalid float literal"},
      {{"p", kClip, "1", "o", "e", "complete", "3", bad_utf8}, "invalid y"},
      {{"p", kClip, "1", "o", "e", "complete", "3", "4"}, "accepted"},
      {{"p", kClip, "-2.5", "o", "freeze", "snapshot"}, "accepted"},
      {{"p", kClip, "1e300", "o", "export", "complete"}, "accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    EXPECT_EQ(error_of(c.args), c.error);
  }
  const auto parsed = ev::parse_arguments(
      std::vector<std::string_view>{"p", kClip, "20.02", "out", "freeze", "complete", "3.5", "4"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->gesture, ev::Gesture::Freeze);
  EXPECT_EQ(parsed->gesture_text, "freeze");
  EXPECT_EQ(parsed->completion, ev::Completion::Complete);
  EXPECT_EQ(parsed->seconds, 20.02);
  EXPECT_EQ(parsed->click, (project::PixelPoint{3.5f, 4.0f}));
}

TEST(ExplainVerificationArguments, TheCompositorIsMadeBeforeTheClipIsRead) {
  ev::Services services;
  services.compositor = []() -> std::expected<render::Compositor, render::RenderError> {
    return std::unexpected(render::RenderError{render::RenderError::Kind::Gpu, "no adapter"});
  };
  std::ostringstream out;
  const std::vector<std::string_view> bad_clip{"p", "\xff", "1", "o", "e", "snapshot"};
  EXPECT_EQ(ev::run(bad_clip, out, services).error(), "GPU error: no adapter");
  const std::vector<std::string_view> short_list{"p", "\xff", "1", "o", "e"};
  EXPECT_EQ(ev::run(short_list, out, services).error(), ev::kUsage);
  EXPECT_EQ(out.str(), "");
}

TEST(ExplainVerificationStop, NearestFrameHalvesAwayFromZeroAndClamped) {
  const project::FrameRate fps{25, 1};
  const struct {
    double seconds;
    std::int64_t frame;
  } cases[] = {
      {20.0, 500},
      {20.02, 501},  // 500.5 frames
      {20.019, 500},
      {0.02, 1},
      {-0.02, -1},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(ev::stop_time(c.seconds, fps), Ticks::from_frame(c.frame, fps));
  }
  EXPECT_EQ(ev::stop_time(1.0, {30000, 1001}), Ticks::from_frame(30, {30000, 1001}));
}

TEST(ExplainVerificationStage, SizesAndChangedPixels) {
  EXPECT_EQ(ev::stage_size(project::OutputAspect::Landscape16x9).width, 1280u);
  EXPECT_EQ(ev::stage_size(project::OutputAspect::Portrait9x16).height, 1280u);
  EXPECT_EQ(ev::stage_size(project::OutputAspect::Square1x1).width, 960u);
  const std::vector<std::uint8_t> a{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};
  const std::vector<std::uint8_t> b{1, 2, 3, 5, 5, 6, 7, 8};
  // Over the shorter image: only the first pixel differs (in its alpha byte).
  EXPECT_EQ(ev::changed_pixels(a, b), 1u);
  EXPECT_EQ(ev::changed_pixels(a, a), 0u);
}

TEST(ExplainExportCheck, RangeKeepsInsideTheClip) {
  const project::FrameRate fps{25, 1};
  const Ticks frame = Ticks::from_frame(1, fps);
  const Ticks duration = Ticks::from_frame(150, fps);
  namespace ec = ev::export_check;
  EXPECT_EQ(ec::export_range(Ticks(0), fps, duration), (project::TimeRange{Ticks(0), frame}));
  const Ticks last = Ticks::from_frame(149, fps);
  EXPECT_EQ(ec::export_range(last, fps, duration), (project::TimeRange{last - frame, duration}));
  const Ticks mid = Ticks::from_frame(85, fps);
  EXPECT_EQ(ec::export_range(mid, fps, duration), (project::TimeRange{mid - frame, mid + frame}));
}

// Images of n pixels: the plain render grey, the rings render white on the first `rings` pixels.
struct Images {
  std::vector<std::uint8_t> plain, preview, encoded;
};
Images images(std::size_t n, std::size_t rings, std::uint8_t ring_value,
              std::uint8_t encoded_ring) {
  Images out;
  out.plain.assign(n * 4, 100);
  out.preview = out.plain;
  out.encoded = out.plain;
  for (std::size_t i = 0; i < rings; ++i) {
    out.preview[i * 4] = ring_value;
    out.encoded[i * 4] = encoded_ring;
  }
  return out;
}

TEST(ExplainExportCheck, RingPixelRule) {
  namespace ec = ev::export_check;
  const struct {
    const char* name;
    std::size_t rings;
    std::uint8_t ring_value;
    std::uint8_t encoded;
    std::uint64_t inspected;
    bool passes;
  } cases[] = {
      {"100 ring pixels burnt in", 100, 200, 190, 100, true},
      {"99 ring pixels are too few", 99, 200, 200, 99, false},
      {"a change of 31 is no ring", 100, 131, 131, 0, false},
      {"a change of 32 is", 100, 132, 132, 100, true},
      {"the encoded frame halfway: equal sums", 100, 200, 150, 100, false},
      {"the encoded frame without rings", 100, 200, 100, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto im = images(400, c.rings, c.ring_value, c.encoded);
    const auto compared = ec::compare_rings(im.plain, im.preview, im.encoded);
    EXPECT_EQ(compared.inspected, c.inspected);
    EXPECT_EQ(compared.passes(), c.passes);
  }
  // Only positions present in all three images count.
  auto im = images(400, 150, 200, 200);
  im.encoded.resize(100 * 4);
  EXPECT_EQ(ec::compare_rings(im.plain, im.preview, im.encoded).inspected, 100u);
}

// Runs of the real program state on copies of the small fixture that stop before the player or
// the export starts.
class ExplainVerificationRefusals : public ::testing::Test {
 protected:
  std::string run(const fs::path& project, std::vector<std::string> args) {
    std::vector<std::string_view> views{};
    const std::string p = project.string();
    const std::string o = (dir / "out").string();
    views.push_back(p);
    for (std::size_t i = 0; i < args.size(); ++i) {
      views.push_back(args[i]);
      if (i == 1) views.push_back(o);
    }
    std::ostringstream out;
    const auto ran = ev::run(views, out);
    EXPECT_EQ(out.str(), "");
    return ran ? std::string("success") : ran.error();
  }
  kestrova::test::TempDir dir;
};

TEST_F(ExplainVerificationRefusals, ExportNeedsAnUntouchedFreezeAtTheTime) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  const fs::path freeze = dir / "freeze";
  copy_project(fixture.freeze_project, freeze);
  const fs::path legacy = dir / "legacy";
  copy_project(fixture.legacy_project, legacy);
  const fs::path with_event = dir / "event";
  copy_project(fixture.freeze_project, with_event);
  {
    auto opened = project::ProjectFolder::load(with_event);
    ASSERT_TRUE(opened.has_value());
    opened->project.explain_events.push_back(
        project::ExplainEvent::make(*project::Uuid::parse(kClip), Ticks(0), Ticks(0), Ticks(0),
                                    project::ExplainKind{project::ExplainKind::Fix{}}));
    ASSERT_TRUE(opened->folder.save_atomic(opened->project).has_value());
  }
  const std::string held = std::to_string(static_cast<double>(fixture.freeze_frame) / 25.0);
  const std::string clip(kClip);
  const std::string untouched = "An export check requires complete mode on an untouched freeze.";
  EXPECT_EQ(run(freeze, {clip, held, "export", "snapshot"}), untouched);
  EXPECT_EQ(run(freeze, {clip, held, "export", "complete", "10", "10"}), untouched);
  EXPECT_EQ(run(freeze, {project::Uuid::new_v4().to_string(), held, "export", "complete"}),
            "Video missing from project");
  EXPECT_EQ(run(legacy, {clip, held, "export", "complete"}),
            "Expected a no-ball project with an untouched freeze.");
  EXPECT_EQ(run(with_event, {clip, held, "export", "complete"}),
            "Expected a no-ball project with an untouched freeze.");
  EXPECT_EQ(run(freeze, {clip, "1.0", "export", "complete"}),
            "Expected a saved freeze at the test time");
  // The output folder is made with its parents before anything else is looked at.
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "out" / "cold.mp4"));
}

}  // namespace
}  // namespace kestrova::app::test
