#include "app/panels/ball_panel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/painter.hpp"
#include "app/stage/ball_pass.hpp"
#include "app/stage/stage_mapping.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::Ticks;

constexpr Ticks kFrame{3600};  // 25 fps

// A track of the clip with a Seen sample on every frame of [from, to).
project::BallTrack track_over(const project::MediaAsset& clip, Ticks from, Ticks to) {
  project::BallTrack track = project::BallTrack::make(clip.id, {from, to});
  track.model = std::string(64, 'a');
  for (Ticks t = from; t < to; t += kFrame) {
    track.samples.push_back({t, {0.4f, 0.6f}, project::BallStatus::Seen, 0.9f, std::nullopt, {}});
  }
  return track;
}

struct PanelFixture : AppFixture {
  PanelFixture() : clip(add_clip()) {}
  void show_frame(Ticks t) {
    player->pixels = {1, 2, 3, 4};
    player->shown_time = t;
  }
  const project::MediaAsset& clip;
};

TEST(BallPanel, LegacyTracksAreUnlistedAndTheNewestIsShown) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  project::BallTrack first = track_over(f.clip, Ticks(0), Ticks(36'000));
  project::BallTrack old = first;
  old.id = project::Uuid::new_v4();
  old.model = std::string(project::kLegacyTemplateModel);
  project::BallTrack newest = track_over(f.clip, Ticks(36'000), Ticks(72'000));
  project::MediaAsset other = ready_clip(project::MediaKind::Video, Ticks(900'000));
  app.project.ball_tracks = {old, first, track_over(other, Ticks(0), Ticks(3600)), newest};

  const auto list = clip_ball_tracks(app);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->id, first.id);
  EXPECT_EQ(shown_ball_track(list, std::nullopt)->id, newest.id);
  EXPECT_EQ(shown_ball_track(list, first.id)->id, first.id);
  EXPECT_EQ(shown_ball_track(list, old.id)->id, newest.id);

  // Only legacy tracks: no list.
  app.project.ball_tracks = {old};
  EXPECT_TRUE(clip_ball_tracks(app).empty());
  EXPECT_EQ(shown_ball_track(clip_ball_tracks(app), std::nullopt), nullptr);
}

TEST(BallPanel, ProgressAndCancelTexts) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  app.track_cancel = std::make_shared<std::atomic<bool>>(false);
  app.ball_tracking = true;
  app.track_progress = 0.416f;
  EXPECT_EQ(ball_progress_text(app), "Tracking ball 42%");
  app.pending_ball_track = project::BallTrack::make(f.clip.id, {});
  EXPECT_EQ(ball_progress_text(app), "Tracking whole video 42%");
  EXPECT_EQ(ball_cancel_button(app).label, "Cancel tracking");
  EXPECT_TRUE(ball_cancel_button(app).enabled);
  app.track_cancel->store(true);
  EXPECT_EQ(ball_cancel_button(app).label, "Cancelling…");
  EXPECT_FALSE(ball_cancel_button(app).enabled);
  app.migrating = true;
  EXPECT_EQ(ball_progress_text(app), "Updating ball tracks 42%");
}

TEST(BallPanel, PresetsSetPassLinesOnlyWhenTheyChange) {
  struct Case {
    project::BallPreset from;
    bool pass_lines;
    project::BallPreset to;
    bool expected;
  };
  using P = project::BallPreset;
  const Case cases[] = {
      {P::Broadcast, true, P::Comet, false},      {P::Comet, false, P::Broadcast, true},
      {P::Comet, false, P::Speed, true},          {P::Comet, true, P::Comet, true},
      {P::Broadcast, false, P::Broadcast, false},
  };
  for (const Case& c : cases) {
    BallLookChoice look;
    look.preset = c.from;
    look.pass_lines = c.pass_lines;
    choose_preset(look, c.to);
    EXPECT_EQ(look.preset, c.to);
    EXPECT_EQ(look.pass_lines, c.expected);
  }
  // The same preset again changes nothing, so no edit is made.
  project::BallTrack track = project::BallTrack::make(project::Uuid::new_v4(), {});
  BallLookChoice look = look_of(track);
  choose_preset(look, track.preset);
  EXPECT_FALSE(edited_ball_track(track, look, std::nullopt));
}

TEST(BallPanel, TiltTouchesOnlyItsShotAndRecomputesTheEvents) {
  PanelFixture f;
  project::BallTrack track = track_over(f.clip, Ticks(0), Ticks(72'000));
  for (const Ticks start : {Ticks(0), Ticks(36'000)}) {
    project::PitchShot shot;
    shot.start = start;
    shot.fps = f.clip.fps;
    shot.scale = {0.5f, 10.0f, 0.6f};
    shot.camera.resize(10);
    track.metadata.shots.push_back(shot);
  }
  track.cut_times = {Ticks(36'000)};
  const project::BallEvent stale{Ticks(0), Ticks(1), {project::BallEventKind::Loose{}}};
  track.metadata.events = {stale, stale};

  const auto edited = edited_ball_track(track, look_of(track), TiltChange{Ticks(36'000), 0.3f});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->metadata.shots[0].scale.tilt, 0.6f);
  EXPECT_EQ(edited->metadata.shots[1].scale.tilt, 0.3f);
  project::BallTrack expected = track;
  expected.metadata.shots[1].scale.tilt = 0.3f;
  expected.metadata.events.clear();
  expected.update_events(0);
  EXPECT_EQ(edited->metadata.events, expected.metadata.events);
  EXPECT_EQ(*edited, expected);

  // The panel reads the shot at the shown frame, snapped to its start.
  f.show_frame(Ticks(37'000));
  EXPECT_EQ(ball_panel_time(*f.app), Ticks(36'000));
  EXPECT_EQ(track.pitch_shot(ball_panel_time(*f.app))->start, Ticks(36'000));
  f.player->seeking = true;
  f.app->playhead_source = Ticks(3'000);
  EXPECT_EQ(ball_panel_time(*f.app), Ticks(0));
}

TEST(BallPanel, RemoveIsOneUndoStepAndTheNewestRemainingShows) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  const project::BallTrack first = track_over(f.clip, Ticks(0), Ticks(36'000));
  const project::BallTrack second = track_over(f.clip, Ticks(36'000), Ticks(72'000));
  app.project.ball_tracks = {first, second};
  app.selected_ball_track = second.id;
  remove_ball_track(app, second.id);
  EXPECT_EQ(app.project.ball_tracks, std::vector{first});
  EXPECT_FALSE(app.selected_ball_track);
  EXPECT_EQ(shown_ball_track(clip_ball_tracks(app), app.selected_ball_track)->id, first.id);
  EXPECT_EQ(app.history.undo_list.size(), 1u);
  EXPECT_EQ(app.last_edit, f.clock);
  app.undo();
  EXPECT_EQ(app.project.ball_tracks, (std::vector{first, second}));

  // A look edit is one step too.
  BallLookChoice look = look_of(first);
  look.trail = false;
  replace_ball_track(app, first, *edited_ball_track(first, look, std::nullopt));
  EXPECT_FALSE(app.project.ball_tracks[0].trail);
  app.undo();
  EXPECT_TRUE(app.project.ball_tracks[0].trail);
}

TEST(PassFromBall, DraftLengthFollowsTheTimeLeftInTheClip) {
  PanelFixture f;  // a clip of 10 s
  const project::BallTrack track = track_over(f.clip, Ticks(0), Ticks(900'000));
  const project::DrawingStyle style = default_drawing_style();
  struct Case {
    Ticks at;
    Ticks duration;
  };
  const Case cases[] = {
      {Ticks(720'000), Ticks(180'000)},      // 2 s left
      {Ticks(540'000), Ticks(360'000)},      // exactly 4 s left
      {Ticks(90'000), Ticks(360'000)},       // more
      {Ticks(90'000 + 100), Ticks(360'000)}  // inside a frame: snapped to its start
  };
  for (const Case& c : cases) {
    const auto draft = ball_pass::pass_to_target(f.clip, track, style, c.at, 7, 0.9f, 0.1f);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->start, Ticks::from_frame(c.at.frame_at_or_before(f.clip.fps), f.clip.fps));
    EXPECT_EQ(draft->duration, c.duration);
    EXPECT_TRUE(draft->id.is_nil());
    EXPECT_EQ(draft->z_order, 7);
    EXPECT_FALSE(draft->style.draw_on_animation);
    EXPECT_TRUE(draft->keyframes.empty());
    const auto* pass = std::get_if<project::DrawingKind::PassArrow>(&draft->kind.value);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->start, (project::Vec2Norm{0.4f, 0.6f}));
    EXPECT_EQ(pass->end, (project::Vec2Norm{0.9f, 0.1f}));
    ASSERT_TRUE(draft->arrow_tracking);
    EXPECT_TRUE(draft->arrow_tracking->tail_anchor);
  }
  // No sample there, or only an uncertain one: no draft.
  const project::BallTrack short_track = track_over(f.clip, Ticks(0), Ticks(36'000));
  EXPECT_FALSE(ball_pass::pass_to_target(f.clip, short_track, style, Ticks(72'000), 0, 0.5f, 0.5f));
  project::BallTrack uncertain = track;
  for (auto& s : uncertain.samples) s.status = project::BallStatus::Uncertain;
  EXPECT_FALSE(ball_pass::pass_to_target(f.clip, uncertain, style, Ticks(72'000), 0, 0.5f, 0.5f));
}

TEST(PassFromBall, DraftsOnlyWithThePassFromBallToolAndALiveTrackOfTheClip) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  const project::BallTrack track = track_over(f.clip, Ticks(0), Ticks(900'000));
  const project::MediaAsset other = ready_clip(project::MediaKind::Video, Ticks(900'000));
  const project::BallTrack foreign = track_over(other, Ticks(0), Ticks(900'000));
  app.project.ball_tracks = {track, foreign};

  app.tool = {DrawingToolKind::Pass, std::nullopt};
  EXPECT_FALSE(app.ball_pass_draft(Ticks(90'000), 0.5f, 0.5f));
  app.tool = {DrawingToolKind::PassFromBall, track.id};
  const auto draft = app.ball_pass_draft(Ticks(90'000), 0.5f, 0.5f);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->z_order, app.project.next_z_order());
  app.tool = {DrawingToolKind::PassFromBall, foreign.id};
  EXPECT_FALSE(app.ball_pass_draft(Ticks(90'000), 0.5f, 0.5f));
  app.tool = {DrawingToolKind::PassFromBall, track.id};
  app.project.ball_tracks = {foreign};
  EXPECT_FALSE(app.ball_pass_draft(Ticks(90'000), 0.5f, 0.5f));
}

TEST(PassFromBall, PlacingPausesAndEntersTheToolOrExplains) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  const project::BallTrack track = track_over(f.clip, Ticks(0), Ticks(900'000));
  app.project.ball_tracks = {track};
  app.tool = {DrawingToolKind::Pass, std::nullopt};
  app.selected_drawing = project::Uuid::new_v4();
  app.set_playing(true);

  // During playback at a frame without a ball: the toast, and the Pass tool stays.
  f.show_frame(Ticks(950'000));
  app.place_pass_from_frame(ball_at_displayed_frame(app));
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.toast, "Move to a frame with a tracked ball to start the pass.");
  EXPECT_EQ(app.tool.kind, DrawingToolKind::Pass);

  f.show_frame(Ticks(90'000));
  app.place_pass_from_frame(ball_at_displayed_frame(app));
  EXPECT_EQ(app.tool, (DrawingTool{DrawingToolKind::PassFromBall, track.id}));
  EXPECT_EQ(app.selected_ball_track, track.id);
  EXPECT_FALSE(app.selected_drawing);
  EXPECT_FALSE(app.pending_drawing);
}

TEST(BallSnapHint, RingAndLabelStayInsideTheStage) {
  const Rect stage{{100.0f, 50.0f}, {500.0f, 300.0f}};
  const Vec2 text{70.0f, 14.0f};
  // In the open: right of and above the ball.
  EXPECT_EQ(ball_pass::snap_label_box({300.0f, 200.0f}, stage, text),
            (Rect{{314.0f, 172.0f}, {396.0f, 192.0f}}));
  // Near the right and top edges: pushed back inside.
  const Rect corner = ball_pass::snap_label_box({495.0f, 55.0f}, stage, text);
  EXPECT_EQ(corner.max.x, stage.max.x);
  EXPECT_EQ(corner.min.y, stage.min.y);

  const BallSnap snap{project::Uuid::new_v4(), {0.5f, 0.5f}, {300.0f, 200.0f}};
  RecordingPainter painter;
  snap.paint(painter, stage, true, text);
  ASSERT_EQ(painter.shapes.size(), 4u);
  const auto& outer = std::get<shape::Circle>(painter.shapes[0]);
  EXPECT_EQ(outer.radius, 11.0f);
  EXPECT_EQ(outer.color, colors::kDeep);
  EXPECT_FALSE(outer.filled);
  EXPECT_EQ(std::get<shape::Circle>(painter.shapes[1]).color, colors::kAccent);
  EXPECT_EQ(std::get<shape::RectFilled>(painter.shapes[2]).rect,
            (Rect{{314.0f, 172.0f}, {396.0f, 192.0f}}));
  const auto& label = std::get<shape::Text>(painter.shapes[3]);
  EXPECT_EQ(label.text, "Ball attached");
  EXPECT_EQ(label.top_left, (Vec2{320.0f, 175.0f}));
  EXPECT_EQ(label.size, 12.0f);
}

// A 4:3 video in a 16:9 stage of 1600 × 900 points: pillars of 200 points each side.
StageGeometry pillared() {
  return {{{0, 0}, {1600, 900}},
          1920,
          1080,
          render::StageTransform::for_video(1920, 1080, render::VideoSize{1440, 1080},
                                            project::OutputAspect::Landscape16x9, {})};
}

PointerResponse click_at(Vec2 p) {
  PointerResponse r;
  r.clicked = true;
  r.pointer = p;
  r.hover = p;
  return r;
}

TEST(BallStagePointer, BallClicksOnTheVideoStartTracking) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  std::vector<std::string> started;
  app.start_job = [&](const std::string& name,
                      std::function<void()>) -> std::expected<void, std::string> {
    started.push_back(name);
    return {};
  };
  app.tool = {DrawingToolKind::Ball, std::nullopt};
  app.handle_stage_pointer(click_at({100, 450}), pillared(), Ticks(90'000), std::nullopt);
  EXPECT_FALSE(app.ball_message);  // the letterbox
  app.handle_stage_pointer(click_at({800, 450}), pillared(), Ticks(90'000), std::nullopt);
  EXPECT_EQ(app.ball_message,
            "Wait for the selected video frame to load before clicking the ball.");
  f.show_frame(Ticks(90'000));
  app.handle_stage_pointer(click_at({800, 450}), pillared(), Ticks(90'000), std::nullopt);
  EXPECT_EQ(started, std::vector<std::string>{"kestrova-ball-track"});
  EXPECT_TRUE(app.ball_tracking);
}

TEST(BallStagePointer, APassFromBallClickAddsTheDraftAndReturnsToSelect) {
  PanelFixture f;
  KestrovaApp& app = *f.app;
  const project::BallTrack track = track_over(f.clip, Ticks(0), Ticks(900'000));
  app.project.ball_tracks = {track};
  app.tool = {DrawingToolKind::PassFromBall, track.id};
  // No frame shown yet, then a click in the letterbox: nothing.
  app.handle_stage_pointer(click_at({800, 450}), pillared(), Ticks(90'000), std::nullopt);
  f.show_frame(Ticks(90'000));
  app.handle_stage_pointer(click_at({100, 450}), pillared(), Ticks(90'000), std::nullopt);
  EXPECT_TRUE(app.project.drawings.empty());

  app.handle_stage_pointer(click_at({800, 450}), pillared(), Ticks(90'000), std::nullopt);
  ASSERT_EQ(app.project.drawings.size(), 1u);
  const project::Drawing& d = app.project.drawings[0];
  EXPECT_FALSE(d.id.is_nil());
  EXPECT_EQ(app.selected_drawing, d.id);
  EXPECT_EQ(app.tool.kind, DrawingToolKind::Select);
  EXPECT_EQ(app.history.undo_list.size(), 1u);
  const auto* pass = std::get_if<project::DrawingKind::PassArrow>(&d.kind.value);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->start, (project::Vec2Norm{0.4f, 0.6f}));
  EXPECT_NEAR(pass->end.x, 0.5f, 1e-4);
  EXPECT_NEAR(pass->end.y, 0.5f, 1e-4);
}

}  // namespace
}  // namespace kestrova::app::test
