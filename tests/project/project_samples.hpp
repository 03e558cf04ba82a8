// Sample project content for the document, storage and command tests: a project that holds every
// kind of member the file form has.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/document.hpp"
#include "project/explain_events.hpp"
#include "project/follow.hpp"
#include "project/model.hpp"
#include "project/motion.hpp"
#include "project/motion_drawing.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// Test failures show a project as its JSON form.
inline void PrintTo(const Project& p, std::ostream* os) {
  *os << json::write_value(p, {.layout = json::Layout::Pretty});
}

}  // namespace kestrova::project

namespace kestrova::project::samples {

// A fixed, readable identifier: 00000000-0000-4000-8000-{n as 12 hex digits}.
inline Uuid id(std::uint64_t n) {
  Uuid u;
  u.bytes[6] = 0x40;
  u.bytes[8] = 0x80;
  for (int i = 0; i < 6; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

inline const Uuid kClipA = id(0xA);
inline const Uuid kClipB = id(0xB);

inline MediaAsset clip(Uuid clip_id, std::string name) {
  MediaAsset m;
  m.id = clip_id;
  m.name = std::move(name);
  m.source_label = "Local file";
  m.kind = MediaKind::Video;
  m.original_path = "media/" + m.name + ".mp4";
  m.analysis_path = "media/" + m.name + "-analysis.mp4";
  m.width = 1920;
  m.height = 1080;
  m.fps = FrameRate{30000, 1001};
  m.duration = Ticks::seconds(60);
  m.has_audio = true;
  m.status = MediaStatus{MediaStatus::Ready{}};
  return m;
}

inline DrawingStyle style() {
  DrawingStyle s;
  s.color = ColorRgba{255, 64, 32, 255};
  s.stroke_width = 4.5f;
  s.draw_on_duration = Ticks(27'000);
  s.fill_opacity = 0.35f;
  s.under_players = false;
  return s;
}

inline Drawing drawing(std::uint64_t n, Uuid clip_id, DrawingKind kind, std::int32_t z_order = 1) {
  Drawing d;
  d.id = id(n);
  d.clip_id = clip_id;
  d.start = Ticks(90'000);
  d.duration = Ticks(180'000);
  d.kind = std::move(kind);
  d.style = style();
  d.z_order = z_order;
  return d;
}

inline PlayerTrack player_track() {
  PlayerTrack t;
  t.id = id(0x501);
  t.start = Ticks(90'000);
  t.fps = FrameRate{25, 1};
  t.feet = {FootSample{{100.5f, 600.0f}, {100.0f, 590.0f}, PixelPoint{101.0f, 601.0f}},
            FootSample{{104.0f, 602.0f}, {102.0f, 592.0f}, std::nullopt}};
  return t;
}

inline OverlayShape ring() {
  return OverlayShape{.points = {{0.25f, 0.5f}, {0.3f, 0.55f}, {0.35f, 0.5f}},
                      .width = 3.0f,
                      .color = ColorRgba{255, 176, 11, 200},
                      .glow = ColorRgba{255, 255, 255, 90},
                      .foreground = true};
}

// One drawing of every kind; a pass arrow with a motion, a spotlight that follows a player, and a
// run arrow whose tail is on the ball and whose tip is fixed, with point tracks on both ends.
inline std::vector<Drawing> every_drawing_kind(Uuid clip_id) {
  std::vector<Drawing> out;
  out.push_back(drawing(0x101, clip_id, DrawingKind{DrawingKind::Overlay({ring()})}, 3));

  Drawing pass = drawing(
      0x102, clip_id,
      DrawingKind{DrawingKind::PassArrow{{0.1f, 0.2f}, {0.6f, 0.4f}, Vec2Norm{0.3f, 0.1f}}}, 4);
  MotionDrawing motion;
  motion.from = MotionAnchor{MotionAnchor::Pitch{{200.0f, 500.0f}}};
  motion.to = MotionAnchor{MotionAnchor::Player{player_track(), {300.0f, 520.0f}}};
  motion.bend = 1.5f;
  motion.profile = MotionProfile{MotionProfile::LoftedPass{}};
  motion.start = MotionStart{MotionStart::MeetWith{id(0x103)}};
  motion.scale = ShotScale{0.1216f, 33.9f, 0.4f};
  motion.shot_start = Ticks(45'000);
  pass.style.motion = motion;
  out.push_back(pass);

  Drawing run =
      drawing(0x103, clip_id,
              DrawingKind{DrawingKind::RunArrow{{0.2f, 0.7f}, {0.5f, 0.65f}, std::nullopt}}, 2);
  ArrowTracking tracking;
  tracking.move_with_ball = true;
  tracking.tail_anchor =
      EndpointAnchor{EndpointAnchor::Ball{id(0x301), Ticks(93'003), Vec2Norm{0.21f, 0.69f}}};
  tracking.tip_anchor = EndpointAnchor{EndpointAnchor::Fixed{}};
  tracking.tail =
      PointTrack{{{Ticks(90'000), {0.0f, 0.0f}}, {Ticks(93'003), {0.01f, -0.02f}}}, Ticks(180'000)};
  tracking.tip = PointTrack{{{Ticks(90'000), {0.0f, 0.0f}}}, std::nullopt};
  run.arrow_tracking = tracking;
  run.keyframes = {{Ticks(90'000), {0.0f, 0.0f}}, {Ticks(120'000), {-0.05f, 0.125f}}};
  out.push_back(run);

  Drawing spot =
      drawing(0x104, clip_id, DrawingKind{DrawingKind::Spotlight{{0.5f, 0.5f}, 0.04f, 0.07f}}, 1);
  spot.style.follow =
      FollowDrawing{player_track(), {100.5f, 600.0f}, Ticks(90'000),
                    Ticks(150'000), Ticks(45'000),    ShotScale{0.12f, 30.0f, 0.45f}};
  out.push_back(spot);

  out.push_back(
      drawing(0x105, clip_id, DrawingKind{DrawingKind::PlayerLine{{0.1f, 0.1f}, {0.9f, 0.9f}}}, 5));
  out.push_back(
      drawing(0x106, clip_id,
              DrawingKind{DrawingKind::ShadedZone{{{0.1f, 0.1f}, {0.4f, 0.1f}, {0.3f, 0.4f}}}}, 6));
  out.push_back(drawing(0x107, clip_id,
                        DrawingKind{DrawingKind::FreehandPen{{{0.5f, 0.5f}, {0.52f, 0.51f}}}}, 7));
  out.push_back(drawing(
      0x108, clip_id,
      DrawingKind{DrawingKind::TextLabel{{0.2f, 0.3f}, "Press \"high\"\n→ now", 0.045f}}, 8));
  out.push_back(
      drawing(0x109, clip_id, DrawingKind{DrawingKind::ZoomRegion{{0.6f, 0.4f}, 2.5f}}, 9));
  return out;
}

inline BallSample sample(std::int64_t time, float x, float y,
                         BallStatus status = BallStatus::Seen) {
  return BallSample{.time = Ticks(time),
                    .pos = {x, y},
                    .status = status,
                    .score = 0.875f,
                    .ref = std::nullopt,
                    .size = std::nullopt};
}

inline PitchShot pitch_shot() {
  PitchShot shot;
  shot.start = Ticks(90'000);
  shot.fps = FrameRate{30, 1};
  shot.scale = ShotScale{0.1216f, 33.9f, 0.4f};
  shot.camera = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, -2.5f, 0.0f, 1.0f, 0.5f}};
  shot.people = {{PersonBox{{400.0f, 700.0f}, 30.0f, 90.0f, 0.9f}}, {}};
  return shot;
}

// A track with every field and every list filled.
inline BallTrack full_track(Uuid track_id, Uuid clip_id) {
  BallTrack t;
  t.id = track_id;
  t.clip_id = clip_id;
  t.range = TimeRange{Ticks(90'000), Ticks(180'000)};
  t.anchors = {BallAnchor{Ticks(90'000), {0.5f, 0.6f}}};
  t.samples = {sample(90'000, 0.5f, 0.6f), sample(93'003, 0.51f, 0.61f, BallStatus::Estimated),
               sample(96'006, 0.52f, 0.62f, BallStatus::Uncertain)};
  t.samples[0].ref = PixelPoint{960.0f, 648.0f};
  t.samples[0].size = 11.5f;
  t.cut_times = {Ticks(93'003)};
  t.metadata.events = {
      BallEvent{Ticks(90'000), Ticks(93'003),
                BallEventKind{
                    BallEventKind::Pass{BallActor{Ticks(90'000), {950.0f, 660.0f}}, std::nullopt}}},
      BallEvent{Ticks(93'003), Ticks(96'006),
                BallEventKind{BallEventKind::Carry{BallActor{Ticks(94'000), {970.0f, 662.0f}}}}},
      BallEvent{Ticks(96'006), Ticks(99'009), BallEventKind{BallEventKind::Loose{}}}};
  t.metadata.shots = {pitch_shot()};
  t.metadata.camera = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
                       {1.0f, 0.0f, -2.5f, 0.0f, 1.0f, 0.5f},
                       {0.99f, 0.01f, -3.0f, -0.01f, 0.99f, 1.0f}};
  t.metadata.touches = {Ticks(90'000), Ticks(96'006)};
  t.metadata.passes = {{Ticks(90'000), Ticks(93'003)}};
  t.preset = BallPreset::Comet;
  t.pass_lines = false;
  t.ball_movement = true;
  t.trail = false;
  t.marker = true;
  t.model = "yolox_s";
  return t;
}

inline std::vector<ExplainEvent> explain_events(Uuid clip_id) {
  const auto event = [&](std::uint64_t n, ExplainKind kind) {
    return ExplainEvent{id(n),          clip_id,        Ticks(90'000),
                        Ticks(180'000), Ticks(185'000), std::move(kind)};
  };
  std::vector<Drawing> arrow = {
      drawing(0x401, clip_id,
              DrawingKind{DrawingKind::RunArrow{{0.2f, 0.2f}, {0.3f, 0.3f}, std::nullopt}}, 1)};
  return {event(0x601, ExplainKind{ExplainKind::Enabled{true}}),
          event(0x602, ExplainKind{ExplainKind::Pick{id(0x701)}}),
          event(0x603, ExplainKind{ExplainKind::Name{id(0x701), "Nine"}}),
          event(0x604, ExplainKind{ExplainKind::Link{{id(0x701), id(0x702)}}}),
          event(0x605, ExplainKind{ExplainKind::TeamRings{TeamFilter::B}}),
          event(0x606, ExplainKind{ExplainKind::Arrow{std::move(arrow)}}),
          event(0x607, ExplainKind{ExplainKind::Kit{
                           KitPair{{{50.0f, 120.5f, 130.0f}, {20.0f, 128.0f, 90.25f}}}}}),
          event(0x608, ExplainKind{ExplainKind::Clear{}})};
}

inline TimelineSegment segment(std::uint64_t n, Uuid clip_id, std::int64_t source_start,
                               std::int64_t source_end, std::int64_t timeline_start,
                               PlaybackSpeed speed = PlaybackSpeed::Normal,
                               bool is_freeze = false) {
  return TimelineSegment{
      id(n), clip_id,  Ticks(source_start), Ticks(source_end), Ticks(timeline_start),
      speed, is_freeze};
}

// Every member list filled: two clips, a moment, every drawing kind, two ball tracks of clip A,
// Explain events of several kinds and timeline segments.
inline Project full_project() {
  Project p;
  p.schema_version = 1;
  p.id = id(0x1);
  p.name = "Derby — second half";
  p.created_at = Timestamp{1'714'557'600, 0};
  p.updated_at = Timestamp{1'714'557'600, 500'000'000};
  p.active_clip_id = kClipA;
  p.media = {clip(kClipA, "first"), clip(kClipB, "second")};
  p.media[1].kind = MediaKind::Image;
  p.media[1].analysis_path.reset();
  p.media[1].status = MediaStatus{MediaStatus::Failed{"probe failed"}};
  p.moments = {Moment{id(0x201), kClipA, "Goal", TimeRange{Ticks(90'000), Ticks(450'000)}}};
  p.drawings = every_drawing_kind(kClipA);
  p.ball_tracks = {full_track(id(0x301), kClipA), full_track(id(0x302), kClipA)};
  p.explain_events = explain_events(kClipA);
  p.timeline = {segment(0x801, kClipA, 0, 900'000, 0),
                segment(0x802, kClipA, 450'000, 540'000, 900'000, PlaybackSpeed::Normal, true)};
  p.camera_layout = CameraLayout{CameraLayout::Bubble{Corner::TopLeft, 0.3f}};
  p.output_aspect = OutputAspect::Portrait9x16;
  return p;
}

}  // namespace kestrova::project::samples
