#include "verify/speed_plan.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/jobs/ball_job.hpp"
#include "media/ball/cache.hpp"
#include "media/deps.hpp"
#include "media/termination.hpp"
#include "media/text.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"
#include "project/storage.hpp"
#include "project/uuid.hpp"
#include "verify/ball_verification.hpp"

namespace kestrova::app::speed_plan {

namespace fs = std::filesystem;
namespace json = project::json;
using media::ball::Execution;
using media::ball::ScanMode;
using media::ball::Stage;
using media::ball::StageTimings;
using media::ball::TileInference;
using media::ball::whole::WholeTrackUpdate;
using project::Ticks;

namespace {

using Status = std::expected<void, std::string>;
using ball_verification::FixtureClick;

enum class Mode { Plan, Moment, Full };

std::optional<Mode> mode_named(std::string_view name) {
  if (name == "speed-plan") return Mode::Plan;
  if (name == "speed-moment") return Mode::Moment;
  if (name == "speed-full") return Mode::Full;
  return std::nullopt;
}

// The short run covers the first 45 seconds.
constexpr Ticks kShortWindowEnd{4'050'000};
// The labelled clicks track the first 15 seconds and score labels up to this frame.
constexpr Ticks kLabelledMarkOut{1'350'000};
constexpr std::int64_t kLastScoredLabelFrame = 374;
// A matched sample lies at most this far from its baseline sample.
constexpr double kMatchPx = 5.0;

constexpr FixtureClick kMomentClick{"T1", 181, 251.9, 451.7};
constexpr FixtureClick kShortSeed{"short", 475, 1223.0, 484.0};
constexpr FixtureClick kFullSeed{"full", 0, 1230.0, 332.0};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pixel point of the clip's frame, frame-normalised by the clip's own size.
project::Vec2Norm clip_point(const project::MediaAsset& clip, const FixtureClick& click) {
  return {static_cast<float>(click.x / clip.width), static_cast<float>(click.y / clip.height)};
}

std::uint64_t frame_count(std::int64_t frames) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0));
}

// Distance in the clip's pixels: differences in 32 bits, scaled in 64.
bool within_match(project::Vec2Norm a, project::Vec2Norm b, double width, double height) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return std::hypot(static_cast<double>(dx) * width, static_cast<double>(dy) * height) <= kMatchPx;
}

// A detector opened for a phase, with the instant noted just before and the seconds it took.
struct PhaseDetector {
  media::ball::BallDetector detector;
  Clock::time_point start;
  double setup_seconds = 0.0;

  const StageTimings& stages() const {
    static const StageTimings kNone;
    return detector.timings ? *detector.timings : kNone;
  }
};

std::expected<PhaseDetector, std::string> open_phase_detector(const SpeedProfile& profile,
                                                              const project::MediaAsset& clip) {
  const auto start = Clock::now();
  auto detector = open_detector_for_clip(profile.layout, profile.execution, clip);
  if (!detector) return std::unexpected(detector.error().text());
  const double setup = since(start);
  return PhaseDetector{std::move(*detector), start, setup};
}

// What every phase shares.
struct Plan {
  Mode mode = Mode::Plan;
  SpeedProfile profile;
  project::ProjectFolder folder;
  project::Project project;
  project::MediaAsset fixture;
  std::string ffmpeg;
  std::string ffprobe;
  Labels labels;
  fs::path cache;
  fs::path report_path;
  json::Value report = json::Value::object();
  // A termination signal stops the plan.
  const std::atomic<bool>& cancel = media::termination_flag();
};

// A job of the profile on the fixture clip, without marks, that leaves the solved path raw.
BallJob job_of(const Plan& plan, const project::MediaAsset& clip, Ticks click_time,
               project::Vec2Norm click_pos) {
  return BallJob{
      .mark_in = std::nullopt,
      .mark_out = std::nullopt,
      .folder = plan.folder,
      .clip = clip,
      .ffmpeg = plan.ffmpeg,
      .click_time = click_time,
      .click_pos = click_pos,
      .clean_path = false,
      .inference = plan.profile.layout,
      .mode = plan.profile.scan,
  };
}

const TrackProgress kIgnoreProgress = [](float) {};

Status moment_phase(Plan& plan) {
  auto phase = open_phase_detector(plan.profile, plan.fixture);
  if (!phase) return std::unexpected(std::move(phase.error()));
  const BallJob job =
      job_of(plan, plan.fixture, Ticks::from_frame(kMomentClick.frame, plan.fixture.fps),
             clip_point(plan.fixture, kMomentClick));
  const media::ball::BallCache cache(plan.cache / "moment");
  auto track = job.run_in_scan(std::nullopt, phase->detector, cache, plan.cancel, kIgnoreProgress);
  if (!track) return std::unexpected(track.error().text());
  const std::int64_t frames = track->range.duration().to_frame(plan.fixture.fps);
  plan.report.add("moment", timings(phase->stages(), phase->start, frames, phase->setup_seconds));
  return write_report(plan.report_path, plan.report);
}

// The baseline file when one follows PROFILE; for the full run else the project's last completed
// full-run track of the fixture clip.
std::expected<std::optional<project::BallTrack>, std::string> baseline_of(
    const Plan& plan, std::span<const std::string_view> rest) {
  if (rest.size() == 2) {
    auto read = project::read_ball_track_file(fs::path(rest[1]));
    if (!read) return std::unexpected(read.error().text());
    return std::optional(std::move(*read));
  }
  if (plan.mode == Mode::Full) {
    if (const project::BallTrack* found =
            ball_verification::completed_full_scan(plan.project, plan.fixture)) {
      return std::optional(*found);
    }
  }
  return std::nullopt;
}

// The labelled clicks on the whole phase's detector and ball cache.
Status labelled_clicks(Plan& plan, media::ball::BallDetector& detector,
                       const media::ball::BallCache& cache, Ticks window_end) {
  std::optional<project::TimeRange> shared_scan;
  if (plan.profile.scan == ScanMode::FullPipelined || plan.profile.scan == ScanMode::FullFastIo) {
    shared_scan = project::TimeRange{Ticks(0), window_end};
  }
  std::vector<ClickScore> scores;
  for (const FixtureClick& click : ball_verification::kAccuracyClicks) {
    BallJob job = job_of(plan, plan.fixture, Ticks::from_frame(click.frame, plan.fixture.fps),
                         clip_point(plan.fixture, click));
    job.mark_in = Ticks(0);
    job.mark_out = kLabelledMarkOut;
    auto track = job.run_in_scan(shared_scan, detector, cache, plan.cancel, kIgnoreProgress);
    if (!track) return std::unexpected(track.error().text());
    scores.push_back(
        {click.label, score(*track, plan.fixture, plan.labels, [&](std::int64_t frame) {
           return frame >= click.frame && frame <= kLastScoredLabelFrame;
         })});
  }
  plan.report.add("labels", labelled_summary(scores));
  return {};
}

Status whole_phase(Plan& plan, std::span<const std::string_view> rest, std::ostream& out) {
  auto baseline = baseline_of(plan, rest);
  if (!baseline) return std::unexpected(std::move(baseline.error()));
  const bool full = plan.mode == Mode::Full;

  const WholeWindow window = whole_window(full, plan.fixture, *baseline ? &**baseline : nullptr);
  const BallJob job = job_of(plan, window.clip, window.seed.time, window.seed.pos);

  auto phase = open_phase_detector(plan.profile, plan.fixture);
  if (!phase) return std::unexpected(std::move(phase.error()));
  const media::ball::BallCache cache(plan.cache / "scan");
  WholeProgress progress(phase->start, window.end.to_frame(plan.fixture.fps), full, phase->stages(),
                         out);
  auto track = job.run_whole_with_detector(plan.ffprobe, phase->detector, cache, plan.cancel,
                                           progress.callback());
  if (!track) return std::unexpected(track.error().text());

  const std::int64_t frames = track->range.duration().to_frame(plan.fixture.fps);
  plan.report.add(full ? "full" : "short",
                  timings(phase->stages(), phase->start, frames, phase->setup_seconds));
  plan.report.add("samples", json::Value(track->samples.size()));
  if (auto written = project::write_ball_track_file(track_dump_path(plan.report_path), *track);
      !written) {
    return std::unexpected(written.error().text());
  }

  if (*baseline) {
    plan.report.add(full ? "full_comparison" : "shots",
                    compare(**baseline, *track, plan.fixture, full));
  } else if (!full) {
    plan.report.add("shots", compare(*track, *track, plan.fixture, false));
  }

  if (!full) return labelled_clicks(plan, phase->detector, cache, window.end);
  return {};
}

}  // namespace

std::optional<SpeedProfile> profile_named(std::string_view name) {
  using T = TileInference;
  using S = ScanMode;
  struct Named {
    std::string_view name;
    T layout;
    S scan;
  };
  static constexpr Named kProfiles[] = {
      {"batch", T::BatchEight, S::FullPipelined},
      {"batch-fast-io", T::BatchEight, S::FullFastIo},
      {"ladder", T::Ladder, S::FullPipelined},
      {"io-ladder", T::Ladder, S::WholeFastIo},
      {"io-pipeline-ladder", T::Ladder, S::FullFastIo},
      {"io-dense-ladder", T::Ladder, S::WholeDenseFastIo},
      {"io-alternate-ladder", T::Ladder, S::WholeAlternateFastIo},
      {"shot-ladder", T::Ladder, S::WholeShotSkip},
      {"dense-ladder", T::Ladder, S::WholeDenseSkip},
      {"alternate-ladder", T::Ladder, S::WholeAlternate},
      {"alternate", T::WholeSparse, S::WholeAlternate},
      {"alternate-s", T::WholeSmallSparse, S::WholeAlternate},
      {"alternate-s-fast", T::WholeSmallSparse, S::WholeAlternateFastIo},
      {"skip", T::WholeSkip, S::WholeShotSkip},
      {"fast-io", T::WholeSkip, S::WholeFastIo},
      {"shot-skip-s", T::WholeSmallSkip, S::WholeShotSkip},
      {"shot-skip-s-fast", T::WholeSmallSkip, S::WholeFastIo},
      {"whole-s", T::WholeSmall, S::FullPipelined},
      {"whole-s-fast", T::WholeSmall, S::FullFastIo},
      {"dense-skip-s", T::WholeSmall, S::WholeDenseSkip},
      {"dense-skip-s-fast", T::WholeSmall, S::WholeDenseFastIo},
      {"whole-tiny", T::WholeTiny, S::FullPipelined},
      {"tiny-fast-io", T::WholeTiny, S::FullFastIo},
      {"whole-nano", T::WholeNano, S::FullPipelined},
  };
  // Short names that only the CPU prefix accepts.
  static constexpr std::pair<std::string_view, std::string_view> kCpuShortNames[] = {
      {"s", "whole-s"}, {"tiny", "whole-tiny"}, {"nano", "whole-nano"}};

  Execution execution = Execution::CoreMl;
  if (name.starts_with("cpu-")) {
    execution = Execution::Cpu;
    name.remove_prefix(4);
    for (const auto& [short_name, full_name] : kCpuShortNames) {
      if (name == short_name) name = full_name;
    }
  }
  for (const Named& named : kProfiles) {
    if (named.name == name) return SpeedProfile{named.layout, named.scan, execution};
  }
  return std::nullopt;
}

WholeWindow whole_window(bool full, const project::MediaAsset& fixture,
                         const project::BallTrack* baseline) {
  WholeWindow out{fixture, fixture.duration, {}};
  if (!full) {
    out.end = kShortWindowEnd;
    out.clip.duration = kShortWindowEnd;
    out.seed = {Ticks::from_frame(kShortSeed.frame, fixture.fps), clip_point(fixture, kShortSeed)};
  } else if (baseline != nullptr && !baseline->anchors.empty()) {
    out.seed = baseline->anchors.front();
  } else {
    out.seed = {Ticks::from_frame(kFullSeed.frame, fixture.fps), clip_point(fixture, kFullSeed)};
  }
  return out;
}

json::Value timings(const StageTimings& stages, Clock::time_point start, std::int64_t frames,
                    double setup_seconds) {
  const auto rows = stages.report(frame_count(frames));
  const auto row = [&](Stage stage) { return rows[static_cast<std::size_t>(stage)]; };
  return json::ObjectBuilder()
      .field("camera", row(Stage::Camera))
      .field("decode", row(Stage::Decode))
      .field("detect", row(Stage::Detect))
      .field("elapsed_seconds", since(start))
      .field("frames", frames)
      .field("refine", row(Stage::Refine))
      .field("setup_seconds", setup_seconds)
      .field("solve", row(Stage::Solve));
}

json::Value compare(const project::BallTrack& baseline, const project::BallTrack& fresh,
                    const project::MediaAsset& clip, bool full) {
  const double width = clip.width;
  const double height = clip.height;
  const auto matches = [&](const project::BallSample& s) {
    const project::BallSample* n = fresh.sample_at(s.time);
    return n != nullptr && within_match(s.pos, n->pos, width, height);
  };

  if (full) {
    std::uint64_t missing = 0;
    std::uint64_t matched = 0;
    for (const auto& s : baseline.samples) {
      if (fresh.sample_at(s.time) == nullptr) {
        ++missing;
      } else if (matches(s)) {
        ++matched;
      }
    }
    const auto extra = static_cast<std::uint64_t>(std::ranges::count_if(
        fresh.samples,
        [&](const project::BallSample& n) { return baseline.sample_at(n.time) == nullptr; }));
    const std::uint64_t count = baseline.samples.size();
    return json::ObjectBuilder()
        .field("baseline", count)
        .field("extra", extra)
        .field("matched", matched)
        .field("missing", missing)
        .field("more_than_five_px", count - missing - matched);
  }

  std::vector<Ticks> bounds{Ticks(0)};
  bounds.insert(bounds.end(), baseline.cut_times.begin(), baseline.cut_times.end());
  bounds.push_back(baseline.range.end);
  json::Value shots = json::Value::array();
  bool passed = true;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const Ticks a = bounds[i];
    const Ticks b = bounds[i + 1];
    std::uint64_t seen = 0;
    std::uint64_t matched = 0;
    for (const auto& s : baseline.samples) {
      if (s.status != project::BallStatus::Seen || s.time < a || s.time >= b) continue;
      ++seen;
      if (matches(s)) ++matched;
    }
    if (seen == 0) continue;
    const bool shot_passed = matched * 100 >= seen * 98;
    passed = passed && shot_passed;
    shots.push(json::ObjectBuilder()
                   .field("end", seconds_of(b))
                   .field("matched", matched)
                   .field("passed", shot_passed)
                   .field("seen", seen)
                   .field("start", seconds_of(a)));
  }
  passed = passed && !shots.items().empty();
  return json::ObjectBuilder().field("passed", passed).field("shots", shots);
}

json::Value labelled_summary(std::span<const ClickScore> clicks) {
  json::Value list = json::Value::array();
  std::uint64_t on_ball = 0;
  std::uint64_t seen_wrong = 0;
  for (const ClickScore& c : clicks) {
    list.push(json::ObjectBuilder().field("click", c.click).field("score", c.score));
    on_ball += c.score.on_ball;
    seen_wrong += c.score.seen_wrong;
  }
  return json::ObjectBuilder()
      .field("clicks", list)
      .field("on_ball", on_ball)
      .field("passed", on_ball >= kLabelledOnBall && seen_wrong == 0)
      .field("seen_wrong", seen_wrong);
}

WholeProgress::WholeProgress(Clock::time_point start, std::int64_t window_end_frames,
                             bool print_progress, const StageTimings& stages, std::ostream& out)
    : start_(start),
      window_end_frames_(window_end_frames),
      print_progress_(print_progress),
      stages_(stages),
      out_(out) {}

void WholeProgress::operator()(const WholeTrackUpdate& update) {
  if (const auto* progress = std::get_if<WholeTrackUpdate::Progress>(&update.value)) {
    if (!print_progress_) return;
    const float p = progress->fraction;
    if (!(p >= static_cast<float>(step_) / 20.0f)) return;
    const std::int64_t done = std::max<std::int64_t>(
        0, project::round_saturating<std::int64_t>(static_cast<double>(window_end_frames_) *
                                                   static_cast<double>(p)));
    const std::string stages = json::write(json::to_json(stages_.report(frame_count(done))));
    out_ << fmt::format("Progress: {}% at {:.2f}s, stages {}\n", step_ * 5, since(start_), stages)
         << std::flush;
    ++step_;
    return;
  }
  const auto& partial = std::get<WholeTrackUpdate::Partial>(update.value);
  if (partial.samples.empty() || first_shot_seen_) return;
  first_shot_seen_ = true;
  out_ << fmt::format("First tracked shot at {:.3f}s\n", since(start_)) << std::flush;
}

media::ball::whole::UpdateCallback WholeProgress::callback() {
  return [this](WholeTrackUpdate update) { (*this)(update); };
}

std::expected<void, std::string> run(std::string_view mode, const fs::path& project,
                                     const fs::path& labels, const fs::path& cache,
                                     const fs::path& report, std::span<const std::string_view> rest,
                                     std::ostream& out) {
  const auto plan_mode = mode_named(mode);
  if (!plan_mode) return std::unexpected("Expected speed-plan, speed-moment or speed-full");
  if (rest.empty()) {
    return std::unexpected("Specify batch or cpu-batch and optionally the baseline track JSON");
  }
  const std::string_view profile_text = rest.front();
  if (!media::is_utf8(profile_text)) return std::unexpected("Invalid profile");
  const auto profile = profile_named(profile_text);
  if (!profile) return std::unexpected("Unknown speed profile");

  Plan plan;
  plan.mode = *plan_mode;
  plan.profile = *profile;
  auto opened = project::ProjectFolder::load(project);
  if (!opened) return std::unexpected(opened.error().text());
  plan.folder = std::move(opened->folder);
  plan.project = std::move(opened->project);
  const auto fixture_id = project::Uuid::parse(ball_verification::kFixtureClipId);
  const project::MediaAsset* fixture = fixture_id ? plan.project.clip_by_id(*fixture_id) : nullptr;
  if (fixture == nullptr) return std::unexpected("Fixture clip missing");
  plan.fixture = *fixture;

  if (auto created = project::create_dirs(cache); !created) {
    return std::unexpected("I/O error: " + created.error().describe());
  }
  plan.cache = cache;
  const media::DepsStatus deps = media::DepsStatus::detect();
  plan.ffmpeg = deps.ffmpeg_path();
  plan.ffprobe = deps.ffprobe_path();
  auto read = read_labels(labels);
  if (!read) return std::unexpected(std::move(read.error()));
  plan.labels = std::move(*read);

  plan.report_path = report;
  plan.report.add("profile", json::Value(profile_text));

  if (plan.mode != Mode::Full) {
    if (auto done = moment_phase(plan); !done) return done;
    if (plan.mode == Mode::Moment) return {};
  }
  if (auto done = whole_phase(plan, rest, out); !done) return done;
  return write_report(plan.report_path, plan.report);
}

}  // namespace kestrova::app::speed_plan
