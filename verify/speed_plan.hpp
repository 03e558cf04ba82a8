// The speed plan of the ball engine: times a detector profile on the fixture clip over a clicked
// moment, a whole-video run and the labelled clicks, compares the whole-video track with a
// baseline track, and rewrites one JSON report after each phase.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "media/ball/runtime.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/stage_timings.hpp"
#include "media/ball/whole.hpp"
#include "project/ball.hpp"
#include "project/document.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "verify/ball_reports.hpp"
#include "verify/ball_scoring.hpp"

namespace kestrova::app::speed_plan {

using Clock = std::chrono::steady_clock;

// The detector layout, scan mode and device of a PROFILE argument.
struct SpeedProfile {
  media::ball::TileInference layout = media::ball::TileInference::BatchEight;
  media::ball::ScanMode scan = media::ball::ScanMode::FullPipelined;
  media::ball::Execution execution = media::ball::Execution::CoreMl;

  bool operator==(const SpeedProfile&) const = default;
};

// A name of the profile table, optionally after "cpu-" (which selects Cpu, else CoreMl); with the
// prefix also "s", "tiny" and "nano" for "whole-s", "whole-tiny" and "whole-nano". Case-sensitive;
// none for anything else.
std::optional<SpeedProfile> profile_named(std::string_view name);

// The timings object of a phase: the five stage rows for `frames`, the seconds since `start` (noted
// before the phase's detector was opened), the frame count and the detector's setup seconds.
project::json::Value timings(const media::ball::StageTimings& stages, Clock::time_point start,
                             std::int64_t frames, double setup_seconds);

// How `fresh` agrees with `baseline`, distances measured in the clip's pixels. With `full`, counts
// over all samples ("baseline", "extra", "matched", "missing", "more_than_five_px"); otherwise per
// camera shot of the baseline, over its Seen samples ("passed", "shots").
project::json::Value compare(const project::BallTrack& baseline, const project::BallTrack& fresh,
                             const project::MediaAsset& clip, bool full);

// What the whole phase tracks. The whole-video run covers the clip's stored duration, so the short
// run's job gets a copy of the clip that ends at the 45 s window end; the full run keeps the clip.
struct WholeWindow {
  project::MediaAsset clip;
  project::Ticks end;
  project::BallAnchor seed;
};
// The short run seeds at frame 475; the full run at the baseline's first anchor, else at frame 0.
WholeWindow whole_window(bool full, const project::MediaAsset& fixture,
                         const project::BallTrack* baseline);

// One labelled click's score.
struct ClickScore {
  std::string_view click;
  Score score;
};

// Passes at 159 on-ball labels or more over the clicks, with no seen-wrong label.
inline constexpr std::uint64_t kLabelledOnBall = 159;

// {"clicks": [{"click", "score"}, …], "on_ball", "passed", "seen_wrong"}.
project::json::Value labelled_summary(std::span<const ClickScore> clicks);

// The whole phase's update handler. With `print_progress` ("speed-full") it prints a line each time
// the scanned fraction reaches a further 5 %, with the stage timings over the frames done so far;
// in both modes it prints the time of the first shot that came with samples. Lines are flushed.
class WholeProgress {
 public:
  WholeProgress(Clock::time_point start, std::int64_t window_end_frames, bool print_progress,
                const media::ball::StageTimings& stages, std::ostream& out);

  void operator()(const media::ball::whole::WholeTrackUpdate& update);

  // A callback that forwards to this object, which must outlive it.
  media::ball::whole::UpdateCallback callback();

 private:
  Clock::time_point start_;
  std::int64_t window_end_frames_;
  bool print_progress_;
  const media::ball::StageTimings& stages_;
  std::ostream& out_;
  std::uint32_t step_ = 1;
  bool first_shot_seen_ = false;
};

// The plan's report file: pretty, keys in byte order, no final newline.
using app::write_report;

// Runs the mode "speed-plan", "speed-moment" or "speed-full"; `rest` holds the arguments after
// REPORT_JSON (PROFILE and the optional BASELINE). Lines go to `out`. The error's text is what the
// verification switch prints; report figures already written stay on disk.
std::expected<void, std::string> run(std::string_view mode, const std::filesystem::path& project,
                                     const std::filesystem::path& labels,
                                     const std::filesystem::path& cache,
                                     const std::filesystem::path& report,
                                     std::span<const std::string_view> rest, std::ostream& out);

}  // namespace kestrova::app::speed_plan
