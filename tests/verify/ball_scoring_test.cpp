#include "verify/ball_scoring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/clip_25fps.hpp"
#include "verify/comparison.hpp"

namespace kestrova::app {
namespace {

using project::BallStatus;
using project::Ticks;
using ::testing::HasSubstr;

TEST(Labels, ReaderTakesFramesInOrderAndIsStrictAboutItsKeys) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // a part of the error text; nullptr: read
  };
  const Case cases[] = {
      {"extra keys are ignored", R"({"labels": {"7": {"x": 1, "y": 2.5, "seen": true}}, "v": 1})",
       nullptr},
      {"a label without y", R"({"labels": {"7": {"x": 1}}})", "missing field `y`"},
      {"no labels", R"({"frames": {}})", "missing field `labels`"},
      {"labels given twice", R"({"labels": {}, "labels": {}})", "line 1"},
      {"x given twice", R"({"labels": {"7": {"x": 1, "x": 2, "y": 3}}})", "line 1"},
      {"a label of the wrong type", R"({"labels": {"7": "here"}})", "expected struct Label"},
      {"labels of the wrong type", R"("labels")", "expected struct Labels"},
      {"labels as an array of the wrong shape", R"([true])", "expected a map"},
      {"a frame that is not an integer", R"({"labels": {"7.5": {"x": 1, "y": 2}}})",
       "expected i64"},
      {"text after the value", R"({"labels": {}} x)", "line 1"},
      {"a coordinate of the wrong type", R"({"labels": {"7": {"x": "1", "y": 2}}})",
       "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto labels = parse_labels(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(labels.has_value()) << labels.error().text();
      continue;
    }
    ASSERT_FALSE(labels.has_value());
    EXPECT_THAT(labels.error().text(), HasSubstr(c.error));
  }

  const auto ordered = parse_labels(R"({"labels": {"12": {"x": 3, "y": 4}, "-2": {"x": 1,
      "y": 2}, "5": {"x": 0.5, "y": 0.25}}})");
  ASSERT_TRUE(ordered.has_value());
  std::vector<std::int64_t> frames;
  for (const auto& [frame, label] : ordered->labels) frames.push_back(frame);
  EXPECT_EQ(frames, (std::vector<std::int64_t>{-2, 5, 12}));
  EXPECT_EQ(ordered->labels.at(5), (Label{0.5, 0.25}));

  // A frame given twice, also as another text of the same number, keeps its last label.
  const auto twice =
      parse_labels(R"({"labels": {"5": {"x": 1, "y": 1}, "6": {"x": 2, "y": 2}, "5": {"x": 3,
      "y": 3}, "05": {"x": 4, "y": 4}, "6": {"x": 5, "y": 5}}})");
  ASSERT_TRUE(twice.has_value()) << twice.error().text();
  EXPECT_EQ(twice->labels, (std::map<std::int64_t, Label>{{5, {4, 4}}, {6, {5, 5}}}));
}

TEST(Labels, FileErrorsNameTheirKind) {
  const auto missing = read_labels("/nonexistent/labels.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("I/O error: "));
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

project::BallSample sample_at_frame(std::int64_t frame, float x, float y, BallStatus status) {
  project::BallSample s;
  s.time = Ticks::from_frame(frame, {25, 1});
  s.pos = {x, y};
  s.status = status;
  return s;
}

const project::MediaAsset kClip = test::clip_25fps(project::Uuid::nil());

TEST(Score, TwentyPixelsIsOnTheBallAndOnlySeenMissesCountAsSeenWrong) {
  project::BallTrack track;
  track.samples = {
      sample_at_frame(100, 0.5f, 0.5f, BallStatus::Seen),       // 20 px from its label
      sample_at_frame(101, 0.5f, 0.5f, BallStatus::Seen),       // 20.5 px
      sample_at_frame(102, 0.5f, 0.5f, BallStatus::Estimated),  // 100 px
      sample_at_frame(103, 0.5f, 0.5f, BallStatus::Uncertain),  // 100 px
      sample_at_frame(105, std::numeric_limits<float>::quiet_NaN(), 0.5f, BallStatus::Estimated),
      sample_at_frame(106, 0.5f, 0.5f, BallStatus::Seen),  // filtered out
  };
  Labels labels;
  labels.labels = {{100, {960, 560}}, {101, {960, 519.5}}, {102, {1060, 540}}, {103, {960, 640}},
                   {104, {10, 10}},   {105, {960, 540}},   {106, {0, 0}}};
  const Score s = score(track, kClip, labels, [](std::int64_t frame) { return frame != 106; });
  EXPECT_EQ(s, (Score{.labelled = 6,
                      .on_ball = 1,
                      .wrong = 4,
                      .missing = 1,
                      .seen_wrong = 1,
                      .median_on_ball_px = 20.0}));
}

TEST(Score, MedianOfTheOnBallDistances) {
  const auto median = [](std::vector<double> distances) {
    project::BallTrack track;
    Labels labels;
    for (std::size_t i = 0; i < distances.size(); ++i) {
      const auto frame = static_cast<std::int64_t>(i);
      track.samples.push_back(sample_at_frame(frame, 0.5f, 0.5f, BallStatus::Seen));
      labels.labels[frame] = {960.0 + distances[i], 540.0};
    }
    return score(track, kClip, labels).median_on_ball_px;
  };
  EXPECT_EQ(median({10, 1, 3, 2}), 2.5);
  EXPECT_EQ(median({7}), 7.0);
  EXPECT_EQ(median({4, 1, 30}), 2.5);  // 30 px is not on the ball
  EXPECT_EQ(median({}), std::nullopt);
}

TEST(Percentiles, IndexRoundsHalfAwayFromZero) {
  using Pair = std::pair<std::optional<double>, std::optional<double>>;
  EXPECT_EQ(percentiles({5, 1, 3}, 0.5, 1.0), (Pair{3.0, 5.0}));
  EXPECT_EQ(percentiles({5, 1, 3}, 0.25, 0.75), (Pair{3.0, 5.0}));
  EXPECT_EQ(percentiles({5, 1, 3, 9, 7}, 0.0, 0.9), (Pair{1.0, 9.0}));
  EXPECT_EQ(percentiles({}, 0.5, 0.9), (Pair{}));
  // Beyond the callers' 0 … 1 the index stays inside the list.
  EXPECT_EQ(percentiles({2, 4}, -1.0, 7.0), (Pair{2.0, 4.0}));
}

project::BallTrack track_of(std::vector<project::BallSample> samples) {
  project::BallTrack track;
  track.samples = std::move(samples);
  return track;
}

TEST(Parity, ThreePixelsMatchesAndMismatchesAreListedUpToTwenty) {
  std::vector<project::BallSample> reference;
  for (std::int64_t f = 0; f < 40; ++f) {
    reference.push_back(sample_at_frame(f, 0.25f, 0.5f, BallStatus::Seen));
  }
  EXPECT_EQ(comparison::parity(track_of(reference), track_of(reference), 1920, 1080),
            (comparison::Parity{40, 40, 0, 0, {}}));

  // 3.0 px and 3.01 px to the right of the reference, in a width where 3 px is exact.
  auto shifted = reference;
  shifted[0].pos.x = 0.25f + 3.0f / 1024.0f;
  shifted[1].pos.x = 0.25f + 3.01f / 1024.0f;
  const auto near = comparison::parity(track_of(reference), track_of(shifted), 1024, 1080);
  EXPECT_EQ(near.matched, 39u);
  EXPECT_EQ(near.first_mismatched_seconds, (std::vector<double>{0.04}));

  // 30 reference samples missing from the candidate, 5 candidate samples after the reference.
  std::vector<project::BallSample> candidate(reference.begin() + 30, reference.end());
  for (std::int64_t f = 40; f < 45; ++f) {
    candidate.push_back(sample_at_frame(f, 0.25f, 0.5f, BallStatus::Seen));
  }
  const auto gaps = comparison::parity(track_of(reference), track_of(candidate), 1920, 1080);
  EXPECT_EQ(gaps.matched, 10u);
  EXPECT_EQ(gaps.missing_from_guided, 30u);
  EXPECT_EQ(gaps.extra_in_guided, 5u);
  EXPECT_EQ(gaps.compared, 45u);
  ASSERT_EQ(gaps.first_mismatched_seconds.size(), 20u);
  EXPECT_EQ(gaps.first_mismatched_seconds.front(), 0.0);
  EXPECT_EQ(gaps.first_mismatched_seconds.back(), 0.76);
}

}  // namespace
}  // namespace kestrova::app
