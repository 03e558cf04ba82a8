#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/kestrova_app.hpp"
#include "project/motion_drawing.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::Ticks;
using test::AppFixture;

project::MediaAsset ready_asset(project::MediaKind kind) {
  project::MediaAsset clip = test::ready_clip(kind, Ticks(450'000));
  clip.name = "derby.mp4";
  return clip;
}

TEST(ImportMessages, DoneProgressAndFailed) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  // A video placeholder becomes the active clip with a timeline segment of its own.
  project::MediaAsset video = ready_asset(project::MediaKind::Video);
  project::MediaAsset placeholder = video;
  placeholder.status = {project::MediaStatus::Downloading{0.0f}};
  app.project.media.push_back(placeholder);
  app.import_cancels[video.id] = std::make_shared<std::atomic<bool>>(false);
  app.import_tx.send({ImportMsg::Progress{video.id, {project::MediaStatus::Converting{0.5f}}}});
  app.import_tx.send({ImportMsg::Progress{project::Uuid::new_v4(), {}}});  // unknown: ignored
  app.poll_background_jobs();
  EXPECT_EQ(app.project.media[0].status,
            (project::MediaStatus{project::MediaStatus::Converting{0.5f}}));
  EXPECT_FALSE(app.history.dirty);

  app.import_tx.send({ImportMsg::Done{video}});
  app.poll_background_jobs();
  ASSERT_EQ(app.project.media.size(), 1u);
  EXPECT_EQ(app.project.media[0], video);
  EXPECT_EQ(app.project.active_clip_id, video.id);
  EXPECT_TRUE(app.import_cancels.empty());
  ASSERT_EQ(app.project.timeline.size(), 1u);
  EXPECT_EQ(app.project.timeline[0].clip_id, video.id);
  EXPECT_EQ(app.project.timeline[0].source_end, video.duration);
  EXPECT_TRUE(app.history.dirty);
  EXPECT_EQ(app.toast, "Imported: derby.mp4");
  EXPECT_EQ(f.log->loads.size(), 1u);

  // A still image whose placeholder was removed: appended, no segment, not made active.
  project::MediaAsset image = ready_asset(project::MediaKind::Image);
  image.name = "shape.png";
  app.import_tx.send({ImportMsg::Done{image}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.media.back(), image);
  EXPECT_EQ(app.project.timeline.size(), 1u);
  EXPECT_EQ(app.project.active_clip_id, video.id);

  // A failure marks the clip and does not dirty the project.
  app.history.dirty = false;
  app.import_tx.send({ImportMsg::Failed{image.id, "no space"}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.media.back().status,
            (project::MediaStatus{project::MediaStatus::Failed{"no space"}}));
  EXPECT_EQ(app.toast, "Import failed: no space");
  EXPECT_FALSE(app.history.dirty);
}

TEST(ExportMessages, EachVariantUpdatesTheSheet) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const auto start = [&] {
    app.export_cancel = std::make_shared<std::atomic<bool>>(false);
    app.export_sheet.exporting = true;
    app.toast.reset();
  };
  start();
  app.export_tx.send({ExportMsg::Progress{"Rendering 10/100", 0.1f}});
  app.poll_background_jobs();
  EXPECT_EQ(app.export_sheet.status, "Rendering 10/100");
  EXPECT_EQ(app.export_sheet.progress, 0.1f);
  EXPECT_TRUE(app.export_cancel);

  app.export_tx.send({ExportMsg::Done{"/tmp/out.mp4"}});
  app.poll_background_jobs();
  EXPECT_FALSE(app.export_sheet.exporting);
  EXPECT_EQ(app.export_sheet.status, "Done");
  EXPECT_EQ(app.export_sheet.progress, 1.0f);
  EXPECT_EQ(app.export_sheet.last_exported, fs::path("/tmp/out.mp4"));
  EXPECT_FALSE(app.export_cancel);
  EXPECT_EQ(app.toast, "Exported: /tmp/out.mp4");

  start();
  app.export_tx.send({ExportMsg::Failed{"encoder died"}});
  app.poll_background_jobs();
  EXPECT_EQ(app.export_sheet.error, "encoder died");
  EXPECT_FALSE(app.export_sheet.exporting || app.export_cancel || app.toast);

  start();
  app.export_tx.send({ExportMsg::Cancelled{}});
  app.poll_background_jobs();
  EXPECT_EQ(app.export_sheet.status, "Cancelled");
  EXPECT_FALSE(app.export_sheet.exporting || app.export_cancel || app.toast);
}

project::Drawing tracked_drawing(const project::Uuid& clip) {
  project::Drawing d;
  d.id = project::Uuid::new_v4();
  d.clip_id = clip;
  d.duration = Ticks(90'000);
  return d;
}

TEST(TrackMessages, MotionTrackedAppliesOnlyToAnUnchangedDrawing) {
  const struct {
    const char* name;
    bool cancel;
    int change;  // 0 none, 1 keyframes, 2 style motion, 3 being dragged, 4 removed
    std::string toast;
    bool applied;
  } cases[] = {
      {"applies", false, 0, "Tracking ready", true},
      {"cancelled", true, 0, "Tracking cancelled", false},
      {"keyframes changed", false, 1,
       "Drawing changed during tracking. Run tracking again to apply it.", false},
      {"motion changed", false, 2,
       "Drawing changed during tracking. Run tracking again to apply it.", false},
      {"dragged", false, 3, "Drawing changed during tracking. Run tracking again to apply it.",
       false},
      {"removed", false, 4, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    KestrovaApp& app = *f.app;
    const project::Drawing before = tracked_drawing(project::Uuid::new_v4());
    app.project.drawings.push_back(before);
    project::Drawing after = before;
    after.keyframes.push_back({Ticks(3'600), {0.1f, 0.2f}});
    app.track_cancel = std::make_shared<std::atomic<bool>>(c.cancel);
    app.motion_tracking = true;
    if (c.change == 1) app.project.drawings[0].keyframes.push_back({Ticks(0), {0.5f, 0.5f}});
    if (c.change == 2) app.project.drawings[0].style.motion = project::MotionDrawing{};
    if (c.change == 3) app.drag_edit = DragEdit{before, DragHandle::Body, 0, {}};
    if (c.change == 4) app.project.drawings.clear();
    const auto stored = app.project.drawings;
    app.track_tx.send({TrackMsg::MotionTracked{before, after, false}});
    app.poll_background_jobs();
    EXPECT_FALSE(app.motion_tracking || app.track_cancel);
    EXPECT_EQ(app.toast.value_or(""), c.toast);
    if (c.applied) {
      EXPECT_EQ(app.project.drawings[0].keyframes, after.keyframes);
      EXPECT_EQ(app.history.undo_list.size(), 1u);
    } else {
      EXPECT_EQ(app.project.drawings, stored);
      EXPECT_TRUE(app.history.undo_list.empty());
    }
  }
}

TEST(TrackMessages, BallTracksPartialsAndEndings) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  const project::Uuid clip = *app.project.active_clip_id;
  // A whole-video job grows its pending track with each partial.
  app.track_cancel = std::make_shared<std::atomic<bool>>(false);
  app.ball_tracking = true;
  app.pending_ball_track = project::BallTrack::make(clip, {Ticks(0), Ticks(0)});
  project::BallPath path;
  path.samples.emplace_back();
  path.samples[0].pos = {0.5f, 0.5f};
  app.track_tx.send({TrackMsg::BallPartial{path, Ticks(0), Ticks(90'000)}});
  path.samples[0].time = Ticks(90'000);
  app.track_tx.send({TrackMsg::BallPartial{path, Ticks(90'000), Ticks(180'000)}});
  app.track_tx.send({TrackMsg::Progress{0.4f}});
  app.poll_background_jobs();
  ASSERT_TRUE(app.pending_ball_track);
  EXPECT_EQ(app.pending_ball_track->cut_times, std::vector{Ticks(90'000)});
  EXPECT_EQ(app.pending_ball_track->range.end, Ticks(180'000));
  EXPECT_EQ(app.pending_ball_track->samples.size(), 2u);
  EXPECT_EQ(app.track_progress, 0.4f);

  // The finished track is added and selected; a partial after the end is dropped.
  const project::BallTrack track = project::BallTrack::make(clip, {Ticks(0), Ticks(180'000)});
  app.track_tx.send({TrackMsg::BallTracked{track}});
  app.track_tx.send({TrackMsg::BallPartial{path, Ticks(0), Ticks(1)}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.ball_tracks, std::vector{track});
  EXPECT_EQ(app.selected_ball_track, track.id);
  // It holds no sample, and says so.
  EXPECT_EQ(app.toast, "Ball track ready: no samples. The ball was not found.");
  EXPECT_FALSE(app.ball_tracking || app.track_cancel || app.pending_ball_track);
  EXPECT_EQ(app.last_edit, f.clock);

  // A track that arrives after a cancel adds nothing.
  app.track_cancel = std::make_shared<std::atomic<bool>>(true);
  app.track_tx.send({TrackMsg::BallTracked{project::BallTrack::make(clip, {})}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.ball_tracks.size(), 1u);
  EXPECT_EQ(app.toast, "Tracking cancelled");

  const struct {
    TrackMsg message;
    std::optional<std::string> toast;
    std::optional<std::string> ball_message;
  } endings[] = {
      {{TrackMsg::BallFailed{"no ball"}}, std::nullopt, "no ball"},
      {{TrackMsg::MigrationFinished{"2 tracks updated"}}, std::nullopt, "2 tracks updated"},
      {{TrackMsg::MigrationFinished{std::nullopt}}, std::nullopt, std::nullopt},
      {{TrackMsg::Cancelled{}}, "Tracking cancelled", std::nullopt},
      {{TrackMsg::Failed{"lost"}}, "Tracking failed: lost", std::nullopt},
  };
  for (const auto& e : endings) {
    app.toast.reset();
    app.ball_message.reset();
    app.track_cancel = std::make_shared<std::atomic<bool>>(false);
    app.migrating = true;
    app.track_progress = 0.5f;
    app.track_tx.send(e.message);
    app.poll_background_jobs();
    EXPECT_EQ(app.toast, e.toast);
    EXPECT_EQ(app.ball_message, e.ball_message);
    EXPECT_FALSE(app.migrating || app.track_cancel);
    EXPECT_EQ(app.track_progress, 0.0f);
  }
}

TEST(TrackMessages, LegacyUpdatesAndRestoredPaths) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  const project::Uuid clip = project::Uuid::new_v4();
  project::BallTrack legacy = project::BallTrack::make(clip, {Ticks(0), Ticks(90'000)});
  legacy.model = std::string(project::kLegacyTemplateModel);
  legacy.trail = false;
  project::BallTrack modern = project::BallTrack::make(clip, {Ticks(0), Ticks(90'000)});
  modern.model = "yolox_s";
  modern.samples.emplace_back();
  modern.samples[0].pos = {0.5f, 0.5f};
  modern.samples[0].score = 0.9f;
  app.project.ball_tracks = {legacy, modern};

  // A replacement for the legacy track keeps its look and is saved at once.
  project::BallTrack replacement = legacy;
  replacement.model = "yolox_s";
  replacement.trail = true;
  app.track_tx.send({TrackMsg::LegacyUpdated{replacement}});
  project::BallTrack not_legacy = modern;
  not_legacy.pass_lines = false;
  app.track_tx.send({TrackMsg::LegacyUpdated{not_legacy}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.ball_tracks[0].model, "yolox_s");
  EXPECT_FALSE(app.project.ball_tracks[0].trail);
  EXPECT_TRUE(app.project.ball_tracks[1].pass_lines);
  EXPECT_FALSE(app.history.dirty) << "saved at once";
  EXPECT_TRUE(fs::exists(app.folder.project_file()));

  // A restored path applies to this project's track when its samples match.
  project::BallPath path;
  path.samples = modern.samples;
  path.shots.push_back({});
  project::BallPath other_samples = path;
  other_samples.samples[0].score = 0.5f;
  app.track_tx.send({TrackMsg::PathRestored{project::Uuid::new_v4(), modern.id, path}});
  app.track_tx.send({TrackMsg::PathRestored{app.project.id, modern.id, other_samples}});
  app.poll_background_jobs();
  EXPECT_TRUE(app.project.ball_tracks[1].metadata.shots.empty());
  EXPECT_FALSE(app.history.dirty);
  app.track_tx.send({TrackMsg::PathRestored{app.project.id, modern.id, path}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.ball_tracks[1].metadata.shots.size(), 1u);
  EXPECT_TRUE(app.history.dirty);
}

TEST(JobRepaint, RunningJobsRepaintEveryFiftyMilliseconds) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  app.repaint_schedule.take();
  app.poll_background_jobs();
  EXPECT_FALSE(app.repaint_schedule.deadline());
  app.track_cancel = std::make_shared<std::atomic<bool>>(false);
  app.poll_background_jobs();
  EXPECT_EQ(app.repaint_schedule.deadline(), f.clock + 50ms);
}

// Every job message wakes the window from the thread that sends it: an idle window waits for
// input, a wake-up or a deadline, and a job may report before any deadline was asked for. The
// tracking channel a project switch makes anew wakes it too.
TEST(JobRepaint, EveryJobMessageWakesTheWindowFromItsThread) {
  kestrova::test::TempDir dir;
  AppFixture f(dir / "first");
  KestrovaApp& app = *f.app;
  const auto send_from_a_thread = [](auto tx, auto message) {
    std::thread([&tx, &message] { EXPECT_TRUE(tx.send(std::move(message))); }).join();
  };
  const int before = f.wakes->load();
  send_from_a_thread(app.import_tx,
                     ImportMsg{ImportMsg::Progress{project::Uuid::new_v4(),
                                                   {project::MediaStatus::Converting{0.5f}}}});
  EXPECT_EQ(f.wakes->load(), before + 1);
  send_from_a_thread(app.export_tx, ExportMsg{ExportMsg::Progress{"Encoding", 0.5f}});
  EXPECT_EQ(f.wakes->load(), before + 2);
  send_from_a_thread(app.track_tx, TrackMsg{TrackMsg::Progress{0.5f}});
  EXPECT_EQ(f.wakes->load(), before + 3);

  app.track_cancel = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(project::ProjectFolder::create_new(dir / "second", "Second"));
  app.open_project(dir / "second");
  ASSERT_EQ(app.project.name, "Second");
  const int switched = f.wakes->load();
  send_from_a_thread(app.track_tx, TrackMsg{TrackMsg::Progress{0.25f}});
  EXPECT_EQ(f.wakes->load(), switched + 1);
}

// Job polling runs first in a frame, before a dropped or picked file starts its import later in
// the same frame: that frame still leaves the window repainting every 50 ms. The import's Done,
// sent from its thread, wakes the window, and the autosave writes the Ready clip 1.5 s later
// without any input.
TEST(JobRepaint, AFrameThatStartsAnImportKeepsRepaintingUntilTheClipIsSaved) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  auto starts = std::make_shared<test::StarterLog>();
  app.start_job = test::recording_starter(starts);
  const fs::path file = f.dir / "derby.mp4";
  { std::ofstream(file) << "video"; }
  app.frame_dropped = {file};
  app.repaint_schedule.take();
  test::draw_app(f);
  ASSERT_EQ(starts->names.size(), 1u);
  ASSERT_EQ(app.import_cancels.size(), 1u);
  EXPECT_EQ(app.repaint_schedule.take(), f.clock + 50ms);
  f.advance(50ms);
  test::draw_app(f);
  EXPECT_EQ(app.repaint_schedule.take(), f.clock + 50ms);

  project::MediaAsset done = app.project.media.back();
  done.status = {project::MediaStatus::Ready{}};
  done.duration = Ticks(450'000);
  const int before = f.wakes->load();
  std::thread([tx = app.import_tx, done]() mutable {
    EXPECT_TRUE(tx.send({ImportMsg::Done{done}}));
  }).join();
  EXPECT_EQ(f.wakes->load(), before + 1);
  test::draw_app(f);
  EXPECT_TRUE(app.import_cancels.empty());
  EXPECT_EQ(app.repaint_schedule.take(), f.clock);  // the message is shown at once
  test::draw_app(f);
  EXPECT_EQ(app.repaint_schedule.take(), f.clock + 1500ms + 1ms);
  f.advance(1501ms + 1ms);
  test::draw_app(f);
  EXPECT_FALSE(app.history.dirty);
  const auto saved = project::ProjectFolder::load(app.folder.root);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->project.media.size(), 1u);
  EXPECT_EQ(saved->project.media[0].id, done.id);
  EXPECT_TRUE(
      std::holds_alternative<project::MediaStatus::Ready>(saved->project.media[0].status.value));
}

TEST(OpenProject, RefusedDuringImportsAndOnUnreadableProjects) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  kestrova::test::TempDir other;
  ASSERT_TRUE(project::ProjectFolder::create_new(other / "p", "Other"));
  const project::Uuid id = app.project.id;

  app.import_cancels[project::Uuid::new_v4()] = std::make_shared<std::atomic<bool>>(false);
  app.open_project(other / "p");
  EXPECT_EQ(app.toast, "Finish or cancel the current imports before switching projects");
  EXPECT_EQ(app.project.id, id);
  app.import_cancels.clear();

  fs::create_directories(other / "bad");
  other.write("bad/project.json", "[]");
  app.open_project(other / "bad");
  ASSERT_TRUE(app.toast);
  EXPECT_TRUE(app.toast->starts_with(
      "Could not open project: " + (other / "bad" / "project.json").string() +
      ": JSON serialization error: "))
      << *app.toast;
  EXPECT_EQ(app.project.id, id);

  // A current project that cannot be saved stops the switch.
  const fs::path file = app.folder.project_file();
  fs::remove(file);
  fs::create_directories(file / "inside");
  app.mark_changed();
  app.open_project(other / "p");
  EXPECT_EQ(app.project.id, id);
  EXPECT_TRUE(app.save_error);
}

TEST(OpenProject, TheFallbackProjectCanSwitchWithoutSaving) {
  kestrova::test::TempDir dir;
  const fs::path file = dir.write("plain", "x");
  AppFixture f(file / "project");
  KestrovaApp& app = *f.app;
  ASSERT_FALSE(app.project_ok);
  app.mark_changed();
  ASSERT_TRUE(project::ProjectFolder::create_new(dir / "p", "Other"));
  app.open_project(dir / "p");
  EXPECT_TRUE(app.project_ok);
  EXPECT_EQ(app.project.name, "Other");
  EXPECT_FALSE(app.save_error);
}

TEST(OpenProject, TheSwitchEndsTheTrackingJobAndNeverReadsItsChannel) {
  kestrova::test::TempDir dir;
  AppFixture f(dir / "broken-below" / "x");
  KestrovaApp& app = *f.app;
  ASSERT_TRUE(app.project_ok);
  auto old_sender = app.track_tx;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  app.track_cancel = cancel;
  app.ball_tracking = true;
  app.execute_cmd({project::Command::AddMoment{{project::Uuid::new_v4(), {}, "m", {}}}});
  ASSERT_TRUE(project::ProjectFolder::create_new(dir / "p", "Other"));

  app.open_project(dir / "p");
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(app.project.name, "Other");
  EXPECT_FALSE(app.ball_tracking || app.track_cancel);
  EXPECT_TRUE(app.history.undo_list.empty());
  EXPECT_FALSE(app.history.dirty);
  EXPECT_EQ(app.toast, "Loaded project");
  EXPECT_EQ(save_state(app).text, "Saved");

  old_sender.send({TrackMsg::Failed{"late"}});
  app.poll_background_jobs();
  EXPECT_EQ(app.toast, "Loaded project");
}

}  // namespace
}  // namespace kestrova::app
