#include "verify/ball_verification.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ranges>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/jobs/ball_job.hpp"
#include "media/ball/cache.hpp"
#include "media/ball/cut_list.hpp"
#include "media/ball/frames.hpp"
#include "media/deps.hpp"
#include "media/termination.hpp"
#include "project/storage.hpp"
#include "project/uuid.hpp"
#include "verify/ball_reports.hpp"
#include "verify/ball_scoring.hpp"
#include "verify/compare_path.hpp"
#include "verify/comparison.hpp"
#include "verify/speed_plan.hpp"

namespace kestrova::app::ball_verification {

namespace fs = std::filesystem;
using media::ball::Execution;
using media::ball::ScanMode;
using media::ball::TileInference;
using project::Ticks;

namespace {

using Clock = std::chrono::steady_clock;
using Status = std::expected<void, std::string>;

constexpr std::string_view kThresholdsFailed =
    "Ball tracking did not meet the fixture thresholds. See the verification report.";
// The accuracy runs track the first 15 seconds.
constexpr project::TimeRange kAccuracyRange{Ticks(0), Ticks(1'350'000)};
// Frames the moment run must cover.
constexpr std::int64_t kCoverageFirst = 400;
constexpr std::int64_t kCoverageLast = 595;
// Frames of the cut listing.
constexpr std::int64_t kCutFrames = 1126;

constexpr FixtureClick kSpeedClicks[] = {{"T1", 181, 251.9, 451.7}};
constexpr FixtureClick kMomentClicks[] = {{"19-second click", 475, 1223.0, 484.0}};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::string_view kCoverageFailed = "Whole video did not meet the fixture coverage checks";
// "whole" tracks the clip's first 45 seconds from the moment click at 19 seconds.
constexpr Ticks kWholeDuration{4'050'000};
constexpr Ticks kWholeSeedTime{1'710'000};
constexpr std::int64_t kCheckpointSeconds[] = {19, 28, 34, 40};

std::unexpected<std::string> io_failure(const project::IoError& e) {
  return std::unexpected("I/O error: " + e.describe());
}

// The folder of the tracking runs' ball cache, which must not exist yet; its parent must.
Status create_cache_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    return io_failure(project::IoError::from_errno("create " + path.string()));
  }
  return {};
}

// The last legacy track of the fixture clip, in project order.
const project::BallTrack* legacy_track(const project::Project& project, const project::Uuid& clip) {
  const project::BallTrack* found = nullptr;
  for (const auto& track : project.ball_tracks) {
    if (track.clip_id == clip && track.model == project::kLegacyTemplateModel) found = &track;
  }
  return found;
}

// What a click mode reads and makes beside its clicks.
struct ClickMode {
  std::vector<FixtureClick> clicks;
  std::optional<Labels> labels;
  const project::BallTrack* legacy = nullptr;
  std::optional<project::TimeRange> marks;
};

std::expected<ClickMode, std::string> click_mode(std::string_view mode,
                                                 const project::Project& project,
                                                 const project::MediaAsset& clip,
                                                 const fs::path& labels_path) {
  ClickMode out;
  const auto read = [&]() -> Status {
    auto labels = read_labels(labels_path);
    if (!labels) return std::unexpected(std::move(labels.error()));
    out.labels = std::move(*labels);
    return {};
  };
  if (mode == "accuracy") {
    if (auto status = read(); !status) return std::unexpected(std::move(status.error()));
    out.clicks.assign(std::begin(kAccuracyClicks), std::end(kAccuracyClicks));
    out.marks = kAccuracyRange;
  } else if (mode == "speed") {
    out.clicks.assign(std::begin(kSpeedClicks), std::end(kSpeedClicks));
  } else if (mode == "moment") {
    out.clicks.assign(std::begin(kMomentClicks), std::end(kMomentClicks));
  } else {  // retry
    out.legacy = legacy_track(project, clip.id);
    if (out.legacy == nullptr) {
      return std::unexpected("There is no saved legacy track for the fixture clip");
    }
    if (out.legacy->anchors.empty()) return std::unexpected("The legacy track has no saved click");
    const project::BallAnchor& anchor = out.legacy->anchors.front();
    out.clicks.push_back({"Legacy", anchor.time.to_frame(clip.fps),
                          static_cast<double>(anchor.pos.x) * kFixtureWidth,
                          static_cast<double>(anchor.pos.y) * kFixtureHeight});
    if (auto status = read(); !status) return std::unexpected(std::move(status.error()));
  }
  return out;
}

bool meets_thresholds(const Score& before, const Score& after) {
  return before.labelled > 0 && before.on_ball * 100 >= before.labelled * 85 &&
         before.seen_wrong == 0 && after.labelled > 0 &&
         after.on_ball * 100 >= after.labelled * 95 && after.seen_wrong == 0;
}

struct Invocation {
  std::string_view mode;
  fs::path labels;
  fs::path cache;
  fs::path report;
  Profile profile;
  project::ProjectFolder folder;
  project::Project project;
  const project::MediaAsset* clip = nullptr;
  fs::path analysis;
  std::string ffmpeg;
};

Status click_runs(const Invocation& in, std::ostream& out) {
  const project::MediaAsset& clip = *in.clip;
  auto mode = click_mode(in.mode, in.project, clip, in.labels);
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (auto created = create_cache_folder(in.cache); !created) return created;

  const media::ball::BallCache cache(in.cache);
  const std::atomic<bool>& cancel = media::termination_flag();
  const TrackProgress ignore_progress = [](float) {};
  bool verdict = true;
  ClickRunReport report;
  report.analysis_source = path_text(in.analysis);
  report.execution = in.profile.execution;
  report.tiles = in.profile.tiles;

  for (const FixtureClick& click : mode->clicks) {
    const BallJob job{
        .mark_in = mode->marks ? std::optional(mode->marks->start) : std::nullopt,
        .mark_out = mode->marks ? std::optional(mode->marks->end) : std::nullopt,
        .folder = in.folder,
        .clip = clip,
        .ffmpeg = in.ffmpeg,
        .click_time = Ticks::from_frame(click.frame, clip.fps),
        .click_pos = fixture_point(click),
        .clean_path = true,
        .inference = in.profile.tiles,
        .mode = in.profile.scan,
    };
    const auto start = Clock::now();
    auto detector = open_detector_for_clip(in.profile.tiles, in.profile.execution, clip);
    if (!detector) return std::unexpected(detector.error().text());
    const double ready = since(start);
    auto track = job.run_in_scan(std::nullopt, *detector, cache, cancel, ignore_progress);
    if (!track) return std::unexpected(track.error().text());
    out << fmt::format("{}: detector ready in {:.3f}s\n", click.label, ready) << std::flush;
    const double elapsed = since(start);

    ClickReport result;
    result.click = std::string(click.label);
    result.frame = click.frame;
    result.in_seconds = seconds_of(track->range.start);
    result.out_seconds = seconds_of(track->range.end);
    result.elapsed_seconds = elapsed;
    result.samples = track->samples.size();
    result.model = track->model;
    if (!track->anchors.empty()) {
      const project::Vec2Norm snapped = track->anchors.front().pos;
      result.snapped_px = {static_cast<double>(snapped.x) * kFixtureWidth,
                           static_cast<double>(snapped.y) * kFixtureHeight};
    }
    if (in.mode == "moment") {
      report.coverage = coverage_of(*track, clip.fps, kCoverageFirst, kCoverageLast);
      verdict = verdict && report.coverage->passed;
    }
    if (mode->legacy != nullptr) {
      report.retry = retry_record(*mode->legacy, *track, clip.fps);
      if (!report.retry) return std::unexpected("The legacy track has no samples");
      verdict = verdict && report.retry->passed();
    }
    if (mode->labels) {
      const LabelFilter in_range = labels_in_range(track->range, clip.fps);
      result.before = score(*track, clip, *mode->labels, [&](std::int64_t frame) {
        return in_range(frame) && frame < click.frame;
      });
      result.after = score(*track, clip, *mode->labels, [&](std::int64_t frame) {
        return in_range(frame) && frame >= click.frame;
      });
      verdict = verdict && meets_thresholds(*result.before, *result.after);
    }
    report.results.push_back(std::move(result));
  }

  if (mode->labels) report.accuracy_passed = verdict;
  if (auto written = write_report(in.report, to_json(report)); !written) return written;
  if (!verdict) return std::unexpected(std::string(kThresholdsFailed));
  return {};
}

// Prints each finished shot that holds samples, with the seconds since the run started.
class ShotLines {
 public:
  ShotLines(std::ostream& out, Clock::time_point start) : out_(out), start_(start) {}

  void operator()(const media::ball::whole::WholeTrackUpdate& update) const {
    const auto* shot = std::get_if<media::ball::whole::WholeTrackUpdate::Partial>(&update.value);
    if (shot == nullptr || shot->samples.empty()) return;
    out_ << fmt::format("Shot {:.2f}\u2013{:.2f} seconds, {} samples, {:.2f} seconds elapsed\n",
                        seconds_of(shot->start), seconds_of(shot->end), shot->samples.size(),
                        since(start_))
         << std::flush;
  }

 private:
  std::ostream& out_;
  Clock::time_point start_;
};

bool same_sample_times(const project::BallTrack& a, const project::BallTrack& b) {
  return std::ranges::equal(a.samples, b.samples, {}, &project::BallSample::time,
                            &project::BallSample::time);
}

Status whole_video_runs(const Invocation& in, std::ostream& out) {
  project::MediaAsset clip = *in.clip;
  const project::BallTrack* saved = nullptr;
  if (in.mode == "whole") {
    clip.duration = kWholeDuration;
    if (auto created = create_cache_folder(in.cache); !created) return created;
  } else {
    saved = completed_full_scan(in.project, clip);
    if (saved == nullptr) {
      return std::unexpected("The project does not have a completed full-scan track to compare");
    }
    if (auto created = project::create_dirs(in.cache); !created) return io_failure(created.error());
  }
  const bool clean_path = in.mode != "whole-clip";
  const project::BallAnchor seed =
      saved != nullptr ? saved->anchors.front()
                       : project::BallAnchor{kWholeSeedTime, fixture_point(kMomentClicks[0])};

  const BallJob job{
      .mark_in = std::nullopt,
      .mark_out = std::nullopt,
      .folder = in.folder,
      .clip = clip,
      .ffmpeg = in.ffmpeg,
      .click_time = seed.time,
      .click_pos = seed.pos,
      .clean_path = clean_path,
      .inference = in.profile.tiles,
      .mode = in.profile.scan,
  };
  const media::ball::BallCache cache(in.cache);
  const std::atomic<bool>& cancel = media::termination_flag();
  const auto start = Clock::now();
  auto track = job.run_whole(media::DepsStatus::detect().ffprobe_path(), cache, cancel,
                             ShotLines(out, start));
  if (!track) return std::unexpected(track.error().text());

  WholeVideoReport report;
  for (const std::int64_t second : kCheckpointSeconds) {
    const project::BallSample* s = track->sample_at(Ticks(second * Ticks::kPerSecond));
    report.checkpoints.emplace_back(second, s ? std::optional(s->status) : std::nullopt);
  }
  if (saved != nullptr) {
    report.against_saved_full_scan =
        comparison::parity(*saved, *track, kFixtureWidth, kFixtureHeight);
  }
  auto labels = read_labels(in.labels);
  if (!labels) return std::unexpected(std::move(labels.error()));
  const project::TimeRange range = track->range;
  report.label_accuracy = score(*track, clip, *labels, labels_in_range(range, clip.fps));

  const Score& labelled = report.label_accuracy;
  if (in.mode == "whole-clip-cleaned") {
    report.passed = labelled.labelled > 0 && labelled.on_ball * 100 >= labelled.labelled * 95 &&
                    labelled.seen_wrong == 0 && track->cut_times == saved->cut_times &&
                    same_sample_times(*saved, *track);
  } else if (in.mode == "whole-clip") {
    const comparison::Parity& p = *report.against_saved_full_scan;
    report.passed = p.compared > 0 && p.matched * 100 >= p.compared * 98;
  } else {
    report.passed = range.start == Ticks(0) && range.end == kWholeDuration &&
                    std::ranges::all_of(report.checkpoints, [](const auto& checkpoint) {
                      return checkpoint.second == project::BallStatus::Seen ||
                             checkpoint.second == project::BallStatus::Estimated;
                    });
  }

  if (auto dumped = project::write_ball_track_file(track_dump_path(in.report), *track); !dumped) {
    return std::unexpected(dumped.error().text());
  }
  report.analysis_source = path_text(in.analysis);
  for (const Ticks cut : track->cut_times) report.cut_seconds.push_back(seconds_of(cut));
  report.path_cleanup = clean_path;
  report.range_seconds = {seconds_of(range.start), seconds_of(range.end)};
  report.samples = track->samples.size();
  report.scan = in.profile.scan;
  report.elapsed_seconds = since(start);
  if (auto written = write_report(in.report, to_json(report)); !written) return written;
  if (!report.passed) return std::unexpected(std::string(kCoverageFailed));
  return {};
}

Status cut_listing(const Invocation& in) {
  const project::MediaAsset& clip = *in.clip;
  media::ball::ScanKey key;
  key.clip_id = clip.id;
  key.first_frame = 0;
  key.count = kCutFrames;
  key.dims = {kFixtureWidth, kFixtureHeight};
  key.fps = clip.fps;
  auto frames = media::ball::VideoFrames::open(in.ffmpeg, in.analysis, key);
  if (!frames) return std::unexpected(frames.error().text());
  auto cuts = media::ball::list_cuts(*std::move(frames), key, media::termination_flag());
  if (!cuts) return std::unexpected(cuts.error().text());
  CutReport report;
  report.analysis_source = path_text(in.analysis);
  report.frames = kCutFrames;
  for (const std::int64_t frame : *cuts) {
    report.cut_frames.push_back(frame);
    report.cut_seconds.push_back(seconds_of(Ticks::from_frame(frame, clip.fps)));
  }
  return write_report(in.report, to_json(report));
}

}  // namespace

project::Vec2Norm fixture_point(const FixtureClick& click) {
  return {static_cast<float>(click.x / kFixtureWidth),
          static_cast<float>(click.y / kFixtureHeight)};
}

std::optional<Profile> profile_named(std::string_view name) {
  struct Named {
    std::string_view name;
    Profile profile;
  };
  static constexpr Named kProfiles[] = {
      {"single", {TileInference::Single, ScanMode::Full, Execution::CoreMl}},
      {"batch", {TileInference::BatchEight, ScanMode::Full, Execution::CoreMl}},
      {"pipelined", {TileInference::BatchEight, ScanMode::FullPipelined, Execution::CoreMl}},
      {"pipelined-gpu", {TileInference::BatchEight, ScanMode::FullPipelined, Execution::CoreMlGpu}},
      {"pipelined-ane",
       {TileInference::BatchEight, ScanMode::FullPipelined, Execution::CoreMlNeuralEngine}},
      {"guided", {TileInference::BatchEight, ScanMode::Guided, Execution::CoreMl}},
      {"guided-grid", {TileInference::BatchEight, ScanMode::GuidedConservative, Execution::CoreMl}},
      {"guided-pipelined",
       {TileInference::BatchEight, ScanMode::GuidedPipelined, Execution::CoreMl}},
  };
  for (const auto& named : kProfiles) {
    if (named.name == name) return named.profile;
  }
  return std::nullopt;
}

const project::BallTrack* completed_full_scan(const project::Project& project,
                                              const project::MediaAsset& clip) {
  const Ticks least_end = clip.duration - Ticks(18'000);
  for (const auto& track : std::ranges::reverse_view(project.ball_tracks)) {
    if (track.clip_id == clip.id && track.model != project::kLegacyTemplateModel &&
        track.range.start == Ticks(0) && track.range.end >= least_end && !track.anchors.empty()) {
      return &track;
    }
  }
  return nullptr;
}

std::expected<const project::MediaAsset*, std::string> fixture_clip(
    const project::Project& project) {
  const auto id = project::Uuid::parse(kFixtureClipId);
  const project::MediaAsset* clip = id ? project.clip_by_id(*id) : nullptr;
  if (clip == nullptr) return std::unexpected("Fixture clip is missing");
  if (!clip->analysis_path || clip->width != kFixtureWidth || clip->height != kFixtureHeight ||
      clip->fps.num != 25 || clip->fps.den != 1) {
    return std::unexpected("Expected the fixture's 1080p25 analysis copy");
  }
  return clip;
}

std::expected<void, std::string> run(std::span<const std::string_view> args, std::ostream& out) {
  if (args.size() < 5) return std::unexpected(std::string(kUsage));
  const std::string_view mode = args[0];
  if (mode == "speed-plan" || mode == "speed-full" || mode == "speed-moment") {
    return speed_plan::run(mode, fs::path(args[1]), fs::path(args[2]), fs::path(args[3]),
                           fs::path(args[4]), args.subspan(5), out);
  }

  Invocation in;
  in.mode = mode;
  in.labels = args[2];
  in.cache = args[3];
  in.report = args[4];
  if (args.size() == 6) {
    auto profile = profile_named(args[5]);
    if (!profile) return std::unexpected("Unrecognized ball tracking verification profile");
    in.profile = *profile;
  } else if (args.size() > 6) {
    return std::unexpected("Unrecognized ball tracking verification profile");
  }
  const bool core_ml_units = in.profile.execution == Execution::CoreMlGpu ||
                             in.profile.execution == Execution::CoreMlNeuralEngine;
  if (core_ml_units && mode != "accuracy" && mode != "speed") {
    return std::unexpected("Core ML compute unit comparisons use accuracy or speed verification");
  }

  auto opened = project::ProjectFolder::load(fs::path(args[1]));
  if (!opened) return std::unexpected(opened.error().text());
  in.folder = std::move(opened->folder);
  in.project = std::move(opened->project);
  auto clip = fixture_clip(in.project);
  if (!clip) return std::unexpected(std::move(clip.error()));
  in.clip = *clip;
  in.analysis = in.folder.resolve_rel(*in.clip->analysis_path);

  if (mode == "compare-path") return compare_path(*in.clip, in.labels, in.cache, in.report);

  in.ffmpeg = media::DepsStatus::detect().ffmpeg_path();

  if (mode == "compare-guided") {
    const ScanMode scan = in.profile.scan;
    const ScanMode guided =
        scan == ScanMode::GuidedConservative || scan == ScanMode::GuidedPipelined
            ? scan
            : ScanMode::Guided;
    return comparison::run(in.folder, *in.clip, in.ffmpeg, in.labels, in.cache, in.report, guided,
                           out);
  }
  if (mode == "whole" || mode == "whole-clip" || mode == "whole-clip-cleaned") {
    return whole_video_runs(in, out);
  }
  if (mode == "cuts") return cut_listing(in);
  if (mode == "accuracy" || mode == "speed" || mode == "moment" || mode == "retry") {
    return click_runs(in, out);
  }
  return std::unexpected("Expected accuracy, speed, retry, cuts, moment or whole");
}

}  // namespace kestrova::app::ball_verification
