#include "media/ball/guided.hpp"

#include <algorithm>
#include <cmath>

#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

constexpr std::size_t kHistory = 3;
constexpr double kSeedRadius = 45.0;
constexpr double kFrameScore = 0.3;
constexpr double kReacquireScore = 0.5;
constexpr double kGatePerFrame = 60.0;
constexpr double kGateSlack = 8.0;

class DetectorSearch final : public TileSearch {
 public:
  explicit DetectorSearch(BallDetector& detector) : detector_(detector) {}
  std::expected<std::vector<Detection>, MediaError> frame(const cv::Mat& frame) override {
    return detector_.frame(frame);
  }
  std::expected<std::pair<std::vector<Detection>, FrameCoverage>, MediaError> guided_tile(
      const cv::Mat& frame, std::array<double, 2> centre, bool conservative) override {
    return detector_.guided_tile(frame, centre, conservative);
  }

 private:
  BallDetector& detector_;
};

double distance(std::array<double, 2> p, std::array<double, 2> q) {
  return std::hypot(p[0] - q[0], p[1] - q[1]);
}

bool alternate_frames(ScanMode mode) {
  switch (mode) {
    case ScanMode::WholeAlternate:
    case ScanMode::WholeShotSkip:
    case ScanMode::WholeFastIo:
    case ScanMode::WholeAlternateFastIo:
      return true;
    default:
      return false;
  }
}

bool skips_shots(ScanMode mode) {
  const auto v = static_cast<std::uint8_t>(mode);
  return v >= 6 && v <= 9;
}

double tile_acceptance(ScanMode mode) {
  switch (mode) {
    case ScanMode::GuidedConservative:
    case ScanMode::GuidedPipelined:
    case ScanMode::WholeDenseSkip:
    case ScanMode::WholeDenseFastIo:
      return 0.5;
    default:
      return 0.3;
  }
}

// The detections scoring at least 0.3, placed in reference coordinates.
std::vector<Detection> in_reference(const std::vector<Detection>& detections,
                                    const Affine& reference) {
  std::vector<Detection> out;
  for (const Detection& d : detections) {
    if (d.score < kFrameScore) continue;
    out.push_back({reference.apply(d.pos), d.width, d.score});
  }
  return out;
}

// The check index of a frame `rel` frames into its shot, when it is a check frame.
std::optional<std::int64_t> check_index(const SkipProbe& probe, std::int64_t rel) {
  const auto k = static_cast<std::int64_t>(static_cast<std::uint64_t>(rel) * 10 / probe.period);
  if (k <= 9 && k > probe.checkpoint) return k;
  return std::nullopt;
}

}  // namespace

std::optional<GuidedScan> guide(ScanMode mode, const SeedPoint& seed, project::FrameRate fps) {
  if (!uses_guided_search(mode)) return std::nullopt;
  GuidedScan scan;
  scan.mode = mode;
  scan.seed = seed;
  if (skips_shots(mode)) {
    SkipProbe probe;
    probe.period =
        std::max<std::uint64_t>(10, project::round_saturating<std::uint64_t>(2.0 * fps.as_f64()));
    scan.skip_probe = std::move(probe);
  }
  return scan;
}

void record_coverage(FrameCoverage coverage, BallScan& scan, std::uint64_t index) {
  switch (coverage) {
    case FrameCoverage::FullFrame:
      break;
    case FrameCoverage::Crop:
      scan.crop_frames.push_back(index);
      break;
    case FrameCoverage::Skipped:
      scan.pruned.push_back(project::sat_narrow(static_cast<project::i128>(scan.key.first_frame) +
                                                static_cast<project::i128>(index)));
      break;
  }
}

std::expected<GuidedDetections, MediaError> GuidedScan::detect(std::int64_t f, const cv::Mat& image,
                                                               const CameraStep& step,
                                                               BallDetector& detector) {
  DetectorSearch search(detector);
  return detect(f, image, step, search);
}

std::expected<GuidedDetections, MediaError> GuidedScan::detect(std::int64_t f, const cv::Mat& image,
                                                               const CameraStep& step,
                                                               TileSearch& search) {
  // Camera chain: a new shot restarts everything, otherwise the frame is placed in the shot's
  // reference coordinates.
  if (step.cut || !started) {
    started = true;
    shot_start = f;
    if (skip_probe) {
      skip_probe->seen.clear();
      skip_probe->checkpoint = -1;
      skip_probe->moving = false;
    }
    reference = Affine::identity();
    fix.reset();
    history.clear();
  } else {
    const double det = step.from_previous.determinant();
    if (!invertible(det)) {
      return std::unexpected(MediaError::process("Invalid ball camera transform"));
    }
    reference = reference.compose(inverse(step.from_previous, det));
  }
  const std::int64_t rel = project::sat_narrow(static_cast<project::i128>(f) - shot_start);

  // A shot after the seed that showed nothing moving in its first two seconds is not searched.
  if (skip_probe && shot_start > seed.frame && rel >= 0 &&
      static_cast<std::uint64_t>(rel) >= skip_probe->period && skip_probe->checkpoint == 9 &&
      !skip_probe->moving) {
    ++skipped_frames;
    return GuidedDetections{{}, FrameCoverage::Skipped};
  }

  bool whole = f == seed.frame || (alternate_frames(mode) && (rel < 3 || rel % 2 == 0));
  if (!whole && skip_probe && check_index(*skip_probe, rel)) whole = true;
  if (!whole && !fix) whole = true;

  if (!whole) {
    const double det = reference.determinant();
    if (!invertible(det)) {
      return std::unexpected(MediaError::process("Invalid reference camera transform"));
    }
    const auto dt = static_cast<double>(f - fix->frame);
    const std::array<double, 2> ahead{fix->position[0] + dt * fix->velocity[0],
                                      fix->position[1] + dt * fix->velocity[1]};
    const auto centre = inverse(reference, det).apply(ahead);
    auto tile = search.guided_tile(image, centre, mode == ScanMode::GuidedConservative);
    if (!tile) return std::unexpected(std::move(tile.error()));
    ++crop_calls;
    const std::int64_t since_fix = f - fix->frame;
    if (observe(f, tile->first, tile_acceptance(mode))) {
      return GuidedDetections{std::move(tile->first), tile->second};
    }
    // A short grace in Guided mode: a tile that finds nothing consistent right after a fix is
    // still believed.
    if (mode == ScanMode::Guided && since_fix <= 2) {
      return GuidedDetections{std::move(tile->first), tile->second};
    }
  }

  auto found = search.frame(image);
  if (!found) return std::unexpected(std::move(found.error()));
  ++full_frames;
  std::vector<Detection> detections = std::move(*found);

  if (skip_probe) {
    if (const auto k = check_index(*skip_probe, rel)) {
      auto mapped = in_reference(detections, reference);
      const double reach = static_cast<double>(skip_probe->period / 10) * 60.0;
      if (!mapped.empty() && !skip_probe->seen.empty()) {
        for (const Detection& c : mapped) {
          double nearest = INFINITY;
          for (const Detection& s : skip_probe->seen) {
            nearest = std::min(nearest, distance(c.pos, s.pos));
          }
          if (nearest <= reach && nearest >= c.width) {
            skip_probe->moving = true;
            break;
          }
        }
      }
      skip_probe->seen = std::move(mapped);
      skip_probe->checkpoint = *k;
    }
  }

  if (f == seed.frame) {
    history.clear();
    const Detection* best = nullptr;
    double best_value = -INFINITY;
    for (const Detection& d : detections) {
      const double dist = distance(d.pos, seed.click);
      if (!(dist < kSeedRadius)) continue;
      const double value = d.score - dist / 100.0;
      if (best == nullptr || value >= best_value) {
        best = &d;
        best_value = value;
      }
    }
    fix = GuidedFix{reference.apply(best != nullptr ? best->pos : seed.click), {0.0, 0.0}, f};
    return GuidedDetections{std::move(detections), FrameCoverage::FullFrame};
  }

  if (observe(f, detections, kFrameScore)) {
    return GuidedDetections{std::move(detections), FrameCoverage::FullFrame};
  }
  fix.reset();
  auto mapped = in_reference(detections, reference);
  if (history.size() >= kHistory) {
    // Re-acquire a ball that moved through the last three frames: walk back from each strong
    // detection to its nearest neighbour in every older list.
    for (const Detection& c : mapped) {
      if (c.score < kReacquireScore) continue;
      const double r = std::min(60.0, std::max(12.0, 2.5 * c.width));
      std::array<double, 2> point = c.pos;
      bool chained = true;
      for (auto list = history.rbegin(); list != history.rend(); ++list) {
        const Detection* nearest = nullptr;
        double nearest_distance = INFINITY;
        for (const Detection& h : *list) {
          const double d = distance(point, h.pos);
          if (d <= r && d < nearest_distance) {
            nearest = &h;
            nearest_distance = d;
          }
        }
        if (nearest == nullptr) {
          chained = false;
          break;
        }
        point = nearest->pos;
      }
      if (chained && distance(c.pos, point) >= c.width) {
        fix = GuidedFix{c.pos, {(c.pos[0] - point[0]) / 3.0, (c.pos[1] - point[1]) / 3.0}, f};
        break;
      }
    }
    history.pop_front();
  }
  history.push_back(std::move(mapped));
  return GuidedDetections{std::move(detections), FrameCoverage::FullFrame};
}

bool GuidedScan::observe(std::int64_t f, const std::vector<Detection>& detections,
                         double min_score) {
  if (!fix || detections.empty()) return false;
  const auto dt = static_cast<double>(f - fix->frame);
  const std::array<double, 2> predicted{fix->position[0] + dt * fix->velocity[0],
                                        fix->position[1] + dt * fix->velocity[1]};
  const double gate = kGatePerFrame * dt + kGateSlack;
  std::optional<std::array<double, 2>> taken;
  double taken_distance = INFINITY;
  for (const Detection& d : detections) {
    if (!(d.score >= min_score)) continue;
    const auto w = reference.apply(d.pos);
    const double to_prediction = distance(w, predicted);
    if (!(to_prediction <= gate) || !(distance(w, fix->position) <= gate)) continue;
    if (!taken || to_prediction < taken_distance) {
      taken = w;
      taken_distance = to_prediction;
    }
  }
  if (!taken) return false;
  const auto old = fix->position;
  fix = GuidedFix{*taken, {((*taken)[0] - old[0]) / dt, ((*taken)[1] - old[1]) / dt}, f};
  history.clear();
  return true;
}

}  // namespace kestrova::media::ball
