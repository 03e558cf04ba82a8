#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <thread>

#include "app/explain/explain_mode.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/explain_shots.hpp"
#include "tests/support/match_fixture.hpp"

namespace kestrova::app::test {
namespace {

using kestrova::test::plain_id;
using kestrova::test::player_of;
using kestrova::test::shot_of;
using kestrova::test::standing;
using project::ExplainEvent;
using project::ExplainKind;
using project::Uuid;

using namespace std::chrono_literals;

Ticks frame(std::int64_t n) {
  return Ticks::from_frame(n, {25, 1});
}

// A backend that never scans: look-ups fail at once, warm-ups do nothing; `blocking` scans wait
// for their cancel flag instead.
ExplainBackend quiet_backend(bool blocking = false) {
  ExplainBackend backend = ExplainBackend::real();
  backend.load_cached = [blocking](const project::ProjectFolder&, const project::MediaAsset&,
                                   const std::filesystem::path&, Ticks, const std::atomic<bool>&) {
    return blocking ? std::expected<std::optional<project::ExplainAnalysis>, media::MediaError>(
                          std::nullopt)
                    : std::unexpected(media::MediaError::process("no analysis here"));
  };
  backend.assets = [] {
    return std::expected<std::pair<std::filesystem::path, std::filesystem::path>,
                         media::MediaError>(std::pair{"model", "runtime"});
  };
  backend.scan = [](const media::ball::PeopleScanRequest&, const std::atomic<bool>& cancel,
                    const media::ball::PeopleCallback&)
      -> std::expected<project::ExplainAnalysis, media::MediaError> {
    while (!cancel.load()) std::this_thread::sleep_for(1ms);
    return std::unexpected(media::MediaError::cancelled());
  };
  backend.warm = [](const std::filesystem::path&, const std::filesystem::path&, std::uint32_t,
                    std::uint32_t) {};
  return backend;
}

// A 1600 x 900 clip of 10 s at 25 fps; the stage shows it at 1600 x 900 screen points, so a screen
// point is a frame pixel. Three players stand on row 500, 10 pixels a metre.
class ExplainApp : public AppFixture {
 public:
  ExplainApp() {
    app->explain_data.set_backend(quiet_backend());
    project::MediaAsset& clip = add_clip();
    clip.width = 1600;
    clip.height = 900;
    clip_id = clip.id;
    app->explain_data.reset_for_project(app->project.id);
    shot = shot_of(0, 250);
    const auto shirt = [](float l) {
      auto obs = standing(0, 249, 0, 0);
      for (auto& o : obs) o.shirt = project::ShirtSample{l, 128, 128};
      return obs;
    };
    auto o1 = shirt(100);
    auto o2 = shirt(200);
    for (auto& o : o1) o.bounds.feet = {400, 500};
    for (auto& o : o2) o.bounds.feet = {800, 500};
    shot.tracks.push_back(player_of(shot, p1, o1));
    shot.tracks.push_back(player_of(shot, p2, o2));
    shot.tracks.push_back(player_of(shot, p3, standing(0, 249, 1200, 500)));
    geometry.rect = {{0, 0}, {1600, 900}};
    geometry.output_width = 1600;
    geometry.output_height = 900;
    geometry.transform = render::StageTransform::for_video(
        1600, 900, render::VideoSize{1600, 900}, project::OutputAspect::Landscape16x9, {});
  }

  void analyse() {
    project::ExplainAnalysis analysis;
    analysis.shots.push_back(shot);
    app->explain_data.merge_final(clip_id, analysis);
  }

  void at(std::int64_t n) { app->seek_output(frame(n), true); }

  PointerResponse click(float x, float y, bool shift = false, bool twice = false) {
    PointerResponse r;
    r.hovered = true;
    r.clicked = true;
    r.double_clicked = twice;
    r.shift = shift;
    r.pointer = Vec2{x, y};
    r.hover = r.pointer;
    return r;
  }
  void click_player(const Uuid& id, bool shift = false, bool twice = false) {
    const float x = id == p1 ? 400.0f : id == p2 ? 800.0f : 1200.0f;
    EXPECT_TRUE(app->explain_pointer(click(x, 490, shift, twice), geometry, app->playhead_source));
  }

  const std::vector<ExplainEvent>& events() const { return app->project.explain_events; }

  // Hands the queued window events to the stage frame by frame, as a slow window does: they all
  // arrived before the first frame, and by then the pointer is at `now`.
  void play(InputStream& s, Vec2 now) {
    while (!s.empty()) {
      adapter.begin_frame(pointer_sample(s.take_frame(), now, frame_time));
      frame_time += 0.25;
      app->explain_pointer(adapter.interact(1, geometry.rect, true), geometry,
                           app->playhead_source);
    }
  }
  PointerAdapter adapter;
  double frame_time = 100.0;  // seconds, long after the events

  Uuid clip_id;
  project::ExplainShot shot;
  Uuid p1 = plain_id(1);
  Uuid p2 = plain_id(2);
  Uuid p3 = plain_id(3);
  StageGeometry geometry;
};

template <class K>
const K* kind_of(const ExplainEvent& e) {
  return std::get_if<K>(&e.kind.value);
}

TEST(ExplainSwitch, OnWithoutAnalysisRecordsOneEnabledEventAtTheShownFrame) {
  ExplainApp f;
  f.app->seek_output(frame(50) + Ticks(1000), true);
  f.player->pixels = {1, 2, 3, 4};
  f.player->shown_time = frame(50) + Ticks(500);
  f.app->tool = {DrawingToolKind::Pen, std::nullopt};
  f.app->playing = true;
  f.app->switch_explain(true);

  ASSERT_EQ(f.events().size(), 1u);
  const ExplainEvent& e = f.events()[0];
  ASSERT_TRUE(kind_of<ExplainKind::Enabled>(e));
  EXPECT_TRUE(kind_of<ExplainKind::Enabled>(e)->on);
  EXPECT_EQ(e.shot, frame(50));
  EXPECT_EQ(e.stop, f.app->playhead);
  EXPECT_EQ(e.at, f.app->playhead);
  EXPECT_EQ(f.app->playhead_source, frame(50));
  EXPECT_FALSE(f.app->playing);
  EXPECT_EQ(f.log->playing.back(), false);
  EXPECT_EQ(f.app->tool.kind, DrawingToolKind::Select);
  EXPECT_TRUE(f.app->explain_enabled());
  // Another frame leaves the mode; the request time stays the switched frame.
  f.at(51);
  EXPECT_FALSE(f.app->explain_enabled());
  EXPECT_EQ(explain_request_time(f.events(), f.clip_id, f.app->clip_timeline, f.app->playhead,
                                 false, true, f.app->explain_on_at),
            frame(50));
}

TEST(ExplainSwitch, AStillOrAnUnreadyClipDoesNothing) {
  for (const bool still : {true, false}) {
    AppFixture f;
    project::MediaAsset& clip =
        f.add_clip(still ? project::MediaKind::Image : project::MediaKind::Video);
    if (!still) clip.status = {project::MediaStatus::Converting{}};
    f.app->switch_explain(true);
    EXPECT_TRUE(f.app->project.explain_events.empty());
    EXPECT_FALSE(f.app->explain_on);
  }
}

TEST(ExplainSwitch, AFreezeIsAStopUntilSwitchedOff) {
  ExplainApp f;
  f.app->project.timeline.push_back(f.segment(frame(100), frame(150), frame(100), /*freeze=*/true));
  f.app->refresh_timeline();
  f.at(110);
  EXPECT_TRUE(f.app->explain_enabled());
  EXPECT_EQ(explain_request_time(f.events(), f.clip_id, f.app->clip_timeline, f.app->playhead,
                                 false, false, Ticks(0)),
            frame(100));
  f.app->switch_explain(false);
  ASSERT_EQ(f.events().size(), 1u);
  EXPECT_EQ(f.events()[0].stop, frame(100));
  EXPECT_FALSE(f.app->explain_enabled());
  EXPECT_EQ(explain_request_time(f.events(), f.clip_id, f.app->clip_timeline, f.app->playhead,
                                 false, false, Ticks(0)),
            std::nullopt);
}

TEST(ExplainRequestTime, TheTable) {
  ExplainApp f;
  f.app->project.timeline.push_back(f.segment(frame(100), frame(150), frame(100), true));
  f.app->refresh_timeline();
  const auto& timeline = f.app->clip_timeline;
  const Uuid clip = f.clip_id;
  const auto event = [&](Ticks stop, Ticks at, ExplainKind kind) {
    return ExplainEvent::make(clip, Ticks(0), stop, at, std::move(kind));
  };
  const ExplainKind pick{ExplainKind::Pick{plain_id(1)}};
  const ExplainKind off{ExplainKind::Enabled{false}};
  const struct {
    const char* name;
    std::vector<ExplainEvent> events;
    Ticks playhead;
    bool playing;
    bool on;
    std::optional<Ticks> expected;
  } cases[] = {
      {"freeze", {}, frame(120), false, false, frame(100)},
      {"freeze switched off",
       {event(frame(100), frame(101), off)},
       frame(120),
       false,
       false,
       std::nullopt},
      {"freeze while playing, no events", {}, frame(120), true, false, std::nullopt},
      {"no events", {}, frame(20), false, false, std::nullopt},
      {"switched on", {}, frame(20), false, true, frame(7)},
      {"latest event's stop",
       {event(frame(10), frame(12), pick), event(frame(30), frame(31), pick)},
       frame(40),
       false,
       false,
       frame(30)},
      {"later of equal times",
       {event(frame(10), frame(31), pick), event(frame(30), frame(31), pick)},
       frame(40),
       false,
       false,
       frame(30)},
      {"events after the playhead are not read",
       {event(frame(10), frame(12), pick), event(frame(30), frame(41), pick)},
       frame(40),
       false,
       false,
       frame(10)},
      {"latest switched off",
       {event(frame(10), frame(12), pick), event(frame(10), frame(13), off)},
       frame(40),
       false,
       false,
       std::nullopt},
      // A stop after the freeze lies 50 frames later in the source.
      {"stop after the freeze",
       {event(frame(160), frame(161), pick)},
       frame(170),
       false,
       false,
       frame(110)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(explain_request_time(c.events, clip, timeline, c.playhead, c.playing, c.on, frame(7)),
              c.expected)
        << c.name;
  }
}

TEST(ExplainGestures, PickAndNameShareTheirStopAndUndoTogether) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  ASSERT_EQ(f.events().size(), 1u);
  EXPECT_EQ(f.events()[0].shot, f.shot.start);
  EXPECT_TRUE(f.app->explain_enabled());
  const auto ids = f.app->explain_gestures(
      frame(50),
      {ExplainKind{ExplainKind::Pick{f.p1}}, ExplainKind{ExplainKind::Name{f.p1, "Runner"}}});
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(f.events().size(), 3u);
  const ExplainEvent& pick = f.events()[1];
  const ExplainEvent& name = f.events()[2];
  EXPECT_EQ(pick.id, ids[0]);
  EXPECT_EQ(name.id, ids[1]);
  EXPECT_EQ(pick.shot, name.shot);
  EXPECT_EQ(pick.stop, name.stop);
  EXPECT_EQ(pick.at, name.at);
  EXPECT_EQ(pick.stop, f.events()[0].stop);
  // The overlay shows the tag.
  const auto preview = f.app->explain_preview(f.app->playhead_source);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->tags.size(), 1u);
  EXPECT_EQ(preview->tags[0].text, "Runner");
  f.app->undo();
  EXPECT_EQ(f.events().size(), 1u);
  // Off follows the replay.
  f.app->switch_explain(false);
  EXPECT_FALSE(f.app->explain_enabled());
}

// A click on the scrub bar leaves the playhead on the start of the frame it shows, so a pick made
// there is stamped where the stage replays the stop: the stage shows its ring, and a step forward
// and back returns to it.
TEST(ExplainGestures, APickAfterAScrubClickShowsOnTheStageAndSurvivesFrameSteps) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  // 24.13 % of the 10 s clip is inside frame 60, 1,170 ticks after its start.
  PointerResponse scrub_click;
  scrub_click.clicked = true;
  scrub_click.pointer = Vec2{241.3f, 5.0f};
  f.app->scrub(scrub_click, 0.0f, 1000.0f);
  ASSERT_EQ(f.app->playhead, frame(60));
  ASSERT_EQ(f.app->playhead_source, frame(60));
  f.player->pixels = {1, 2, 3, 4};
  f.player->shown_time = frame(60);
  ASSERT_TRUE(f.app->explain_enabled());
  const auto shapes_on_stage = [&] {
    const StageTime shown = f.app->stage_time();
    const auto preview = f.app->explain_preview(shown.source, shown.output);
    return preview ? preview->shapes.size() : 0u;
  };
  const std::size_t unpicked = shapes_on_stage();
  EXPECT_TRUE(f.app->explain_pointer(f.click(400, 490), f.geometry, f.app->stage_time().source));
  ASSERT_EQ(f.events().size(), 2u);
  ASSERT_TRUE(kind_of<ExplainKind::Pick>(f.events()[1]));
  EXPECT_EQ(f.events()[1].at, frame(60));
  const std::size_t picked = shapes_on_stage();
  EXPECT_GT(picked, unpicked);
  f.app->step_frame(1);
  f.player->shown_time = frame(61);
  f.app->step_frame(-1);
  f.player->shown_time = frame(60);
  EXPECT_EQ(f.app->playhead, frame(60));
  EXPECT_EQ(shapes_on_stage(), picked);
  const auto state = f.app->explain_state(f.app->playhead_source);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->picks, std::vector<Uuid>{f.p1});
}

TEST(ExplainGestures, ClicksPickUnpickAndOpenTheTagEditor) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  f.click_player(f.p1);
  ASSERT_EQ(f.events().size(), 2u);
  EXPECT_TRUE(kind_of<ExplainKind::Pick>(f.events()[1]));
  // Double click on a picked player: no event, the editor opens.
  f.click_player(f.p1, false, true);
  EXPECT_EQ(f.events().size(), 2u);
  ASSERT_TRUE(f.app->explain_tag_editor);
  EXPECT_EQ(f.app->explain_tag_editor->player, f.p1);
  f.click_player(f.p1);
  ASSERT_EQ(f.events().size(), 3u);
  EXPECT_TRUE(kind_of<ExplainKind::Unpick>(f.events()[2]));
  // Off the players: hover clears, nothing is recorded, the pointer is still taken.
  EXPECT_TRUE(f.app->explain_pointer(f.click(100, 100), f.geometry, f.app->playhead_source));
  EXPECT_EQ(f.events().size(), 3u);
  EXPECT_FALSE(f.app->explain_hover);
}

TEST(ExplainGestures, ShiftClicksLinkAndAMemberAgainEndsTheLink) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  f.click_player(f.p1, true);
  f.click_player(f.p2, true);
  f.click_player(f.p3, true);
  ASSERT_EQ(f.events().size(), 4u);
  const Uuid link = f.events()[1].id;
  ASSERT_TRUE(kind_of<ExplainKind::Link>(f.events()[1]));
  EXPECT_EQ(kind_of<ExplainKind::ExtendLink>(f.events()[2])->id, link);
  EXPECT_EQ(kind_of<ExplainKind::ExtendLink>(f.events()[3])->id, link);
  EXPECT_EQ(f.app->explain_link, link);
  f.click_player(f.p2, true);
  EXPECT_EQ(f.events().size(), 4u);
  EXPECT_FALSE(f.app->explain_link);
}

TEST(ExplainGestures, ALinkThatIsDroppedLeavesNoLinkInProgress) {
  ExplainApp f;
  f.at(50);
  // An unrelated event last in the list; no analysis, so the Link is dropped.
  f.app->switch_explain(true);
  f.app->link_player(frame(50), f.p1, {});
  EXPECT_EQ(f.events().size(), 1u);
  EXPECT_FALSE(f.app->explain_link);
}

TEST(ExplainGestures, KitStepsRepairAndPlayersThatAreNotPlayers) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  f.app->explain_kit_step.stage = KitPickStep::Stage::PickTeamA;
  f.click_player(f.p3);  // no shirt
  EXPECT_EQ(f.app->toast, "Choose a player with a clearly visible shirt.");
  EXPECT_EQ(f.app->explain_kit_step.stage, KitPickStep::Stage::PickTeamA);
  f.click_player(f.p1);
  EXPECT_EQ(f.app->explain_kit_step.stage, KitPickStep::Stage::PickTeamB);
  f.app->toast.reset();
  f.click_player(f.p1);
  EXPECT_EQ(f.app->toast, "Choose a different player from Team B.");
  EXPECT_EQ(f.app->explain_kit_step.stage, KitPickStep::Stage::PickTeamB);
  f.click_player(f.p2);
  EXPECT_EQ(f.app->explain_kit_step.stage, KitPickStep::Stage::Idle);
  ASSERT_EQ(f.events().size(), 2u);
  const auto* kit = kind_of<ExplainKind::Kit>(f.events()[1]);
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->centres[0][0], 100.0f);
  EXPECT_EQ(kit->centres[1][0], 200.0f);

  // Repair: the same player consumes the click silently, another records the repair.
  f.app->explain_repair_from = f.p1;
  f.click_player(f.p1);
  EXPECT_EQ(f.events().size(), 2u);
  EXPECT_FALSE(f.app->explain_repair_from);
  f.app->explain_repair_from = f.p1;
  f.click_player(f.p2);
  ASSERT_EQ(f.events().size(), 3u);
  EXPECT_EQ(kind_of<ExplainKind::Repair>(f.events()[2])->to, f.p2);

  // Not a player: never hovered or picked.
  f.app->explain_gestures(frame(50),
                          {ExplainKind{ExplainKind::Fix{f.p3, project::PlayerFix::NotPlayer}}});
  f.click_player(f.p3);
  EXPECT_EQ(f.events().size(), 4u);
  EXPECT_FALSE(f.app->explain_hover);
}

TEST(ExplainDrag, ARunIsOneArrowEventAndOnlyReleasesOnTheVideoCount) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  const Ticks t = f.app->playhead_source;
  const auto drag = [&](Vec2 to, bool shift) {
    PointerResponse start;
    start.drag_started = true;
    start.dragged = true;
    start.press_origin = Vec2{400, 495};
    start.pointer = start.press_origin;
    EXPECT_TRUE(f.app->explain_pointer(start, f.geometry, t));
    EXPECT_TRUE(f.app->explain_drag_start);
    PointerResponse release;
    release.drag_stopped = true;
    release.press_origin = start.press_origin;
    release.pointer = to;
    release.shift = shift;
    EXPECT_TRUE(f.app->explain_pointer(release, f.geometry, t));
    EXPECT_FALSE(f.app->explain_drag_start);
  };
  drag({400, 800}, false);
  ASSERT_EQ(f.events().size(), 2u);
  const auto* arrow = kind_of<ExplainKind::Arrow>(f.events()[1]);
  ASSERT_TRUE(arrow);
  ASSERT_EQ(arrow->drawings.size(), 1u);
  EXPECT_TRUE(
      std::holds_alternative<project::DrawingKind::RunArrow>(arrow->drawings[0].kind.value));
  // Released beside the video: nothing.
  drag({1700, 800}, false);
  EXPECT_EQ(f.events().size(), 2u);
  // A through ball without a tracked ball: the toast.
  drag({400, 800}, true);
  EXPECT_EQ(f.events().size(), 2u);
  EXPECT_EQ(f.app->toast, "A through ball needs a tracked ball at this frame.");
}

void button(InputStream& s, bool down, double t, int mods = 0) {
  s.on_button(0, down ? GLFW_PRESS : GLFW_RELEASE, mods, {}, t);
}

TEST(ExplainDrag, AReleaseHandedOverLateMakesNoPhantomArrow) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  InputStream s;
  // From the first player back onto him (nothing), then at once from him to below the video.
  s.on_motion({400, 495}, 0.00);
  button(s, true, 0.01);
  s.on_motion({440, 495}, 0.02);
  s.on_motion({402, 495}, 0.03);
  button(s, false, 0.04);
  button(s, true, 0.05);
  s.on_motion({300, 700}, 0.06);
  s.on_motion({800, 950}, 0.07);
  button(s, false, 0.08);
  f.play(s, {800, 950});
  EXPECT_EQ(f.events().size(), 1u) << "only the switch";
  EXPECT_FALSE(f.app->explain_drag_start);

  // A drag to open ground released with Alt, which is let go just after: a lofted pass.
  s.on_motion({400, 495}, 1.00);
  button(s, true, 1.01);
  s.on_motion({400, 700}, 1.02);
  s.on_key(GLFW_KEY_LEFT_ALT, GLFW_PRESS, 0, 1.03);
  s.on_motion({400, 800}, 1.04);
  button(s, false, 1.05, GLFW_MOD_ALT);
  s.on_key(GLFW_KEY_LEFT_ALT, GLFW_RELEASE, GLFW_MOD_ALT, 1.06);
  s.on_motion({900, 300}, 1.07);
  f.play(s, {900, 300});
  ASSERT_EQ(f.events().size(), 2u);
  const auto* arrow = kind_of<ExplainKind::Arrow>(f.events()[1]);
  ASSERT_TRUE(arrow);
  ASSERT_EQ(arrow->drawings.size(), 1u);
  EXPECT_TRUE(
      std::holds_alternative<project::DrawingKind::PassArrow>(arrow->drawings[0].kind.value));
}

TEST(ExplainGestures, ADoubleClickFromTheWindowRecordsAtMostThePickAndOpensTheTagEditor) {
  for (const bool picked_before : {true, false}) {
    SCOPED_TRACE(picked_before ? "picked before" : "not picked");
    ExplainApp f;
    f.analyse();
    f.at(50);
    f.app->switch_explain(true);
    InputStream s;
    s.on_motion({400, 490}, 0.0);
    if (picked_before) {
      button(s, true, 0.01);
      button(s, false, 0.05);
      f.play(s, {400, 490});
      ASSERT_EQ(f.events().size(), 2u);
    }
    const std::size_t steps = f.app->history.undo_list.size();
    button(s, true, 1.00);
    button(s, false, 1.05);
    button(s, true, 1.15);
    button(s, false, 1.20);
    f.play(s, {400, 490});
    ASSERT_EQ(f.events().size(), 2u);
    EXPECT_TRUE(kind_of<ExplainKind::Pick>(f.events()[1]));
    EXPECT_EQ(f.app->history.undo_list.size(), picked_before ? steps : steps + 1);
    EXPECT_TRUE(f.app->history.redo_list.empty());
    ASSERT_TRUE(f.app->explain_tag_editor);
    EXPECT_EQ(f.app->explain_tag_editor->player, f.p1);

    // Typing the name at once: the editor is taking the focus, so no letter is a shortcut.
    const auto mark_in = f.app->mark_in;
    f.app->frame_keys = {{GLFW_KEY_N, 0, false},
                         {GLFW_KEY_I, 0, false},
                         {GLFW_KEY_N, 0, false},
                         {GLFW_KEY_E, 0, false}};
    f.app->handle_shortcuts();
    EXPECT_EQ(f.events().size(), 2u);
    EXPECT_EQ(f.app->mark_in, mark_in);
    EXPECT_TRUE(f.app->explain_enabled());
  }
}

TEST(ExplainKeys, EThroughTheShortcutsAndTheExplainKeys) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->frame_keys = {{GLFW_KEY_E, 0, false}};
  f.app->handle_shortcuts();
  EXPECT_TRUE(f.app->explain_enabled());
  f.app->frame_keys = {{GLFW_KEY_D, 0, false}};
  f.app->handle_shortcuts();
  ASSERT_TRUE(kind_of<ExplainKind::Dim>(f.events().back()));
  EXPECT_TRUE(kind_of<ExplainKind::Dim>(f.events().back())->on);
  EXPECT_EQ(f.app->tool.kind, DrawingToolKind::Select);
  f.app->frame_keys = {{GLFW_KEY_T, 0, false}};
  f.app->handle_shortcuts();
  EXPECT_EQ(kind_of<ExplainKind::TeamRings>(f.events().back())->show, project::TeamFilter::A);
  f.app->explain_link = f.p1;
  f.app->frame_keys = {{GLFW_KEY_ESCAPE, 0, false}};
  f.app->handle_shortcuts();
  EXPECT_TRUE(kind_of<ExplainKind::Clear>(f.events().back()));
  EXPECT_FALSE(f.app->explain_link);
  // A tool key leaves Explain mode and takes its tool.
  f.app->frame_keys = {{GLFW_KEY_P, 0, false}};
  f.app->handle_shortcuts();
  EXPECT_FALSE(f.app->explain_enabled());
  EXPECT_EQ(f.app->tool.kind, DrawingToolKind::Pen);
  // E again switches it back on.
  f.app->frame_keys = {{GLFW_KEY_E, 0, false}};
  f.app->handle_shortcuts();
  EXPECT_TRUE(f.app->explain_enabled());
}

TEST(ExplainUpkeep, AClipChangeCancelsTheJobAndAProjectChangeDropsTheEntries) {
  ExplainApp f;
  f.app->explain_data.set_backend(quiet_backend(true));
  f.at(50);
  f.app->switch_explain(true);
  f.app->poll_explain();
  ASSERT_NE(f.app->explain_data.job(), nullptr);
  EXPECT_EQ(f.app->explain_data.job()->clip, f.clip_id);
  EXPECT_EQ(f.app->explain_data.job()->time, frame(50));

  project::MediaAsset other = ready_clip(project::MediaKind::Video, Ticks(900'000));
  f.app->project.media.push_back(other);
  f.app->project.active_clip_id = other.id;
  f.app->load_active_clip();
  f.app->poll_explain();
  EXPECT_EQ(f.app->explain_data.job(), nullptr);

  f.app->explain_data.merge_final(f.clip_id, project::ExplainAnalysis{{}, {f.shot}});
  f.app->project.id = Uuid::new_v4();
  f.app->poll_explain();
  EXPECT_EQ(f.app->explain_data.ready(f.clip_id), nullptr);
  EXPECT_EQ(f.app->explain_data.project(), f.app->project.id);
}

TEST(ExplainUpkeep, AnAnalysedStopIsNotRequestedAgain) {
  ExplainApp f;
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  f.app->poll_explain();
  EXPECT_EQ(f.app->explain_data.job(), nullptr);
  EXPECT_TRUE(f.app->explain_data.complete(f.clip_id, frame(50)));
}

TEST(ExplainCrossings, PickedPlayersThatCrossAreMarked) {
  ExplainApp f;
  f.shot.crossings.push_back({frame(60), {f.p1, f.p2}});
  f.analyse();
  f.at(50);
  f.app->switch_explain(true);
  EXPECT_TRUE(f.app->current_crossing_marks().empty());
  f.app->explain_gestures(frame(50), {ExplainKind{ExplainKind::Pick{f.p1}}});
  f.app->explain_gestures(frame(50), {ExplainKind{ExplainKind::Keep{true}}});
  const auto& marks = f.app->current_crossing_marks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].first, frame(60));
  EXPECT_EQ(marks[0].second, f.p1);
}

// How far the Explain section moves the cursor of a window, drawn in one frame without a window
// system.
float section_height(ExplainApp& f) {
  begin_frame(f.gui);
  ImGui::Begin("probe");
  const float before = ImGui::GetCursorPosY();
  f.app->explain_inspector();
  const float after = ImGui::GetCursorPosY();
  ImGui::End();
  ImGui::Render();
  ImGui::SetCurrentContext(nullptr);
  return after - before;
}

TEST(ExplainSection, DrawnOnlyWithAStateAJobOrAnError) {
  ExplainApp f;
  f.app->explain_data.set_backend(quiet_backend(true));
  f.at(50);
  EXPECT_EQ(section_height(f), 0.0f);
  // A job for the clip: heading, progress row and separator, repainted every 50 ms.
  f.app->explain_data.request(*f.app->project.active_clip(), frame(50), {}, f.app->folder, "ffmpeg",
                              std::nullopt, {});
  f.app->repaint_schedule.take();
  const float preparing = section_height(f);
  EXPECT_GT(preparing, 0.0f);
  ASSERT_TRUE(f.app->repaint_schedule.deadline());
  EXPECT_EQ(*f.app->repaint_schedule.deadline(), f.clock + 50ms);
  // An enabled state adds its rows and toggles.
  f.analyse();
  f.app->switch_explain(true);
  EXPECT_GT(section_height(f), preparing);
}

TEST(ExplainFixture, TheStoredAnalysisArrivesAndAPickedPlayerShowsItsTag) {
  const kestrova::test::MatchFixture& fixture = kestrova::test::small_match_fixture();
  kestrova::test::TempDir dir;
  const std::filesystem::path copy = dir / "project";
  const std::filesystem::path model = std::filesystem::path(KESTROVA_MODEL_DIR) / "yolox_s.onnx";
  const std::string command = std::string(KESTROVA_ADD_EXPLAIN_ANALYSIS) + " '" +
                              fixture.dir.string() + "' '" + copy.string() + "' '" +
                              model.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  AppFixture f(copy);
  // The test program lies outside an application tree: the generated models stand in for its own.
  ExplainBackend backend = ExplainBackend::real();
  backend.assets = [model] {
    return std::expected<std::pair<std::filesystem::path, std::filesystem::path>,
                         media::MediaError>(
        std::pair{model, std::filesystem::path(KESTROVA_TEST_ORT_LIBRARY)});
  };
  f.app->explain_data.set_backend(std::move(backend));
  ASSERT_NE(f.app->project.active_clip(), nullptr);
  f.app->seek_output(frame(50), true);
  f.app->frame_keys = {{GLFW_KEY_E, 0, false}};
  f.app->handle_shortcuts();
  EXPECT_TRUE(f.app->explain_enabled());
  const Uuid clip = f.app->project.active_clip()->id;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!f.app->explain_data.ready(clip) && std::chrono::steady_clock::now() < until) {
    f.app->poll_explain();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_NE(f.app->explain_data.ready(clip), nullptr);
  EXPECT_TRUE(f.app->explain_enabled());
  const project::ExplainShot* shot = f.app->explain_shot(frame(50));
  ASSERT_NE(shot, nullptr);
  ASSERT_GE(shot->tracks.size(), 4u);
  const auto seen = std::find_if(shot->tracks.begin(), shot->tracks.end(), [&](const auto& p) {
    return shot->player_box_at(p, frame(50)).has_value();
  });
  ASSERT_NE(seen, shot->tracks.end());
  f.app->explain_gestures(frame(50), {ExplainKind{ExplainKind::Pick{seen->id}},
                                      ExplainKind{ExplainKind::Name{seen->id, "Runner"}}});
  const auto preview = f.app->explain_preview(frame(50));
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->tags.size(), 1u);
  EXPECT_EQ(preview->tags[0].text, "Runner");
}

}  // namespace
}  // namespace kestrova::app::test
