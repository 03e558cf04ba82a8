#include "project/pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "project/json.hpp"

namespace kestrova::project {
namespace {

// A standing person on the line height = 0.125·row + 20, narrow enough to pass the shape filter.
PersonBox on_line(float row) {
  return PersonBox{{100.0f, row}, 10.0f, 0.125f * row + 20.0f, 0.9f};
}

std::vector<PersonBox> eight_on_line() {
  std::vector<PersonBox> boxes;
  for (int i = 0; i < 8; ++i) boxes.push_back(on_line(400.0f + 40.0f * static_cast<float>(i)));
  return boxes;
}

// Boxes that would ruin the fit if their frame were read: people shrinking downwards.
std::vector<PersonBox> misleading() {
  std::vector<PersonBox> boxes;
  for (int i = 0; i < 8; ++i) {
    const float row = 400.0f + 40.0f * static_cast<float>(i);
    boxes.push_back(PersonBox{{50.0f, row}, 10.0f, 300.0f - 0.3f * row, 0.9f});
  }
  return boxes;
}

TEST(ShotScaleFallback, ExactValues) {
  const ShotScale hd = ShotScale::fallback(1080);
  EXPECT_EQ(hd.a, 0.1216f);
  EXPECT_EQ(static_cast<double>(hd.b), 33.900001525878906);
  EXPECT_EQ(hd.tilt, 0.4f);
  EXPECT_EQ(static_cast<double>(ShotScale::fallback(720).b), 22.60000228881836);
  EXPECT_EQ(static_cast<double>(hd.pixels_per_metre(540.0f)), 55.31333541870117);
}

TEST(ShotScaleDistance, MeasuresAtTheMeanRow) {
  const ShotScale s{0.1f, 20.0f, 0.4f};
  const PixelPoint p{300.0f, 500.0f};
  EXPECT_EQ(s.distance(p, p), 0.0f);

  // ppm at row 500 is 70 ÷ 1.8.
  const float ppm = 70.0f / 1.8f;
  EXPECT_FLOAT_EQ(s.distance(p, {300.0f + 2.0f * ppm, 500.0f}), 2.0f);
  EXPECT_FLOAT_EQ(s.distance({300.0f + 2.0f * ppm, 500.0f}, p), 2.0f);
  // Vertically: from row 480 to 520 (mean row 500), 40 px count as 40 ÷ (ppm × 0.4).
  EXPECT_FLOAT_EQ(s.distance({300.0f, 480.0f}, {300.0f, 520.0f}), 40.0f / ppm * 2.5f);

  // Where a·y + b falls below 1 (or is NaN) a metre is 1 ÷ 1.8 pixels.
  const ShotScale shrinking{-1.0f, 10.0f, 0.4f};
  EXPECT_FLOAT_EQ(shrinking.distance({0.0f, 100.0f}, {1.0f, 100.0f}), 1.8f);
  EXPECT_FLOAT_EQ(shrinking.pixels_per_metre(100.0f), 1.0f / 1.8f);
  const ShotScale broken{NAN, 10.0f, 0.4f};
  EXPECT_FLOAT_EQ(broken.pixels_per_metre(100.0f), 1.0f / 1.8f);
}

TEST(ShotScaleFit, ExactLineStandsAfterOnePass) {
  PersonBoxFrames frames(11);
  frames[10] = eight_on_line();
  const auto fit = ShotScale::fit(frames, 1080);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->scale, (ShotScale{0.125f, 20.0f, 0.4f}));
  EXPECT_EQ(fit->kept, 8u);
}

TEST(ShotScaleFit, ReadsFrameTenAndEveryTwentySixthAfter) {
  struct Case {
    std::size_t frame_count;
    std::optional<std::uint64_t> kept;
  };
  const Case cases[] = {{10, std::nullopt}, {36, 8}, {37, 16}, {62, 16}, {63, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_count);
    PersonBoxFrames frames(c.frame_count, misleading());
    for (std::size_t i : {10u, 36u, 62u}) {
      if (i < frames.size()) frames[i] = eight_on_line();
    }
    const auto fit = ShotScale::fit(frames, 1080);
    ASSERT_EQ(fit.has_value(), c.kept.has_value());
    if (!fit) continue;
    EXPECT_EQ(fit->kept, *c.kept);
    EXPECT_EQ(fit->scale, (ShotScale{0.125f, 20.0f, 0.4f}));
  }
}

TEST(ShotScaleFit, FiltersAtTheirExactThresholds) {
  // Each extra box lies on the line; kept tells whether it became a sample.
  PersonBox low_score = on_line(600.0f);
  low_score.score = 0.449999f;
  PersonBox min_score = on_line(600.0f);
  min_score.score = 0.45f;
  PersonBox square = on_line(480.0f);  // height 80
  square.width = 50.0f;                // 50 × 1.6 = 80: not taller than 1.6 × width
  PersonBox tall = square;
  tall.width = 49.9f;
  const PersonBox at_min_row = on_line(330.0f);  // min row of a 1080-high frame
  const PersonBox below_min_row = on_line(330.03125f);
  PersonBox nan_score = on_line(600.0f);
  nan_score.score = NAN;

  struct Case {
    const char* name;
    PersonBox extra;
    std::uint64_t kept;
  };
  const Case cases[] = {
      {"score 0.449999", low_score, 8},   {"score 0.45", min_score, 9},
      {"height = 1.6 width", square, 8},  {"height > 1.6 width", tall, 9},
      {"feet on min row", at_min_row, 8}, {"feet below min row", below_min_row, 9},
      {"NaN score", nan_score, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonBoxFrames frames(11);
    frames[10] = eight_on_line();
    frames[10].push_back(c.extra);
    const auto fit = ShotScale::fit(frames, 1080);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->kept, c.kept);
  }

  // The minimum row follows the frame height: 220 for 720.
  PersonBoxFrames frames(11);
  frames[10] = eight_on_line();
  frames[10].push_back(on_line(221.0f));
  EXPECT_EQ(ShotScale::fit(frames, 720)->kept, 9u);
}

TEST(ShotScaleFit, UnusableBoxesGiveNoScale) {
  PersonBoxFrames one_row(11);
  for (int i = 0; i < 10; ++i) {
    one_row[10].push_back(PersonBox{{10.0f * i, 500.0f}, 10.0f, 60.0f + i, 0.9f});
  }
  EXPECT_FALSE(ShotScale::fit(one_row, 1080).has_value());

  PersonBoxFrames shrinking(11);
  shrinking[10] = misleading();
  EXPECT_FALSE(ShotScale::fit(shrinking, 1080).has_value());

  PersonBoxFrames seven(11);
  seven[10] = eight_on_line();
  seven[10].pop_back();
  EXPECT_FALSE(ShotScale::fit(seven, 1080).has_value());

  // A rising line whose intercept is negative.
  PersonBoxFrames below_zero(11);
  for (int i = 0; i < 8; ++i) {
    const float row = 400.0f + 40.0f * static_cast<float>(i);
    below_zero[10].push_back(PersonBox{{0.0f, row}, 10.0f, 0.5f * row - 100.0f, 0.9f});
  }
  EXPECT_FALSE(ShotScale::fit(below_zero, 1080).has_value());
}

TEST(ShotScaleFit, OutlierPassesDropFarSamples) {
  PersonBoxFrames frames(11);
  for (int i = 0; i < 12; ++i)
    frames[10].push_back(on_line(400.0f + 20.0f * static_cast<float>(i)));
  PersonBox outlier = on_line(500.0f);
  outlier.height += 60.0f;
  frames[10].insert(frames[10].begin() + 3, outlier);
  const auto fit = ShotScale::fit(frames, 1080);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->kept, 12u);
  EXPECT_FLOAT_EQ(fit->scale.a, 0.125f);
  EXPECT_FLOAT_EQ(fit->scale.b, 20.0f);
}

TEST(ShotScaleFit, SampleExactlyAtTheLimitIsRemoved) {
  // On the line 0.125·row + 20 plus residuals that sum to 0 and are balanced around row 500:
  // 4 at row 500 (twice the root mean square, 2) and 0, and pairs at 500 ± 20 … 140.
  PersonBoxFrames frames(11);
  auto add = [&](float row, float residual) {
    frames[10].push_back(PersonBox{{0.0f, row}, 10.0f, 0.125f * row + 20.0f + residual, 1.0f});
  };
  add(500.0f, 4.0f);
  add(500.0f, 0.0f);
  const float residuals[] = {-3, -3, 2, 1, 1, 0, 0};
  for (int j = 0; j < 7; ++j) {
    const float d = 20.0f * static_cast<float>(j + 1);
    add(500.0f - d, residuals[j]);
    add(500.0f + d, residuals[j]);
  }
  const auto fit = ShotScale::fit(frames, 1080);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->kept, 15u);
  EXPECT_EQ(fit->scale.a, 0.125f);
  EXPECT_EQ(static_cast<double>(fit->scale.b), 19.733333587646484);
}

TEST(ShotScaleFit, ThirdPassMayLeaveFewerThanEight) {
  // Ten samples whose passes keep 10, 9 and 8 and whose third removal leaves 7.
  const float rows[] = {400, 420, 440, 460, 480, 500, 520, 540, 560, 580};
  const float heights[] = {70.25f, 72.0f, 75.5f, 85.5f, 96.0f, 84.5f, 89.0f, 91.5f, 94.0f, 91.5f};
  PersonBoxFrames frames(11);
  for (int i = 0; i < 10; ++i)
    frames[10].push_back(PersonBox{{0.0f, rows[i]}, 10.0f, heights[i], 1.0f});
  const auto fit = ShotScale::fit(frames, 1080);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->kept, 7u);
  EXPECT_EQ(fit->scale.a, static_cast<float>(0.13919025157232703));
  EXPECT_EQ(fit->scale.b, static_cast<float>(14.632075471698116));
}

TEST(PitchJson, WritesEveryKeyAndReadsBack) {
  const PersonBox box{{12.5f, 700.0f}, 30.25f, 90.0f, 0.875f};
  EXPECT_EQ(json::write_value(box),
            R"({"feet":[12.5,700.0],"width":30.25,"height":90.0,"score":0.875})");
  EXPECT_EQ(json::read_text<PersonBox>(json::write_value(box)), box);

  const ShotCalibration cal{4, 90, ShotScale{0.1216f, 33.9f, 0.4f}, 17};
  EXPECT_EQ(json::write_value(cal),
            R"({"start_frame":4,"end_frame":90,"scale":{"a":0.1216,"b":33.9,"tilt":0.4},)"
            R"("observations":17})");
  EXPECT_EQ(json::read_text<ShotCalibration>(json::write_value(cal)), cal);

  // Per-frame lists keep empty frames.
  const PersonBoxFrames frames = {{box}, {}, {box, box}};
  const std::string text = json::write_value(frames);
  EXPECT_NE(text.find("[]"), std::string::npos);
  EXPECT_EQ(json::read_text<PersonBoxFrames>(text), frames);
}

TEST(PitchJson, ReadingRules) {
  EXPECT_EQ(json::read_text<ShotScale>(R"({"tilt":0.4,"b":2,"a":1,"extra":[1,{"x":null}]})"),
            (ShotScale{1.0f, 2.0f, 0.4f}));
  EXPECT_EQ(json::read_text<ShotScale>("[1, 2, 0.4]"), (ShotScale{1.0f, 2.0f, 0.4f}));
  EXPECT_EQ(json::read_text<PersonBox>(R"([[1, 2], 3, 4, 0.5])"),
            (PersonBox{{1.0f, 2.0f}, 3.0f, 4.0f, 0.5f}));

  const char* failing[] = {
      R"({"a":1,"b":2})",
      R"({"a":1,"b":2,"tilt":0.4,"a":1})",
      R"({"a":"1","b":2,"tilt":0.4})",
      "[1, 2]",
  };
  for (const char* text : failing)
    EXPECT_FALSE(json::read_text<ShotScale>(text).has_value()) << text;

  EXPECT_FALSE(json::read_text<PersonBox>(R"({"feet":[1,2,3],"width":1,"height":2,"score":1})"));
  EXPECT_FALSE(json::read_text<PersonBox>(R"({"feet":[1],"width":1,"height":2,"score":1})"));
  EXPECT_FALSE(json::read_text<ShotCalibration>(
      R"({"start_frame":0,"end_frame":3,"scale":{"a":1,"b":2,"tilt":0.4}})"));
  EXPECT_FALSE(json::read_text<ShotCalibration>(
      R"({"start_frame":-1,"end_frame":3,"scale":{"a":1,"b":2,"tilt":0.4},"observations":1})"));
  EXPECT_FALSE(json::read_text<ShotCalibration>(
      R"({"start_frame":1.5,"end_frame":3,"scale":{"a":1,"b":2,"tilt":0.4},"observations":1})"));
}

}  // namespace
}  // namespace kestrova::project
