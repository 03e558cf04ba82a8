#include "render/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/render/mesh_queries.hpp"

namespace kestrova::render {
namespace {

using project::ColorRgba;
using project::Drawing;
using project::DrawingKind;
using project::OutputAspect;
using project::OverlayShape;
using project::Vec2Norm;
using testing::colors_at;
using testing::coverage;
using testing::has_color;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const ColorRgba kRed{200, 40, 40, 255};
const Rgba kC{200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1.0f};
const Rgba kG{200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 71 / 255.0f};
const Rgba kK{0.03f, 0.04f, 0.06f, 0.52f};
const Rgba kGreen{61 / 255.0f, 220 / 255.0f, 132 / 255.0f, 1.0f};
const Rgba kAmber{1.0f, 197 / 255.0f, 61 / 255.0f, 1.0f};

// A 1920 × 1080 output showing a 1920 × 1080 video: frame pixels and output pixels coincide.
StageTransform full_hd() {
  return StageTransform::for_video(1920, 1080, VideoSize{1920, 1080}, OutputAspect::Landscape16x9,
                                   std::nullopt);
}

Vec2Norm px(float x, float y) {
  return {x / 1920.0f, y / 1080.0f};
}

project::Uuid id(std::uint8_t n) {
  project::Uuid u;
  u.bytes[15] = n;
  return u;
}

Drawing drawing(DrawingKind kind, float stroke_width = 6.0f, std::uint8_t n = 1) {
  Drawing d;
  d.id = id(n);
  d.kind = std::move(kind);
  d.style.color = kRed;
  d.style.stroke_width = stroke_width;
  d.style.fill_opacity = 0.5f;
  d.style.glow = false;
  d.style.under_players = false;
  return d;
}

VectorMesh mesh_of(const std::vector<std::pair<Drawing, float>>& list,
                   std::optional<project::Uuid> selected = std::nullopt,
                   const StageTransform& t = full_hd()) {
  return tessellate_drawings(list, selected, t);
}

VectorMesh mesh_of(const Drawing& d, float progress = 1.0f,
                   std::optional<project::Uuid> selected = std::nullopt) {
  return mesh_of({{d, progress}}, selected);
}

// ---------------------------------------------------------------------------------------------
// Stage transform

struct FitCase {
  std::string name;
  std::uint32_t out_w, out_h;
  std::optional<VideoSize> video;
  OutputAspect aspect;
  std::optional<StageZoom> zoom;
  VideoRect rect;
  float factor;
};

TEST(StageTransform, FitsTheVideo) {
  const std::vector<FitCase> cases{
      {"same size",
       1920,
       1080,
       VideoSize{1920, 1080},
       OutputAspect::Landscape16x9,
       std::nullopt,
       {0, 0, 1920, 1080},
       1},
      {"portrait top 56 %",
       1080,
       1920,
       VideoSize{1920, 1080},
       OutputAspect::Portrait9x16,
       std::nullopt,
       {0, 233.85f, 1080, 607.5f},
       1},
      {"no video size is 16:9",
       1000,
       1000,
       std::nullopt,
       OutputAspect::Square1x1,
       std::nullopt,
       {0, 218.75f, 1000, 562.5f},
       1},
      {"wider output pillarboxes",
       2000,
       1000,
       VideoSize{4, 3},
       OutputAspect::Landscape16x9,
       std::nullopt,
       {1000 - 1333.3334f / 2, 0, 1333.3334f, 1000},
       1},
      {"zero-sized video reads as 1 × 1",
       300,
       100,
       VideoSize{0, 0},
       OutputAspect::Landscape16x9,
       std::nullopt,
       {100, 0, 100, 100},
       1},
      {"factor 6 acts as 4",
       1920,
       1080,
       std::nullopt,
       OutputAspect::Landscape16x9,
       StageZoom{{0.25f, 0.75f}, 6.0f},
       {0, 0, 1920, 1080},
       4},
      {"factor 0.5 acts as 1",
       1920,
       1080,
       std::nullopt,
       OutputAspect::Landscape16x9,
       StageZoom{{0.5f, 0.5f}, 0.5f},
       {0, 0, 1920, 1080},
       1},
      {"NaN factor acts as 1",
       1920,
       1080,
       std::nullopt,
       OutputAspect::Landscape16x9,
       StageZoom{{0.5f, 0.5f}, kNaN},
       {0, 0, 1920, 1080},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = StageTransform::for_video(c.out_w, c.out_h, c.video, c.aspect, c.zoom);
    EXPECT_FLOAT_EQ(t.video_rect.x, c.rect.x);
    EXPECT_FLOAT_EQ(t.video_rect.y, c.rect.y);
    EXPECT_FLOAT_EQ(t.video_rect.width, c.rect.width);
    EXPECT_FLOAT_EQ(t.video_rect.height, c.rect.height);
    EXPECT_EQ(t.zoom_factor, c.factor);
    const std::array<float, 2> center =
        c.zoom ? std::array<float, 2>{c.zoom->center.x, c.zoom->center.y}
               : std::array<float, 2>{0.5f, 0.5f};
    EXPECT_EQ(t.zoom_center, center);
  }
}

TEST(StageTransform, ZoomScalesAboutTheCentreIntoTheMiddle) {
  const auto t = StageTransform::for_video(1920, 1080, std::nullopt, OutputAspect::Landscape16x9,
                                           StageZoom{{0.25f, 0.75f}, 2.0f});
  EXPECT_EQ(t.map({0.25f, 0.75f}), (Point{960, 540}));
  EXPECT_EQ(t.map({0.5f, 0.75f}), (Point{960 + 960, 540}));
}

// ---------------------------------------------------------------------------------------------
// Pen widths, seen as the body of a straight player line from (400, 500) to (1400, 500).

TEST(Tessellation, PenWidthFollowsTheVideoHeightAndZoom) {
  struct Case {
    std::string name;
    StageTransform t;
    float pen;
  };
  const std::vector<Case> cases{
      {"1080 lines at zoom 1", full_hd(), 4.0f},
      {"zoom 4 doubles it",
       StageTransform::for_video(1920, 1080, std::nullopt, OutputAspect::Landscape16x9,
                                 StageZoom{{0.5f, 0.5f}, 4.0f}),
       8.0f},
      {"270 lines floors at 1.5",
       StageTransform::for_video(480, 270, std::nullopt, OutputAspect::Landscape16x9, std::nullopt),
       1.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing d = drawing(DrawingKind{DrawingKind::FreehandPen{{{0.3f, 0.5f}, {0.7f, 0.5f}}}}, 4.0f);
    const auto mesh = mesh_of({{d, 1.0f}}, std::nullopt, c.t);
    const Point mid = c.t.map({0.5f, 0.5f});
    EXPECT_EQ(coverage(mesh, {mid.x, mid.y - (c.pen / 2 - 0.3f)}, kC), 1);
    EXPECT_EQ(coverage(mesh, {mid.x, mid.y - (c.pen / 2 + 0.3f)}, kC), 0);
  }
}

TEST(Tessellation, NanStrokeWidthDrawsWithTheFloorPen) {
  Drawing d = drawing(DrawingKind{DrawingKind::FreehandPen{{px(400, 500), px(1400, 500)}}}, kNaN);
  const auto mesh = mesh_of(d);
  EXPECT_EQ(coverage(mesh, {900, 500 - 0.45f}, kC), 1);
  EXPECT_EQ(coverage(mesh, {900, 500 - 1.05f}, kC), 0);
}

// ---------------------------------------------------------------------------------------------
// Arrows

TEST(Tessellation, StraightArrowProportions) {
  // 20 px long at pen 6: shaft 2.571…, head 9 long and 5.014… wide each side, shaft to 13.25.
  const Drawing d =
      drawing(DrawingKind{DrawingKind::PassArrow{px(100, 300), px(120, 300), std::nullopt}});
  const auto mesh = mesh_of(d);
  const float shaft_half = 0.45f * 20 / 3.5f / 2;
  const float half = 1.95f * 0.45f * 20 / 3.5f;
  EXPECT_NEAR(2 * shaft_half, 2.5714f, 1e-3f);
  EXPECT_NEAR(half, 5.0143f, 1e-3f);
  // Shaft body.
  EXPECT_EQ(coverage(mesh, {105, 300 + shaft_half - 0.3f}, kC), 1);
  EXPECT_EQ(coverage(mesh, {105, 300 + shaft_half + 0.3f}, kC), 0);
  // Head: base 9 px before the tip, corners at the half width.
  EXPECT_EQ(coverage(mesh, {111.05f, 300 + half - 0.3f}, kC), 1);
  EXPECT_EQ(coverage(mesh, {111.05f, 300 + half + 0.3f}, kC), 0);
  EXPECT_EQ(coverage(mesh, {110.7f, 300 + 3.0f}, kC), 0);
  EXPECT_EQ(coverage(mesh, {119.7f, 300}, kC), 1);
  EXPECT_EQ(coverage(mesh, {120.3f, 300}, kC), 0);
  // The shaft's round end lies inside the head, 6.75 px before the tip: two pieces cover there.
  EXPECT_EQ(coverage(mesh, {113.25f + shaft_half - 0.3f, 300}, kC), 2);
  EXPECT_EQ(coverage(mesh, {113.25f + shaft_half + 0.3f, 300}, kC), 1);
}

TEST(Tessellation, CurvedArrowAtHalfProgressEndsAtTheCurvePoint) {
  const Point s{200, 800}, q{600, 200}, e{1000, 800};
  Drawing d = drawing(DrawingKind{DrawingKind::RunArrow{px(s.x, s.y), px(e.x, e.y), px(q.x, q.y)}});
  const auto mesh = mesh_of(d, 0.5f);
  // B(0.5) = (600, 500); the tangent there is horizontal, so the shaft's round end reaches
  // w / 2 = 3 px past the tip.
  EXPECT_EQ(coverage(mesh, {600 + 3 - 0.3f, 500}, kC), 1);
  EXPECT_EQ(coverage(mesh, {600 + 3 + 0.3f, 500}, kC), 0);
  EXPECT_EQ(coverage(mesh, {590, 500 + 4.5f}, kC), 1);  // inside the head only, 5.57 px wide there
  // Half the arc length lies elsewhere; nothing is drawn past the tip.
  EXPECT_EQ(coverage(mesh, {650, 520}, kC), 0);
}

TEST(Tessellation, SelectedArrowShowsItsHandles) {
  Drawing d =
      drawing(DrawingKind{DrawingKind::PassArrow{px(300, 400), px(700, 400), std::nullopt}});
  d.arrow_tracking = project::ArrowTracking{};
  d.arrow_tracking->tail_anchor =
      project::EndpointAnchor{project::EndpointAnchor::Ball{id(9), {}, {}}};
  d.arrow_tracking->tip_anchor = project::EndpointAnchor{project::EndpointAnchor::Fixed{}};

  const auto unselected = mesh_of(d);
  EXPECT_FALSE(has_color(unselected, kAmber));
  EXPECT_FALSE(has_color(unselected, kGreen));

  const auto mesh = mesh_of(d, 1.0f, id(1));
  // Ring radius clamp(1.15 × 6 + 2, 6, 12) = 8.9 at the tail: amber on the ring, not inside.
  EXPECT_EQ(coverage(mesh, {300.44f, 400 - 8.89f}, kAmber), 1);
  EXPECT_EQ(coverage(mesh, {300.37f, 400 - 7.5f}, kAmber), 0);
  EXPECT_FALSE(testing::same_color(colors_at(mesh, {300, 400}).back(), kGreen));
  // A green dot of radius 6.9 at the tip, none at the tail.
  EXPECT_TRUE(testing::same_color(colors_at(mesh, {700, 400 - 6.0f}).back(), kGreen));
  EXPECT_EQ(coverage(mesh, {300, 400}, kGreen), 0);
}

// ---------------------------------------------------------------------------------------------
// Zones, pens and overlay shapes

TEST(Tessellation, PentagramZoneLeavesItsCentreEmpty) {
  std::vector<Vec2Norm> star;
  for (int i = 0; i < 5; ++i) {
    const double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
    star.push_back(px(960 + 300 * static_cast<float>(std::cos(a)),
                      540 + 300 * static_cast<float>(std::sin(a))));
  }
  const auto mesh = mesh_of(drawing(DrawingKind{DrawingKind::ShadedZone{star}}));
  const Rgba fill{kC[0], kC[1], kC[2], 128 / 255.0f};
  EXPECT_EQ(coverage(mesh, {960, 540}, fill), 0);
  EXPECT_EQ(coverage(mesh, {960, 540 - 250}, fill), 1);  // in the top spike
}

TEST(Tessellation, FreehandPenDrawsOnByPoints) {
  std::vector<Vec2Norm> points;
  for (int i = 0; i < 10; ++i) points.push_back(px(100 + 100.0f * i, 500));
  const Drawing d = drawing(DrawingKind{DrawingKind::FreehandPen{points}});
  struct Case {
    float progress;
    float last_x;
  };
  for (const Case c : {Case{0.05f, 200}, Case{0.55f, 600}}) {
    SCOPED_TRACE(c.progress);
    const auto mesh = mesh_of(d, c.progress);
    EXPECT_EQ(coverage(mesh, {c.last_x + 3 - 0.3f, 500.13f}, kC), 1);
    EXPECT_EQ(coverage(mesh, {c.last_x + 3 + 0.3f, 500}, kC), 0);
  }
}

TEST(Tessellation, PointCountsOfZonesAndOverlayShapes) {
  const Rgba fill{kC[0], kC[1], kC[2], 128 / 255.0f};
  EXPECT_TRUE(
      mesh_of(drawing(DrawingKind{DrawingKind::ShadedZone{{px(100, 100)}}})).vertices.empty());
  const auto two =
      mesh_of(drawing(DrawingKind{DrawingKind::ShadedZone{{px(100, 100), px(300, 100)}}}));
  EXPECT_EQ(coverage(two, {200, 100}, kC), 1);
  EXPECT_FALSE(has_color(two, fill));

  const std::vector<Vec2Norm> tri{px(100, 100), px(500, 100), px(300, 400)};
  auto shape_mesh = [&](std::vector<Vec2Norm> points, float width) {
    OverlayShape shape{std::move(points), width, kRed, std::nullopt, false};
    return mesh_of(drawing(DrawingKind{DrawingKind::Overlay{{shape}}}));
  };
  const auto filled = shape_mesh(tri, 0.0f);
  EXPECT_EQ(coverage(filled, {300, 200}, kC), 1);
  const auto stroked = shape_mesh(tri, 2.0f);  // an open line 2 px wide
  EXPECT_EQ(coverage(stroked, {300, 200}, kC), 0);
  EXPECT_EQ(coverage(stroked, {300, 100.7f}, kC), 1);
  EXPECT_EQ(coverage(stroked, {200, 250}, kC), 0);  // no closing edge
  EXPECT_EQ(coverage(stroked, {400, 250}, kC), 1);
  EXPECT_TRUE(shape_mesh({px(100, 100), px(500, 100)}, 0.0f).vertices.empty());
  EXPECT_TRUE(shape_mesh({}, 2.0f).vertices.empty());
}

TEST(Tessellation, PitchMaskFollowsUnderPlayersExceptForPens) {
  Drawing pen = drawing(DrawingKind{DrawingKind::FreehandPen{{px(100, 100), px(300, 100)}}});
  pen.style.under_players = true;
  Drawing zone =
      drawing(DrawingKind{DrawingKind::ShadedZone{{px(100, 100), px(300, 100), px(200, 300)}}});
  zone.style.under_players = true;
  for (const auto& v : mesh_of(pen).vertices) EXPECT_EQ(v.pitch_mask, 0.0f);
  for (const auto& v : mesh_of(zone).vertices) EXPECT_EQ(v.pitch_mask, 1.0f);
}

TEST(Tessellation, LinePiecesComeShadowGlowBody) {
  Drawing d = drawing(DrawingKind{DrawingKind::PlayerLine{px(100, 500), px(900, 500)}});
  d.style.glow = true;
  const auto colors = colors_at(mesh_of(d), {500, 501});
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_TRUE(testing::same_color(colors[0], kK));
  EXPECT_TRUE(testing::same_color(colors[1], kG));
  EXPECT_TRUE(testing::same_color(colors[2], kC));
}

TEST(Tessellation, ProgressBelowTheThresholdDrawsNothingAndAboveOneActsAsOne) {
  const Drawing d =
      drawing(DrawingKind{DrawingKind::PassArrow{px(100, 100), px(900, 400), px(500, 50)}});
  EXPECT_TRUE(mesh_of(d, 0.0005f).vertices.empty());
  EXPECT_TRUE(mesh_of(d, kNaN).vertices.empty());
  const auto full = mesh_of(d, 1.0f);
  const auto over = mesh_of(d, 1.7f);
  EXPECT_FALSE(full.vertices.empty());
  EXPECT_EQ(over.indices, full.indices);
  ASSERT_EQ(over.vertices.size(), full.vertices.size());
  for (std::size_t i = 0; i < full.vertices.size(); ++i)
    EXPECT_EQ(over.vertices[i].pos, full.vertices[i].pos);
}

TEST(OverlayLayers, GlowingForegroundShapeLandsInEffectAndTop) {
  OverlayShape shape{{px(100, 100), px(500, 100), px(300, 400)},
                     0.0f,
                     ColorRgba{255, 255, 255, 102},
                     ColorRgba{255, 128, 0, 10},
                     true};
  Drawing d = drawing(DrawingKind{DrawingKind::Overlay{{shape}}});
  d.style.under_players = true;
  const std::vector<std::pair<Drawing, float>> list{{d, 1.0f}};
  EXPECT_TRUE(tessellate_drawings(list, std::nullopt, full_hd()).vertices.empty());
  const auto layers = overlay_layers(list, full_hd());
  const float alpha = 102 / 255.0f;
  EXPECT_EQ(coverage(layers.effect, {300, 200}, Rgba{alpha, 128 / 255.0f * alpha, 0.0f, alpha}), 1);
  EXPECT_EQ(coverage(layers.top, {300, 200}, Rgba{1, 1, 1, alpha}), 1);
  for (const auto& v : layers.top.vertices) EXPECT_EQ(v.pitch_mask, 1.0f);

  shape.glow.reset();
  shape.foreground = false;
  const std::vector<std::pair<Drawing, float>> plain{
      {drawing(DrawingKind{DrawingKind::Overlay{{shape}}}), 1.0f}};
  const auto no_glow = overlay_layers(plain, full_hd());
  EXPECT_EQ(coverage(no_glow.effect, {300, 200}, Rgba{0, 0, 0, alpha}), 1);
  EXPECT_TRUE(no_glow.top.vertices.empty());
}

TEST(ExplainShapes, AppendOnTopInTheirOwnColours) {
  VectorMesh mesh;
  const std::vector<OverlayShape> shapes{
      {{px(100, 100), px(500, 100), px(300, 400)},
       0.0f,
       ColorRgba{0, 0, 255, 255},
       std::nullopt,
       false},
      {{px(100, 200), px(500, 200)}, 4.0f, ColorRgba{0, 255, 0, 255}, std::nullopt, false}};
  append_explain_shapes(mesh, shapes, full_hd());
  const auto colors = colors_at(mesh, {300, 200});
  ASSERT_EQ(colors.size(), 2u);
  EXPECT_TRUE(testing::same_color(colors[0], Rgba{0, 0, 1, 1}));
  EXPECT_TRUE(testing::same_color(colors[1], Rgba{0, 1, 0, 1}));
  for (const auto& v : mesh.vertices) EXPECT_EQ(v.pitch_mask, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Degenerate input: the bad drawing adds nothing and the good one after it stays.

TEST(Tessellation, DegenerateDrawingsAddNothingAndLaterOnesStay) {
  const Drawing good =
      drawing(DrawingKind{DrawingKind::PlayerLine{px(100, 500), px(900, 500)}}, 6.0f, 2);
  const auto alone = mesh_of(good);
  OverlayShape inf_shape{
      {px(100, 100), {kInf, 0.5f}, px(300, 400)}, 0.0f, kRed, std::nullopt, false};
  Drawing zoom = drawing(DrawingKind{DrawingKind::ZoomRegion{px(960, 540), kNaN}});
  struct Case {
    std::string name;
    Drawing bad;
    float progress;
    std::optional<project::Uuid> selected;
  };
  const std::vector<Case> cases{
      {"NaN arrow point",
       drawing(DrawingKind{DrawingKind::PassArrow{{kNaN, 0.2f}, px(500, 500), std::nullopt}}),
       1,
       {}},
      {"infinite curve control",
       drawing(DrawingKind{DrawingKind::RunArrow{px(10, 10), px(500, 500), Vec2Norm{kInf, kInf}}}),
       1,
       {}},
      {"NaN pen points",
       drawing(DrawingKind{DrawingKind::FreehandPen{{px(1, 1), {kNaN, kNaN}, px(50, 50)}}}),
       1,
       {}},
      {"infinite zone point",
       drawing(DrawingKind{DrawingKind::ShadedZone{{px(1, 1), {kInf, 0}, px(50, 50)}}}),
       1,
       {}},
      {"infinite overlay point", drawing(DrawingKind{DrawingKind::Overlay{{inf_shape}}}), 1, {}},
      {"infinite spotlight centre",
       drawing(DrawingKind{DrawingKind::Spotlight{{kInf, 0.5f}, 0.1f, 0.1f}}),
       1,
       {}},
      {"infinite stroke width",
       drawing(DrawingKind{DrawingKind::PlayerLine{px(1, 1), px(50, 50)}}, kInf),
       1,
       {}},
      {"empty pen", drawing(DrawingKind{DrawingKind::FreehandPen{}}), 1, {}},
      {"empty overlay", drawing(DrawingKind{DrawingKind::Overlay{}}), 1, {}},
      {"sub-pixel straight arrow",
       drawing(DrawingKind{DrawingKind::PassArrow{px(10, 10), px(10.5f, 10), std::nullopt}}),
       1,
       {}},
      {"sub-pixel curved arrow",
       drawing(DrawingKind{DrawingKind::RunArrow{px(10, 10), px(10, 10.6f), px(10, 10.3f)}}),
       1,
       {}},
      {"arrow drawn to under a pixel",
       drawing(DrawingKind{DrawingKind::PassArrow{px(10, 10), px(500, 10), std::nullopt}}),
       0.0015f,
       {}},
      {"unselected zoom region", zoom, 1, {}},
      {"NaN progress",
       drawing(DrawingKind{DrawingKind::PlayerLine{px(1, 1), px(50, 50)}}),
       kNaN,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mesh = mesh_of({{c.bad, c.progress}, {good, 1.0f}}, c.selected);
    ASSERT_EQ(mesh.vertices.size(), alone.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
      EXPECT_EQ(mesh.vertices[i].pos, alone.vertices[i].pos);
    EXPECT_EQ(mesh.indices, alone.indices);
  }
  EXPECT_TRUE(mesh_of(std::vector<std::pair<Drawing, float>>{}).vertices.empty());
  VectorMesh explain;
  append_explain_shapes(explain, {}, full_hd());
  EXPECT_TRUE(explain.vertices.empty());
}

TEST(Tessellation, SelectedZoomRegionWithNanScaleUsesTheFloor) {
  // Half extents 0.5 / 1.1 of the video: the top edge lies 490.9 px above the centre.
  Drawing zoom = drawing(DrawingKind{DrawingKind::ZoomRegion{px(960, 540), kNaN}});
  const auto mesh = mesh_of(zoom, 1.0f, id(1));
  EXPECT_EQ(coverage(mesh, {960 - 872.7f + 5, 540 - 490.9f}, kGreen), 1);
  EXPECT_TRUE(mesh_of(zoom).vertices.empty());
}

// ---------------------------------------------------------------------------------------------
// Strokes cover every point once.

struct StrokeCase {
  std::string name;
  std::vector<Point> points;
  float width;
  bool closed = false;
};

float distance_to_path(Point p, std::vector<Point> pts, bool closed) {
  if (closed) pts.push_back(pts.front());
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const float dx = pts[i + 1].x - pts[i].x, dy = pts[i + 1].y - pts[i].y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((p.x - pts[i].x) * dx + (p.y - pts[i].y) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    best = std::min(best, std::hypot(p.x - (pts[i].x + t * dx), p.y - (pts[i].y + t * dy)));
  }
  return best;
}

TEST(Stroke, CoversEachPointOnceWithinTheHalfWidth) {
  std::vector<Point> curve;
  for (int i = 0; i <= 28; ++i) {
    const float t = i / 28.0f;
    curve.push_back({(1 - t) * (1 - t) * 10 + 2 * (1 - t) * t * 60 + t * t * 110,
                     (1 - t) * (1 - t) * 90 + 2 * (1 - t) * t * 0 + t * t * 90});
  }
  std::vector<Point> tight, star;
  for (int i = 0; i < 60; ++i) {
    const float a = 0.2f * static_cast<float>(i);
    tight.push_back({50 + (3 + 0.1f * i) * std::cos(a), 50 + (3 + 0.1f * i) * std::sin(a)});
  }
  for (int i = 0; i < 5; ++i) {
    const double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
    star.push_back(
        {60 + 45 * static_cast<float>(std::cos(a)), 55 + 45 * static_cast<float>(std::sin(a))});
  }
  const std::vector<StrokeCase> cases{
      {"29-point curve", curve, 9.0f},
      {"90 degree corner", {{10, 10}, {80, 10}, {80, 80}}, 12.0f},
      {"hairpin", {{10, 40}, {90, 40}, {10, 43}}, 10.0f},
      {"self-crossing pen", {{10, 10}, {90, 90}, {90, 10}, {10, 90}, {50, 5}}, 8.0f},
      {"single point", {{50, 50}, {50, 50}}, 20.0f},
      {"pen circling tighter than its width", tight, 10.0f},
      {"closed self-crossing outline", star, 6.0f, true},
  };
  PathTessellator tess;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VectorMesh mesh;
    tess.push_stroke(mesh, Path{c.points, c.closed}, kC, c.width, 0.0f);
    const float half = c.width / 2;
    int inside = 0, outside = 0;
    for (float y = -10.0f + 0.1234f; y < 110.0f; y += 0.7f) {
      for (float x = -10.0f + 0.3456f; x < 130.0f; x += 0.7f) {
        const int n = coverage(mesh, {x, y}, kC);
        ASSERT_LE(n, 1) << x << ", " << y;
        const float d = distance_to_path({x, y}, c.points, c.closed);
        if (d <= half - 0.3f) {
          ASSERT_EQ(n, 1) << x << ", " << y;
          ++inside;
        } else if (d >= half + 0.3f) {
          ASSERT_EQ(n, 0) << x << ", " << y;
          ++outside;
        }
      }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
  }
}

TEST(Stroke, ClosedOutlineHasNoCapsAndCoversOnce) {
  PathTessellator tess;
  VectorMesh mesh;
  tess.push_stroke(mesh, ellipse_path({60, 60}, 48, 40, 25), kC, 6.0f, 0.0f);
  EXPECT_EQ(coverage(mesh, {99.7f, 60.3f}, kC), 1);
  EXPECT_EQ(coverage(mesh, {60, 60}, kC), 0);
  EXPECT_EQ(coverage(mesh, {104, 60}, kC), 0);
}

TEST(EllipsePath, StartsAtTheRightmostPoint) {
  const Path p = ellipse_path({10, 20}, 4, 3, 2);
  ASSERT_EQ(p.points.size(), 4u);
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(p.points[0], (Point{13, 20}));
  EXPECT_NEAR(p.points[1].x, 10, 1e-5);
  EXPECT_NEAR(p.points[1].y, 22, 1e-5);
}

}  // namespace
}  // namespace kestrova::render

namespace kestrova::render {
namespace {

TEST(Stroke, RandomPathsCoverEachPointOnce) {
  // A fixed linear congruential sequence of paths with sharp turns, short segments and crossings.
  std::uint32_t state = 12345;
  auto next = [&](float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  PathTessellator tess;
  for (int n = 0; n < 40; ++n) {
    StrokeCase c{"random " + std::to_string(n), {}, next(1.0f, 16.0f), n % 3 == 0};
    const int count = 3 + n % 9;
    for (int i = 0; i < count; ++i) c.points.push_back({next(10, 90), next(10, 90)});
    SCOPED_TRACE(c.name);
    VectorMesh mesh;
    tess.push_stroke(mesh, Path{c.points, c.closed}, kC, c.width, 0.0f);
    const float half = c.width / 2;
    for (float y = 0.1234f; y < 100.0f; y += 1.3f) {
      for (float x = 0.3456f; x < 100.0f; x += 1.3f) {
        const int k = coverage(mesh, {x, y}, kC);
        ASSERT_LE(k, 1) << x << ", " << y;
        const float d = distance_to_path({x, y}, c.points, c.closed);
        if (d <= half - 0.3f) {
          ASSERT_EQ(k, 1) << x << ", " << y;
        } else if (d >= half + 0.3f) {
          ASSERT_EQ(k, 0) << x << ", " << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrova::render
