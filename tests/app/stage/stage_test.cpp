#include "app/stage/stage.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/shell/painter.hpp"
#include "project/ball.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::Drawing;
using project::DrawingKind;
using project::Vec2Norm;

// Texture ids handed out in order; every allocation and composition is logged.
struct FakeTextures final : StageTextures {
  struct Allocation {
    std::optional<TextureId> existing;
    StageSize size;
  };
  std::vector<Allocation>* allocations;
  std::vector<std::pair<TextureId, StageSize>>* composed;
  TextureId next = 7;

  FakeTextures(std::vector<Allocation>* a, std::vector<std::pair<TextureId, StageSize>>* c)
      : allocations(a), composed(c) {}
  TextureId allocate(std::optional<TextureId> existing, std::uint32_t w, std::uint32_t h) override {
    allocations->push_back({existing, {w, h}});
    return existing ? *existing : next++;
  }
  void compose(const render::RenderScene&, TextureId texture, std::uint32_t w,
               std::uint32_t h) override {
    composed->emplace_back(texture, StageSize{w, h});
  }
};

TEST(StageRenderer, ClampsTheSizeAndKeepsOneIdAcrossSizes) {
  std::vector<FakeTextures::Allocation> allocations;
  std::vector<std::pair<TextureId, StageSize>> composed;
  StageRenderer renderer(std::make_unique<FakeTextures>(&allocations, &composed));
  const render::RenderScene scene;

  const TextureId first = renderer.render(scene, 200, 2000);
  EXPECT_EQ(renderer.size(), (StageSize{320, 1920}));
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_FALSE(allocations[0].existing);
  EXPECT_EQ(composed.back(), (std::pair{first, StageSize{320, 1920}}));

  // 16:9, again 16:9 (no new texture), then 1:1 under the same id.
  const StageSize wide = stage_output_size(project::OutputAspect::Landscape16x9);
  EXPECT_EQ(renderer.render(scene, wide.width, wide.height), first);
  EXPECT_EQ(renderer.render(scene, wide.width, wide.height), first);
  EXPECT_EQ(allocations.size(), 2u);
  const StageSize square = stage_output_size(project::OutputAspect::Square1x1);
  EXPECT_EQ(square, (StageSize{960, 960}));
  EXPECT_EQ(renderer.render(scene, square.width, square.height), first);
  ASSERT_EQ(allocations.size(), 3u);
  EXPECT_EQ(allocations[2].existing, first);
  EXPECT_EQ(allocations[2].size, (StageSize{960, 960}));
  EXPECT_EQ(composed.back(), (std::pair{first, StageSize{960, 960}}));
  EXPECT_EQ(composed.size(), 4u);
  EXPECT_EQ(stage_output_size(project::OutputAspect::Portrait9x16), (StageSize{720, 1280}));
}

TEST(StageComposeSize, FollowsTheStageOnScreenWithinTheLimits) {
  struct Case {
    float w, h;
    StageSize expected;
  };
  for (const Case c : {Case{900.0f, 506.25f, {900, 506}}, Case{1280.0f, 720.0f, {1280, 720}},
                       Case{200.0f, 112.5f, {320, 180}}, Case{300.0f, 533.33f, {320, 569}},
                       Case{3000.0f, 1687.5f, {1920, 1080}}, Case{500.0f, 2500.0f, {384, 1920}},
                       Case{0.0f, 0.0f, {320, 180}}}) {
    EXPECT_EQ(stage_compose_size(c.w, c.h), c.expected) << c.w << " x " << c.h;
  }
}

Drawing zoom_region(float scale) {
  Drawing d;
  d.kind = {DrawingKind::ZoomRegion{{0.25f, 0.75f}, scale}};
  return d;
}

TEST(StageZoom, TheLastZoomRegionEasesInWithItsProgress) {
  Drawing spot;
  spot.kind = {DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}};
  EXPECT_FALSE(stage_zoom({{spot, 1.0f}}));
  const auto zoom =
      stage_zoom({{zoom_region(4.0f), 1.0f}, {zoom_region(3.0f), 0.5f}, {spot, 1.0f}});
  ASSERT_TRUE(zoom);
  EXPECT_FLOAT_EQ(zoom->factor, 2.0f);
  EXPECT_EQ(zoom->center, (Vec2Norm{0.25f, 0.75f}));
}

class StageDecisions : public testing::Test {
 protected:
  void SetUp() override { clip = f.add_clip().id; }
  KestrovaApp& app() { return *f.app; }
  Drawing& add(DrawingKind kind, std::int32_t z = 1) {
    Drawing d;
    d.id = project::Uuid::new_v4();
    d.clip_id = clip;
    d.kind = std::move(kind);
    d.style = default_drawing_style();
    d.duration = Ticks(450'000);
    d.z_order = z;
    app().project.drawings.push_back(d);
    return app().project.drawings.back();
  }
  AppFixture f;
  project::Uuid clip;
};

TEST_F(StageDecisions, TheSelectedDrawingIsWholeWhilePaused) {
  Drawing& spot = add({DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}});
  spot.style.draw_on_animation = true;
  spot.style.draw_on_duration = Ticks(90'000);
  app().playhead_source = app().playhead = Ticks(9'000);
  const float animating =
      app().stage_drawings({Ticks(9'000), Ticks(9'000), false}).list.at(0).second;
  EXPECT_GT(animating, 0.0f);
  EXPECT_LT(animating, 1.0f);
  app().selected_drawing = spot.id;
  EXPECT_EQ(app().stage_drawings({Ticks(9'000), Ticks(9'000), false}).list.at(0).second, 1.0f);
  app().playing = true;
  EXPECT_EQ(app().stage_drawings({Ticks(9'000), Ticks(9'000), false}).list.at(0).second, animating);
}

TEST_F(StageDecisions, AZoomRegionHalfDrawnOnZoomsHalfway) {
  Drawing& zoom = add(zoom_region(3.0f).kind);
  zoom.style.draw_on_animation = true;
  zoom.style.draw_on_duration = Ticks(90'000);
  // The draw-on is a cubic ease-out: 1 − (1 − x)³ = 0.5 at x = 1 − ∛0.5.
  const auto half = Ticks(static_cast<std::int64_t>(90'000 * (1.0 - std::cbrt(0.5))));
  app().playhead_source = app().playhead = half;
  const StageDrawings drawn = app().stage_drawings({half, half, false});
  ASSERT_TRUE(drawn.zoom);
  EXPECT_NEAR(drawn.zoom->factor, 2.0f, 1e-3);
}

TEST_F(StageDecisions, PendingDrawingAndZonePreviewComeLast) {
  add({DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}}, 5);
  app().zone_points = {{0.1f, 0.1f}};
  EXPECT_EQ(app().stage_drawings({Ticks(0), Ticks(0), false}).list.size(), 1u);
  Drawing pending;
  pending.kind = {DrawingKind::PlayerLine{{0.1f, 0.1f}, {0.2f, 0.2f}}};
  app().pending_drawing = pending;
  app().zone_points.push_back({0.3f, 0.1f});
  const StageDrawings drawn = app().stage_drawings({Ticks(0), Ticks(0), false});
  ASSERT_EQ(drawn.list.size(), 3u);
  EXPECT_EQ(drawn.list[1].first, pending);
  const Drawing& zone = drawn.list[2].first;
  EXPECT_EQ(zone.kind, (project::DrawingKind{DrawingKind::ShadedZone{app().zone_points}}));
  EXPECT_EQ(zone.z_order, 9'999);
  EXPECT_EQ(zone.duration, Ticks(90'000));
  EXPECT_EQ(zone.clip_id, clip);
  EXPECT_EQ(drawn.list[2].second, 1.0f);
}

TEST_F(StageDecisions, ThePendingWholeVideoTrackShowsOnlyInsideItsSpan) {
  app().project.ball_tracks.push_back(project::BallTrack::make(clip, {Ticks(0), Ticks(900'000)}));
  app().pending_ball_track = project::BallTrack::make(clip, {Ticks(0), Ticks(180'000)});
  const auto tracks_at = [&](Ticks t) { return app().stage_ball_tracks(clip, t); };
  ASSERT_EQ(tracks_at(Ticks(0)).size(), 1u);
  EXPECT_EQ(tracks_at(Ticks(0))[0].id, app().pending_ball_track->id);
  EXPECT_EQ(tracks_at(Ticks(179'999))[0].id, app().pending_ball_track->id);
  EXPECT_EQ(tracks_at(Ticks(180'000)).data(), app().project.ball_tracks.data());
  app().pending_ball_track->clip_id = project::Uuid::new_v4();
  EXPECT_EQ(tracks_at(Ticks(0)).data(), app().project.ball_tracks.data());
}

TEST_F(StageDecisions, EachSelectionBarChangeIsOneUndoStep) {
  const Drawing original = add({DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}});
  app().selected_drawing = original.id;
  const auto stored = [&] { return app().project.drawings.at(0); };

  // An unchanged copy records nothing.
  app().commit_selection_edit(stored());
  EXPECT_TRUE(app().history.undo_list.empty());
  Drawing copy = stored();
  copy.style.color = {255, 77, 148, 255};
  app().commit_selection_edit(copy);
  copy = stored();
  copy.style.dashed = !copy.style.dashed;
  app().commit_selection_edit(copy);
  EXPECT_EQ(app().history.undo_list.size(), 2u);

  app().undo();
  EXPECT_EQ(stored().style.dashed, original.style.dashed);
  EXPECT_EQ(stored().style.color, (project::ColorRgba{255, 77, 148, 255}));
  app().undo();
  EXPECT_EQ(stored(), original);
  // A copy of a vanished drawing matches nothing.
  copy.id = project::Uuid::new_v4();
  app().commit_selection_edit(copy);
  EXPECT_EQ(app().project.drawings.size(), 1u);
}

TEST_F(StageDecisions, ZonePointsShowAsDotsWithARubberBand) {
  const StageGeometry stage{{{0, 0}, {1280, 720}},
                            1280,
                            720,
                            render::StageTransform::for_video(
                                1280, 720, std::nullopt, project::OutputAspect::Landscape16x9, {})};
  app().tool = {DrawingToolKind::Zone, std::nullopt};
  app().zone_points = {{0.5f, 0.5f}};
  RecordingPainter painter;
  paint_stage_tools(painter, app(), stage, Ticks(0), Vec2{100, 100});
  const std::vector<Shape> expected{
      shape::Circle{{640, 360}, 5.0f, colors::kAccent, true},
      shape::Line{{640, 360}, {100, 100}, 2.0f, colors::kAccent},
  };
  EXPECT_EQ(painter.shapes, expected);
  painter.shapes.clear();
  paint_stage_tools(painter, app(), stage, Ticks(0), std::nullopt);
  EXPECT_EQ(painter.shapes.size(), 1u);
}

// Composes nothing and keeps a copy of what the last frame handed over.
struct SceneLog final : StageTextures {
  std::vector<std::pair<Drawing, float>> drawings;
  std::optional<std::string> timecode;

  TextureId allocate(std::optional<TextureId> existing, std::uint32_t, std::uint32_t) override {
    return existing.value_or(1);
  }
  void compose(const render::RenderScene& scene, TextureId, std::uint32_t, std::uint32_t) override {
    drawings.assign(scene.drawings.begin(), scene.drawings.end());
    timecode = scene.timecode;
  }
};

// While playing, the picture may lag the playhead by part of a frame: the ball overlay, the
// drawings' draw-on and the timecode handed to the compositor are those of the shown frame.
TEST_F(StageDecisions, TheCompositorGetsTheShownFramesTime) {
  auto textures = std::make_unique<SceneLog>();
  const SceneLog& scene = *textures;
  app().stage_renderer.emplace(std::move(textures));
  app().project.timeline = {f.segment(Ticks(0), Ticks(900'000), Ticks(0))};
  app().refresh_timeline();
  // A ball crossing the frame, a sample a frame.
  project::BallTrack track = project::BallTrack::make(clip, {Ticks(0), Ticks(360'000)});
  track.trail = false;
  for (std::int64_t i = 0; i < 100; ++i) {
    track.samples.push_back({Ticks(i * 3'600),
                             {0.1f + 0.008f * static_cast<float>(i), 0.5f},
                             project::BallStatus::Seen,
                             1.0f,
                             std::nullopt,
                             std::nullopt});
  }
  app().project.ball_tracks.push_back(track);
  Drawing& spot = add({DrawingKind::Spotlight{{0.5f, 0.5f}, 0.1f, 0.045f}});
  spot.style.draw_on_animation = true;
  spot.style.draw_on_duration = Ticks(90'000);

  // The clock at frame 12 and a bit, the picture still at frame 10.
  f.player->pixels = {1, 2, 3, 4};
  f.player->shown_time = Ticks(36'000);
  f.player->source_time = Ticks(44'000);
  app().set_playing(true);
  draw_app(f);
  ASSERT_EQ(app().playhead_source, Ticks(44'000));
  const StageTime shown{Ticks(36'000), Ticks(36'000), true};
  EXPECT_EQ(app().stage_time(), shown);
  EXPECT_EQ(scene.timecode, Ticks(36'000).format_timecode({25, 1}));
  const StageDrawings expected = app().stage_drawings(shown);
  EXPECT_EQ(scene.drawings, expected.list);
  EXPECT_NE(scene.drawings, app().stage_drawings({Ticks(44'000), Ticks(44'000), true}).list);
  // The marker ring (the last drawing) is centred on frame 10's sample.
  const auto* ring = std::get_if<DrawingKind::FreehandPen>(&scene.drawings.back().first.kind.value);
  ASSERT_NE(ring, nullptr);
  float x = 0.0f;
  for (const Vec2Norm& p : ring->points) x += p.x;
  EXPECT_NEAR(x / static_cast<float>(ring->points.size()), 0.18f, 0.002f);

  // While a seek is pending there is no shown frame: the playhead's time, without the ball.
  f.player->seeking = true;
  draw_app(f);
  EXPECT_EQ(scene.timecode, Ticks(44'000).format_timecode({25, 1}));
  EXPECT_EQ(scene.drawings, app().stage_drawings({Ticks(44'000), Ticks(44'000), false}).list);
}

TEST(SnapRing, NearWithoutShiftOrAttachedToThatBall) {
  const BallSnap snap{project::Uuid::new_v4(), {0.5f, 0.5f}, {400, 300}};
  const auto hovering = [](Vec2 p, bool shift = false) {
    PointerResponse r;
    r.hovered = true;
    r.hover = p;
    r.shift = shift;
    return r;
  };
  Drawing attached;
  attached.kind = {DrawingKind::PassArrow{{0.5f, 0.5f}, {0.7f, 0.5f}, std::nullopt}};
  attached.arrow_tracking = project::ArrowTracking{};
  attached.arrow_tracking->tail_anchor =
      project::EndpointAnchor{project::EndpointAnchor::Ball{snap.track_id, Ticks(0), {0.5f, 0.5f}}};
  Drawing elsewhere = attached;
  std::get<project::EndpointAnchor::Ball>(elsewhere.arrow_tracking->tail_anchor->value).track_id =
      project::Uuid::new_v4();
  const struct {
    const char* name;
    PointerResponse stage;
    std::optional<Drawing> pending;
    SnapRing ring;
  } cases[] = {
      {"14 points away", hovering({414, 300}), std::nullopt, {true, true}},
      {"farther", hovering({414.1f, 300}), std::nullopt, {false, false}},
      {"with Shift", hovering({400, 300}, true), std::nullopt, {false, false}},
      {"not hovered", {}, std::nullopt, {false, false}},
      {"attached, pointer away", hovering({700, 300}), attached, {true, false, true}},
      {"attached and near", hovering({400, 300}), attached, {true, true, true}},
      {"another ball's arrow", hovering({700, 300}), elsewhere, {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(snap_ring(snap, c.stage, c.pending), c.ring) << c.name;
}

TEST_F(StageDecisions, BallOverlaysOnlyOnTheShownFrame) {
  project::BallTrack track = project::BallTrack::make(clip, {Ticks(0), Ticks(360'000)});
  for (std::int64_t i = 0; i < 100; ++i) {
    track.samples.push_back({Ticks(i * 3'600),
                             {0.5f, 0.5f},
                             project::BallStatus::Seen,
                             1.0f,
                             std::nullopt,
                             std::nullopt});
  }
  app().project.ball_tracks.push_back(track);
  EXPECT_TRUE(app().stage_drawings({Ticks(36'000), Ticks(36'000), false}).list.empty());
  EXPECT_FALSE(app().stage_drawings({Ticks(36'000), Ticks(36'000), true}).list.empty());
}

}  // namespace
}  // namespace kestrova::app::test
