#include "verify/ball_scoring.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "project/atomic_file.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

namespace json = project::json;

json::Status from_json(const json::Value& v, Label& out) {
  json::Fields f(v, "Label", {"x", "y"});
  f.req("x", out.x).req("y", out.y);
  return f.status();
}

namespace {

json::Status read_frames(const json::Value& v, std::map<std::int64_t, Label>& out) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  out.clear();
  for (const auto& [key, value] : v.members()) {
    std::int64_t frame = 0;
    const char* end = key.data() + key.size();
    const auto [last, ec] = std::from_chars(key.data(), end, frame);
    if (key.empty() || ec != std::errc() || last != end) {
      json::Value shown(key);
      shown.set_position(value.line(), value.column());
      return std::unexpected(json::invalid_value(shown, "i64"));
    }
    Label label;
    if (auto s = from_json(value, label); !s) return s;
    out[frame] = label;
  }
  return {};
}

}  // namespace

json::Status from_json(const json::Value& v, Labels& out) {
  json::Fields f(v, "Labels", {"labels"});
  f.req_with("labels", out.labels, read_frames);
  return f.status();
}

json::Result<Labels> parse_labels(std::string_view text) {
  return json::read_text<Labels>(text, {.duplicate_keys = json::DuplicateKeys::Keep});
}

std::expected<Labels, std::string> read_labels(const std::filesystem::path& path) {
  auto text = project::read_file(path);
  if (!text) return std::unexpected("I/O error: " + text.error().describe());
  auto labels = parse_labels(*text);
  if (!labels) return std::unexpected("JSON serialization error: " + labels.error().text());
  return std::move(*labels);
}

json::Value to_json(const Score& score) {
  return json::ObjectBuilder()
      .field("labelled", score.labelled)
      .field("on_ball", score.on_ball)
      .field("wrong", score.wrong)
      .field("missing", score.missing)
      .field("seen_wrong", score.seen_wrong)
      .field("median_on_ball_px", score.median_on_ball_px);
}

double label_distance_px(const project::BallSample& sample, const Label& label,
                         const project::MediaAsset& clip) {
  return std::hypot(static_cast<double>(sample.pos.x) * clip.width - label.x,
                    static_cast<double>(sample.pos.y) * clip.height - label.y);
}

LabelFilter labels_in_range(project::TimeRange range, project::FrameRate fps) {
  return [range, fps](std::int64_t frame) {
    const project::Ticks t = project::Ticks::from_frame(frame, fps);
    return range.start <= t && t < range.end;
  };
}

Score score(const project::BallTrack& track, const project::MediaAsset& clip, const Labels& labels,
            const LabelFilter& keep) {
  Score out;
  std::vector<double> on_ball;
  for (const auto& [frame, label] : labels.labels) {
    if (keep && !keep(frame)) continue;
    ++out.labelled;
    const project::BallSample* sample =
        track.sample_at(project::Ticks::from_frame(frame, clip.fps));
    if (sample == nullptr) {
      ++out.missing;
      continue;
    }
    const double d = label_distance_px(*sample, label, clip);
    if (d <= kOnBallPx) {
      ++out.on_ball;
      on_ball.push_back(d);
    } else {
      ++out.wrong;
      if (sample->status == project::BallStatus::Seen) ++out.seen_wrong;
    }
  }
  if (!on_ball.empty()) {
    std::sort(on_ball.begin(), on_ball.end(), project::TotalLess{});
    const std::size_t n = on_ball.size();
    out.median_on_ball_px = (on_ball[(n - 1) / 2] + on_ball[n / 2]) * 0.5;
  }
  return out;
}

std::pair<std::optional<double>, std::optional<double>> percentiles(std::vector<double> values,
                                                                    double p_a, double p_b) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end(), project::TotalLess{});
  const std::size_t last = values.size() - 1;
  const auto at = [&](double p) {
    const auto index = project::round_saturating<std::size_t>(p * static_cast<double>(last));
    return values[std::min(index, last)];
  };
  return {at(p_a), at(p_b)};
}

}  // namespace kestrova::app
