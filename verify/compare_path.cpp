#include "verify/compare_path.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "media/ball/cache.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/solution.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"
#include "verify/ball_reports.hpp"
#include "verify/ball_scoring.hpp"
#include "verify/ball_verification.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
namespace json = project::json;
using project::Ticks;

namespace {

constexpr std::uint64_t kScanFrames = 375;  // 15 seconds at 25 frames per second
constexpr project::TimeRange kScoredRange{Ticks(0), Ticks(1'350'000)};

json::Value pair_json(const std::pair<std::optional<double>, std::optional<double>>& pair) {
  return json::Value::array({json::to_json(pair.first), json::to_json(pair.second)});
}

std::expected<media::ball::BallScan, std::string> read_scan(const fs::path& path) {
  auto text = project::read_file(path);
  if (!text) return std::unexpected("I/O error: " + text.error().describe());
  auto scan = json::read_text<media::ball::BallScan>(*text);
  if (!scan) return std::unexpected("JSON serialization error: " + scan.error().text());
  return std::move(*scan);
}

std::expected<json::Value, std::string> compare_click(const ball_verification::FixtureClick& click,
                                                      const project::MediaAsset& fixture,
                                                      const Labels& labels,
                                                      const media::ball::BallScan& scan,
                                                      const media::ball::BallCache& cache) {
  const double width = fixture.width;
  const double height = fixture.height;
  // The seed as the accuracy run stored it: the click normalised to 32-bit floats, then back in
  // the scan's pixels.
  const project::BallAnchor stored{Ticks::from_frame(click.frame, fixture.fps),
                                   ball_verification::fixture_point(click)};
  const media::ball::SeedPoint seed = media::ball::video_seed(stored, scan.key);
  auto refinement = cache.load_refinement(scan.key, seed);
  if (!refinement) return std::unexpected(refinement.error().text());
  if (!*refinement) return std::unexpected("Missing refinement for a fixture click");
  auto solution = media::ball::solve_cached(scan, seed, **refinement);
  if (!solution) return std::unexpected(solution.error().text());

  auto track = project::BallTrack::make(fixture.id, kScoredRange);
  const std::vector<project::BallSample> raw = solution->project_samples(scan);
  track.samples = raw;
  const Score raw_score = score(track, fixture, labels);
  const std::vector<double> raw_jitter = solution->seen_acceleration();

  const auto clean_start = std::chrono::steady_clock::now();
  const std::vector<std::size_t> touches = solution->clean_path();
  const double cleanup_ms =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - clean_start).count() *
      1000.0;

  track.samples = solution->project_samples(scan);
  const std::vector<project::BallSample>& cleaned = track.samples;
  const Score cleaned_score = score(track, fixture, labels);
  const std::vector<double> cleaned_jitter = solution->seen_acceleration();

  // Cleaning keeps the samples, so the two lists pair frame by frame.
  std::vector<double> shifts;
  std::optional<std::pair<double, double>> largest;  // (seconds, distance)
  for (std::size_t i = 0; i < std::min(raw.size(), cleaned.size()); ++i) {
    if (raw[i].status != project::BallStatus::Seen) continue;
    const float dx = raw[i].pos.x - cleaned[i].pos.x;
    const float dy = raw[i].pos.y - cleaned[i].pos.y;
    const double distance =
        std::hypot(width * static_cast<double>(dx), height * static_cast<double>(dy));
    shifts.push_back(distance);
    if (!largest || project::total_cmp(distance, largest->second) >= 0) {
      largest = std::pair(seconds_of(raw[i].time), distance);
    }
  }

  json::Value label_errors = json::Value::array();
  for (const auto& [frame, label] : labels.labels) {
    const Ticks t = Ticks::from_frame(frame, fixture.fps);
    const auto raw_at = std::find_if(raw.begin(), raw.end(),
                                     [&](const project::BallSample& s) { return s.time == t; });
    const project::BallSample* cleaned_at = track.sample_at(t);
    if (raw_at == raw.end() || cleaned_at == nullptr) continue;
    const double raw_error = label_distance_px(*raw_at, label, fixture);
    const double cleaned_error = label_distance_px(*cleaned_at, label, fixture);
    if (raw_error > kOnBallPx || cleaned_error > kOnBallPx) {
      label_errors.push(json::Value::array(
          {json::Value(seconds_of(t)), json::Value(raw_error), json::Value(cleaned_error)}));
    }
  }

  return json::ObjectBuilder()
      .field("cleaned", cleaned_score)
      .field("cleaned_jitter_median_p90", pair_json(percentiles(cleaned_jitter, 0.5, 0.9)))
      .field("cleanup_ms", cleanup_ms)
      .field("click", std::string(click.label))
      .field("label_errors_over_20_px", label_errors)
      .field("largest_seen_shift_seconds",
             largest ? std::optional(largest->first) : std::optional<double>())
      .field("raw", raw_score)
      .field("raw_jitter_median_p90", pair_json(percentiles(raw_jitter, 0.5, 0.9)))
      .field("seen_shift_p95_max", pair_json(percentiles(std::move(shifts), 0.95, 1.0)))
      .field("touches", touches)
      .build();
}

}  // namespace

std::expected<void, std::string> compare_path(const project::MediaAsset& fixture,
                                              const fs::path& labels_path,
                                              const fs::path& scan_file, const fs::path& report) {
  auto labels = read_labels(labels_path);
  if (!labels) return std::unexpected(std::move(labels.error()));
  auto scan = read_scan(scan_file);
  if (!scan) return std::unexpected(std::move(scan.error()));
  if (scan->key.clip_id != fixture.id || scan->key.first_frame != 0 ||
      scan->key.count != kScanFrames) {
    return std::unexpected("Path comparison requires the fixture's full 15-second candidate cache");
  }
  const fs::path folder = scan_file.parent_path();
  if (!scan_file.has_filename() || folder == scan_file) {
    return std::unexpected("Missing cache directory");
  }
  const media::ball::BallCache cache(folder);

  json::Value clicks = json::Value::array();
  for (const auto& click : ball_verification::kAccuracyClicks) {
    auto object = compare_click(click, fixture, *labels, *scan, cache);
    if (!object) return std::unexpected(std::move(object.error()));
    clicks.push(std::move(*object));
  }
  return write_report(report, clicks);
}

}  // namespace kestrova::app
