#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;
using project::Ticks;
using test::AppFixture;

constexpr Ticks kFrame{3'600};  // one frame at 25 fps

TEST(PlaybackClock, AStillImagePlaysAtTheUserSpeed) {
  const struct {
    project::PlaybackSpeed speed;
    Ticks per_second;
  } cases[] = {
      {project::PlaybackSpeed::Quarter, Ticks(22'500)},
      {project::PlaybackSpeed::Half, Ticks(45'000)},
      {project::PlaybackSpeed::Normal, Ticks(90'000)},
      {project::PlaybackSpeed::Double, Ticks(180'000)},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.add_clip(project::MediaKind::Image);
    KestrovaApp& app = *f.app;
    app.speed = c.speed;
    app.set_playing(true);
    ASSERT_TRUE(app.playing);
    app.advance_clock();
    EXPECT_EQ(app.playhead, Ticks(0)) << "the first frame only anchors the clock";
    f.advance(1s);
    app.advance_clock();
    EXPECT_EQ(app.playhead, c.per_second);
    EXPECT_TRUE(f.log->seeks.empty());
  }
}

TEST(PlaybackClock, ContiguousSpansPlayOnAndGapsOrFreezesSeekExactly) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  // Source 0-2 s, a cut to 3-5 s, then a 1 s freeze at 4 s.
  app.project.timeline = {
      f.segment(Ticks(0), Ticks(90'000), Ticks(0)),
      f.segment(Ticks(90'000), Ticks(180'000), Ticks(90'000)),
      f.segment(Ticks(270'000), Ticks(450'000), Ticks(180'000)),
      f.segment(Ticks(360'000), Ticks(450'000), Ticks(0), true),
  };
  app.refresh_timeline();
  ASSERT_EQ(app.clip_timeline.spans.size(), 5u);
  app.set_playing(true);
  f.log->seeks.clear();

  // Across the split at 1 s: same source run, no seek. A frame moves at most to its span's end.
  f.player->source_time = Ticks(100'000);
  app.advance_clock();
  EXPECT_EQ(app.playhead, Ticks(90'000));
  app.advance_clock();
  EXPECT_EQ(app.playhead, Ticks(100'000));
  EXPECT_EQ(app.playhead_source, Ticks(100'000));
  EXPECT_TRUE(f.log->seeks.empty());

  // Past 2 s the source jumps to 3 s: an exact seek there.
  f.player->source_time = Ticks(185'000);
  app.advance_clock();
  EXPECT_EQ(app.playhead, Ticks(180'000));
  ASSERT_EQ(f.log->seeks.size(), 1u);
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(270'000), true));
  f.log->seeks.clear();

  // Into the freeze at source 4 s: the player goes to the start of the held frame.
  f.player->source_time = Ticks(360'000);
  app.advance_clock();
  EXPECT_EQ(app.playhead, Ticks(270'000));
  ASSERT_EQ(f.log->seeks.size(), 1u);
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(360'000), true));
}

TEST(PlaybackClock, TheMarkedRangeLoopsOrStops) {
  for (const bool looping : {true, false}) {
    AppFixture f;
    f.add_clip();
    KestrovaApp& app = *f.app;
    app.looping = looping;
    app.mark_in = Ticks(90'000);
    app.mark_out = Ticks(180'000);
    app.set_playing(true);
    EXPECT_EQ(app.playhead, Ticks(90'000)) << "play outside the range starts at I";
    f.log->seeks.clear();
    f.player->source_time = Ticks(180'000);
    app.advance_clock();
    ASSERT_EQ(f.log->seeks.size(), 1u);
    if (looping) {
      EXPECT_EQ(app.playhead, Ticks(90'000));
      EXPECT_TRUE(app.playing);
    } else {
      EXPECT_EQ(app.playhead, Ticks(180'000));
      EXPECT_FALSE(app.playing);
    }
  }
}

TEST(PlaybackClock, ReversedOrEqualMarksPlayTheWholeClip) {
  for (const Ticks out : {Ticks(90'000), Ticks(45'000)}) {
    AppFixture f;
    f.add_clip();
    KestrovaApp& app = *f.app;
    app.mark_in = Ticks(90'000);
    app.mark_out = out;
    EXPECT_EQ(app.play_range(), std::pair(Ticks(0), Ticks(900'000)));
    app.seek_output(Ticks(450'000), true);
    app.set_playing(true);
    EXPECT_EQ(app.playhead, Ticks(450'000)) << "inside the range playback goes on from there";
  }
}

TEST(Transport, SeekTargetsOnFreezesAndPastTheEnd) {
  AppFixture f;
  f.add_clip(project::MediaKind::Video, Ticks(90'000));
  KestrovaApp& app = *f.app;
  // A 1 s freeze at 10,000 ticks (inside frame 2) and a normal piece running past the media end.
  app.project.timeline = {f.segment(Ticks(0), Ticks(90'000), Ticks(0)),
                          f.segment(Ticks(10'000), Ticks(100'000), Ticks(0), true)};
  app.refresh_timeline();
  f.log->seeks.clear();
  app.seek_output(Ticks(20'000), false);  // inside the freeze
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(7'200), false));
  app.seek_output(Ticks(1'000'000), true);  // past the end: the last frame
  EXPECT_EQ(app.playhead, Ticks(176'400)) << "the output start of the last source frame";
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(86'400), true));
}

// However the playhead comes to the end, it rests on the start of the last frame, never on the
// timeline's end, where no frame starts: what is drawn there starts on the frame on screen.
TEST(Transport, AtTheEndThePlayheadRestsOnTheLastFrame) {
  enum class Way { PlayToTheEnd, SeekToTheLength, StepOnTheLastFrame, DragPastTheRightEdge };
  const struct {
    project::FrameRate fps;
    Ticks duration;
    Ticks last;  // the last frame's start
    const char* timecode;
  } clips[] = {
      {{25, 1}, Ticks(266'400), Ticks(262'800), "00:02:23"},        // 74 frames, 2.96 s
      {{30000, 1001}, Ticks(720'720), Ticks(717'717), "00:07:29"},  // 240 frames
  };
  const struct {
    const char* name;
    Way way;
  } ways[] = {
      {"played to the end with Loop off", Way::PlayToTheEnd},
      {"a seek to the length", Way::SeekToTheLength},
      {"a step right on the last frame", Way::StepOnTheLastFrame},
      {"a drag held past the right edge", Way::DragPastTheRightEdge},
  };
  for (const auto& clip : clips) {
    for (const auto& w : ways) {
      const std::string name = fmt::format("{} at {}", w.name, clip.fps.as_f64());
      AppFixture f;
      f.add_clip(project::MediaKind::Video, clip.duration).fps = clip.fps;
      KestrovaApp& app = *f.app;
      app.load_active_clip();
      app.looping = false;
      const auto at = [](float x) {
        PointerResponse r;
        r.pointer = Vec2{x, 5};
        r.dragged = true;
        return r;
      };
      switch (w.way) {
        case Way::PlayToTheEnd:
          app.set_playing(true);
          f.player->source_time = clip.duration;
          app.advance_clock();
          EXPECT_FALSE(app.playing) << name;
          break;
        case Way::SeekToTheLength:
          app.seek_output(clip.duration, true);
          break;
        case Way::StepOnTheLastFrame:
          app.seek_output(clip.last, true);
          app.step_frame(1);
          break;
        case Way::DragPastTheRightEdge:
          app.scrub(at(1'000), 0, 400);
          EXPECT_EQ(app.playhead, clip.last) << name << ", while held";
          app.scrub(at(1'200), 0, 400);
          {
            PointerResponse stop;
            stop.drag_stopped = true;
            app.scrub(stop, 0, 400);
          }
          break;
      }
      EXPECT_EQ(app.playhead, clip.last) << name;
      EXPECT_EQ(app.playhead_source, clip.last) << name;
      EXPECT_EQ(app.playhead.format_timecode(clip.fps), clip.timecode) << name;
      ASSERT_FALSE(f.log->seeks.empty()) << name;
      EXPECT_EQ(f.log->seeks.back(), std::pair(clip.last, true)) << name;

      // Play from there starts the range again.
      app.set_playing(true);
      EXPECT_TRUE(app.playing) << name;
      EXPECT_EQ(app.playhead, Ticks(0)) << name;
    }
  }

  // A still's clock runs to its end and stops on the start of its last output frame.
  AppFixture f;
  f.add_clip(project::MediaKind::Image);
  KestrovaApp& app = *f.app;
  app.looping = false;
  app.set_playing(true);
  app.advance_clock();
  f.advance(11s);
  app.advance_clock();
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.playhead, Ticks(896'400));
  EXPECT_EQ(app.playhead_source, Ticks(896'400));
}

TEST(Transport, FrameStepsPauseAndStayWithinTheTimeline) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.set_playing(true);
  app.step_frame(-1);
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.playhead, Ticks(0));
  app.step_frame(1);
  EXPECT_EQ(app.playhead, kFrame);
  EXPECT_EQ(f.log->seeks.back(), std::pair(kFrame, true));
}

TEST(Transport, PlayDoesNothingWithoutMedia) {
  AppFixture f;
  f.app->set_playing(true);
  EXPECT_FALSE(f.app->playing);
  f.app->seek_output(Ticks(5'000), true);
  EXPECT_EQ(f.app->playhead, Ticks(0));
  EXPECT_TRUE(f.log->seeks.empty());
}

TEST(Transport, ScrubClickDragAndRelease) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.set_playing(true);
  const auto at = [](float x) {
    PointerResponse r;
    r.pointer = Vec2{x, 5};
    return r;
  };
  PointerResponse click = at(100);
  click.clicked = true;
  app.scrub(click, 100, 400);
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(0), true));
  EXPECT_TRUE(app.playing) << "a click seeks without pausing";

  PointerResponse drag = at(900);
  drag.dragged = true;
  app.scrub(drag, 100, 400);
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.playhead, Ticks(896'400)) << "past the right edge: the last frame";
  EXPECT_EQ(f.log->seeks.back().second, false);

  drag = at(300);
  drag.dragged = true;
  app.scrub(drag, 100, 400);
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(450'000), false));

  PointerResponse stop;
  stop.drag_stopped = true;
  app.scrub(stop, 100, 400);
  EXPECT_EQ(f.log->seeks.back(), std::pair(Ticks(450'000), true));

  const auto seeks = f.log->seeks.size();
  app.scrub(at(200), 100, 400);  // only hovered
  EXPECT_EQ(f.log->seeks.size(), seeks);
}

// A click on a strip lands on the start of the source frame under the pointer, mapped back
// through its span; on a hold, on the start of the output frame under the pointer. The 25 fps
// clip plays 1 s at normal speed, 1 s at half speed, 2 s at double speed, holds source 4 s for
// 2 s and plays on to its end at 10 s: 12 s on a 1,080-point strip, 1,000 ticks a point.
TEST(Transport, AScrubClickLandsOnTheStartOfTheFrameItShows) {
  using project::PlaybackSpeed;
  const struct {
    const char* name;
    float x;
    Ticks playhead;
    Ticks source;
    const char* timecode;  // of the playhead, naming the frame shown
  } cases[] = {
      {"normal, the left edge", 0.0f, Ticks(0), Ticks(0), "00:00:00"},
      {"normal, frame 1", 5.4f, Ticks(3'600), Ticks(3'600), "00:00:01"},
      {"normal, the last frame before half speed", 89.9f, Ticks(86'400), Ticks(86'400), "00:00:24"},
      {"half, its first frame", 91.0f, Ticks(90'000), Ticks(90'000), "00:01:00"},
      {"half, frame 26", 100.0f, Ticks(97'200), Ticks(93'600), "00:01:02"},
      {"half, frame 49", 269.9f, Ticks(262'800), Ticks(176'400), "00:02:23"},
      {"double, frame 66", 300.0f, Ticks(298'800), Ticks(237'600), "00:03:08"},
      // An odd frame at double speed starts half-way through an output frame: no timecode names it.
      {"double, frame 99", 359.9f, Ticks(358'200), Ticks(356'400), nullptr},
      {"hold, its start", 361.0f, Ticks(360'000), Ticks(360'000), "00:04:00"},
      {"hold, inside", 400.5f, Ticks(399'600), Ticks(360'000), "00:04:11"},
      {"after the hold, frame 101", 545.0f, Ticks(543'600), Ticks(363'600), "00:06:01"},
      {"the right edge: the last frame", 1080.0f, Ticks(1'076'400), Ticks(896'400), "00:11:24"},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.add_clip();
    KestrovaApp& app = *f.app;
    app.project.timeline = {
        f.segment(Ticks(0), Ticks(90'000), Ticks(0)),
        f.segment(Ticks(90'000), Ticks(180'000), Ticks(90'000), false, PlaybackSpeed::Half),
        f.segment(Ticks(180'000), Ticks(360'000), Ticks(270'000), false, PlaybackSpeed::Double),
        f.segment(Ticks(360'000), Ticks(540'000), Ticks(360'000), true),
        f.segment(Ticks(360'000), Ticks(900'000), Ticks(540'000)),
    };
    app.refresh_timeline();
    ASSERT_EQ(app.clip_timeline.duration(), Ticks(1'080'000));
    PointerResponse click;
    click.clicked = true;
    click.pointer = Vec2{c.x, 5.0f};
    app.scrub(click, 0.0f, 1080.0f);
    EXPECT_EQ(app.playhead, c.playhead) << c.name;
    EXPECT_EQ(app.playhead_source, c.source) << c.name;
    EXPECT_EQ(f.log->seeks.back(), std::pair(c.source, true)) << c.name;
    if (c.timecode) {
      EXPECT_EQ(app.playhead.format_timecode({25, 1}), c.timecode) << c.name;
    }

    // A drag ends on the same frame start; while it runs it follows the pointer, short of the
    // timeline's end, where no frame starts.
    PointerResponse drag;
    drag.dragged = true;
    drag.pointer = click.pointer;
    app.scrub(drag, 0.0f, 1080.0f);
    EXPECT_EQ(app.playhead, std::min(Ticks(static_cast<std::int64_t>(std::lround(c.x * 1000.0))),
                                     Ticks(1'076'400)))
        << c.name;
    PointerResponse stop;
    stop.drag_stopped = true;
    app.scrub(stop, 0.0f, 1080.0f);
    EXPECT_EQ(app.playhead, c.playhead) << c.name;
    EXPECT_EQ(app.playhead_source, c.source) << c.name;
    EXPECT_EQ(f.log->seeks.back(), std::pair(c.source, true)) << c.name;
  }
}

TEST(Transport, ASplitKeepsTheSourceFrame) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.project.timeline = {f.segment(Ticks(0), Ticks(900'000), Ticks(0))};
  app.refresh_timeline();
  app.seek_output(Ticks(450'000), true);
  const project::Uuid whole = app.project.timeline[0].id;
  // Delete the first second: the playhead keeps source 5 s at its new output time.
  app.execute_cmd({project::Command::SplitSegment{
      whole, project::Uuid::new_v4(), project::Uuid::new_v4(), Ticks(90'000), std::nullopt}});
  app.execute_cmd({project::Command::DeleteSegment{0, app.project.timeline[0]}});
  EXPECT_EQ(app.playhead_source, Ticks(450'000));
  EXPECT_EQ(app.playhead, Ticks(360'000));
  app.undo();
  EXPECT_EQ(app.playhead, Ticks(450'000));
  EXPECT_EQ(app.playhead_source, Ticks(450'000));
}

TEST(Transport, DisplayedFrameTimeOnlyWithAFrameAndNoSeek) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  EXPECT_FALSE(app.displayed_frame_time());
  f.player->pixels = {1, 2, 3, 4};
  f.player->shown_time = Ticks(7'200);
  EXPECT_EQ(app.displayed_frame_time(), Ticks(7'200));
  f.player->seeking = true;
  EXPECT_FALSE(app.displayed_frame_time());
}

// Pausing playback stops on one frame: the playhead moves back to the start of the frame that
// holds it, so the timecode names the frame the player stops on; only when the player stopped on
// another frame than the playhead's is an exact seek asked for.
TEST(Transport, PausingSettlesOnThePlayheadsFrame) {
  const struct {
    const char* name;
    Ticks position;  // the player's, when paused
    Ticks playhead;
    std::vector<std::pair<Ticks, bool>> seeks;
  } cases[] = {
      {"within a frame", Ticks(44'000), Ticks(44'000), {}},
      {"at a frame start", Ticks(43'200), Ticks(43'200), {}},
      {"the playhead ahead of the player", Ticks(36'000), Ticks(44'000), {{Ticks(43'200), true}}},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.add_clip();
    KestrovaApp& app = *f.app;
    app.project.timeline = {f.segment(Ticks(0), Ticks(900'000), Ticks(0))};
    app.refresh_timeline();
    app.set_playing(true);
    f.player->source_time = c.playhead;
    app.advance_clock();
    f.player->source_time = c.position;
    app.advance_clock();
    ASSERT_EQ(app.playhead, c.playhead) << c.name;
    f.log->seeks.clear();
    app.set_playing(false);
    EXPECT_FALSE(app.playing) << c.name;
    EXPECT_EQ(f.log->playing.back(), false) << c.name;
    EXPECT_EQ(app.playhead, Ticks(43'200)) << c.name;
    EXPECT_EQ(app.playhead_source, Ticks(43'200)) << c.name;
    EXPECT_EQ(app.playhead_source.format_timecode({25, 1}), "00:00:12") << c.name;
    EXPECT_EQ(f.log->seeks, c.seeks) << c.name;
  }

  // A still image has no frames to settle on: the playhead stays.
  AppFixture f;
  f.add_clip(project::MediaKind::Image);
  KestrovaApp& app = *f.app;
  app.set_playing(true);
  app.advance_clock();
  f.advance(490ms);
  app.advance_clock();
  ASSERT_EQ(app.playhead, Ticks(44'100));
  app.set_playing(false);
  EXPECT_EQ(app.playhead, Ticks(44'100));
  EXPECT_TRUE(f.log->seeks.empty());
}

TEST(ScrubBar, TheRangeNeedsBothMarks) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  app.seek_output(Ticks(450'000), true);
  const Rect strip{{0, 0}, {200, 22}};
  RecordingPainter painter;
  app.mark_in = Ticks(90'000);
  paint_scrub_bar(painter, strip, app.clip_timeline, app.playhead, app.mark_in, app.mark_out);
  ASSERT_EQ(painter.shapes.size(), 3u);  // track, played part, knob
  EXPECT_EQ(std::get<shape::RectFilled>(painter.shapes[1]).rect, (Rect{{0, 7}, {100, 15}}));
  EXPECT_EQ(std::get<shape::Circle>(painter.shapes[2]).centre, (Vec2{100, 11}));

  painter.shapes.clear();
  app.mark_out = Ticks(0);  // the wrong way round still marks a range
  paint_scrub_bar(painter, strip, app.clip_timeline, app.playhead, app.mark_in, app.mark_out);
  ASSERT_EQ(painter.shapes.size(), 4u);
  const auto& range = std::get<shape::RectFilled>(painter.shapes[1]);
  EXPECT_EQ(range.rect, (Rect{{0, 7}, {20, 15}}));
  EXPECT_EQ(range.fill, (Rgba{61, 220, 132, 110}));
}

}  // namespace
}  // namespace kestrova::app
