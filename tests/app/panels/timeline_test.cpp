#include <gtest/gtest.h>

#include <algorithm>

#include "app/panels/explain_lane.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::Command;
using project::PlaybackSpeed;

constexpr Ticks kSecond{90'000};

Ticks seconds(double s) {
  return Ticks(static_cast<std::int64_t>(s * 90'000));
}

const Command::SplitSegment* last_split(const KestrovaApp& app) {
  if (app.history.undo_list.empty()) return nullptr;
  return std::get_if<Command::SplitSegment>(&app.history.undo_list.back().value);
}

TEST(TimelineEdits, SplitOffsetsTheCutByTheSegmentSpeed) {
  const struct {
    PlaybackSpeed speed;
    Ticks at;
  } cases[] = {
      {PlaybackSpeed::Quarter, seconds(8)},
      {PlaybackSpeed::Half, seconds(4)},
      {PlaybackSpeed::Normal, seconds(2)},
      {PlaybackSpeed::Double, seconds(1)},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.add_clip(project::MediaKind::Video, seconds(10));
    f.app->project.timeline = {f.segment(Ticks(0), seconds(10), Ticks(0), false, c.speed)};
    f.app->refresh_timeline();
    f.app->seek_source(seconds(2));
    ASSERT_EQ(f.app->playhead_source, seconds(2));
    f.app->split_timeline_at_playhead();
    const auto* split = last_split(*f.app);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->at, c.at);
    EXPECT_EQ(f.app->project.timeline.size(), 2u);
    // The playhead stays on its source frame.
    EXPECT_EQ(f.app->playhead_source, seconds(2));
    EXPECT_TRUE(f.app->last_edit.has_value());
  }
}

TEST(TimelineEdits, SplitRefusesAtTheStartOnAFreezeOnABoundaryAndAtTheEnd) {
  AppFixture f;
  f.add_clip(project::MediaKind::Video, seconds(10));
  KestrovaApp& app = *f.app;
  app.project.timeline = {f.segment(Ticks(0), seconds(4), Ticks(0)),
                          f.segment(seconds(4), seconds(4) + Ticks(1), seconds(4), true),
                          f.segment(seconds(4), seconds(10), seconds(4) + Ticks(180'000))};
  app.project.timeline[1].source_end = seconds(4) + Ticks(180'000);
  app.refresh_timeline();
  const auto refused_at = [&](Ticks output) {
    app.seek_output(output, true);
    const std::size_t before = app.history.undo_list.size();
    app.split_timeline_at_playhead();
    return app.history.undo_list.size() == before;
  };
  EXPECT_TRUE(refused_at(Ticks(0)));
  EXPECT_TRUE(refused_at(seconds(5)));  // inside the freeze hold
  EXPECT_TRUE(refused_at(seconds(6)));  // source 4 s, where two segments meet
  EXPECT_FALSE(refused_at(seconds(2)));
  // The clip's end, where no frame starts (a seek there rests on the last frame instead).
  const std::size_t before = app.history.undo_list.size();
  app.playhead = app.clip_timeline.duration();
  app.playhead_source = seconds(10);
  app.split_timeline_at_playhead();
  EXPECT_EQ(app.history.undo_list.size(), before);
}

TEST(TimelineEdits, SplitOfAStillImageOrWithoutAClipDoesNothing) {
  AppFixture f;
  f.app->split_timeline_at_playhead();
  f.add_clip(project::MediaKind::Image, seconds(5));
  f.app->seek_output(seconds(2), true);
  f.app->split_timeline_at_playhead();
  EXPECT_TRUE(f.app->history.undo_list.empty());
  EXPECT_TRUE(f.app->project.timeline.empty());
}

TEST(TimelineEdits, AFreezePastTheEndHoldsTheLastFrame) {
  AppFixture f;
  f.add_clip(project::MediaKind::Video, seconds(10));
  f.app->playhead_source = seconds(12);
  f.app->add_freeze_frame();
  ASSERT_EQ(f.app->project.timeline.size(), 1u);
  const project::TimelineSegment& freeze = f.app->project.timeline.front();
  EXPECT_TRUE(freeze.is_freeze);
  EXPECT_EQ(freeze.source_start, Ticks::from_frame(249, {25, 1}));
  EXPECT_EQ(freeze.source_end - freeze.source_start, Ticks(180'000));
  EXPECT_EQ(f.app->toast, "Added 2.0s freeze frame at playhead");
  EXPECT_FALSE(f.app->playing);
}

TEST(TimelineEdits, AMomentAtFiveSecondsCoversTenSeconds) {
  AppFixture f;
  f.add_clip(project::MediaKind::Video, seconds(60));
  f.app->playhead_source = seconds(5);
  f.app->mark_moment();
  ASSERT_EQ(f.app->project.moments.size(), 1u);
  const project::Moment& moment = f.app->project.moments.front();
  EXPECT_EQ(moment.name, "Moment 1");
  EXPECT_EQ(moment.range, (project::TimeRange{seconds(5), seconds(15)}));
  EXPECT_EQ(f.app->toast, "Marked Moment 1 (00:05 - 00:15)");
  // Marks set the wrong way round are ordered.
  f.app->mark_in = seconds(30);
  f.app->mark_out = seconds(20);
  f.app->mark_moment();
  EXPECT_EQ(f.app->project.moments.back().range, (project::TimeRange{seconds(20), seconds(30)}));
  EXPECT_EQ(f.app->project.moments.back().name, "Moment 2");
}

project::ExplainEvent event_at(const project::Uuid& clip, Ticks at, Ticks stop = Ticks(0)) {
  return project::ExplainEvent::make(clip, Ticks(0), stop, at, {project::ExplainKind::Pick{}});
}

TEST(TimelineEdits, DeleteSelectedTakesTheExplainEventFirstThenTheDrawing) {
  AppFixture f;
  const project::Uuid clip = f.add_clip().id;
  KestrovaApp& app = *f.app;
  project::Drawing drawing;
  drawing.id = project::Uuid::new_v4();
  drawing.clip_id = clip;
  app.project.drawings.push_back(drawing);
  app.project.explain_events.push_back(event_at(clip, seconds(1)));
  app.selected_drawing = drawing.id;
  app.selected_explain_mark = app.project.explain_events.front().id;

  app.delete_selected();
  EXPECT_TRUE(app.project.explain_events.empty());
  EXPECT_EQ(app.project.drawings.size(), 1u);
  EXPECT_FALSE(app.selected_explain_mark);

  app.last_edit.reset();
  app.delete_selected();
  EXPECT_TRUE(app.project.drawings.empty());
  EXPECT_FALSE(app.selected_drawing);
  EXPECT_TRUE(app.last_edit.has_value());

  app.undo();
  EXPECT_EQ(app.project.drawings.size(), 1u);
  // Nothing selected: nothing happens.
  const std::size_t edits = app.history.undo_list.size();
  app.delete_selected();
  EXPECT_EQ(app.history.undo_list.size(), edits);
}

// Two frames of the pointer on the strip: a press at `at`, then `then` with the button as given.
struct StripDriver {
  explicit StripDriver(AppFixture& fixture) : f(fixture) {}

  AppFixture& f;
  Vec2 corner{0, 0};
  float width = 1000.0f;
  RecordingPainter painter;
  double time = 0;

  StripOutcome frame(std::optional<Vec2> pos, bool down, std::optional<Vec2> press = {},
                     int button = 0) {
    PointerSample sample;
    sample.pos = pos;
    sample.down[button] = down;
    sample.press_pos[button] = press;
    time += 0.5;
    sample.time = time;
    f.app->pointer.begin_frame(sample);
    painter.shapes.clear();
    return f.app->paint_timeline_strip(painter, corner, width, true);
  }
  void click(Vec2 at, int button = 0) {
    frame(at, true, at, button);
    frame(at, false, {}, button);
  }
  float x(Ticks t) const {
    return 92.0f + width * static_cast<float>(t.value) /
                       static_cast<float>(f.app->clip_timeline.duration().value);
  }
  std::vector<shape::Polygon> diamonds() const {
    std::vector<shape::Polygon> out;
    for (const Shape& s : painter.shapes) {
      if (auto* p = std::get_if<shape::Polygon>(&s); p && p->points.size() == 4) out.push_back(*p);
    }
    return out;
  }
};

constexpr float kLaneCentre = 27.0f + 12.0f;

TEST(ExplainMarkers, CloseEventsShareOneMarkerThatCyclesOnClick) {
  AppFixture f;
  const project::Uuid clip = f.add_clip(project::MediaKind::Video, seconds(10)).id;
  KestrovaApp& app = *f.app;
  // 0.045 s apart on a 10 s strip of 1000 points: 4.5 points.
  app.project.explain_events = {event_at(clip, seconds(2.045)), event_at(clip, seconds(2)),
                                event_at(clip, seconds(6))};
  const project::Uuid first = app.project.explain_events[1].id;
  const project::Uuid second = app.project.explain_events[0].id;
  StripDriver strip(f);
  const Vec2 marker{strip.x(seconds(2)), kLaneCentre};

  const StripOutcome hover = strip.frame(marker, false);
  EXPECT_EQ(strip.diamonds().size(), 2u);
  ASSERT_TRUE(hover.tooltip);
  EXPECT_EQ(*hover.tooltip,
            "Spotlight · 2 events here. Click to cycle, drag to move, or right-click to edit.");

  strip.click(marker);
  EXPECT_EQ(app.selected_explain_mark, first);
  EXPECT_EQ(app.playhead, seconds(2));
  strip.click(marker);
  EXPECT_EQ(app.selected_explain_mark, second);
  EXPECT_EQ(app.playhead, seconds(2.045));
  strip.click(marker);
  EXPECT_EQ(app.selected_explain_mark, first);
  EXPECT_EQ(app.playhead, seconds(2));  // the strip below did not scrub
}

TEST(ExplainMarkers, ASecondaryClickOffersTheGroup) {
  AppFixture f;
  const project::Uuid clip = f.add_clip(project::MediaKind::Video, seconds(10)).id;
  f.app->project.explain_events = {event_at(clip, seconds(2))};
  StripDriver strip(f);
  const Vec2 marker{strip.x(seconds(2)), kLaneCentre};
  strip.frame(marker, true, marker, 1);
  const StripOutcome released = strip.frame(marker, false, {}, 1);
  ASSERT_TRUE(released.menu);
  EXPECT_EQ(released.menu->size(), 1u);
}

TEST(ExplainMarkers, DragMovesByFramesAndReleaseInPlaceRecordsNothing) {
  AppFixture f;
  const project::Uuid clip = f.add_clip(project::MediaKind::Video, seconds(10)).id;
  KestrovaApp& app = *f.app;
  app.project.explain_events = {event_at(clip, seconds(2), seconds(1))};
  const project::Uuid id = app.project.explain_events.front().id;
  StripDriver strip(f);
  const Vec2 marker{strip.x(seconds(2)), kLaneCentre};

  // Out and back to where it started.
  strip.frame(marker, true, marker);
  strip.frame(Vec2{marker.x + 30, kLaneCentre}, true);
  EXPECT_TRUE(app.explain_mark_drag);
  strip.frame(marker, true);
  strip.frame(marker, false);
  EXPECT_FALSE(app.explain_mark_drag);
  EXPECT_TRUE(app.history.undo_list.empty());

  // Dragged far left: held at the event's stop.
  strip.frame(marker, true, marker);
  strip.frame(Vec2{strip.x(Ticks(0)), kLaneCentre}, true);
  EXPECT_EQ(app.explain_mark_drag->time, seconds(1));
  strip.frame(Vec2{strip.x(Ticks(0)), kLaneCentre}, false);
  ASSERT_EQ(app.history.undo_list.size(), 1u);
  EXPECT_EQ(app.project.explain_events.front().at, seconds(1));
  EXPECT_EQ(app.project.explain_events.front().id, id);
  EXPECT_EQ(app.playhead, seconds(1));
}

TEST(ExplainMarkers, TheDragLimitStopsAtShotEndOwnHoldAndNextHold) {
  const project::FrameRate fps{25, 1};
  const Ticks frame = Ticks::from_frame(1, fps);
  project::ClipTimeline timeline;
  // 0–4 s footage, 4–6 s freeze, 6–10 s footage.
  timeline.spans = {
      {Ticks(0), seconds(4), Ticks(0), seconds(4), PlaybackSpeed::Normal, false},
      {seconds(4), seconds(6), seconds(4), seconds(6), PlaybackSpeed::Normal, true},
      {seconds(6), seconds(10), seconds(4), seconds(8), PlaybackSpeed::Normal, false}};
  const project::Uuid clip = project::Uuid::new_v4();
  const auto moved = [&](Ticks at, Ticks proposed, std::optional<Ticks> shot_end = {}) {
    return dragged_mark_time(event_at(clip, at, Ticks(0)), proposed, timeline, fps, shot_end);
  };
  EXPECT_EQ(moved(seconds(1), seconds(9)), seconds(4) - frame);              // next freeze hold
  EXPECT_EQ(moved(seconds(5), seconds(9)), seconds(6) - frame);              // own hold
  EXPECT_EQ(moved(seconds(7), seconds(20)), seconds(10) - frame);            // end of timeline
  EXPECT_EQ(moved(seconds(1), seconds(9), seconds(3)), seconds(3) - frame);  // end of shot
  EXPECT_EQ(moved(seconds(1), seconds(2) + Ticks(1000)), seconds(2));        // whole frames
}

TEST(TimelineStrip, ClickingADrawingBarSelectsItAndMovesThePlayhead) {
  AppFixture f;
  const project::Uuid clip = f.add_clip(project::MediaKind::Video, seconds(10)).id;
  KestrovaApp& app = *f.app;
  project::Drawing drawing;
  drawing.id = project::Uuid::new_v4();
  drawing.clip_id = clip;
  drawing.start = seconds(2);
  drawing.duration = Ticks(100);  // far shorter than 10 points
  drawing.style.color = {255, 0, 0, 255};
  app.project.drawings.push_back(drawing);
  app.selected_explain_mark = project::Uuid::new_v4();
  StripDriver strip(f);
  const Vec2 at{strip.x(seconds(2)) + 8.0f, kLaneCentre};
  strip.click(at);
  EXPECT_EQ(app.selected_drawing, drawing.id);
  EXPECT_FALSE(app.selected_explain_mark);
  EXPECT_NEAR(static_cast<double>(app.playhead.value), seconds(2.08).value, 200.0);
  // The selected bar is drawn stronger, premultiplied, and at least 10 points wide.
  strip.frame(at, false);
  const auto bar =
      std::find_if(strip.painter.shapes.begin(), strip.painter.shapes.end(), [&](const Shape& s) {
        auto* r = std::get_if<shape::RectFilled>(&s);
        return r && r->fill.r == 242 && r->fill.a == 242;
      });
  ASSERT_NE(bar, strip.painter.shapes.end());
  EXPECT_FLOAT_EQ(std::get<shape::RectFilled>(*bar).rect.width(), 10.0f);
}

}  // namespace
}  // namespace kestrova::app::test
