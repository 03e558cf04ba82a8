#include "project/ball.hpp"

#include <algorithm>
#include <iterator>

#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

// Moves every element of `from` to the end of `to`, keeping their order.
template <class T>
void append_all(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// Number of samples whose time is before t.
std::size_t count_before(std::span<const BallSample> samples, Ticks t) {
  return static_cast<std::size_t>(
      std::ranges::partition_point(samples, [t](const BallSample& s) { return s.time < t; }) -
      samples.begin());
}

bool within_one_tick(Ticks a, Ticks b) {
  const std::int64_t d = sat_sub(a.value, b.value);
  return d >= -1 && d <= 1;
}

}  // namespace

std::string_view name_of(const BallEventKind& kind) {
  struct Names {
    std::string_view operator()(const BallEventKind::Pass&) const { return "Pass"; }
    std::string_view operator()(const BallEventKind::Carry&) const { return "Carry"; }
    std::string_view operator()(const BallEventKind::Loose&) const { return "Loose"; }
  };
  return std::visit(Names{}, kind.value);
}

void BallPath::append(BallPath&& other) {
  append_all(shots, std::move(other.shots));
  append_all(samples, std::move(other.samples));
  append_all(camera, std::move(other.camera));
  append_all(touches, std::move(other.touches));
  append_all(passes, std::move(other.passes));
}

BallTrack BallTrack::make(Uuid clip_id, TimeRange range) {
  BallTrack track;
  track.id = Uuid::new_v4();
  track.clip_id = clip_id;
  track.range = range;
  return track;
}

void BallTrack::set_path(BallPath&& path) {
  samples = std::move(path.samples);
  metadata = BallPathMetadata{
      .events = {},
      .shots = std::move(path.shots),
      .camera = std::move(path.camera),
      .touches = std::move(path.touches),
      .passes = std::move(path.passes),
  };
  update_events(0);
}

void BallTrack::append_path(BallPath&& path) {
  const std::size_t first_new_shot = metadata.shots.size();
  append_all(samples, std::move(path.samples));
  append_all(metadata.shots, std::move(path.shots));
  append_all(metadata.camera, std::move(path.camera));
  append_all(metadata.touches, std::move(path.touches));
  append_all(metadata.passes, std::move(path.passes));
  update_events(first_new_shot);
}

const BallSample* BallTrack::sample_at(Ticks t) const {
  const std::size_t i = count_before(samples, t);
  if (i < samples.size() && within_one_tick(samples[i].time, t)) return &samples[i];
  if (i > 0 && within_one_tick(samples[i - 1].time, t)) return &samples[i - 1];
  return nullptr;
}

std::optional<Vec2Norm> BallTrack::position_at(Ticks t) const {
  if (const BallSample* s = sample_at(t)) return s->pos;
  return std::nullopt;
}

std::optional<CameraTransform> BallTrack::camera_at(Ticks t) const {
  const BallSample* s = sample_at(t);
  if (s == nullptr) return std::nullopt;
  const std::size_t j = count_before(samples, s->time);
  if (j < metadata.camera.size()) return metadata.camera[j];
  return std::nullopt;
}

Ticks BallTrack::shot_start(Ticks t) const {
  const auto c = std::ranges::partition_point(cut_times, [t](Ticks cut) { return cut <= t; });
  if (c != cut_times.begin()) return *std::prev(c);
  return range.start;
}

const PitchShot* BallTrack::pitch_shot(Ticks t) const {
  return shot_at(metadata.shots, t);
}

std::span<const BallSample> BallTrack::observed_leg(Ticks from, Ticks t, FrameRate fps) const {
  const std::size_t n = static_cast<std::size_t>(
      std::ranges::partition_point(samples, [t](const BallSample& s) { return s.time <= t; }) -
      samples.begin());
  if (n == 0 || samples[n - 1].time != t) return {};
  const Ticks lower = std::max(from, shot_start(t));
  const Ticks max_gap = ball_look::gap_limit(fps);

  std::size_t first = n;
  Ticks previous = t;
  while (first > 0) {
    const BallSample& s = samples[first - 1];
    if (s.time < lower) break;
    if (previous - s.time > max_gap) break;
    if (s.status == BallStatus::Uncertain || !s.ref) break;
    previous = s.time;
    --first;
  }
  return std::span<const BallSample>(samples).subspan(first, n - first);
}

void BallTrack::replace_from(BallAnchor anchor, std::vector<BallSample>&& replacement) {
  std::erase_if(anchors, [&](const BallAnchor& a) { return a.time >= anchor.time; });
  std::erase_if(samples, [&](const BallSample& s) { return s.time >= anchor.time; });
  anchors.push_back(anchor);
  append_all(samples, std::move(replacement));
}

}  // namespace kestrova::project
