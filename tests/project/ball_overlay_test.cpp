#include "project/ball_overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/follow.hpp"
#include "project/model.hpp"

namespace kestrova::project {
namespace {

constexpr FrameRate kFps{50, 1};
constexpr std::int64_t kFrame = 1'800;
constexpr std::int64_t kSecond = 90'000;
const CameraTransform kIdentity{1, 0, 0, 0, 1, 0};
constexpr ColorRgba kAccent{255, 176, 11, 255};
constexpr ColorRgba kScreenAmber{255, 197, 61, 255};
constexpr ColorRgba kRed{229, 72, 77, 255};

Ticks frame_time(int k) {
  return Ticks(k * kFrame);
}

MediaAsset clip_1080p() {
  MediaAsset clip;
  clip.id = Uuid::new_v4();
  clip.width = 1920;
  clip.height = 1080;
  clip.fps = kFps;
  return clip;
}

// The ball rolls 10 px a frame along row 540 of the reference image: one Seen sample a frame from
// frame 0, identity camera transforms, no pitch shot, a range of 10 s, every look flag set.
BallTrack rolling_track(const MediaAsset& clip, int frames) {
  BallTrack track = BallTrack::make(clip.id, {Ticks(0), Ticks(10 * kSecond)});
  for (int k = 0; k < frames; ++k) {
    const PixelPoint ref{100.0f + 10.0f * static_cast<float>(k), 540.0f};
    track.samples.push_back(BallSample{frame_time(k),
                                       {ref.x / 1920.0f, ref.y / 1080.0f},
                                       BallStatus::Seen,
                                       0.9f,
                                       ref,
                                       std::nullopt});
    track.metadata.camera.push_back(kIdentity);
  }
  return track;
}

// One pitch shot over the track's frames, identity cameras.
void add_pitch_shot(BallTrack& track, ShotScale scale) {
  PitchShot shot;
  shot.start = Ticks(0);
  shot.fps = kFps;
  shot.scale = scale;
  shot.camera.assign(track.samples.size(), kIdentity);
  track.metadata.shots.push_back(std::move(shot));
}

void only(BallTrack& track, bool pass_lines, bool ball_movement, bool trail, bool marker) {
  track.pass_lines = pass_lines;
  track.ball_movement = ball_movement;
  track.trail = trail;
  track.marker = marker;
}

std::vector<Drawing> draw(std::span<const BallTrack> tracks, const MediaAsset& clip, Ticks t,
                          bool hide_uncertain = false) {
  RenderList out;
  append_ball_overlays(tracks, clip, t, hide_uncertain, out);
  std::vector<Drawing> drawings;
  for (auto& [drawing, progress] : out) {
    EXPECT_EQ(progress, 1.0f);
    drawings.push_back(std::move(drawing));
  }
  return drawings;
}

std::vector<Drawing> draw(const BallTrack& track, const MediaAsset& clip, Ticks t,
                          bool hide_uncertain = false) {
  return draw(std::span<const BallTrack>(&track, 1), clip, t, hide_uncertain);
}

// "movement", "styled" or "pen".
std::string look_of(const Drawing& d) {
  if (std::holds_alternative<DrawingKind::FreehandPen>(d.kind.value)) return "pen";
  if (std::holds_alternative<DrawingKind::Overlay>(d.kind.value)) {
    return d.style.under_players ? "movement" : "styled";
  }
  return "other";
}

const std::vector<OverlayShape>& shapes_of(const Drawing& d) {
  return std::get<DrawingKind::Overlay>(d.kind.value).shapes;
}

const std::vector<Vec2Norm>& pen_points(const Drawing& d) {
  return std::get<DrawingKind::FreehandPen>(d.kind.value).points;
}

// The shapes of the one drawing of the given look; empty when there is none.
std::vector<OverlayShape> shapes_in(const std::vector<Drawing>& drawings, const std::string& look) {
  for (const Drawing& d : drawings) {
    if (look_of(d) == look) return shapes_of(d);
  }
  return {};
}

std::vector<OverlayShape> matching(const std::vector<OverlayShape>& shapes,
                                   const std::function<bool(const OverlayShape&)>& keep) {
  std::vector<OverlayShape> out;
  std::ranges::copy_if(shapes, std::back_inserter(out), keep);
  return out;
}

TEST(BallOverlayEntry, DrawsOnlyTheLatestCoveringTrackOfTheClip) {
  const MediaAsset clip = clip_1080p();
  const BallTrack earlier = rolling_track(clip, 50);
  struct Case {
    std::string name;
    std::function<void(BallTrack&)> change_latest;
    Ticks t;
    std::optional<int> drawn;  // index into {earlier, latest}
  };
  const Case cases[] = {
      {"latest of two", [](BallTrack&) {}, frame_time(10), 1},
      {"legacy track passed over", [](BallTrack& b) { b.model = "legacy-template"; },
       frame_time(10), 0},
      {"other clip passed over", [](BallTrack& b) { b.clip_id = Uuid::new_v4(); }, frame_time(10),
       0},
      {"range starting after t", [](BallTrack& b) { b.range.start = frame_time(20); },
       frame_time(10), 0},
      {"sample one tick later", [](BallTrack&) {}, frame_time(10) - Ticks(1), 1},
      {"sample one tick earlier", [](BallTrack&) {}, frame_time(10) + Ticks(1), 1},
      {"no sample within one tick", [](BallTrack&) {}, frame_time(10) + Ticks(2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack latest = rolling_track(clip, 50);
    c.change_latest(latest);
    const std::vector<BallTrack> tracks{earlier, latest};
    const std::vector<Drawing> drawings = draw(tracks, clip, c.t);
    if (!c.drawn) {
      EXPECT_TRUE(drawings.empty());
      continue;
    }
    ASSERT_FALSE(drawings.empty());
    for (const Drawing& d : drawings) EXPECT_EQ(d.id, tracks[*c.drawn].id);
  }

  // At the end of its range a track is no longer drawn, though it has a sample there.
  BallTrack ending = rolling_track(clip, 50);
  ending.range.end = frame_time(10);
  EXPECT_TRUE(draw(ending, clip, frame_time(10)).empty());
  EXPECT_FALSE(draw(ending, clip, frame_time(9)).empty());
}

TEST(BallOverlayEntry, ChoosesTheLookAndItsOrder) {
  const MediaAsset clip = clip_1080p();
  struct Case {
    std::string name;
    std::function<void(BallTrack&)> change;
    bool hide_uncertain;
    std::vector<std::string> looks;
  };
  constexpr int kAt = 40;
  auto set_status = [](BallStatus status) {
    return [status](BallTrack& track) { track.samples[kAt].status = status; };
  };
  const Case cases[] = {
      {"camera look: movement under the players first",
       [](BallTrack& track) {
         add_pitch_shot(track, ShotScale::fallback(1080));
         track.metadata.events.push_back({frame_time(10), frame_time(30), {BallEventKind::Pass{}}});
       },
       false,
       {"movement", "styled"}},
      {"camera look without a pitch shot", [](BallTrack&) {}, false, {"styled"}},
      {"sample without ref",
       [](BallTrack& track) { track.samples[kAt].ref.reset(); },
       false,
       {"pen", "pen"}},
      {"track without camera transforms",
       [](BallTrack& track) { track.metadata.camera.clear(); },
       false,
       {"pen", "pen"}},
      {"uncertain on the stage", set_status(BallStatus::Uncertain), false, {"styled"}},
      {"uncertain in the export", set_status(BallStatus::Uncertain), true, {}},
      {"estimated in the export", set_status(BallStatus::Estimated), true, {"styled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack track = rolling_track(clip, 50);
    c.change(track);
    std::vector<std::string> looks;
    for (const Drawing& d : draw(track, clip, frame_time(kAt), c.hide_uncertain)) {
      looks.push_back(look_of(d));
    }
    EXPECT_EQ(looks, c.looks);
  }
}

TEST(BallOverlayStyled, StoredPassLinesFadeAfterThePass) {
  const MediaAsset clip = clip_1080p();
  constexpr int kStart = 10;
  constexpr int kEnd = 30;  // 20 frames, so the last segment is at 75 % before the fade
  struct Case {
    std::string name;
    int ts;
    std::function<void(BallTrack&)> change;
    int segments;
    std::uint8_t dot_alpha;
    std::uint8_t head_alpha;
    std::uint8_t brightest_segment;
  };
  const auto none = [](BallTrack&) {};
  const Case cases[] = {
      {"1.8 s after: full", kEnd + 90, none, 20, 204, 217, 191},
      {"2.1 s after: half", kEnd + 105, none, 20, 102, 108, 96},
      {"2.4 s after: gone", kEnd + 120, none, 0, 0, 0, 0},
      {"under way: up to the ball", kStart + 5, none, 5, 204, 217, 0},  // 5 ÷ 20 × 0.45 + 0.3
      {"inside a pitch shot", kEnd + 90,
       [](BallTrack& t) { add_pitch_shot(t, ShotScale::fallback(1080)); }, 0, 0, 0, 0},
      {"ball movement cleared", kEnd + 90, [](BallTrack& t) { t.ball_movement = false; }, 0, 0, 0,
       0},
      {"pass lines cleared", kEnd + 90, [](BallTrack& t) { t.pass_lines = false; }, 0, 0, 0, 0},
      {"starting before the last cut", kEnd + 90,
       [](BallTrack& t) { t.cut_times = {frame_time(kEnd + 1)}; }, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack track = rolling_track(clip, 200);
    only(track, true, true, false, false);
    track.metadata.passes = {{frame_time(kStart), frame_time(kEnd)}};
    c.change(track);
    const std::vector<OverlayShape> shapes =
        shapes_in(draw(track, clip, frame_time(c.ts)), "styled");
    if (c.segments == 0) {
      EXPECT_TRUE(shapes.empty());
      continue;
    }
    // Segments, then the start dot, then the head.
    ASSERT_EQ(shapes.size(), static_cast<std::size_t>(c.segments) + 2);
    std::uint8_t brightest = 0;
    for (int k = 0; k < c.segments; ++k) {
      const OverlayShape& segment = shapes[static_cast<std::size_t>(k)];
      EXPECT_EQ(segment.points.size(), 2u);
      EXPECT_EQ(segment.width, 3.0f);
      EXPECT_FALSE(segment.glow.has_value());
      brightest = std::max(brightest, segment.color.a);
    }
    if (c.brightest_segment != 0) {
      EXPECT_EQ(brightest, c.brightest_segment);
    }
    const OverlayShape& dot = shapes[shapes.size() - 2];
    EXPECT_EQ(dot.points.size(), 48u);
    EXPECT_EQ(dot.width, 0.0f);
    EXPECT_EQ(dot.color, kAccent.with_alpha_f32(static_cast<float>(c.dot_alpha) / 255.0f));
    const OverlayShape& head = shapes.back();
    EXPECT_EQ(head.points.size(), 3u);
    EXPECT_EQ(head.width, 0.0f);
    EXPECT_EQ(head.color.a, c.head_alpha);
    // The head's tip is the ball at ts, or the pass's end.
    const int tip_frame = std::min(c.ts, kEnd);
    EXPECT_EQ(head.points[0].x, (100.0f + 10.0f * static_cast<float>(tip_frame)) / 1920.0f);
  }
}

TEST(BallOverlayStyled, TrailStopsAtItsWindowCutsUncertainSamplesAndGaps) {
  const MediaAsset clip = clip_1080p();
  constexpr int kAt = 100;
  struct Case {
    std::string name;
    std::function<void(BallTrack&)> change;
    int halves;        // two half segments per sample step
    ColorRgba newest;  // the half that ends at the ball
  };
  const ColorRgba white_seen{255, 255, 255, 230};  // 0.9 of full
  const Case cases[] = {
      // The run reaches back to exactly 1.2 s (frame 40): 60 steps.
      {"back to 1.2 s", [](BallTrack&) {}, 120, white_seen},
      {"last cut", [](BallTrack& t) { t.cut_times = {frame_time(90)}; }, 20, white_seen},
      {"uncertain sample", [](BallTrack& t) { t.samples[95].status = BallStatus::Uncertain; }, 8,
       white_seen},
      {"gap of one frame and 2 ticks", [](BallTrack& t) { t.samples[96].time += Ticks(2); }, 120,
       white_seen},
      {"gap of one frame and 3 ticks", [](BallTrack& t) { t.samples[96].time += Ticks(3); }, 8,
       white_seen},
      {"estimated ball at 60 %",
       [](BallTrack& t) { t.samples[kAt].status = BallStatus::Estimated; },
       120,
       {255, 255, 255, 138}},
      // 10 px a sample on a 1080-high frame.
      {"speed preset",
       [](BallTrack& t) { t.preset = BallPreset::Speed; },
       120,
       {157, 200, 157, 230}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack track = rolling_track(clip, 150);
    only(track, false, true, true, false);
    c.change(track);
    const std::vector<OverlayShape> shapes =
        shapes_in(draw(track, clip, frame_time(kAt)), "styled");
    ASSERT_EQ(shapes.size(), static_cast<std::size_t>(c.halves));
    for (const OverlayShape& half : shapes) EXPECT_EQ(half.glow, kAccent);
    EXPECT_EQ(shapes.back().color, c.newest);
    EXPECT_EQ(shapes.back().points.back().x, (100.0f + 10.0f * kAt) / 1920.0f);
  }

  // A run of one sample draws nothing.
  BallTrack alone = rolling_track(clip, 150);
  only(alone, false, true, true, false);
  alone.samples[kAt - 1].status = BallStatus::Uncertain;
  EXPECT_TRUE(draw(alone, clip, frame_time(kAt)).empty());
}

TEST(BallOverlayStyled, TouchRipplesOnlyForASeenBall) {
  const MediaAsset clip = clip_1080p();
  constexpr int kAt = 100;
  BallTrack track = rolling_track(clip, 150);
  only(track, true, true, false, true);
  // 0.4 s before (too old), 0.2 s before, and at the sample.
  track.metadata.touches = {frame_time(kAt - 20), frame_time(kAt - 10), frame_time(kAt)};

  const std::vector<OverlayShape> seen = shapes_in(draw(track, clip, frame_time(kAt)), "styled");
  ASSERT_EQ(seen.size(), 3u);
  const float ring_x = seen[0].points[0].x;
  EXPECT_EQ(seen[1].color, (ColorRgba{255, 255, 255, 110}));
  EXPECT_EQ(seen[2].color, (ColorRgba{255, 255, 255, 220}));
  EXPECT_EQ(seen[2].points[0].x, ring_x);  // a ripple at ts has the marker's size
  EXPECT_GT(seen[1].points[0].x, ring_x);
  for (const OverlayShape& s : seen) {
    EXPECT_TRUE(s.foreground);
    EXPECT_EQ(s.points.size(), 49u);
  }

  track.samples[kAt].status = BallStatus::Estimated;
  EXPECT_EQ(shapes_in(draw(track, clip, frame_time(kAt)), "styled").size(), 10u);
}

TEST(BallOverlayMarker, EachStatusInBothLooks) {
  const MediaAsset clip = clip_1080p();
  constexpr int kAt = 20;
  struct Case {
    BallStatus status;
    bool screen;
    std::size_t pieces;
    std::size_t points;
    ColorRgba color;
    float width;
  };
  const Case cases[] = {
      {BallStatus::Seen, false, 1, 49, {255, 255, 255, 240}, 2.5f},
      {BallStatus::Estimated, false, 10, 6, {255, 255, 255, 170}, 2.5f},
      {BallStatus::Uncertain, false, 10, 6, kRed, 2.5f},
      {BallStatus::Seen, true, 1, 25, kScreenAmber, 4.0f},
      {BallStatus::Estimated, true, 8, 5, kScreenAmber, 4.0f},
      {BallStatus::Uncertain, true, 8, 5, kRed, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.status) << (c.screen ? " screen" : ""));
    BallTrack track = rolling_track(clip, 50);
    only(track, true, true, false, true);
    if (c.screen) track.metadata.camera.clear();
    track.samples[kAt].status = c.status;
    const std::vector<Drawing> drawings = draw(track, clip, frame_time(kAt));
    if (c.screen) {
      ASSERT_EQ(drawings.size(), c.pieces);
      for (const Drawing& d : drawings) {
        EXPECT_EQ(pen_points(d).size(), c.points);
        EXPECT_EQ(d.style.color, c.color);
        EXPECT_EQ(d.style.stroke_width, c.width);
      }
    } else {
      ASSERT_EQ(drawings.size(), 1u);
      const std::vector<OverlayShape>& shapes = shapes_of(drawings[0]);
      ASSERT_EQ(shapes.size(), c.pieces);
      for (const OverlayShape& s : shapes) {
        EXPECT_EQ(s.points.size(), c.points);
        EXPECT_EQ(s.color, c.color);
        EXPECT_EQ(s.width, c.width);
        EXPECT_TRUE(s.foreground);
        EXPECT_FALSE(s.glow.has_value());
      }
    }
  }

  // The camera marker is 1.9 × the ball's size wide, 12 px at 1080 lines without a size.
  BallTrack sized = rolling_track(clip, 50);
  only(sized, false, false, false, true);
  const float ball_x = 100.0f + 10.0f * kAt;
  EXPECT_FLOAT_EQ(shapes_of(draw(sized, clip, frame_time(kAt))[0]).front().points[0].x,
                  (ball_x + 1.9f * 12.0f) / 1920.0f);
  sized.samples[kAt].size = 20.0f;
  EXPECT_FLOAT_EQ(shapes_of(draw(sized, clip, frame_time(kAt))[0]).front().points[0].x,
                  (ball_x + 1.9f * 20.0f) / 1920.0f);
}

TEST(BallOverlayMovement, PassFadesWithACubicEase) {
  const MediaAsset clip = clip_1080p();
  constexpr int kEnd = 30;
  struct Case {
    std::string name;
    int ts;
    std::optional<std::uint8_t> head_alpha;  // none: no movement drawing
    std::uint8_t ring_alpha;
  };
  const Case cases[] = {
      {"1.8 s after: full", kEnd + 90, 255, 217},
      {"2.1 s after: 0.125", kEnd + 105, 32, 27},
      {"2.4 s after: still drawn, invisible", kEnd + 120, 0, 0},
      {"past 2.4 s: not drawn", kEnd + 121, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack track = rolling_track(clip, 200);
    only(track, true, true, false, false);
    add_pitch_shot(track, ShotScale::fallback(1080));
    track.metadata.events.push_back({frame_time(10), frame_time(kEnd), {BallEventKind::Pass{}}});
    const std::vector<Drawing> drawings = draw(track, clip, frame_time(c.ts));
    if (!c.head_alpha) {
      EXPECT_TRUE(drawings.empty());
      continue;
    }
    ASSERT_EQ(drawings.size(), 1u);
    const std::vector<OverlayShape>& shapes = shapes_of(drawings[0]);
    // Stroke pieces (two points, glowing), then the ring, then the head.
    ASSERT_GE(shapes.size(), 3u);
    const OverlayShape& ring = shapes[shapes.size() - 2];
    EXPECT_EQ(ring.points.size(), 49u);
    EXPECT_EQ(ring.color, kAccent.with_alpha_f32(static_cast<float>(c.ring_alpha) / 255.0f));
    const OverlayShape& head = shapes.back();
    EXPECT_EQ(head.points.size(), 4u);
    EXPECT_EQ(head.color, (ColorRgba{255, 255, 255, *c.head_alpha}));
    for (std::size_t i = 0; i + 2 < shapes.size(); ++i) {
      EXPECT_EQ(shapes[i].points.size(), 2u);
      EXPECT_EQ(shapes[i].glow, kAccent);
    }
  }
}

TEST(BallOverlayMovement, PassUnderWayEndsWithItsHeadAtTheBall) {
  const MediaAsset clip = clip_1080p();
  BallTrack track = rolling_track(clip, 100);
  only(track, true, true, false, false);
  add_pitch_shot(track, ShotScale::fallback(1080));
  track.metadata.events.push_back({frame_time(10), frame_time(60), {BallEventKind::Pass{}}});
  const std::vector<OverlayShape> shapes = shapes_in(draw(track, clip, frame_time(35)), "movement");
  ASSERT_FALSE(shapes.empty());
  const Vec2Norm tip = shapes.back().points.front();
  EXPECT_FLOAT_EQ(tip.x, (100.0f + 10.0f * 35) / 1920.0f);
  EXPECT_FLOAT_EQ(tip.y, 0.5f);

  // Without pass lines the pass is not drawn here.
  track.pass_lines = false;
  EXPECT_TRUE(shapes_in(draw(track, clip, frame_time(35)), "movement").empty());
}

TEST(BallOverlayMovement, CarryDotsEvery60Centimetres) {
  const MediaAsset clip = clip_1080p();
  // One pixel a metre: a = 0, b = 1.8.
  const ShotScale metre_pixels{0.0f, 1.8f, 1.0f};
  struct Case {
    std::string name;
    std::vector<PixelPoint> ball;  // frames 0, 1, 2 (the carry), then resting at the last point
    ShotScale scale;
    int ts;
    bool trail;
    std::size_t dots;
  };
  const Case cases[] = {
      {"1.0 m", {{0, 50}, {0.5f, 50}, {1.0f, 50}}, metre_pixels, 2, true, 2},
      {"1.2 m", {{0, 50}, {0.6f, 50}, {1.2f, 50}}, metre_pixels, 2, true, 3},
      {"under way", {{0, 50}, {0.6f, 50}, {1.2f, 50}}, metre_pixels, 1, true, 2},
      {"after the carry", {{0, 50}, {0.6f, 50}, {1.2f, 50}}, metre_pixels, 3, true, 0},
      {"trail cleared", {{0, 50}, {0.6f, 50}, {1.2f, 50}}, metre_pixels, 2, false, 0},
      // Degenerate geometry from a file: no endless loop, no undefined conversion.
      {"tilt 0 across", {{0, 50}, {0.6f, 50}, {1.2f, 50}}, {0.0f, 1.8f, 0.0f}, 2, true, 0},
      {"tilt 0 down the image", {{0, 50}, {0, 51}, {0, 52}}, {0.0f, 1.8f, 0.0f}, 2, true, 0},
      {"absurd length", {{0, 50}, {1e9f, 50}, {2e9f, 50}}, metre_pixels, 2, true, 251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack track = rolling_track(clip, 5);
    only(track, true, true, c.trail, false);
    for (std::size_t k = 0; k < track.samples.size(); ++k) {
      track.samples[k].ref = c.ball[std::min(k, c.ball.size() - 1)];
    }
    add_pitch_shot(track, c.scale);
    track.metadata.events.push_back(
        {frame_time(0), frame_time(2), {BallEventKind::Carry{{frame_time(1), {0, 50}}}}});
    const std::vector<OverlayShape> dots =
        matching(shapes_in(draw(track, clip, frame_time(c.ts)), "movement"),
                 [](const OverlayShape& s) { return s.points.size() == 48 && s.width == 0.0f; });
    ASSERT_EQ(dots.size(), c.dots);
    if (c.name == "1.2 m") {
      EXPECT_EQ(dots.front().color, (ColorRgba{255, 255, 255, 33}));  // 0.2 × 0.65
      EXPECT_EQ(dots.back().color, (ColorRgba{255, 255, 255, 166}));  // 0.65 at the ball
    }
  }
}

TEST(BallOverlayMovement, CarryDotsReplaceTheTrail) {
  const MediaAsset clip = clip_1080p();
  BallTrack track = rolling_track(clip, 40);
  only(track, true, true, true, false);
  add_pitch_shot(track, ShotScale::fallback(1080));
  track.metadata.events.push_back(
      {frame_time(0), frame_time(30), {BallEventKind::Carry{{frame_time(15), {250, 540}}}}});
  auto trail_halves = [&] {
    return matching(shapes_in(draw(track, clip, frame_time(20)), "styled"),
                    [](const OverlayShape& s) { return s.glow.has_value(); })
        .size();
  };
  EXPECT_EQ(trail_halves(), 0u);
  EXPECT_FALSE(shapes_in(draw(track, clip, frame_time(20)), "movement").empty());
  track.ball_movement = false;
  EXPECT_EQ(trail_halves(), 40u);  // 20 steps back to the shot's start
}

TEST(BallOverlayScreen, TrailStopsAtItsWindowCutsUncertainSamplesAndGaps) {
  const MediaAsset clip = clip_1080p();
  constexpr int kAt = 100;
  struct Case {
    std::string name;
    std::function<void(BallTrack&)> change;
    std::size_t points;  // 0: no trail
  };
  const Case cases[] = {
      // After t − 0.9 s (frame 55): frames 56 to 100.
      {"0.9 s window", [](BallTrack&) {}, 45},
      {"last cut", [](BallTrack& t) { t.cut_times = {frame_time(90)}; }, 11},
      {"uncertain sample", [](BallTrack& t) { t.samples[95].status = BallStatus::Uncertain; }, 5},
      {"gap of one frame and 2 ticks", [](BallTrack& t) { t.samples[96].time += Ticks(2); }, 45},
      {"gap of one frame and 3 ticks", [](BallTrack& t) { t.samples[96].time += Ticks(3); }, 5},
      {"uncertain ball", [](BallTrack& t) { t.samples[kAt].status = BallStatus::Uncertain; }, 0},
      {"trail cleared", [](BallTrack& t) { t.trail = false; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BallTrack track = rolling_track(clip, 150);
    only(track, true, true, true, false);
    track.metadata.camera.clear();
    c.change(track);
    const std::vector<Drawing> drawings = draw(track, clip, frame_time(kAt));
    if (c.points == 0) {
      EXPECT_TRUE(drawings.empty());
      continue;
    }
    ASSERT_EQ(drawings.size(), 1u);
    const std::vector<Vec2Norm>& points = pen_points(drawings[0]);
    ASSERT_EQ(points.size(), c.points);
    EXPECT_EQ(points.back(), track.samples[kAt].pos);
    EXPECT_LT(points.front().x, points.back().x);  // oldest first
  }
}

TEST(BallOverlayScreen, DrawingsCarryTheTrackAndTheScreenStyle) {
  const MediaAsset clip = clip_1080p();
  BallTrack track = rolling_track(clip, 50);
  track.range = {frame_time(5), frame_time(45)};
  track.samples[20].ref.reset();
  const std::vector<Drawing> drawings = draw(track, clip, frame_time(20));
  ASSERT_EQ(drawings.size(), 2u);  // trail, then marker
  for (const Drawing& d : drawings) {
    EXPECT_EQ(d.id, track.id);
    EXPECT_EQ(d.clip_id, clip.id);
    EXPECT_EQ(d.start, frame_time(5));
    EXPECT_EQ(d.duration, frame_time(40));
    EXPECT_EQ(d.z_order, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(d.keyframes.empty());
    EXPECT_FALSE(d.arrow_tracking.has_value());
    EXPECT_EQ(d.style.color, kScreenAmber);
    EXPECT_EQ(d.style.stroke_width, 4.0f);
    EXPECT_EQ(d.style.fill_opacity, 0.28f);
    EXPECT_EQ(d.style.draw_on_duration, Ticks(40'500));
    EXPECT_FALSE(d.style.dashed);
    EXPECT_FALSE(d.style.draw_on_animation);
    EXPECT_FALSE(d.style.glow);
    EXPECT_TRUE(d.style.spotlight_beam);
    EXPECT_FALSE(d.style.under_players);
    EXPECT_FALSE(d.style.motion.has_value());
    EXPECT_FALSE(d.style.follow.has_value());
  }
  // The marker circle: 2.1 % of the frame height, as wide on screen.
  const Vec2Norm pos = track.samples[20].pos;
  EXPECT_FLOAT_EQ(pen_points(drawings[1])[0].x, pos.x + 0.021f * 1080.0f / 1920.0f);
}

TEST(BallOverlayEntry, ListsReadOutOfOrderStayInBounds) {
  const MediaAsset clip = clip_1080p();
  BallTrack track = rolling_track(clip, 60);
  add_pitch_shot(track, ShotScale::fallback(1080));
  track.metadata.events = {
      {frame_time(50), frame_time(10), {BallEventKind::Carry{}}},
      {frame_time(5), frame_time(40), {BallEventKind::Pass{}}},
  };
  track.metadata.passes = {{frame_time(40), frame_time(3)}, {frame_time(2), frame_time(30)}};
  track.metadata.touches = {frame_time(45), frame_time(1), frame_time(44)};
  track.cut_times = {frame_time(30), frame_time(2)};
  std::ranges::reverse(track.samples);
  for (int k = 0; k < 60; ++k) {
    EXPECT_NO_FATAL_FAILURE(draw(track, clip, frame_time(k)));
  }
  track.metadata.shots.clear();
  track.metadata.camera.resize(20);
  for (int k = 0; k < 60; ++k) {
    EXPECT_NO_FATAL_FAILURE(draw(track, clip, frame_time(k)));
  }
}

}  // namespace
}  // namespace kestrova::project
