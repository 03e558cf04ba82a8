// The JSON reports of the ball-tracking verification: one object per click run, the coverage and
// retry records, the reports of the click modes, the whole-video modes and the cut listing, and
// how a report is written (pretty, keys in byte order, no final newline, replaced atomically).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/ball/detector.hpp"
#include "media/ball/runtime.hpp"
#include "media/ball/scan_mode.hpp"
#include "project/ball.hpp"
#include "project/json.hpp"
#include "project/time.hpp"
#include "verify/ball_scoring.hpp"
#include "verify/comparison.hpp"

namespace kestrova::app {

// One click run.
struct ClickReport {
  std::string click;
  std::int64_t frame = 0;
  double in_seconds = 0.0;  // the new track's range
  double out_seconds = 0.0;
  double elapsed_seconds = 0.0;  // detector opening and tracking
  std::uint64_t samples = 0;
  std::string model;
  std::array<double, 2> snapped_px{};  // the new track's first anchor
  std::optional<Score> before;         // labels before the click frame; absent without labels
  std::optional<Score> after;          // labels from the click frame on

  bool operator==(const ClickReport&) const = default;
};

// Whether a track covers every frame of a required stretch.
struct Coverage {
  std::optional<double> first_seconds;  // the track's first and last sample
  std::optional<double> last_seconds;
  std::vector<std::int64_t> missing_frames;  // ascending
  bool passed = false;
  std::uint64_t required_frames = 0;
  std::array<std::uint64_t, 3> statuses{};  // samples Seen, Estimated, Uncertain

  bool operator==(const Coverage&) const = default;
};

// The frames first … last (inclusive) whose start has no sample within one tick are missing.
Coverage coverage_of(const project::BallTrack& track, project::FrameRate fps, std::int64_t first,
                     std::int64_t last);

// How a re-tracked legacy track continues after the legacy track's last sample.
struct RetryRecord {
  double legacy_last_seconds = 0.0;
  double next_frame_seconds = 0.0;
  std::optional<project::BallStatus> next_frame_status;
  std::optional<double> current_last_seconds;

  bool operator==(const RetryRecord&) const = default;

  // Passes when the frame after the legacy track's last sample has a sample that is not Uncertain.
  bool passed() const {
    return next_frame_status && *next_frame_status != project::BallStatus::Uncertain;
  }
};

// Absent when the legacy track has no samples.
std::optional<RetryRecord> retry_record(const project::BallTrack& legacy,
                                        const project::BallTrack& current, project::FrameRate fps);

// Modes accuracy, speed, moment and retry.
struct ClickRunReport {
  std::optional<bool> accuracy_passed;  // when the mode read labels
  std::string analysis_source;
  std::optional<Coverage> coverage;
  media::ball::Execution execution = media::ball::Execution::CoreMl;
  std::vector<ClickReport> results;
  std::optional<RetryRecord> retry;
  media::ball::TileInference tiles = media::ball::TileInference::Ladder;
};

// Modes whole, whole-clip and whole-clip-cleaned.
struct WholeVideoReport {
  std::optional<comparison::Parity> against_saved_full_scan;
  std::string analysis_source;
  // Whole seconds and the status of the sample there.
  std::vector<std::pair<std::int64_t, std::optional<project::BallStatus>>> checkpoints;
  std::vector<double> cut_seconds;
  double elapsed_seconds = 0.0;
  Score label_accuracy;
  bool passed = false;
  bool path_cleanup = false;
  std::array<double, 2> range_seconds{};
  std::uint64_t samples = 0;
  media::ball::ScanMode scan = media::ball::ScanMode::Full;
};

// Mode cuts.
struct CutReport {
  std::string analysis_source;
  std::vector<std::int64_t> cut_frames;
  std::vector<double> cut_seconds;
  std::uint64_t frames = 0;
};

project::json::Value to_json(const ClickReport& report);
project::json::Value to_json(const Coverage& coverage);
project::json::Value to_json(const RetryRecord& retry);
project::json::Value to_json(const ClickRunReport& report);
project::json::Value to_json(const WholeVideoReport& report);
project::json::Value to_json(const CutReport& report);

// A path as report text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Replaces the file with the value, pretty with keys in byte order and no final newline.
std::expected<void, std::string> write_report(const std::filesystem::path& path,
                                              const project::json::Value& report);

// Where a whole-video mode dumps its track: the report's extension replaced by "track.json", or
// "track.json" appended to a path without one.
std::filesystem::path track_dump_path(const std::filesystem::path& report);

}  // namespace kestrova::app
