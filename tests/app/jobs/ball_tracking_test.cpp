#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/jobs/ball_tracking.hpp"
#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using project::Ticks;

constexpr std::string_view kBundleText =
    "Ball tracking requires the bundled app. Build it with scripts/run.sh.";

std::vector<TrackMsg> drain(media::Receiver<TrackMsg>& rx) {
  std::vector<TrackMsg> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  return out;
}

// A clip at frame 50 (2 s) shown by the player.
struct ShownFrame : AppFixture {
  ShownFrame() {
    add_clip();
    player->pixels = {1, 2, 3, 4};
    player->shown_time = kClick;
    log_ = std::make_shared<StarterLog>();
    app->start_job = recording_starter(log_);
  }
  static constexpr Ticks kClick{180'000};
  std::shared_ptr<StarterLog> log_;
};

TEST(StartBallTrack, RefusalsComeInOrderAndStartNothing) {
  struct Case {
    const char* name;
    bool seeking;
    bool other_time;
    bool exporting;
    bool running;
    bool still;
    std::string_view text;
  };
  const Case cases[] = {
      {"seeking, everything else wrong too", true, false, true, true, true,
       "Wait for the selected video frame to load before clicking the ball."},
      {"another frame shown", false, true, true, true, true,
       "Wait for the selected video frame to load before clicking the ball."},
      {"export running", false, false, true, true, true,
       "Finish or cancel the current export before tracking the ball."},
      {"job running", false, false, false, true, true, "Finish or cancel the current track first."},
      {"still image", false, false, false, false, true, "Open a video to track the ball."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownFrame f;
    KestrovaApp& app = *f.app;
    if (c.still) app.project.media.back().kind = project::MediaKind::Image;
    f.player->seeking = c.seeking;
    if (c.other_time) f.player->shown_time = Ticks(183'600);
    if (c.exporting) app.export_cancel = std::make_shared<std::atomic<bool>>(false);
    const SharedFlag running =
        c.running ? std::make_shared<std::atomic<bool>>(false) : SharedFlag{};
    app.track_cancel = running;
    app.start_ball_track(ShownFrame::kClick, 0.5f, 0.5f);
    EXPECT_EQ(app.ball_message, c.text);
    EXPECT_TRUE(f.log_->names.empty());
    EXPECT_EQ(app.track_cancel, running);
    EXPECT_FALSE(app.ball_tracking || app.pending_ball_track);
  }
  // Without an active clip.
  ShownFrame f;
  f.app->project.active_clip_id.reset();
  f.app->start_ball_track(ShownFrame::kClick, 0.5f, 0.5f);
  EXPECT_EQ(f.app->ball_message, "Open a video to track the ball.");
}

TEST(StartBallTrack, AStartRecordsTheJobPausesAndEndsWithOneMessage) {
  for (const BallTrackingScope scope : {BallTrackingScope::WholeVideo, BallTrackingScope::Moment}) {
    SCOPED_TRACE(std::string(label_of(scope)));
    ShownFrame f;
    KestrovaApp& app = *f.app;
    const project::Uuid clip = *app.project.active_clip_id;
    app.ball_scope = scope;
    app.ball_message = "an earlier failure";
    app.set_playing(true);
    ASSERT_TRUE(app.playing);
    f.log->seeks.clear();

    app.start_ball_track(ShownFrame::kClick, 0.25f, 0.75f);
    EXPECT_EQ(f.log_->names, std::vector<std::string>{"kestrova-ball-track"});
    EXPECT_FALSE(app.ball_message);
    ASSERT_TRUE(app.track_cancel);
    EXPECT_FALSE(app.track_cancel->load());
    EXPECT_TRUE(app.ball_tracking);
    EXPECT_EQ(app.ball_job_clip, clip);
    EXPECT_EQ(app.track_progress, 0.0f);
    if (scope == BallTrackingScope::WholeVideo) {
      ASSERT_TRUE(app.pending_ball_track);
      EXPECT_EQ(app.pending_ball_track->clip_id, clip);
      EXPECT_EQ(app.pending_ball_track->range, (project::TimeRange{Ticks(0), Ticks(0)}));
    } else {
      EXPECT_FALSE(app.pending_ball_track);
    }
    // The click paused playback and sought to the clicked frame.
    EXPECT_FALSE(app.playing);
    EXPECT_EQ(f.log->playing.back(), false);
    ASSERT_FALSE(f.log->seeks.empty());
    EXPECT_EQ(f.log->seeks.back(), std::pair(ShownFrame::kClick, true));

    // A second click is refused while the first runs.
    app.start_ball_track(ShownFrame::kClick, 0.25f, 0.75f);
    EXPECT_EQ(app.ball_message, "Finish or cancel the current track first.");
    EXPECT_EQ(f.log_->names.size(), 1u);

    // The test program is no application tree: the body ends with the bundle's refusal only.
    f.log_->bodies.front()();
    app.poll_background_jobs();
    EXPECT_EQ(app.ball_message, kBundleText);
    EXPECT_FALSE(app.ball_tracking || app.track_cancel || app.pending_ball_track);
    EXPECT_TRUE(app.ball_job_clip.is_nil());
    EXPECT_FALSE(app.track_rx.try_recv());
  }
}

TEST(StartBallTrack, AThreadThatCannotStartChangesOnlyTheMessage) {
  ShownFrame f;
  KestrovaApp& app = *f.app;
  app.start_job = failing_starter();
  app.start_ball_track(ShownFrame::kClick, 0.5f, 0.5f);
  EXPECT_EQ(app.ball_message, "Could not start tracking: Resource temporarily unavailable");
  EXPECT_FALSE(app.track_cancel || app.ball_tracking || app.pending_ball_track);
  EXPECT_TRUE(app.ball_job_clip.is_nil());
}

TEST(BallJobBody, FinalMessageTable) {
  const project::BallTrack track = project::BallTrack::make(project::Uuid::new_v4(), {});
  using Result = std::expected<project::BallTrack, media::MediaError>;
  const auto failed_with = [](const TrackMsg& m) -> std::string {
    const auto* f = std::get_if<TrackMsg::BallFailed>(&m.value);
    return f ? f->error : "(not BallFailed)";
  };
  EXPECT_TRUE(
      std::holds_alternative<TrackMsg::Cancelled>(final_ball_message(Result(track), true).value));
  const TrackMsg tracked = final_ball_message(Result(track), false);
  ASSERT_TRUE(std::holds_alternative<TrackMsg::BallTracked>(tracked.value));
  EXPECT_EQ(std::get<TrackMsg::BallTracked>(tracked.value).track, track);
  EXPECT_EQ(
      failed_with(final_ball_message(std::unexpected(media::MediaError::process(
                                         "Click the ball within the selected tracking range")),
                                     false)),
      "Click the ball within the selected tracking range");
  EXPECT_TRUE(std::holds_alternative<TrackMsg::Cancelled>(
      final_ball_message(std::unexpected(media::MediaError::cancelled()), false).value));
  EXPECT_TRUE(std::holds_alternative<TrackMsg::Cancelled>(
      final_ball_message(std::unexpected(media::MediaError::process("x")), true).value));
  const std::string io = failed_with(final_ball_message(
      std::unexpected(media::MediaError::io(std::make_error_code(std::errc::no_space_on_device))),
      false));
  EXPECT_TRUE(io.starts_with("I/O error: ")) << io;

  // An exception inside the job still ends it with exactly one message.
  auto [tx, rx] = media::unbounded_channel<TrackMsg>();
  TrackReporter reporter{tx, {}};
  std::atomic<bool> cancel{false};
  run_ball_job(reporter, cancel, []() -> Result { throw std::runtime_error("out of frames"); });
  std::vector<TrackMsg> sent = drain(rx);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(failed_with(sent[0]), "out of frames");
  cancel = true;
  run_ball_job(reporter, cancel, []() -> Result { throw std::runtime_error("stopped"); });
  sent = drain(rx);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TrackMsg::Cancelled>(sent[0].value));
}

TEST(BallJobBody, AJobOutlivingTheWindowSendsQuietly) {
  auto [tx, rx] = media::unbounded_channel<TrackMsg>();
  int wakes = 0;
  RepaintHandle repaint([&] { ++wakes; });
  TrackReporter reporter{tx, repaint};
  EXPECT_TRUE(reporter.send({TrackMsg::Progress{0.5f}}));
  EXPECT_EQ(wakes, 1);
  { auto gone = std::move(rx); }
  repaint.kill();
  EXPECT_FALSE(reporter.send({TrackMsg::Progress{0.6f}}));
  EXPECT_EQ(wakes, 1);
}

TEST(BallJobBody, WholeVideoUpdatesBecomeProgressAndPartials) {
  using media::ball::whole::WholeTrackUpdate;
  const TrackMsg progress = ball_update_message({WholeTrackUpdate::Progress{0.25f}});
  ASSERT_TRUE(std::holds_alternative<TrackMsg::Progress>(progress.value));
  EXPECT_EQ(std::get<TrackMsg::Progress>(progress.value).fraction, 0.25f);
  project::BallPath path;
  path.samples.emplace_back();
  const TrackMsg partial = ball_update_message(
      {WholeTrackUpdate::Partial{{project::BallSample{}}, path, Ticks(3600), Ticks(7200)}});
  ASSERT_TRUE(std::holds_alternative<TrackMsg::BallPartial>(partial.value));
  const auto& p = std::get<TrackMsg::BallPartial>(partial.value);
  EXPECT_EQ(p.path, path);
  EXPECT_EQ(p.start, Ticks(3600));
  EXPECT_EQ(p.end, Ticks(7200));
}

// Partials grow the pending track only while the job runs uncancelled; a track that finishes
// after the cancel is dropped, and the reset clears the job's clip.
TEST(BallJobBody, PartialsAfterACancelAreDroppedAndTheResetClearsTheClip) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  const project::Uuid clip = *app.project.active_clip_id;
  app.track_cancel = std::make_shared<std::atomic<bool>>(false);
  app.ball_tracking = true;
  app.ball_job_clip = clip;
  app.pending_ball_track = project::BallTrack::make(clip, {Ticks(0), Ticks(0)});
  project::BallPath path;
  path.samples.emplace_back();
  app.track_tx.send({TrackMsg::BallPartial{path, Ticks(0), Ticks(90'000)}});
  app.poll_background_jobs();
  EXPECT_TRUE(app.pending_ball_track->cut_times.empty());
  EXPECT_EQ(app.pending_ball_track->range.end, Ticks(90'000));
  EXPECT_EQ(app.pending_ball_track->samples.size(), 1u);

  app.track_cancel->store(true);
  app.track_tx.send({TrackMsg::BallPartial{path, Ticks(90'000), Ticks(180'000)}});
  app.poll_background_jobs();
  EXPECT_EQ(app.pending_ball_track->samples.size(), 1u);
  EXPECT_EQ(app.pending_ball_track->range.end, Ticks(90'000));

  app.track_tx.send({TrackMsg::BallTracked{project::BallTrack::make(clip, {})}});
  app.poll_background_jobs();
  EXPECT_TRUE(app.project.ball_tracks.empty());
  EXPECT_EQ(app.toast, "Tracking cancelled");
  EXPECT_FALSE(app.ball_tracking || app.track_cancel || app.pending_ball_track);
  EXPECT_TRUE(app.ball_job_clip.is_nil());
}

// A finished track says how much of the ball it found when it could not follow it; the track is
// added exactly as it came.
TEST(BallJobBody, TheReadyToastSaysWhenTheBallWasNotFollowed) {
  const struct {
    std::size_t samples;
    std::string toast;
  } cases[] = {
      {0, "Ball track ready: no samples. The ball was not found."},
      {1, "Ball track ready: 1 sample. The ball was not followed past the click."},
      {2, "Ball track ready"},
      {40, "Ball track ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    AppFixture f;
    f.add_clip();
    KestrovaApp& app = *f.app;
    const project::Uuid clip = *app.project.active_clip_id;
    app.track_cancel = std::make_shared<std::atomic<bool>>(false);
    app.ball_tracking = true;
    app.ball_job_clip = clip;
    project::BallTrack track =
        project::BallTrack::make(clip, {Ticks(0), Ticks(90'000 * std::int64_t(c.samples + 1))});
    project::BallPath path;
    for (std::size_t i = 0; i < c.samples; ++i) {
      project::BallSample sample;
      sample.time = Ticks(3'600 * std::int64_t(i));
      sample.pos = {0.5f, 0.25f};
      path.samples.push_back(sample);
    }
    track.append_path(std::move(path));
    ASSERT_EQ(track.samples.size(), c.samples);
    app.track_tx.send({TrackMsg::BallTracked{track}});
    app.poll_background_jobs();
    EXPECT_EQ(app.toast, c.toast);
    EXPECT_EQ(app.project.ball_tracks, std::vector{track});
  }
}

// Opening another project ends the running job the same way, its clip included.
TEST(BallJobBody, OpeningAnotherProjectEndsTheJob) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  ASSERT_TRUE(app.save_project());
  const SharedFlag flag = std::make_shared<std::atomic<bool>>(false);
  app.track_cancel = flag;
  app.ball_tracking = true;
  app.ball_job_clip = *app.project.active_clip_id;
  app.pending_ball_track = project::BallTrack::make(app.ball_job_clip, {});
  auto other = project::ProjectFolder::open_or_create(f.dir / "other", "Other");
  ASSERT_TRUE(other.has_value());
  app.open_project(f.dir / "other");
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(app.ball_tracking || app.track_cancel || app.pending_ball_track);
  EXPECT_TRUE(app.ball_job_clip.is_nil());
}

}  // namespace
}  // namespace kestrova::app::test
