// Bringing a project's ball tracks up to date after it is opened: tracks of the older sectioned
// form are tracked again from their first anchor, and tracks whose stored path lacks the per-frame
// camera data get it back from the ball scan cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/jobs/ball_job.hpp"
#include "app/jobs/ball_tracking.hpp"
#include "media/error.hpp"
#include "project/ball.hpp"
#include "project/document.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"
#include "project/time.hpp"

namespace kestrova::app::ball_migration {

// One legacy track to track again; the new track keeps its id.
struct LegacyJob {
  project::MediaAsset clip;
  project::Uuid track_id;
  project::BallAnchor click;  // the track's first anchor
  project::Ticks start;       // the tracking range around the click
  project::Ticks end;

  bool operator==(const LegacyJob&) const = default;
};

struct LegacyJobs {
  std::vector<LegacyJob> jobs;  // sorted by clip id bytes, then start (stable)
  std::size_t unusable = 0;     // no video clip, no anchor, or a click outside the clip
};

// The jobs of the project's legacy tracks, in the order they run.
LegacyJobs build_jobs(const project::Project& project);

// Adjacent jobs of one clip whose ranges chain into one scan range.
struct JobGroup {
  std::size_t first = 0;
  std::size_t count = 0;
  project::TimeRange scan;
};
std::vector<JobGroup> group_jobs(std::span<const LegacyJob> jobs);

// What a run does for each job; tests put stand-ins here.
struct Engine {
  // Opens a detector for the clip's frame size, dropping the one open before.
  std::function<std::expected<void, media::MediaError>(const project::MediaAsset& clip)>
      open_detector;
  // Tracks one job with the open detector over the group's shared scan range.
  std::function<std::expected<project::BallTrack, media::MediaError>(
      const LegacyJob& job, const project::TimeRange& scan, const TrackProgress& progress)>
      track;
};

// Walks the sorted jobs group by group, reporting LegacyUpdated per track, Progress, and at the
// end MigrationFinished (or Cancelled, and nothing after it).
void run_with(std::span<const LegacyJob> jobs, const Engine& engine,
              const std::atomic<bool>& cancel, TrackReporter& reporter);

// The run with the application tree's detector and the project's ball cache.
void run(std::vector<LegacyJob> jobs, const project::ProjectFolder& folder,
         const std::string& ffmpeg, const std::atomic<bool>& cancel, TrackReporter& reporter);

// A saved track whose path lacks camera data, with its clip.
struct RestoreCandidate {
  project::BallTrack track;
  project::MediaAsset clip;
};
std::vector<RestoreCandidate> restore_candidates(const project::Project& project);

// Rebuilds each candidate's drawing path from the ball cache and sends PathRestored; stops when a
// send fails or once `cancel` is set, also in the middle of reading a cache file. Errors are only
// logged.
void restore_cached_drawing_paths(const project::Uuid& project_id,
                                  const project::ProjectFolder& folder,
                                  std::span<const RestoreCandidate> candidates,
                                  const std::atomic<bool>& cancel, TrackReporter& reporter);

}  // namespace kestrova::app::ball_migration
