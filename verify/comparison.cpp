#include "verify/comparison.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/jobs/ball_job.hpp"
#include "media/ball/cache.hpp"
#include "media/termination.hpp"
#include "project/atomic_file.hpp"
#include "verify/ball_reports.hpp"
#include "verify/ball_verification.hpp"

namespace kestrova::app::comparison {

namespace fs = std::filesystem;
namespace json = project::json;
using ball_verification::FixtureClick;
using project::Ticks;

namespace {

constexpr std::size_t kMismatchesListed = 20;

// The accuracy clicks are tracked over the first 15 seconds, these over the ball job's own range.
constexpr FixtureClick kLaterClicks[] = {
    {"19-second click", 475, 1223.0, 484.0},
    {"29-second click", 725, 627.8, 688.7},
    {"33-second click", 825, 1106.8, 594.4},
    {"39-second click", 975, 1342.9, 706.6},
};
constexpr Ticks kMarkIn{0};
constexpr Ticks kMarkOut{1'350'000};

constexpr std::string_view kGateMissed =
    "Guided scan did not meet the parity and labelled accuracy gate";

using Clock = std::chrono::steady_clock;
using Status = std::expected<void, std::string>;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one tracked click adds to the report and to the verdict.
struct Outcome {
  Comparison comparison;
  bool passed = false;
};

struct Setup {
  const project::ProjectFolder& folder;
  const project::MediaAsset& fixture;
  const std::string& ffmpeg;
  const Labels& labels;
  const media::ball::BallCache& full_cache;
  const media::ball::BallCache& guided_cache;
  media::ball::ScanMode guided;
};

std::expected<Outcome, std::string> compare_click(const Setup& setup, const FixtureClick& click,
                                                  bool accuracy_click) {
  const project::MediaAsset& fixture = setup.fixture;
  const Ticks click_time = Ticks::from_frame(click.frame, fixture.fps);
  BallJob job{
      .mark_in = accuracy_click ? std::optional(kMarkIn) : std::nullopt,
      .mark_out = accuracy_click ? std::optional(kMarkOut) : std::nullopt,
      .folder = setup.folder,
      .clip = fixture,
      .ffmpeg = setup.ffmpeg,
      .click_time = click_time,
      .click_pos = ball_verification::fixture_point(click),
      .clean_path = false,
      .inference = media::ball::TileInference::BatchEight,
      .mode = media::ball::ScanMode::Full,
  };
  const std::atomic<bool>& cancel = media::termination_flag();
  const TrackProgress ignore_progress = [](float) {};

  auto start = Clock::now();
  auto full = job.run(setup.full_cache, cancel, ignore_progress);
  if (!full) return std::unexpected(full.error().text());
  const double full_seconds = since(start);

  job.mode = setup.guided;
  start = Clock::now();
  auto guided = job.run(setup.guided_cache, cancel, ignore_progress);
  if (!guided) return std::unexpected(guided.error().text());
  const double guided_seconds = since(start);

  Outcome out;
  Comparison& c = out.comparison;
  c.name = std::string(click.label);
  c.seconds = seconds_of(click_time);
  c.full_seconds = full_seconds;
  c.guided_seconds = guided_seconds;
  c.parity = parity(*full, *guided, fixture.width, fixture.height);
  const LabelFilter in_range = labels_in_range(full->range, fixture.fps);
  c.full_labels = score(*full, fixture, setup.labels, in_range);
  c.guided_labels = score(*guided, fixture, setup.labels, in_range);
  out.passed = parity_passed(c.parity) &&
               (!accuracy_click ||
                labelled_gate(*guided, fixture, setup.labels, click.frame, full->range).passed());
  return out;
}

}  // namespace

json::Value to_json(const Parity& parity) {
  return json::ObjectBuilder()
      .field("matched", parity.matched)
      .field("compared", parity.compared)
      .field("missing_from_guided", parity.missing_from_guided)
      .field("extra_in_guided", parity.extra_in_guided)
      .field("first_mismatched_seconds", parity.first_mismatched_seconds);
}

Parity parity(const project::BallTrack& reference, const project::BallTrack& candidate,
              std::uint32_t width, std::uint32_t height) {
  Parity out;
  for (const auto& s : reference.samples) {
    const project::BallSample* c = candidate.sample_at(s.time);
    bool matched = false;
    if (c == nullptr) {
      ++out.missing_from_guided;
    } else {
      const float dx = c->pos.x - s.pos.x;
      const float dy = c->pos.y - s.pos.y;
      matched =
          std::hypot(static_cast<double>(dx) * width, static_cast<double>(dy) * height) <= kMatchPx;
    }
    if (matched) {
      ++out.matched;
    } else if (out.first_mismatched_seconds.size() < kMismatchesListed) {
      out.first_mismatched_seconds.push_back(seconds_of(s.time));
    }
  }
  for (const auto& c : candidate.samples) {
    if (reference.sample_at(c.time) == nullptr) ++out.extra_in_guided;
  }
  out.compared = reference.samples.size() + out.extra_in_guided;
  return out;
}

bool parity_passed(const Parity& parity) {
  return parity.compared > 0 && parity.matched * 100 >= parity.compared * 98;
}

bool LabelledGroup::passes(std::uint64_t percent) const {
  return labelled > 0 && seen_wrong == 0 && on_ball * 100 >= labelled * percent;
}

bool LabelledGate::passed() const {
  return before.passes(85) && after.passes(95);
}

LabelledGate labelled_gate(const project::BallTrack& guided, const project::MediaAsset& fixture,
                           const Labels& labels, std::int64_t click_frame,
                           project::TimeRange range) {
  LabelledGate gate;
  const LabelFilter in_range = labels_in_range(range, fixture.fps);
  for (const auto& [frame, label] : labels.labels) {
    if (!in_range(frame)) continue;
    LabelledGroup& group = frame < click_frame ? gate.before : gate.after;
    ++group.labelled;
    const project::BallSample* sample = guided.sample_at(Ticks::from_frame(frame, fixture.fps));
    if (sample == nullptr) continue;
    // A distance that is not a number is neither on the ball nor off it.
    const double d = label_distance_px(*sample, label, fixture);
    if (d <= kOnBallPx) {
      ++group.on_ball;
    } else if (d > kOnBallPx && sample->status == project::BallStatus::Seen) {
      ++group.seen_wrong;
    }
  }
  return gate;
}

json::Value to_json(const Comparison& comparison) {
  return json::ObjectBuilder()
      .field("name", comparison.name)
      .field("seconds", comparison.seconds)
      .field("full_seconds", comparison.full_seconds)
      .field("guided_seconds", comparison.guided_seconds)
      .field("parity", comparison.parity)
      .field("full_labels", comparison.full_labels)
      .field("guided_labels", comparison.guided_labels);
}

json::Value to_json(const Report& report) {
  return json::ObjectBuilder()
      .field("cases", report.cases)
      .field("mode", media::ball::scan_mode_name(report.mode))
      .field("passed", report.passed);
}

std::expected<void, std::string> run(const project::ProjectFolder& folder,
                                     const project::MediaAsset& fixture, const std::string& ffmpeg,
                                     const fs::path& labels_path, const fs::path& cache,
                                     const fs::path& report_path, media::ball::ScanMode guided,
                                     std::ostream& out) {
  auto labels = read_labels(labels_path);
  if (!labels) return std::unexpected(std::move(labels.error()));
  if (auto made = project::create_dirs(cache); !made) {
    return std::unexpected("I/O error: " + made.error().describe());
  }
  const media::ball::BallCache full_cache(cache / "full");
  const media::ball::BallCache guided_cache(cache / "guided");
  const Setup setup{folder, fixture, ffmpeg, *labels, full_cache, guided_cache, guided};

  Report report;
  report.mode = guided;
  report.passed = true;
  const auto compare = [&](const FixtureClick& click, bool accuracy_click) -> Status {
    auto outcome = compare_click(setup, click, accuracy_click);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    const Comparison& c = outcome->comparison;
    out << fmt::format("{}: {}/{} within 3 px, full {:.2f}s, guided {:.2f}s\n", c.name,
                       c.parity.matched, c.parity.compared, c.full_seconds, c.guided_seconds)
        << std::flush;
    report.passed = report.passed && outcome->passed;
    report.cases.push_back(std::move(outcome->comparison));
    return {};
  };
  for (const FixtureClick& click : ball_verification::kAccuracyClicks) {
    if (auto status = compare(click, true); !status) return status;
  }
  for (const FixtureClick& click : kLaterClicks) {
    if (auto status = compare(click, false); !status) return status;
  }

  if (auto written = write_report(report_path, to_json(report)); !written) return written;
  if (!report.passed) return std::unexpected(std::string(kGateMissed));
  return {};
}

}  // namespace kestrova::app::comparison
