// The real nano model over a whole real video (OpenCV's vtest.avi: 768 x 576, 795 frames at 10 per
// second, a fixed high camera over people walking on grass): heavy, run one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "media/ball/detector.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/scan_pass.hpp"
#include "media/ball/whole.hpp"
#include "project/pitch.hpp"
#include "tests/media/real_model.hpp"

namespace kestrova::test {
namespace {

namespace ball = media::ball;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 768;
constexpr std::uint32_t kHeight = 576;
constexpr std::uint64_t kFrames = 795;
constexpr project::FrameRate kRate{10, 1};

fs::path video() {
  return real::opencv_sample("vtest.avi");
}

ball::BallDetector nano_detector() {
  ball::WholeFrameRequest request;
  request.model = real::nano_model();
  request.width = kWidth;
  request.height = kHeight;
  request.layout = ball::TileInference::WholeNano;
  auto detector =
      ball::BallDetector::open_with_frame(real::tile_model(), ort_library(), ball::Execution::Cpu,
                                          ball::TileInference::WholeNano, request);
  if (!detector) {
    ADD_FAILURE() << detector.error().text();
    std::abort();
  }
  return std::move(*detector);
}

ball::ScanKey whole_clip(const ball::BallDetector& detector) {
  ball::ScanKey key;
  key.clip_id = *project::Uuid::parse("6f1c1d52-2a4e-4c8e-9d7e-2f4a0f0b7a11");
  key.model_hash = detector.model_hash;
  key.first_frame = 0;
  key.count = kFrames;
  key.dims = {kWidth, kHeight};
  key.fps = kRate;
  key.source_revision = "vtest";
  return key;
}

// People on every tenth frame through the whole-frame path, the decode checked against the
// reference on three of them; their heights over their feet rows give a rising shot scale.
TEST(RealVideo, PeopleOnEveryTenthFrameGiveARisingShotScale) {
  KESTROVA_REQUIRE_FILES(real::nano_model(), video());
  auto detector = nano_detector();
  auto frames = ball::VideoFrames::open("ffmpeg", video(), whole_clip(detector));
  ASSERT_TRUE(frames.has_value()) << frames.error().text();
  auto session = real::reference_session(real::nano_model(), {{kHeight, kWidth}});
  project::PersonBoxFrames people;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kFrames); i += 10) {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto frame = frames->frame(i);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    ASSERT_EQ(frame->cols, static_cast<int>(kWidth));
    ASSERT_EQ(frame->rows, static_cast<int>(kHeight));
    auto found = detector.frame(*frame);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    people.push_back(detector.take_people());
    EXPECT_FALSE(people.back().empty());
    if (i % 290 == 0) {
      const auto raw = real::run_reference(session, *frame, 0, 0, kHeight, kWidth);
      real::expect_same(*found, real::ball_result(real::decode_class(raw, 32, 0.04f), 12, true));
      real::expect_same(people.back(), real::ball_detector_people(raw, kWidth, kHeight));
    }
  }
  // The fit reads lists 10, 36, 62, …: one list of these frames at each of them.
  project::PersonBoxFrames spread(10);
  for (const auto& f : people) {
    spread.push_back(f);
    spread.resize(spread.size() + 25);
  }
  const auto fit = project::ShotScale::fit(spread, kHeight);
  ASSERT_TRUE(fit.has_value());
  EXPECT_GT(fit->scale.a, 0.2f);
  EXPECT_LT(fit->scale.a, 0.3f);
  EXPECT_GE(fit->kept, 100u);
}

// Whole-video seeding over the scan of the whole clip: the only confident ball candidates are
// pieces of litter lying still on the grass. They are found again frame after frame, so they have
// full chains of links, but along the chain they do not move by their own width: the clip's one
// shot gets no automatic seed.
TEST(RealVideo, WholeVideoSeedingLeavesTheStillLitterAlone) {
  KESTROVA_REQUIRE_FILES(real::nano_model(), video());
  auto detector = nano_detector();
  const ball::ScanKey key = whole_clip(detector);
  auto frames = ball::VideoFrames::open("ffmpeg", video(), key);
  ASSERT_TRUE(frames.has_value()) << frames.error().text();
  const std::atomic<bool> cancel{false};
  auto scan = ball::scan_frames(key, *frames, detector, cancel, std::nullopt, {});
  ASSERT_TRUE(scan.has_value()) << scan.error().text();
  ASSERT_EQ(scan->base.size(), kFrames);

  // A fixed camera: one shot, cut only where the clip starts.
  for (std::size_t i = 1; i < scan->camera.size(); ++i) {
    ASSERT_FALSE(scan->camera[i].cut) << "frame " << i;
  }
  // The scan's own calibration of that shot rises down the frame too.
  ASSERT_EQ(scan->pitch_scales.size(), 1u);
  EXPECT_GT(scan->pitch_scales[0].scale.a, 0.2f);
  EXPECT_LT(scan->pitch_scales[0].scale.a, 0.3f);

  // Confident candidates, and among them those found again within their link gate in each of the
  // three frames before and after: stationary by every measure.
  std::size_t confident = 0;
  std::size_t chained = 0;
  for (std::size_t j = 3; j + 3 < scan->base.size(); ++j) {
    for (const auto& c : scan->base[j]) {
      if (c.score < 0.5) continue;
      ++confident;
      const double gate = std::min(60.0, std::max(12.0, 2.5 * c.width));
      bool still = true;
      for (std::size_t k = j - 3; k <= j + 3; ++k) {
        still = still && std::ranges::any_of(scan->base[k], [&](const ball::Detection& d) {
                  const double dx = d.pos[0] - c.pos[0];
                  const double dy = d.pos[1] - c.pos[1];
                  return d.score >= 0.3 && std::hypot(dx, dy) <= std::min(gate, c.width / 2);
                });
      }
      if (still) ++chained;
    }
  }
  EXPECT_GE(confident, 10u);
  EXPECT_GE(chained, 5u);

  const auto shot = ball::whole::shot_scan(*scan, 0, scan->base.size(), false);
  auto seed = ball::whole::automatic_seed(shot);
  ASSERT_TRUE(seed.has_value()) << seed.error().text();
  EXPECT_FALSE(seed->has_value()) << "seeded at frame " << (*seed)->frame;
}

}  // namespace
}  // namespace kestrova::test
