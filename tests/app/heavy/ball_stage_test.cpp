// Ball tracking started from the stage on a headless application state with the real player, run
// from a copy of this program inside the application tree (the job finds its detector there), on
// a copy of the small fixture project; and a saved track that lost its camera data getting it back
// from the ball cache when the project is opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/kestrova_app.hpp"
#include "project/json.hpp"
#include "tests/support/match_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::Ticks;

constexpr std::int64_t kClickFrame = 22;

struct StageRun {
  kestrova::test::TempDir dir;
  std::unique_ptr<KestrovaApp> app;

  explicit StageRun(const fs::path& project) {
    fs::copy(project, dir / "project", fs::copy_options::recursive);
    app = new_at({}, dir / "project", media::DepsStatus::detect());
  }

  // Shows the frame, as the stage would before a click.
  bool show(Ticks t) {
    app->seek_source(t);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      app->player->poll();
      if (app->displayed_frame_time() == t) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Polls until the job's final message was applied; calls `each` after every poll.
  template <class F>
  bool run_to_end(F each) {
    const auto give_up = std::chrono::steady_clock::now() + 10min;
    while (app->ball_tracking && std::chrono::steady_clock::now() < give_up) {
      app->poll_background_jobs();
      each();
      std::this_thread::sleep_for(10ms);
    }
    return !app->ball_tracking;
  }

  // The click at the labelled ball of kClickFrame.
  void click() {
    const auto& fixture = kestrova::test::small_match_fixture();
    const auto labels = kestrova::test::read_labels(fixture.labels);
    ASSERT_TRUE(labels.contains(kClickFrame));
    const auto& [x, y] = labels.at(kClickFrame);
    const project::MediaAsset& clip = *app->project.active_clip();
    const Ticks t = Ticks::from_frame(kClickFrame, clip.fps);
    ASSERT_TRUE(show(t)) << "the player never showed the clicked frame";
    app->start_ball_track(t, static_cast<float>(x / clip.width),
                          static_cast<float>(y / clip.height));
    ASSERT_TRUE(app->ball_tracking) << app->ball_message.value_or("");
  }

  // The landed track: one undoable step, selected, a 64-hex model, written by the autosave.
  void expect_landed_track() {
    ASSERT_FALSE(app->ball_message) << *app->ball_message;
    ASSERT_EQ(app->project.ball_tracks.size(), 1u);
    const project::BallTrack& track = app->project.ball_tracks[0];
    EXPECT_TRUE(std::regex_match(track.model, std::regex("[0-9a-f]{64}"))) << track.model;
    EXPECT_EQ(app->selected_ball_track, track.id);
    EXPECT_EQ(app->toast, "Ball track ready");
    EXPECT_EQ(app->history.undo_list.size(), 1u);
    EXPECT_FALSE(track.samples.empty());
    std::this_thread::sleep_for(1600ms);
    app->poll_background_jobs();
    EXPECT_FALSE(app->history.dirty);
    auto saved = project::ProjectFolder::load(dir / "project");
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->project.ball_tracks.size(), 1u);
    EXPECT_EQ(saved->project.ball_tracks[0].id, track.id);
  }
};

TEST(BallTrackingFromTheStage, AMomentClickLandsOneUndoableTrack) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  StageRun run(fixture.project);
  run.app->ball_scope = BallTrackingScope::Moment;
  const auto started = std::chrono::steady_clock::now();
  run.click();
  float progress = 0.0f;
  ASSERT_TRUE(run.run_to_end([&] { progress = std::max(progress, run.app->track_progress); }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("moment click tracked in %.1f s\n", seconds);
  EXPECT_GT(progress, 0.0f);
  run.expect_landed_track();
  const project::BallTrack& track = run.app->project.ball_tracks[0];
  // Five seconds either side of the click, clamped to the clip.
  EXPECT_EQ(track.range, (project::TimeRange{
                             Ticks(0), Ticks::from_frame(kClickFrame, {25, 1}) + Ticks(450'000)}));
  ASSERT_FALSE(track.anchors.empty());
  EXPECT_EQ(track.anchors[0].time, Ticks::from_frame(kClickFrame, {25, 1}));
}

TEST(BallTrackingFromTheStage, WholeVideoGrowsShotByShotAndLands) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  StageRun run(fixture.project);
  run.app->ball_scope = BallTrackingScope::WholeVideo;
  run.click();
  std::vector<Ticks> pending_ends;
  ASSERT_TRUE(run.run_to_end([&] {
    if (run.app->pending_ball_track &&
        (pending_ends.empty() || pending_ends.back() != run.app->pending_ball_track->range.end)) {
      pending_ends.push_back(run.app->pending_ball_track->range.end);
    }
  }));
  // One growth per shot, from nothing to the end of the clip.
  ASSERT_GE(pending_ends.size(), 2u);
  EXPECT_EQ(pending_ends.front(), Ticks(0));
  EXPECT_GT(pending_ends.back(), Ticks(0));
  EXPECT_FALSE(run.app->pending_ball_track);
  run.expect_landed_track();
  std::vector<Ticks> cuts;
  for (const std::int64_t cut : fixture.cuts) cuts.push_back(Ticks::from_frame(cut, {25, 1}));
  EXPECT_EQ(run.app->project.ball_tracks[0].cut_times, cuts);
}

// A track tracked through the application, its camera list then removed from the file: opening
// the project again rebuilds it from the ball cache the tracking left.
TEST(BallTrackingFromTheStage, ATrackThatLostItsCameraDataRegainsItOnReopening) {
  const auto& fixture = kestrova::test::small_match_fixture();
  ASSERT_FALSE(fixture.dir.empty());
  StageRun run(fixture.project);
  run.app->ball_scope = BallTrackingScope::Moment;
  run.click();
  ASSERT_TRUE(run.run_to_end([] {}));
  ASSERT_EQ(run.app->project.ball_tracks.size(), 1u);
  const project::BallTrack tracked = run.app->project.ball_tracks[0];
  ASSERT_FALSE(tracked.metadata.camera.empty());
  ASSERT_TRUE(run.app->save_project());

  // Drop "camera" from the saved track.
  const fs::path file = run.dir / "project" / "project.json";
  auto loaded = project::ProjectFolder::load(run.dir / "project");
  ASSERT_TRUE(loaded.has_value());
  loaded->project.ball_tracks[0].metadata.camera.clear();
  ASSERT_TRUE(loaded->folder.save_atomic(loaded->project).has_value());

  run.app->open_project(run.dir / "project");
  ASSERT_TRUE(run.app->project.ball_tracks[0].metadata.camera.empty());
  const auto give_up = std::chrono::steady_clock::now() + 2min;
  while (run.app->project.ball_tracks[0].metadata.camera.empty() &&
         std::chrono::steady_clock::now() < give_up) {
    run.app->poll_background_jobs();
    std::this_thread::sleep_for(10ms);
  }
  const project::BallTrack& restored = run.app->project.ball_tracks[0];
  EXPECT_EQ(restored.metadata.camera.size(), tracked.metadata.camera.size());
  EXPECT_EQ(restored.metadata.camera.size(), restored.samples.size());
  EXPECT_TRUE(run.app->history.dirty);
}

}  // namespace
}  // namespace kestrova::app
