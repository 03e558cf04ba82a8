#include "app/jobs/ball_migration.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/app_fixture.hpp"

namespace kestrova::app::test {
namespace {

using ball_migration::LegacyJob;
using project::Ticks;

constexpr Ticks kReach{450'000};

project::MediaAsset video(std::uint32_t width = 640, std::uint32_t height = 360,
                          Ticks duration = Ticks(5'400'000)) {
  project::MediaAsset clip = ready_clip(project::MediaKind::Video, duration);
  clip.width = width;
  clip.height = height;
  return clip;
}

project::BallTrack legacy(const project::Uuid& clip, std::optional<Ticks> anchor) {
  project::BallTrack track = project::BallTrack::make(clip, {Ticks(0), Ticks(900'000)});
  track.model = std::string(project::kLegacyTemplateModel);
  if (anchor) track.anchors.push_back({*anchor, {0.5f, 0.5f}});
  return track;
}

TEST(LegacyJobs, WhichTracksCanBeTrackedAgainAndTheirRanges) {
  project::Project project = project::Project::make("p");
  const project::MediaAsset clip = video();
  project::MediaAsset still = clip;
  still.id = project::Uuid::new_v4();
  still.kind = project::MediaKind::Image;
  project::MediaAsset negative = clip;
  negative.id = project::Uuid::new_v4();
  negative.duration = Ticks(-90'000);
  project.media = {clip, still, negative};

  struct Case {
    const char* name;
    project::Uuid clip;
    std::optional<Ticks> anchor;
    std::optional<std::pair<Ticks, Ticks>> range;  // none: unusable
  };
  // 25 fps: a frame is 3,600 ticks.
  const Case cases[] = {
      {"anchor snapped to its frame", clip.id, Ticks(901'000),
       std::pair{Ticks(900'000) - kReach, Ticks(900'000) + kReach}},
      {"clamped at the clip's start", clip.id, Ticks(36'000), std::pair{Ticks(0), Ticks(486'000)}},
      {"clamped at the clip's end", clip.id, Ticks(5'396'400),
       std::pair{Ticks(5'396'400) - kReach, Ticks(5'400'000)}},
      {"still image", still.id, Ticks(36'000), std::nullopt},
      {"missing clip", project::Uuid::new_v4(), Ticks(36'000), std::nullopt},
      {"no anchor", clip.id, std::nullopt, std::nullopt},
      {"click at the clip's end", clip.id, Ticks(5'400'000), std::nullopt},
      {"negative clip duration", negative.id, Ticks(0), std::nullopt},
      {"click at the end of time", clip.id, Ticks(std::numeric_limits<std::int64_t>::max()),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project.ball_tracks = {legacy(c.clip, c.anchor)};
    const ball_migration::LegacyJobs built = ball_migration::build_jobs(project);
    if (!c.range) {
      EXPECT_EQ(built.unusable, 1u);
      EXPECT_TRUE(built.jobs.empty());
      continue;
    }
    EXPECT_EQ(built.unusable, 0u);
    ASSERT_EQ(built.jobs.size(), 1u);
    const LegacyJob& job = built.jobs[0];
    EXPECT_EQ(job.clip, clip);
    EXPECT_EQ(job.track_id, project.ball_tracks[0].id);
    EXPECT_EQ(job.click, project.ball_tracks[0].anchors[0]);
    EXPECT_EQ(job.start, c.range->first);
    EXPECT_EQ(job.end, c.range->second);
  }
}

TEST(LegacyJobs, SortedByClipBytesThenStartAndGroupedByOverlap) {
  project::Project project = project::Project::make("p");
  project::MediaAsset a = video();
  project::MediaAsset b = video();
  a.id.bytes.fill(0);
  a.id.bytes[15] = 2;
  b.id.bytes.fill(0);
  b.id.bytes[0] = 1;  // later than a by its first byte
  project.media = {b, a};
  const project::BallTrack late_a = legacy(a.id, Ticks(2'160'000));  // 24 s
  const project::BallTrack b_track = legacy(b.id, Ticks(900'000));
  const project::BallTrack early_a = legacy(a.id, Ticks(360'000));  // 4 s
  const project::BallTrack near_a = legacy(a.id, Ticks(720'000));   // 8 s: 4 s after early_a
  project::BallTrack same_start = legacy(a.id, Ticks(720'000));
  project.ball_tracks = {late_a, b_track, early_a, near_a, same_start};
  project.ball_tracks.push_back(project::BallTrack::make(a.id, {}));  // not legacy

  const ball_migration::LegacyJobs built = ball_migration::build_jobs(project);
  ASSERT_EQ(built.jobs.size(), 5u);
  std::vector<project::Uuid> order;
  for (const LegacyJob& j : built.jobs) order.push_back(j.track_id);
  EXPECT_EQ(order, (std::vector{early_a.id, near_a.id, same_start.id, late_a.id, b_track.id}));

  const auto groups = ball_migration::group_jobs(built.jobs);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, 0u);
  EXPECT_EQ(groups[0].count, 3u);
  EXPECT_EQ(groups[0].scan,
            (project::TimeRange{Ticks(0), Ticks(720'000) + kReach}));  // clamped at 0
  EXPECT_EQ(groups[1].first, 3u);  // 16 s after the last of the first group
  EXPECT_EQ(groups[1].count, 1u);
  EXPECT_EQ(groups[2].first, 4u);  // another clip
  EXPECT_EQ(groups[2].count, 1u);
}

// The engine's stand-ins: they record what is opened and tracked and fail or cancel on demand.
struct FakeEngine {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> opened;
  std::vector<std::pair<project::Uuid, project::TimeRange>> tracked;
  std::map<std::size_t, media::MediaError> errors;  // by call
  std::optional<std::size_t> cancel_in;             // the call that sets the flag
  std::optional<media::MediaError> open_error;
  std::atomic<bool> cancel{false};

  ball_migration::Engine engine() {
    return {
        .open_detector =
            [this](const project::MediaAsset& clip) -> std::expected<void, media::MediaError> {
          opened.emplace_back(clip.width, clip.height);
          if (open_error) return std::unexpected(*open_error);
          return {};
        },
        .track = [this](const LegacyJob& job, const project::TimeRange& scan,
                        const TrackProgress& progress)
            -> std::expected<project::BallTrack, media::MediaError> {
          const std::size_t call = tracked.size();
          tracked.emplace_back(job.track_id, scan);
          progress(0.5f);
          if (cancel_in == call) cancel = true;
          if (auto e = errors.find(call); e != errors.end()) return std::unexpected(e->second);
          project::BallTrack track = project::BallTrack::make(job.clip.id, {job.start, job.end});
          track.model = std::string(64, 'a');
          return track;
        },
    };
  }
};

std::vector<LegacyJob> jobs_at(const std::vector<std::pair<project::MediaAsset, Ticks>>& clicks) {
  std::vector<LegacyJob> jobs;
  for (const auto& [clip, at] : clicks) {
    jobs.push_back({clip, project::Uuid::new_v4(), {at, {0.5f, 0.5f}}, at - kReach, at + kReach});
  }
  return jobs;
}

std::vector<TrackMsg> drain(media::Receiver<TrackMsg>& rx) {
  std::vector<TrackMsg> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  return out;
}

template <class T>
std::vector<const T*> of_kind(const std::vector<TrackMsg>& messages) {
  std::vector<const T*> out;
  for (const TrackMsg& m : messages) {
    if (const auto* v = std::get_if<T>(&m.value)) out.push_back(v);
  }
  return out;
}

TEST(MigrationRun, DetectorReuseProgressIdsAndTheLastError) {
  const project::MediaAsset a = video(640, 360);
  const project::MediaAsset b = video(640, 360);
  const project::MediaAsset c = video(1280, 720);
  const auto jobs = jobs_at(
      {{a, Ticks(900'000)}, {a, Ticks(2'700'000)}, {b, Ticks(900'000)}, {c, Ticks(900'000)}});
  FakeEngine fake;
  fake.errors.emplace(1, media::MediaError::process("No ball near the click"));
  fake.errors.emplace(2, media::MediaError::process("Scan failed"));
  auto [tx, rx] = media::unbounded_channel<TrackMsg>();
  TrackReporter reporter{tx, {}};
  ball_migration::run_with(jobs, fake.engine(), fake.cancel, reporter);

  // Three groups of equal frame size share one detector; the larger clip opens another.
  EXPECT_EQ(fake.opened,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{640, 360}, {1280, 720}}));
  ASSERT_EQ(fake.tracked.size(), 4u);
  EXPECT_EQ(fake.tracked[0].second, (project::TimeRange{jobs[0].start, jobs[0].end}));

  const std::vector<TrackMsg> sent = drain(rx);
  std::vector<float> progress;
  for (const auto* p : of_kind<TrackMsg::Progress>(sent)) progress.push_back(p->fraction);
  EXPECT_EQ(progress, (std::vector{0.5f / 4, 1.5f / 4, 2.5f / 4, 3.5f / 4}));
  const auto updated = of_kind<TrackMsg::LegacyUpdated>(sent);
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0]->track.id, jobs[0].track_id);
  EXPECT_EQ(updated[1]->track.id, jobs[3].track_id);
  const auto finished = of_kind<TrackMsg::MigrationFinished>(sent);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TrackMsg::MigrationFinished>(sent.back().value));
  EXPECT_EQ(finished[0]->summary,
            "Could not update a saved ball track at 00:10:00. Process error: Scan failed");
}

TEST(MigrationRun, ACancelDuringTheSecondOfThreeJobsKeepsTheFirst) {
  const project::MediaAsset a = video();
  const auto jobs = jobs_at({{a, Ticks(900'000)}, {a, Ticks(2'700'000)}, {a, Ticks(4'500'000)}});
  FakeEngine fake;
  fake.cancel_in = 1;
  auto [tx, rx] = media::unbounded_channel<TrackMsg>();
  TrackReporter reporter{tx, {}};
  ball_migration::run_with(jobs, fake.engine(), fake.cancel, reporter);
  const std::vector<TrackMsg> sent = drain(rx);
  EXPECT_EQ(fake.tracked.size(), 2u);
  ASSERT_EQ(of_kind<TrackMsg::LegacyUpdated>(sent).size(), 1u);
  EXPECT_EQ(of_kind<TrackMsg::LegacyUpdated>(sent)[0]->track.id, jobs[0].track_id);
  EXPECT_TRUE(std::holds_alternative<TrackMsg::Cancelled>(sent.back().value));
  EXPECT_TRUE(of_kind<TrackMsg::MigrationFinished>(sent).empty());

  // A cancelled result stops the run the same way, flag or not.
  FakeEngine again;
  again.errors.emplace(0, media::MediaError::cancelled());
  ball_migration::run_with(jobs, again.engine(), again.cancel, reporter);
  const std::vector<TrackMsg> second = drain(rx);
  ASSERT_EQ(second.size(), 2u);  // the progress and the end
  EXPECT_TRUE(std::holds_alternative<TrackMsg::Cancelled>(second.back().value));
}

TEST(MigrationRun, ADetectorThatCannotOpenEndsTheRunWithItsText) {
  FakeEngine fake;
  fake.open_error = media::MediaError::process("Ball model is missing at /x");
  auto [tx, rx] = media::unbounded_channel<TrackMsg>();
  TrackReporter reporter{tx, {}};
  ball_migration::run_with(jobs_at({{video(), Ticks(900'000)}}), fake.engine(), fake.cancel,
                           reporter);
  const std::vector<TrackMsg> sent = drain(rx);
  ASSERT_EQ(sent.size(), 1u);
  const auto* finished = std::get_if<TrackMsg::MigrationFinished>(&sent[0].value);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->summary, "Process error: Ball model is missing at /x");
  EXPECT_TRUE(fake.tracked.empty());
}

TEST(StartLegacyMigration, MessagesAndTheThreadItStarts) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  auto log = std::make_shared<StarterLog>();
  bool fail = false;
  app.start_job = [log, &fail](const std::string& name,
                               std::function<void()>) -> std::expected<void, std::string> {
    if (fail) return std::unexpected(std::string("Resource temporarily unavailable"));
    log->names.push_back(name);
    return {};
  };
  // No legacy track: the message goes and nothing starts.
  app.ball_message = "old";
  app.start_legacy_ball_migration();
  EXPECT_FALSE(app.ball_message);
  EXPECT_TRUE(log->names.empty());
  EXPECT_FALSE(app.migrating || app.track_cancel);

  // One track whose clip is gone: counted, nothing starts.
  const project::MediaAsset clip = video();
  app.project.media.push_back(clip);
  app.project.ball_tracks.push_back(legacy(project::Uuid::new_v4(), Ticks(90'000)));
  app.start_legacy_ball_migration();
  EXPECT_EQ(app.ball_message,
            "Could not update 1 saved ball tracks because their video or click is unavailable.");
  EXPECT_TRUE(log->names.empty());

  // A usable one starts the migration thread.
  app.project.ball_tracks.push_back(legacy(clip.id, Ticks(90'000)));
  app.start_legacy_ball_migration();
  EXPECT_EQ(log->names, std::vector<std::string>{"kestrova-ball-migration"});
  EXPECT_TRUE(app.migrating);
  ASSERT_TRUE(app.track_cancel);
  EXPECT_FALSE(app.ball_tracking);
  EXPECT_EQ(app.track_progress, 0.0f);

  // A thread that cannot start says so.
  app.end_track_job();
  fail = true;
  app.start_legacy_ball_migration();
  EXPECT_EQ(app.ball_message,
            "Could not start updating ball tracks. Resource temporarily unavailable");
  EXPECT_FALSE(app.migrating || app.track_cancel);
}

// The restore of saved drawing paths reads cache files of any size: the window's exit and the next
// project's restore stop it.
TEST(StartLegacyMigration, TheRestoreStopsWithTheWindowAndWithTheNextRestore) {
  AppFixture f;
  KestrovaApp& app = *f.app;
  auto log = std::make_shared<StarterLog>();
  app.start_job = [log](const std::string& name,
                        std::function<void()>) -> std::expected<void, std::string> {
    log->names.push_back(name);
    return {};
  };
  const project::MediaAsset clip = video();
  app.project.media.push_back(clip);
  project::BallTrack saved = project::BallTrack::make(clip.id, {Ticks(0), Ticks(7200)});
  saved.model = std::string(64, 'b');
  saved.samples = {{Ticks(0), {0.5f, 0.5f}, project::BallStatus::Seen, 0.9f, std::nullopt, {}}};
  app.project.ball_tracks = {saved};

  app.start_legacy_ball_migration();
  EXPECT_EQ(log->names, std::vector<std::string>{"ball-restore"});
  ASSERT_TRUE(app.restore_cancel);
  const auto first = app.restore_cancel;
  app.start_legacy_ball_migration();
  EXPECT_TRUE(first->load());
  ASSERT_TRUE(app.restore_cancel);
  EXPECT_FALSE(app.restore_cancel->load());
  app.on_exit();
  EXPECT_TRUE(app.restore_cancel->load());
}

TEST(MigrationMessages, ResultsApplyOnlyToTheTracksTheyWereMadeFor) {
  AppFixture f;
  f.add_clip();
  KestrovaApp& app = *f.app;
  const project::Uuid clip = *app.project.active_clip_id;
  project::BallTrack old = legacy(clip, Ticks(90'000));
  old.trail = false;
  app.project.ball_tracks = {old};

  // A replacement keeps the old trail and marker settings and is saved at once.
  project::BallTrack fresh = project::BallTrack::make(clip, {Ticks(0), Ticks(540'000)});
  fresh.id = old.id;
  fresh.model = std::string(64, 'b');
  app.track_tx.send({TrackMsg::LegacyUpdated{fresh}});
  app.poll_background_jobs();
  ASSERT_EQ(app.project.ball_tracks.size(), 1u);
  EXPECT_EQ(app.project.ball_tracks[0].model, fresh.model);
  EXPECT_FALSE(app.project.ball_tracks[0].trail);
  EXPECT_FALSE(app.history.dirty);  // saved
  // The same track again is no longer legacy: dropped.
  project::BallTrack second = fresh;
  second.model = std::string(64, 'c');
  app.track_tx.send({TrackMsg::LegacyUpdated{second}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.ball_tracks[0].model, fresh.model);

  // A restored path applies to a track without camera data whose samples it matches, even when
  // the track kept its shots.
  project::BallTrack saved = project::BallTrack::make(clip, {Ticks(0), Ticks(7200)});
  saved.samples = {{Ticks(0), {0.5f, 0.5f}, project::BallStatus::Seen, 0.9f, std::nullopt, {}},
                   {Ticks(3600), {0.6f, 0.5f}, project::BallStatus::Seen, 0.8f, std::nullopt, {}}};
  saved.metadata.shots.push_back({});
  app.project.ball_tracks.push_back(saved);
  project::BallPath path;
  path.samples = saved.samples;
  path.camera.resize(2);
  project::BallPath other = path;
  other.samples[1].score = 0.7f;
  app.track_tx.send({TrackMsg::PathRestored{app.project.id, saved.id, other}});
  app.track_tx.send({TrackMsg::PathRestored{project::Uuid::new_v4(), saved.id, path}});
  app.poll_background_jobs();
  EXPECT_TRUE(app.project.ball_tracks[1].metadata.camera.empty());
  app.track_tx.send({TrackMsg::PathRestored{app.project.id, saved.id, path}});
  app.poll_background_jobs();
  EXPECT_EQ(app.project.ball_tracks[1].metadata.camera.size(), 2u);
  EXPECT_TRUE(app.history.dirty);
  EXPECT_TRUE(app.history.undo_list.empty());
}

}  // namespace
}  // namespace kestrova::app::test
