#include "project/ball_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "project/json.hpp"

namespace kestrova::project {
namespace {

using ball_look::Affine;

TEST(BallLookSpeedColor, RampsFromBlueThroughYellowToRed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float speed;
    ColorRgba want;
  };
  const Case cases[] = {
      {-5.0f, {60, 170, 255, 255}},  {0.0f, {60, 170, 255, 255}},
      {10.0f, {157, 200, 157, 255}},  // halfway: 60 + 195 × 0.5 = 157.5 truncates to 157
      {20.0f, {255, 230, 60, 255}},  {30.0f, {255, 145, 55, 255}},
      {40.0f, {255, 60, 50, 255}},   {1e9f, {255, 60, 50, 255}},
      {nan, {0, 0, 0, 255}},  // a NaN speed saturates to 0 in every channel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(ball_look::speed_color(c.speed), c.want);
  }
}

TEST(BallLookConversions, AlphaByteAccentColourGapAndSeconds) {
  EXPECT_EQ(ball_look::alpha_byte(0.5f), 128);  // 127.5 rounds away from zero
  EXPECT_EQ(ball_look::alpha_byte(-0.3f), 0);
  EXPECT_EQ(ball_look::alpha_byte(7.0f), 255);
  EXPECT_EQ(ball_look::alpha_byte(std::nanf("")), 0);

  EXPECT_EQ(ball_look::accent_color(BallPreset::Broadcast), (ColorRgba{255, 176, 11, 255}));
  EXPECT_EQ(ball_look::accent_color(BallPreset::Comet), (ColorRgba{64, 214, 255, 255}));
  EXPECT_EQ(ball_look::accent_color(BallPreset::Speed), (ColorRgba{255, 176, 11, 255}));

  EXPECT_EQ(ball_look::gap_limit({25, 1}), Ticks(3'602));
  EXPECT_EQ(ball_look::gap_limit({30'000, 1'001}), Ticks(3'005));
  EXPECT_EQ(ball_look::gap_limit({0, 1}), Ticks(90'002));

  EXPECT_EQ(ball_look::elapsed_seconds(Ticks(45'000), Ticks(0)), -0.5f);
  const Ticks lo(std::numeric_limits<std::int64_t>::min());
  const Ticks hi(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ball_look::elapsed_seconds(lo, hi),
            static_cast<float>(static_cast<double>(hi.value) / 90'000.0));
}

TEST(BallLookInverse, IdentityAndExactInverse) {
  const Affine identity{1, 0, 0, 0, 1, 0};
  EXPECT_EQ(ball_look::inverse(identity), identity);

  // Scale by (2, 4) and move by (10, -8): the inverse halves, quarters and moves back.
  const auto inv = ball_look::inverse(Affine{2, 0, 10, 0, 4, -8});
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(*inv, (Affine{0.5f, -0.0f, -5.0f, -0.0f, 0.25f, 2.0f}));
}

TEST(BallLookInverse, RoundTripsAPoint) {
  const Affine c{0.9f, -0.2f, 35.0f, 0.15f, 1.1f, -12.0f};
  const auto inv = ball_look::inverse(c);
  ASSERT_TRUE(inv.has_value());
  const float x = 640.0f, y = 360.0f;
  const float fx = c[0] * x + c[1] * y + c[2];
  const float fy = c[3] * x + c[4] * y + c[5];
  const auto& m = *inv;
  EXPECT_NEAR(m[0] * fx + m[1] * fy + m[2], x, 1e-3);
  EXPECT_NEAR(m[3] * fx + m[4] * fy + m[5], y, 1e-3);
}

TEST(BallLookInverse, NoInverseAtOrBelowTheDeterminantLimit) {
  // The determinant is computed in 32-bit floats and compared with the 32-bit 1e-8.
  EXPECT_FALSE(ball_look::inverse(Affine{1e-8f, 0, 5, 0, 1, 5}).has_value());
  EXPECT_FALSE(ball_look::inverse(Affine{-1e-8f, 0, 5, 0, 1, 5}).has_value());
  EXPECT_FALSE(ball_look::inverse(Affine{1, 2, 0, 2, 4, 0}).has_value());
  EXPECT_FALSE(ball_look::inverse(Affine{std::nanf(""), 0, 0, 0, 1, 0}).has_value());
  EXPECT_TRUE(ball_look::inverse(Affine{std::nextafter(1e-8f, 1.0f), 0, 5, 0, 1, 5}).has_value());
}

TEST(BallLookEllipse, OpenHas48PointsClosedRepeatsTheStart) {
  const ColorRgba color{1, 2, 3, 4};
  int calls = 0;
  auto halve = [&calls](float x, float y) {
    ++calls;
    return Vec2Norm{x / 2.0f, y / 2.0f};
  };
  const OverlayShape open = ball_look::ellipse({100, 50}, {20, 10}, color, false, 2.5f, halve);
  EXPECT_EQ(open.points.size(), 48u);
  EXPECT_EQ(calls, 48);
  EXPECT_EQ(open.width, 2.5f);
  EXPECT_EQ(open.color, color);
  EXPECT_FALSE(open.glow.has_value());
  EXPECT_FALSE(open.foreground);
  EXPECT_EQ(open.points[0], (Vec2Norm{60.0f, 25.0f}));  // angle 0: centre + (rx, 0), halved
  // Point 12 lies at a quarter turn, point 24 at half a turn.
  EXPECT_NEAR(open.points[12].x, 50.0f, 1e-4);
  EXPECT_NEAR(open.points[12].y, 30.0f, 1e-4);
  EXPECT_NEAR(open.points[24].x, 40.0f, 1e-4);
  EXPECT_NEAR(open.points[24].y, 25.0f, 1e-4);

  const OverlayShape closed = ball_look::ellipse({100, 50}, {20, 10}, color, true, 0.0f, halve);
  ASSERT_EQ(closed.points.size(), 49u);
  EXPECT_NEAR(closed.points[48].x, closed.points[0].x, 1e-4);
  EXPECT_NEAR(closed.points[48].y, closed.points[0].y, 1e-4);
  // The angles are the same 32-bit values with or without the closing point.
  for (std::size_t j = 0; j < 48; ++j) EXPECT_EQ(closed.points[j], open.points[j]);
}

TEST(BallLookEllipse, AnglesAreThirtyTwoBitSteps) {
  EXPECT_EQ(ball_look::ellipse_angle(0), 0.0f);
  EXPECT_EQ(ball_look::ellipse_angle(48), 6.2831855f);
  EXPECT_EQ(ball_look::ellipse_angle(7), 6.2831855f * 7.0f / 48.0f);
}

TEST(OverlayShapeJson, WritesAllFiveKeysInOrder) {
  OverlayShape shape{
      {{0.25f, 0.5f}, {1.5f, -0.125f}}, 3.0f, {255, 176, 11, 200}, std::nullopt, false};
  EXPECT_EQ(json::write_value(shape),
            R"({"points":[{"x":0.25,"y":0.5},{"x":1.5,"y":-0.125}],"width":3.0,)"
            R"("color":{"r":255,"g":176,"b":11,"a":200},"glow":null,"foreground":false})");

  shape.glow = ColorRgba{64, 214, 255, 255};
  shape.foreground = true;
  const std::string text = json::write_value(shape);
  EXPECT_NE(text.find(R"("glow":{"r":64,"g":214,"b":255,"a":255},"foreground":true)"),
            std::string::npos);
  EXPECT_EQ(json::read_text<OverlayShape>(text), shape);
}

TEST(OverlayShapeJson, ReadsDefaultsAndRejectsMissingRequiredKeys) {
  const auto minimal = json::read_text<OverlayShape>(
      R"({"color":{"r":1,"g":2,"b":3,"a":4},"width":0,"points":[],"x":7})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text();
  EXPECT_EQ(*minimal, (OverlayShape{{}, 0.0f, {1, 2, 3, 4}, std::nullopt, false}));

  const auto null_glow = json::read_text<OverlayShape>(
      R"({"points":[],"width":1,"color":{"r":1,"g":2,"b":3,"a":4},"glow":null})");
  ASSERT_TRUE(null_glow.has_value());
  EXPECT_FALSE(null_glow->glow.has_value());

  struct Case {
    const char* text;
    const char* error;
  };
  const Case failures[] = {
      {R"({"points":[],"color":{"r":1,"g":2,"b":3,"a":4}})", "missing field `width`"},
      {R"({"width":1,"color":{"r":1,"g":2,"b":3,"a":4}})", "missing field `points`"},
      {R"({"points":[],"width":1})", "missing field `color`"},
      {R"({"points":[],"width":1,"width":2,"color":{"r":1,"g":2,"b":3,"a":4}})", "duplicate"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    const auto read = json::read_text<OverlayShape>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

}  // namespace
}  // namespace kestrova::project
