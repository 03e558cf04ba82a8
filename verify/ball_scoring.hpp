// Hand-labelled ball positions and how a ball track scores against them: the labels file, the
// per-label verdicts (on the ball within 20 px, wrong, missing), the median on-ball distance and
// the percentile rule of the path comparison.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/ball.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"

namespace kestrova::app {

// Seconds as the verification reports write them: ticks ÷ 90,000 in 64 bits.
inline double seconds_of(project::Ticks t) {
  return static_cast<double>(t.value) / static_cast<double>(project::Ticks::kPerSecond);
}

// The ball's centre in frame pixels.
struct Label {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const Label&) const = default;
};

// {"labels": {"<frame>": {"x": …, "y": …}, …}}; other keys are ignored.
struct Labels {
  std::map<std::int64_t, Label> labels;  // by frame number of the clip

  bool operator==(const Labels&) const = default;
};

project::json::Status from_json(const project::json::Value& v, Label& out);
project::json::Status from_json(const project::json::Value& v, Labels& out);

// The text of a labels file: a frame given twice keeps its last label, while "labels", "x" and "y"
// may each appear once.
project::json::Result<Labels> parse_labels(std::string_view text);

// The labels file; an error names the file system's or the JSON reader's failure.
std::expected<Labels, std::string> read_labels(const std::filesystem::path& path);

// A label is on the ball when its frame's sample lies within this distance.
inline constexpr double kOnBallPx = 20.0;

// How far a sample lies from a label, in the clip's pixels: the sample's position widened to 64
// bits and scaled by the clip's width and height. Not a number for a sample position that is not.
double label_distance_px(const project::BallSample& sample, const Label& label,
                         const project::MediaAsset& clip);

struct Score {
  std::uint64_t labelled = 0;
  std::uint64_t on_ball = 0;
  std::uint64_t wrong = 0;  // farther than 20 px, or at a distance that is not a number
  std::uint64_t missing = 0;
  std::uint64_t seen_wrong = 0;  // wrong labels on Seen samples
  std::optional<double> median_on_ball_px;

  bool operator==(const Score&) const = default;
};

project::json::Value to_json(const Score& score);

// Which labels are scored, by frame number; an empty filter keeps every label.
using LabelFilter = std::function<bool(std::int64_t frame)>;

// Keeps the labels whose frame starts inside [range.start, range.end) at the frame rate.
LabelFilter labels_in_range(project::TimeRange range, project::FrameRate fps);

// The track's sample within one tick of each kept label's frame start, measured in the clip's
// pixels; labels are taken in ascending frame order.
Score score(const project::BallTrack& track, const project::MediaAsset& clip, const Labels& labels,
            const LabelFilter& keep = {});

// The values at p_a and p_b of the sorted values (index p × (n − 1) rounded half away from zero);
// both absent for no values.
std::pair<std::optional<double>, std::optional<double>> percentiles(std::vector<double> values,
                                                                    double p_a, double p_b);

}  // namespace kestrova::app
