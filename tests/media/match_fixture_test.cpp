#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ball_support.hpp"
#include "match_fixture.hpp"
#include "media/ball/camera.hpp"
#include "media/decoder.hpp"
#include "project/ball.hpp"
#include "project/pitch.hpp"
#include "project/storage.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using media::RawPixelFormat;
using media::SequentialFrameReader;

constexpr std::string_view kClipId = "6935c071-120a-4afd-8cba-d654787fba0e";

struct Click {
  std::int64_t frame;
  double x;
  double y;
};
// The fixed clicks of the ball verification, in 1920 × 1080 pixels.
const Click kClicks[] = {
    {22, 866.7, 373.8},  {76, 736.5, 373.8},   {181, 251.9, 451.7},  {475, 1223.0, 484.0},
    {725, 627.8, 688.7}, {825, 1106.8, 594.4}, {975, 1342.9, 706.6}, {0, 1230.0, 332.0},
};

// Decodes frames [first, first + count) of the fixture's analysis copy as BGR and hands each to
// `visit` with its frame number.
template <class F>
void for_each_frame(const MatchFixture& fixture, std::int64_t first, std::int64_t count, F visit) {
  auto reader = SequentialFrameReader::open_with_format(
      "ffmpeg", fixture.analysis, {25, 1}, static_cast<std::uint64_t>(first),
      static_cast<std::uint64_t>(count), fixture.width, fixture.height, RawPixelFormat::Bgr24);
  ASSERT_TRUE(reader) << reader.error().text();
  std::vector<std::uint8_t> buffer;
  for (std::int64_t f = first; f < first + count; ++f) {
    auto got = reader->read_frame_or_eof(buffer);
    ASSERT_TRUE(got && *got) << "frame " << f;
    const cv::Mat frame(static_cast<int>(fixture.height), static_cast<int>(fixture.width), CV_8UC3,
                        buffer.data());
    visit(f, frame);
  }
}

// The centre of the white blob near (x, y): the mean of the pixels whose darkest channel is bright,
// weighted by how bright.
std::optional<std::array<double, 2>> white_blob(const cv::Mat& frame, double x, double y) {
  const int radius = 24;
  double sum = 0.0, sx = 0.0, sy = 0.0;
  for (int r = std::max(0, static_cast<int>(y) - radius);
       r <= std::min(frame.rows - 1, static_cast<int>(y) + radius); ++r) {
    const auto* row = frame.ptr<cv::Vec3b>(r);
    for (int c = std::max(0, static_cast<int>(x) - radius);
         c <= std::min(frame.cols - 1, static_cast<int>(x) + radius); ++c) {
      const double low = std::min({row[c][0], row[c][1], row[c][2]});
      const double w = std::clamp((low - 150.0) / 80.0, 0.0, 1.0);
      sum += w;
      sx += w * (c + 0.5);
      sy += w * (r + 0.5);
    }
  }
  if (sum < 10.0) return std::nullopt;
  return std::array<double, 2>{sx / sum - 0.5, sy / sum - 0.5};
}

class MatchFixtureTest : public ::testing::TestWithParam<bool> {
 protected:
  const MatchFixture& fixture() const {
    return GetParam() ? full_match_fixture() : small_match_fixture();
  }
};

INSTANTIATE_TEST_SUITE_P(Sizes, MatchFixtureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Full" : "Small"; });

TEST_P(MatchFixtureTest, LabelsAgreeWithTheRenderedBall) {
  const MatchFixture& f = fixture();
  ASSERT_GT(f.frames, 0);
  const auto labels = read_labels(f.labels);
  // Every frame shows the ball but those of a few short occlusions.
  ASSERT_FALSE(f.occlusions.empty());
  std::int64_t hidden = 0;
  for (const auto& [first, last] : f.occlusions) {
    EXPECT_LE(last - first + 1, 6);
    hidden += last - first + 1;
    for (auto frame = first; frame <= last; ++frame) EXPECT_FALSE(labels.contains(frame));
  }
  EXPECT_EQ(static_cast<std::int64_t>(labels.size()), f.frames - hidden);
  // The first frames and a stretch of every later shot.
  std::vector<std::pair<std::int64_t, std::int64_t>> runs = {{0, 40}};
  for (const auto cut : f.cuts) runs.emplace_back(cut + 5, 12);
  std::size_t checked = 0;
  for (const auto& [first, count] : runs) {
    for_each_frame(f, first, count, [&](std::int64_t frame, const cv::Mat& image) {
      const auto label = labels.find(frame);
      if (label == labels.end()) return;
      const auto [x, y] = label->second;
      const auto found = white_blob(image, x, y);
      ASSERT_TRUE(found) << "frame " << frame;
      EXPECT_LT(std::hypot((*found)[0] - x, (*found)[1] - y), 2.0) << "frame " << frame;
      ++checked;
    });
  }
  EXPECT_GT(checked, runs.size() * 8);
}

TEST_P(MatchFixtureTest, CameraEstimatorFindsExactlyTheCuts) {
  const MatchFixture& f = fixture();
  ASSERT_GT(f.frames, 0);
  media::ball::CameraEstimator estimator(true);
  std::vector<std::int64_t> cuts;
  std::vector<std::vector<double>> pans(1);
  for_each_frame(f, 0, f.frames, [&](std::int64_t frame, const cv::Mat& image) {
    auto step = estimator.update(image);
    ASSERT_TRUE(step) << step.error().text();
    if (frame == 0) return;
    if (step->cut) {
      cuts.push_back(frame);
      pans.emplace_back();
    } else {
      pans.back().push_back(step->from_previous.m[2]);
    }
  });
  EXPECT_EQ(cuts, f.cuts);
  // The texture carries the pan: every shot moves by the generated pan, one way or the other.
  const double pan = static_cast<double>(f.height) / 1080.0;
  for (std::size_t shot = 0; shot < pans.size(); ++shot) {
    auto& steps = pans[shot];
    ASSERT_FALSE(steps.empty());
    std::ranges::nth_element(steps, steps.begin() + steps.size() / 2);
    const double expected = shot % 2 == 0 ? -pan : pan;
    EXPECT_NEAR(steps[steps.size() / 2], expected, 0.25 * pan) << "shot " << shot;
  }
}

TEST(MatchFixture, TheBallIsAtEveryClickAndTheStandInDetectorSeesIt) {
  const MatchFixture& f = full_match_fixture();
  ASSERT_EQ(f.width, 1920u);
  ASSERT_EQ(f.height, 1080u);
  const auto labels = read_labels(f.labels);
  auto detector = open_detector(media::ball::TileInference::Single);
  ASSERT_TRUE(detector) << detector.error().text();
  for (const Click& click : kClicks) {
    SCOPED_TRACE(click.frame);
    const auto label = labels.find(click.frame);
    ASSERT_NE(label, labels.end());
    EXPECT_LT(std::hypot(label->second[0] - click.x, label->second[1] - click.y), 1.0);
    // A cut never falls on a click.
    EXPECT_THAT(f.cuts, ::testing::Not(::testing::Contains(click.frame)));
    for_each_frame(f, click.frame, 1, [&](std::int64_t, const cv::Mat& image) {
      auto found = detector->frame(image.clone());
      ASSERT_TRUE(found) << found.error().text();
      const bool seen = std::ranges::any_of(*found, [&](const media::ball::Detection& d) {
        return std::hypot(d.pos[0] - click.x, d.pos[1] - click.y) < 5.0 && d.score > 0.5;
      });
      EXPECT_TRUE(seen);
      // The people stand apart, so the detector sees each of them, and grow down the frame as
      // the perspective scale has it.
      const auto people = detector->take_people();
      EXPECT_GE(people.size(), 8u);
      project::PersonBoxFrames frames(11);
      frames[10] = people;
      const auto fit = project::ShotScale::fit(frames, f.height);
      ASSERT_TRUE(fit);
      EXPECT_NEAR(fit->scale.a, 0.1216f, 0.03f);
    });
  }
}

TEST(MatchFixture, CutsStayOutOfTheVerifiedStretches) {
  const MatchFixture& f = full_match_fixture();
  EXPECT_GE(f.frames, 1126);
  EXPECT_GE(f.frames, 46 * 25);
  EXPECT_LE(f.frames, 48 * 25);
  for (const auto cut : f.cuts) {
    EXPECT_FALSE(cut <= 374 || (cut >= 400 && cut <= 595)) << cut;
    EXPECT_THAT((std::vector<std::int64_t>{475, 700, 725, 825, 850, 975, 1000}),
                ::testing::Not(::testing::Contains(cut)));
  }
}

TEST(MatchFixture, ProjectsHoldTheClipAndTheLegacyTrack) {
  const MatchFixture& f = full_match_fixture();
  const auto id = *project::Uuid::parse(kClipId);
  for (const fs::path& root : {f.project, f.legacy_project}) {
    SCOPED_TRACE(root.string());
    auto opened = project::ProjectFolder::load(root);
    ASSERT_TRUE(opened) << opened.error().text();
    const project::MediaAsset* clip = opened->project.clip_by_id(id);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->width, 1920u);
    EXPECT_EQ(clip->height, 1080u);
    EXPECT_EQ(clip->fps, (project::FrameRate{25, 1}));
    EXPECT_EQ(clip->duration, project::Ticks::from_frame(f.frames, {25, 1}));
    EXPECT_TRUE(std::holds_alternative<project::MediaStatus::Ready>(clip->status.value));
    ASSERT_TRUE(clip->analysis_path);
    EXPECT_TRUE(fs::is_regular_file(opened->folder.resolve_rel(*clip->analysis_path)));
    EXPECT_TRUE(fs::is_regular_file(opened->folder.resolve_rel(clip->original_path)));
  }

  auto legacy = project::ProjectFolder::load(f.legacy_project);
  ASSERT_TRUE(legacy);
  const auto& tracks = legacy->project.ball_tracks;
  ASSERT_EQ(tracks.size(), 1u);
  const project::BallTrack& track = tracks[0];
  EXPECT_EQ(track.clip_id, id);
  EXPECT_EQ(track.model, project::kLegacyTemplateModel);
  ASSERT_FALSE(track.anchors.empty());
  ASSERT_FALSE(track.samples.empty());
  const auto first_cut = project::Ticks::from_frame(f.cuts.front(), {25, 1});
  const auto labels = read_labels(f.labels);
  for (const auto& sample : track.samples) {
    EXPECT_LT(sample.time, first_cut);
    const auto label = labels.find(sample.time.to_frame({25, 1}));
    ASSERT_NE(label, labels.end());
    EXPECT_NEAR(sample.pos.x * 1920.0, label->second[0], 0.01);
    EXPECT_NEAR(sample.pos.y * 1080.0, label->second[1], 0.01);
  }
  EXPECT_LT(track.anchors[0].time, first_cut);
  // The frame after the samples still shows the ball, so a new track can be compared there.
  EXPECT_TRUE(labels.contains(track.samples.back().time.to_frame({25, 1}) + 1));
}

TEST(MatchFixture, VariantsFollowTheirParametersAndAreKept) {
  auto variant =
      match_fixture_variant({"--small", "--frames", "90", "--cuts", "40", "--seed", "3"});
  ASSERT_TRUE(variant) << variant.error();
  EXPECT_EQ(variant->frames, 90);
  EXPECT_EQ(variant->cuts, (std::vector<std::int64_t>{40}));
  const auto labels = read_labels(variant->labels);
  EXPECT_GT(labels.size(), 80u);
  EXPECT_NE(labels, read_labels(small_match_fixture().labels));

  media::ball::CameraEstimator estimator(true);
  std::vector<std::int64_t> cuts;
  for_each_frame(*variant, 0, variant->frames, [&](std::int64_t frame, const cv::Mat& image) {
    auto step = estimator.update(image);
    ASSERT_TRUE(step);
    if (frame > 0 && step->cut) cuts.push_back(frame);
  });
  EXPECT_EQ(cuts, variant->cuts);

  // Asked again, the generator finds it and changes nothing.
  const auto written = fs::last_write_time(variant->analysis);
  auto again = match_fixture_variant({"--small", "--frames", "90", "--cuts", "40", "--seed", "3"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::last_write_time(again->analysis), written);
}

}  // namespace
}  // namespace kestrova::test
