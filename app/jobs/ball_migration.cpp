// After a project opens: legacy ball tracks are tracked again from their first anchor on the
// thread "kestrova-ball-migration", and saved tracks without camera data get their drawing path
// back from the ball scan cache on an unnamed thread.
#include "app/jobs/ball_migration.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/kestrova_app.hpp"
#include "media/ball/cache.hpp"

namespace kestrova::app::ball_migration {

using project::Ticks;

namespace {

// How far either side of the click a legacy track is tracked again.
constexpr Ticks kReach{450'000};

const project::MediaAsset* video_clip(const project::Project& project, const project::Uuid& id) {
  const auto it = std::ranges::find_if(project.media, [&](const project::MediaAsset& m) {
    return m.id == id && m.kind == project::MediaKind::Video;
  });
  return it == project.media.end() ? nullptr : &*it;
}

std::optional<LegacyJob> job_for(const project::Project& project, const project::BallTrack& track) {
  const project::MediaAsset* clip = video_clip(project, track.clip_id);
  if (!clip || track.anchors.empty()) return std::nullopt;
  const project::BallAnchor& click = track.anchors.front();
  const Ticks click_start = Ticks::from_frame(click.time.to_frame(clip->fps), clip->fps);
  // A negative length counts as none, so that the clamp below has an empty range to work with.
  const Ticks length = std::max(clip->duration, Ticks(0));
  const Ticks start = (click_start - kReach).clamp(Ticks(0), length);
  const Ticks end = (click_start + kReach).clamp(Ticks(0), length);
  if (!(start <= click_start && click_start < end && start < end)) return std::nullopt;
  return LegacyJob{*clip, track.id, click, start, end};
}

}  // namespace

LegacyJobs build_jobs(const project::Project& project) {
  LegacyJobs out;
  for (const project::BallTrack& track : project.ball_tracks) {
    if (track.model != project::kLegacyTemplateModel) continue;
    if (auto job = job_for(project, track)) {
      out.jobs.push_back(std::move(*job));
    } else {
      ++out.unusable;
    }
  }
  std::ranges::stable_sort(out.jobs, [](const LegacyJob& a, const LegacyJob& b) {
    if (a.clip.id != b.clip.id) return a.clip.id.bytes < b.clip.id.bytes;
    return a.start < b.start;
  });
  return out;
}

std::vector<JobGroup> group_jobs(std::span<const LegacyJob> jobs) {
  std::vector<JobGroup> groups;
  std::size_t i = 0;
  while (i < jobs.size()) {
    JobGroup group{i, 1, {jobs[i].start, jobs[i].end}};
    while (i + group.count < jobs.size()) {
      const LegacyJob& next = jobs[i + group.count];
      if (next.clip.id != jobs[i].clip.id || next.start > group.scan.end) break;
      group.scan.end = std::max(group.scan.end, next.end);
      ++group.count;
    }
    groups.push_back(group);
    i += group.count;
  }
  return groups;
}

void run_with(std::span<const LegacyJob> jobs, const Engine& engine,
              const std::atomic<bool>& cancel, TrackReporter& reporter) {
  std::optional<std::string> last_error;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> detector_size;
  const float n = static_cast<float>(jobs.size());
  for (const JobGroup& group : group_jobs(jobs)) {
    const project::MediaAsset& clip = jobs[group.first].clip;
    const std::pair size{clip.width, clip.height};
    if (detector_size != size) {
      detector_size.reset();
      if (auto opened = engine.open_detector(clip); !opened) {
        reporter.send({TrackMsg::MigrationFinished{opened.error().text()}});
        return;
      }
      detector_size = size;
    }
    for (std::size_t i = group.first; i < group.first + group.count; ++i) {
      const LegacyJob& job = jobs[i];
      const auto progress = [&reporter, i, n](float f) {
        reporter.send({TrackMsg::Progress{(static_cast<float>(i) + f) / n}});
      };
      auto result = engine.track(job, group.scan, progress);
      if (cancel.load() || (!result && result.error().is_cancelled())) {
        reporter.send({TrackMsg::Cancelled{}});
        return;
      }
      if (result) {
        result->id = job.track_id;
        if (!reporter.send({TrackMsg::LegacyUpdated{std::move(*result)}})) return;
      } else {
        last_error =
            fmt::format("Could not update a saved ball track at {}. {}",
                        job.click.time.format_timecode(job.clip.fps), result.error().text());
      }
    }
  }
  reporter.send({TrackMsg::MigrationFinished{std::move(last_error)}});
}

void run(std::vector<LegacyJob> jobs, const project::ProjectFolder& folder,
         const std::string& ffmpeg, const std::atomic<bool>& cancel, TrackReporter& reporter) {
  const media::ball::BallCache cache(folder.media_dir() / ".ball-cache", cancel);
  std::optional<media::ball::BallDetector> detector;
  const Engine engine{
      .open_detector =
          [&](const project::MediaAsset& clip) -> std::expected<void, media::MediaError> {
        detector.reset();
        auto opened = open_detector_for_clip(media::ball::TileInference::Ladder,
                                             media::ball::Execution::CoreMl, clip);
        if (!opened) return std::unexpected(std::move(opened.error()));
        detector.emplace(std::move(*opened));
        return {};
      },
      .track =
          [&](const LegacyJob& job, const project::TimeRange& scan, const TrackProgress& progress) {
            const BallJob ball_job{
                .mark_in = std::nullopt,
                .mark_out = std::nullopt,
                .folder = folder,
                .clip = job.clip,
                .ffmpeg = ffmpeg,
                .click_time = job.click.time,
                .click_pos = job.click.pos,
                .clean_path = true,
                .inference = media::ball::TileInference::Ladder,
                .mode = media::ball::ScanMode::WholeAlternateFastIo,
            };
            return ball_job.run_in_scan(scan, *detector, cache, cancel, progress);
          },
  };
  // A job that throws fails like any other job; the run goes on with the next one.
  const Engine guarded{
      .open_detector =
          [&](const project::MediaAsset& clip) -> std::expected<void, media::MediaError> {
        try {
          return engine.open_detector(clip);
        } catch (const std::exception& e) {
          return std::unexpected(media::MediaError::process(e.what()));
        }
      },
      .track = [&](const LegacyJob& job, const project::TimeRange& scan,
                   const TrackProgress& progress)
          -> std::expected<project::BallTrack, media::MediaError> {
        try {
          return engine.track(job, scan, progress);
        } catch (const std::exception& e) {
          spdlog::error("updating the ball track {} stopped: {}", job.track_id.to_string(),
                        e.what());
          return std::unexpected(media::MediaError::process(e.what()));
        }
      },
  };
  try {
    run_with(jobs, guarded, cancel, reporter);
  } catch (const std::exception& e) {
    // Still one final message.
    spdlog::error("updating ball tracks stopped: {}", e.what());
    reporter.send(cancel.load() ? TrackMsg{TrackMsg::Cancelled{}}
                                : TrackMsg{TrackMsg::MigrationFinished{std::string(e.what())}});
  }
}

std::vector<RestoreCandidate> restore_candidates(const project::Project& project) {
  std::vector<RestoreCandidate> out;
  for (const project::BallTrack& track : project.ball_tracks) {
    if (track.model == project::kLegacyTemplateModel || track.samples.empty() ||
        !track.metadata.camera.empty()) {
      continue;
    }
    const auto clip = std::ranges::find(project.media, track.clip_id, &project::MediaAsset::id);
    if (clip == project.media.end()) continue;
    out.push_back({track, *clip});
  }
  return out;
}

void restore_cached_drawing_paths(const project::Uuid& project_id,
                                  const project::ProjectFolder& folder,
                                  std::span<const RestoreCandidate> candidates,
                                  const std::atomic<bool>& cancel, TrackReporter& reporter) {
  const media::ball::BallCache cache(folder.media_dir() / ".ball-cache", cancel);
  for (const RestoreCandidate& c : candidates) {
    if (cancel.load()) return;
    const auto video =
        folder.resolve_rel(c.clip.analysis_path ? *c.clip.analysis_path : c.clip.original_path);
    auto path = cache.drawing_path_for_saved(c.track, c.clip, video);
    if (!path && path.error().is_cancelled()) return;
    if (!path) {
      spdlog::warn("Could not restore ball drawing data from cache (error: {}, track_id: {})",
                   path.error().text(), c.track.id.to_string());
      continue;
    }
    if (!*path) continue;
    if (!reporter.send({TrackMsg::PathRestored{project_id, c.track.id, std::move(**path)}})) {
      return;
    }
  }
}

}  // namespace kestrova::app::ball_migration

namespace kestrova::app {

void KestrovaApp::start_legacy_ball_migration() {
  // A restore still reading the caches of the project before this one is of no use any more.
  if (restore_cancel) restore_cancel->store(true);
  restore_cancel.reset();
  auto candidates = ball_migration::restore_candidates(project);
  if (!candidates.empty()) {
    const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
    auto body = [id = project.id, folder = folder, candidates = std::move(candidates), cancel,
                 reporter = TrackReporter{track_tx, repaint}]() mutable {
      try {
        ball_migration::restore_cached_drawing_paths(id, folder, candidates, *cancel, reporter);
      } catch (const std::exception& e) {
        spdlog::warn("Could not restore ball drawing data from cache (error: {})", e.what());
      }
    };
    // The restore has no name of its own in the design; the starter needs one for the logs.
    if (auto started = start_job("ball-restore", std::move(body)); !started) {
      spdlog::warn("Could not start restoring ball drawing data: {}", started.error());
    } else {
      restore_cancel = cancel;
    }
  }

  ball_migration::LegacyJobs built = ball_migration::build_jobs(project);
  if (built.unusable > 0) {
    ball_message = fmt::format(
        "Could not update {} saved ball tracks because their video or click is unavailable.",
        built.unusable);
  } else {
    ball_message.reset();
  }
  if (built.jobs.empty()) return;

  const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto body = [jobs = std::move(built.jobs), folder = folder, ffmpeg = deps.ffmpeg_path(), cancel,
               reporter = TrackReporter{track_tx, repaint}]() mutable {
    ball_migration::run(std::move(jobs), folder, ffmpeg, *cancel, reporter);
  };
  if (auto started = start_job("kestrova-ball-migration", std::move(body)); !started) {
    ball_message = fmt::format("Could not start updating ball tracks. {}", started.error());
    return;
  }
  track_cancel = cancel;
  track_progress = 0.0f;
  migrating = true;
}

}  // namespace kestrova::app
