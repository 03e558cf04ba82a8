// How closely a candidate ball track follows a reference track, sample by sample: the whole-clip
// verification compares a new track with the saved full scan, the guided comparison a guided run
// with a full one. The guided comparison itself tracks the fixture clicks with both scan modes,
// gates the guided runs on parity and labelled accuracy and writes a report.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "media/ball/scan_mode.hpp"
#include "project/ball.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"
#include "project/time.hpp"
#include "verify/ball_scoring.hpp"

namespace kestrova::app::comparison {

// A candidate sample matches when it lies within this many pixels of the reference sample.
inline constexpr double kMatchPx = 3.0;

struct Parity {
  std::uint64_t matched = 0;
  std::uint64_t compared = 0;  // reference samples plus extra_in_guided
  std::uint64_t missing_from_guided = 0;
  std::uint64_t extra_in_guided = 0;
  std::vector<double> first_mismatched_seconds;  // at most 20, in reference sample order

  bool operator==(const Parity&) const = default;
};

project::json::Value to_json(const Parity& parity);

// Samples are paired by time within one tick; distances in width × height pixels.
Parity parity(const project::BallTrack& reference, const project::BallTrack& candidate,
              std::uint32_t width, std::uint32_t height);

// Parity gate: something was compared and at least 98 % of it matched.
bool parity_passed(const Parity& parity);

// Labels of one side of a click in the labelled gate. A label whose sample lies within 20 px is on
// the ball; one farther away counts against the group only when its sample is Seen.
struct LabelledGroup {
  std::uint64_t labelled = 0;
  std::uint64_t on_ball = 0;
  std::uint64_t seen_wrong = 0;

  bool operator==(const LabelledGroup&) const = default;

  // At least one label, no Seen sample off the ball and at least `percent` % on the ball.
  bool passes(std::uint64_t percent) const;
};

// The labelled gate of a guided track: the labels in `range` split at the click frame.
struct LabelledGate {
  LabelledGroup before;  // frames below the click frame, held to 85 %
  LabelledGroup after;   // frames from the click frame on, held to 95 %

  bool operator==(const LabelledGate&) const = default;

  bool passed() const;
};

LabelledGate labelled_gate(const project::BallTrack& guided, const project::MediaAsset& fixture,
                           const Labels& labels, std::int64_t click_frame,
                           project::TimeRange range);

// One fixture click tracked with the full and the guided scan.
struct Comparison {
  std::string name;
  double seconds = 0.0;       // the click time
  double full_seconds = 0.0;  // wall time of each run, detector opening included
  double guided_seconds = 0.0;
  Parity parity;  // the full run as reference, the guided run as candidate
  Score full_labels;
  Score guided_labels;

  bool operator==(const Comparison&) const = default;
};

struct Report {
  std::vector<Comparison> cases;  // in click order
  media::ball::ScanMode mode = media::ball::ScanMode::Guided;
  bool passed = false;
};

project::json::Value to_json(const Comparison& comparison);
project::json::Value to_json(const Report& report);

// Tracks each fixture click with ScanMode Full and then with `guided`, caching in the sub-folders
// "full" and "guided" of `cache` (created with its parents), prints one line per click to `out`
// and writes the report. Fails with a run's error text (no report), or after writing the report
// when a gate was missed.
std::expected<void, std::string> run(const project::ProjectFolder& folder,
                                     const project::MediaAsset& fixture, const std::string& ffmpeg,
                                     const std::filesystem::path& labels,
                                     const std::filesystem::path& cache,
                                     const std::filesystem::path& report,
                                     media::ball::ScanMode guided, std::ostream& out);

}  // namespace kestrova::app::comparison
