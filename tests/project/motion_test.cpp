#include "project/motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "project/json.hpp"

namespace kestrova::project {
namespace {

// 10 pixels per metre on every row; vertical distances count 2.5 times.
constexpr ShotScale kTenPerMetre{0.0f, 18.0f, 0.4f};

TEST(MotionProfileDistance, SpeedLaws) {
  const MotionProfile ground{MotionProfile::GroundPass{}};
  const MotionProfile lofted{MotionProfile::LoftedPass{}};
  const MotionProfile run{MotionProfile::Run{false}};
  const MotionProfile jog{MotionProfile::Run{true}};
  struct Case {
    const char* name;
    const MotionProfile& profile;
    float metres;
    float t;
    float distance;
    float duration;
  };
  const Case cases[] = {
      {"ground 20 m", ground, 20.0f, 1.0f, 15.5f, 1.3333334f},
      {"ground 50 m", ground, 50.0f, 1.0f, 22.5f, 2.4622507f},
      {"ground 100 m", ground, 100.0f, 1.0f, 24.648817f, 5.665578f},
      {"ground 5 m", ground, 5.0f, 1.0f, 5.0f, 0.5287128f},
      {"lofted 30 m", lofted, 30.0f, 1.0f, 21.5f, 1.3953488f},
      {"lofted 100 m", lofted, 100.0f, 1.0f, 24.0f, 4.1666665f},
      {"run 10 m at 0.4 s", run, 10.0f, 0.4f, 0.7f, 1.8285713f},
      {"run 10 m at 1 s", run, 10.0f, 1.0f, 4.2f, 1.8285713f},
      {"jog 1 m", jog, 1.0f, 0.3f, 0.225f, 0.6324555f},
      {"run 2.8 m", run, 2.8f, 5.0f, 2.8f, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionProgress p = c.profile.distance(c.t, c.metres);
    EXPECT_FLOAT_EQ(p.distance, c.distance);
    EXPECT_FLOAT_EQ(p.duration, c.duration);
  }
}

TEST(MotionProfileDistance, StartEndAndDegenerateLengths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const MotionProfile profiles[] = {{MotionProfile::GroundPass{}},
                                    {MotionProfile::LoftedPass{}},
                                    {MotionProfile::Run{false}},
                                    {MotionProfile::Run{true}}};
  for (const MotionProfile& profile : profiles) {
    SCOPED_TRACE(name_of(profile));
    for (float metres : {0.5f, 3.0f, 17.0f, 64.0f}) {
      EXPECT_EQ(profile.distance(0.0f, metres).distance, 0.0f);
      EXPECT_EQ(profile.distance(-2.0f, metres).distance, 0.0f);
      const float duration = profile.distance(0.0f, metres).duration;
      const float end = profile.distance(duration + 1.0f, metres).distance;
      EXPECT_LE(end, metres);
      EXPECT_FLOAT_EQ(end, metres);
      EXPECT_LE(profile.distance(duration, metres).distance, metres);
    }
    for (float metres : {-5.0f, nan}) {
      const MotionProgress p = profile.distance(1.0f, metres);
      EXPECT_EQ(p.distance, 0.0f);
      EXPECT_EQ(p.duration, 0.0f);
    }
  }
}

TEST(EaseOut, ClampsAndEases) {
  EXPECT_EQ(ease_out(-1.0f), 0.0f);
  EXPECT_EQ(ease_out(0.0f), 0.0f);
  EXPECT_EQ(ease_out(0.5f), 0.875f);
  EXPECT_EQ(ease_out(1.0f), 1.0f);
  EXPECT_EQ(ease_out(2.0f), 1.0f);
}

TEST(MetricPath, LengthsAndLookups) {
  EXPECT_EQ(MetricPath::from_points({}, kTenPerMetre).lengths, std::vector<float>{0.0f});
  EXPECT_EQ(MetricPath::from_points({}, kTenPerMetre).at(3.0f), (PixelPoint{0.0f, 0.0f}));
  EXPECT_EQ(MetricPath::from_points({{4, 5}}, kTenPerMetre).at(3.0f), (PixelPoint{4.0f, 5.0f}));

  // 30 px across (3 m), then 8 px down (2 m at tilt 0.4).
  const MetricPath path = MetricPath::from_points({{0, 0}, {30, 0}, {30, 8}}, kTenPerMetre);
  EXPECT_EQ(path.lengths, (std::vector<float>{0.0f, 3.0f, 5.0f}));
  EXPECT_EQ(path.total(), 5.0f);
  struct Case {
    float d;
    PixelPoint want;
  };
  const Case cases[] = {
      {-1.0f, {0, 0}}, {0.0f, {0, 0}},  {1.5f, {15, 0}}, {3.0f, {30, 0}},
      {4.0f, {30, 4}}, {5.0f, {30, 8}}, {9.0f, {30, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(path.at(c.d), c.want) << c.d;

  const MetricPath still = MetricPath::from_points({{7, 7}, {7, 7}}, kTenPerMetre);
  EXPECT_EQ(still.at(0.0f), (PixelPoint{7.0f, 7.0f}));
  EXPECT_EQ(still.at(1.0f), (PixelPoint{7.0f, 7.0f}));
}

TEST(MetricPath, BendMovesTheMiddleSideways) {
  const PixelPoint a{100.0f, 300.0f};
  const PixelPoint b{300.0f, 300.0f};
  const MetricPath straight = MetricPath::with_bend_metres(a, b, kTenPerMetre, 0.0f);
  ASSERT_EQ(straight.points.size(), 160u);
  EXPECT_EQ(straight.points.front(), a);
  EXPECT_EQ(straight.points.back(), b);
  for (const PixelPoint& p : straight.points) EXPECT_FLOAT_EQ(p.y, 300.0f);
  EXPECT_NEAR(straight.total(), 20.0f, 1e-4);

  // Left to right, a bend of 2 m puts the control point 2 m (8 px at tilt 0.4) below the
  // midpoint; the curve's middle lies halfway there.
  const MetricPath bent = MetricPath::with_bend_metres(a, b, kTenPerMetre, 2.0f);
  EXPECT_EQ(bent.points.front(), a);
  EXPECT_EQ(bent.points.back(), b);
  EXPECT_NEAR(bent.points[79].y, 304.0f, 0.01f);
  EXPECT_NEAR(bent.points[80].y, 304.0f, 0.01f);
  EXPECT_NEAR((bent.points[79].x + bent.points[80].x) * 0.5f, 200.0f, 1e-3);
  const MetricPath other_way = MetricPath::with_bend_metres(a, b, kTenPerMetre, -2.0f);
  EXPECT_NEAR(other_way.points[80].y, 296.0f, 0.01f);
}

// Identity camera, a 1000 × 1000 frame: a projected x of 0.01 is 1 m along a horizontal path.
MotionProjection flat_projection(std::uint32_t height = 1000) {
  return MotionProjection{{1, 0, 0, 0, 1, 0}, 1000, height, kTenPerMetre};
}

std::vector<std::pair<float, float>> pieces_in_metres(const std::vector<OverlayShape>& shapes) {
  std::vector<std::pair<float, float>> out;
  for (const OverlayShape& s : shapes) {
    EXPECT_EQ(s.points.size(), 2u);
    out.emplace_back(s.points[0].x * 100.0f, s.points[1].x * 100.0f);
  }
  return out;
}

TEST(MotionProjectionStroke, DashTable) {
  const MetricPath one = MetricPath::from_points({{0, 0}, {50, 0}}, kTenPerMetre);
  const MetricPath four =
      MetricPath::from_points({{0, 0}, {10, 0}, {20, 0}, {50, 0}}, kTenPerMetre);
  using Pieces = std::vector<std::pair<float, float>>;
  struct Case {
    const char* name;
    const MetricPath& path;
    bool dashed;
    float phase;
    Pieces want;
  };
  const Case cases[] = {
      {"phase 0", one, true, 0.0f, {{0.0f, 0.9f}, {1.5f, 2.4f}}},
      {"phase 0.6", one, true, 0.6f, {{0.0f, 0.3f}, {0.9f, 1.8f}, {2.4f, 3.0f}}},
      {"negative phase", one, true, -0.9f, {{0.0f, 0.3f}, {0.9f, 1.8f}, {2.4f, 3.0f}}},
      {"split at a point", four, true, 0.0f, {{0.0f, 0.9f}, {1.5f, 2.0f}, {2.0f, 2.4f}}},
      {"solid", one, false, 0.0f, {{0.0f, 3.0f}}},
      {"solid over points", four, false, 0.0f, {{0.0f, 1.0f}, {1.0f, 2.0f}, {2.0f, 3.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrokeSpec style;
    style.dashed = c.dashed;
    style.dash_phase = c.phase;
    style.from = 0.0f;
    style.to = 3.0f;
    style.width = 1.0f;
    style.color = {255, 255, 255, 255};
    const Pieces got = pieces_in_metres(flat_projection().stroke(c.path, style));
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.want[i].first, 1e-4) << i;
      EXPECT_NEAR(got[i].second, c.want[i].second, 1e-4) << i;
    }
  }
}

TEST(MotionProjectionStroke, TaperLiftAndEmptyRanges) {
  const MetricPath path = MetricPath::from_points({{0, 500}, {25, 500}, {50, 500}}, kTenPerMetre);
  StrokeSpec style;
  style.from = 0.0f;
  style.to = 5.0f;
  style.width = 1.0f;
  style.color = {10, 20, 30, 200};
  style.glow = ColorRgba{1, 2, 3, 4};
  const auto shapes = flat_projection(1080).stroke(path, style);
  ASSERT_EQ(shapes.size(), 2u);
  // 35 % at the start, 67.5 % for the piece starting halfway: width ppm × 1 m × share.
  EXPECT_FLOAT_EQ(shapes[0].width, 3.5f);
  EXPECT_EQ(shapes[0].color, (ColorRgba{10, 20, 30, 70}));
  EXPECT_FLOAT_EQ(shapes[1].width, 6.75f);
  EXPECT_EQ(shapes[1].color, (ColorRgba{10, 20, 30, 135}));
  EXPECT_EQ(shapes[0].glow, style.glow);
  EXPECT_FALSE(shapes[0].foreground);

  // A lift of 2 m raises the middle of the path by 2 m worth of pixels, the ends not at all.
  style.lift = 2.0f;
  const auto lofted = flat_projection(1080).stroke(path, style);
  ASSERT_EQ(lofted.size(), 2u);
  EXPECT_FLOAT_EQ(lofted[0].points[0].y * 1080.0f, 500.0f);
  EXPECT_FLOAT_EQ(lofted[0].points[1].y * 1080.0f, 480.0f);
  EXPECT_FLOAT_EQ(lofted[1].points[1].y * 1080.0f, 500.0f);

  style.lift = 0.0f;
  style.from = 3.0f;
  style.to = 3.0f;
  EXPECT_TRUE(flat_projection().stroke(path, style).empty());
  style.to = 2.0f;
  EXPECT_TRUE(flat_projection().stroke(path, style).empty());
  style.from = 0.0f;
  EXPECT_TRUE(
      flat_projection().stroke(MetricPath::from_points({{1, 1}}, kTenPerMetre), style).empty());
  // Beyond the path's end nothing is drawn.
  style.from = 6.0f;
  style.to = 9.0f;
  EXPECT_TRUE(flat_projection().stroke(path, style).empty());
}

TEST(MotionProjectionShapes, RingsHeadAndBall) {
  // The camera doubles sizes (k = 2) and shifts by (100, 50); frame 1920 × 1080.
  const MotionProjection proj{{2, 0, 100, 0, 2, 50}, 1920, 1080, kTenPerMetre};
  EXPECT_EQ(proj.project({10, 20}), (Vec2Norm{120.0f / 1920.0f, 90.0f / 1080.0f}));
  EXPECT_EQ(proj.camera_scale(), 2.0f);

  const ColorRgba red{255, 0, 0, 255};
  const auto solid = proj.ring({400, 300}, red, false, 1.0f);
  ASSERT_EQ(solid.size(), 1u);
  ASSERT_EQ(solid[0].points.size(), 49u);
  EXPECT_FLOAT_EQ(solid[0].width, 1.1f);  // 10 ppm × 0.055 m × 2
  // θ = 0 lies one metre (10 px) right of the centre, θ = π/2 one tilted metre (4 px) below it.
  EXPECT_EQ(solid[0].points[0], proj.project({410, 300}));
  EXPECT_NEAR(solid[0].points[12].y, proj.project({400, 304}).y, 1e-6);
  EXPECT_NEAR(solid[0].points[48].x, solid[0].points[0].x, 1e-6);
  EXPECT_NEAR(solid[0].points[48].y, solid[0].points[0].y, 1e-6);

  const auto dashed = proj.ring({400, 300}, red, true, 1.0f);
  ASSERT_EQ(dashed.size(), 10u);
  for (const OverlayShape& dash : dashed) {
    EXPECT_EQ(dash.points.size(), 7u);
    EXPECT_FLOAT_EQ(dash.width, 1.1f);
  }
  EXPECT_EQ(dashed[0].points[0], proj.project({410, 300}));

  const OverlayShape ball = proj.ghost_ball({400, 300}, red);
  EXPECT_EQ(ball.points.size(), 48u);
  EXPECT_EQ(ball.width, 0.0f);
  // Radius 1.3 px, centred 1.1 px above the ground point, not flattened.
  EXPECT_NEAR(ball.points[0].x, proj.project({401.3f, 298.9f}).x, 1e-6);
  EXPECT_NEAR(ball.points[12].y, proj.project({400.0f, 300.2f}).y, 1e-6);

  EXPECT_FALSE(proj.head({5, 5}, {5, 5}, red, 1.0f).has_value());
  // Pointing right from (380, 300) to (400, 300), 2 m long: tip 0.5 m beyond, barbs 1 m aside.
  const auto head = proj.head({400, 300}, {380, 300}, red, 2.0f);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->width, 0.0f);
  EXPECT_EQ(head->color, red);
  ASSERT_EQ(head->points.size(), 4u);
  const PixelPoint want[] = {{405, 300}, {385, 304}, {391, 300}, {385, 296}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(head->points[i].x, proj.project(want[i]).x, 1e-6) << i;
    EXPECT_NEAR(head->points[i].y, proj.project(want[i]).y, 1e-6) << i;
  }
}

TEST(MotionProfileJson, ExternallyTagged) {
  struct Case {
    MotionProfile profile;
    const char* text;
  };
  const Case cases[] = {
      {{MotionProfile::GroundPass{}}, R"("GroundPass")"},
      {{MotionProfile::LoftedPass{}}, R"("LoftedPass")"},
      {{MotionProfile::Run{true}}, R"({"Run":{"jog":true}})"},
      {{MotionProfile::Run{false}}, R"({"Run":{"jog":false}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_value(c.profile), c.text);
    EXPECT_EQ(json::read_text<MotionProfile>(c.text), c.profile);
  }
  EXPECT_EQ(json::read_text<MotionProfile>(R"({"LoftedPass":null})"),
            MotionProfile{MotionProfile::LoftedPass{}});
  const char* failing[] = {R"("Run")",
                           R"({"Run":{}})",
                           R"({"Run":null})",
                           R"("Sprint")",
                           R"({"GroundPass":{"jog":true}})",
                           "3"};
  for (const char* t : failing) EXPECT_FALSE(json::read_text<MotionProfile>(t).has_value()) << t;
}

}  // namespace
}  // namespace kestrova::project
