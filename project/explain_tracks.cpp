#include "project/explain_tracks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "project/ball_look.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr float kConfidentScore = 0.6f;

bool contains(const std::vector<std::uint64_t>& sorted, std::uint64_t v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// The first observation at or after shot frame `frame`, by binary search. Wanted frames are
// 128-bit so that one past the 64-bit range still orders after every observation.
std::vector<ExplainObservation>::const_iterator first_from(
    const std::vector<ExplainObservation>& observations, u128 frame) {
  return std::lower_bound(observations.begin(), observations.end(), frame,
                          [](const ExplainObservation& o, u128 f) { return o.frame < f; });
}

const ExplainObservation* observation_at(const std::vector<ExplainObservation>& observations,
                                         u128 frame) {
  const auto it = first_from(observations, frame);
  if (it == observations.end() || it->frame != frame) return nullptr;
  return &*it;
}

// The shot frame a time names through the player's path: its path frame index plus the first
// observation's frame; none outside the path or without observations.
std::optional<u128> path_frame(const ExplainPlayer& player, Ticks t) {
  const PlayerTrack& path = player.path;
  const std::int64_t k = sat_sub(t.to_frame(path.fps), path.start.to_frame(path.fps));
  if (k < 0 || static_cast<std::uint64_t>(k) >= path.feet.size() || player.observations.empty()) {
    return std::nullopt;
  }
  return static_cast<u128>(k) + player.observations.front().frame;
}

std::uint32_t read_be32(const Uuid& id, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | id.bytes[at + i];
  return v;
}

void write_be(Uuid& id, std::size_t at, std::uint64_t v, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    id.bytes[at + len - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// sqrt|a·d − b·c| of a camera transform, never below the float epsilon.
float linear_scale(const CameraTransform& c) {
  return nan_max(std::sqrt(std::fabs(c[0] * c[4] - c[1] * c[3])), 1.1920929e-7f);
}

// A hit's score: feet distance in units of 0.55 m up to 1, box hits above 1.
std::optional<float> hit_score(const ExplainShot& shot, const PersonBox& box, PixelPoint p) {
  const float tilt = nan_max(shot.scale.tilt, 0.01f);
  const float dx = p.x - box.feet.x;
  const float dy = p.y - box.feet.y;
  const float r = nan_max(shot.scale.a * box.feet.y + shot.scale.b, 1.0f) / 1.8f * 0.55f;
  const float d = std::hypot(dx / r, dy / (r * tilt));
  if (std::fabs(dx) <= box.width * 0.5f && dy <= 0.0f) {
    if (d <= 1.0f) return d;
    if (dy >= -box.height) {
      return 1.0f + std::hypot(dx / std::max(box.width, 1.0f),
                               (dy / std::max(box.height, 1.0f) + 0.5f) * 0.5f);
    }
    return std::nullopt;
  }
  if (d <= 1.0f) return d;
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<TeamVotes> VotesMemo::find(const KitPair& kits) const {
  std::shared_lock guard(cell_->lock);
  if (cell_->entry && cell_->entry->first == kits) return cell_->entry->second;
  return std::nullopt;
}

void VotesMemo::store(const KitPair& kits, const TeamVotes& votes) const {
  std::unique_lock guard(cell_->lock);
  cell_->entry.emplace(kits, votes);
}

}  // namespace detail

Uuid detection_key(std::int64_t absolute_frame, PixelPoint feet) {
  Uuid id;
  write_be(id, 0, static_cast<std::uint64_t>(absolute_frame), 8);
  write_be(id, 8, std::bit_cast<std::uint32_t>(feet.x), 4);
  write_be(id, 12, std::bit_cast<std::uint32_t>(feet.y), 4);
  return id;
}

// ---- ExplainPlayer ----

std::optional<PersonBox> ExplainPlayer::box_at(Ticks t) const {
  const auto f = path_frame(*this, t);
  if (!f) return std::nullopt;
  const ExplainObservation* o = observation_at(observations, *f);
  if (!o) return std::nullopt;
  return o->bounds;
}

std::optional<PersonBox> ExplainPlayer::nearest_box(Ticks t) const {
  const auto f = path_frame(*this, t);
  if (!f) return std::nullopt;
  const auto j = static_cast<std::size_t>(first_from(observations, *f) - observations.begin());
  if (j == 0) return observations.front().bounds;
  if (j == observations.size()) return observations.back().bounds;
  const u128 before = *f - observations[j - 1].frame;
  const u128 after = observations[j].frame - *f;
  return before <= after ? observations[j - 1].bounds : observations[j].bounds;
}

std::uint64_t ExplainPlayer::confident_count() const {
  return confident_memo.get([this] {
    return static_cast<std::uint64_t>(std::count_if(
        observations.begin(), observations.end(),
        [](const ExplainObservation& o) { return o.bounds.score > kConfidentScore; }));
  });
}

ExplainTeam ExplainPlayer::team_from_votes(const TeamVotes& counts, float box_height) const {
  if (ambiguous_shirt) return ExplainTeam::Unknown;
  // Counts read from files may be anywhere in the 32-bit range: sums and products in 64 bits.
  const std::uint64_t a = counts[0], b = counts[1], other = counts[2];
  const std::uint64_t total = a + b + other;
  if (total == 0) return ExplainTeam::Unknown;
  ExplainTeam candidate = ExplainTeam::A;
  std::uint64_t count = a;
  if (b > a) {
    candidate = ExplainTeam::B;
    count = b;
  }
  if (other > std::max(a, b)) {
    candidate = ExplainTeam::Other;
    count = other;
  }
  const std::uint64_t minimum = box_height < 45.0f ? 15 : 5;
  if (total < minimum || 5 * count < 4 * total || confident_count() < minimum) {
    return ExplainTeam::Unknown;
  }
  return candidate;
}

ExplainTeam ExplainPlayer::team_at(Ticks t) const {
  if (ambiguous_shirt) return ExplainTeam::Unknown;
  const auto box = nearest_box(t);
  if (!box) return ExplainTeam::Unknown;
  return team_from_votes(votes, box->height);
}

void ExplainPlayer::forget_computed() {
  votes_cache.reset();
  confident_memo.reset();
}

// ---- ExplainShot ----

std::optional<std::uint64_t> ExplainShot::index(Ticks t) const {
  if (t < start) return std::nullopt;
  const std::int64_t i = sat_sub(t.to_frame(fps), start.to_frame(fps));
  if (i < 0 || static_cast<std::uint64_t>(i) >= frame_count) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

std::optional<CameraTransform> ExplainShot::camera_at(Ticks t) const {
  const auto i = index(t);
  if (!i || *i >= camera.size()) return std::nullopt;
  return camera[static_cast<std::size_t>(*i)];
}

bool ExplainShot::wide_at(Ticks t) const {
  const auto i = index(t);
  return i && *i < wide_frames.size() && wide_frames[static_cast<std::size_t>(*i)];
}

const ExplainPlayer* ExplainShot::player(const Uuid& id) const {
  for (const ExplainPlayer& p : tracks) {
    if (p.id == id) return &p;
  }
  if (id.bytes[0] >= 0x80) return nullptr;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < 8; ++i) raw = (raw << 8) | id.bytes[i];
  const auto absolute = static_cast<std::int64_t>(raw);
  std::int64_t i = 0;
  if (__builtin_sub_overflow(absolute, start.to_frame(fps), &i)) return nullptr;
  if (i < 0 || static_cast<std::uint64_t>(i) >= frame_count) return nullptr;
  const std::uint32_t x_bits = read_be32(id, 8);
  const std::uint32_t y_bits = read_be32(id, 12);
  for (const ExplainPlayer& p : tracks) {
    const ExplainObservation* o = observation_at(p.observations, static_cast<u128>(i));
    if (o && std::bit_cast<std::uint32_t>(o->bounds.feet.x) == x_bits &&
        std::bit_cast<std::uint32_t>(o->bounds.feet.y) == y_bits) {
      return &p;
    }
  }
  return nullptr;
}

std::optional<PersonBox> ExplainShot::player_box_at(const ExplainPlayer& p, Ticks t) const {
  if (auto box = p.box_at(t)) return box;
  const auto index_of_t = index(t);
  if (!index_of_t) return std::nullopt;
  const std::uint64_t i = *index_of_t;
  // Only an isolated crop frame strictly inside the shot is carried over.
  if (i < 1 || i + 1 >= frame_count || i + 1 >= camera.size()) return std::nullopt;
  if (!contains(crop_frames, i) || contains(crop_frames, i - 1) || contains(crop_frames, i + 1)) {
    return std::nullopt;
  }
  const std::int64_t first = start.to_frame(fps);
  const auto frame_time = [&](std::uint64_t k) {
    return Ticks::from_frame(sat_add(first, static_cast<std::int64_t>(k)), fps);
  };
  const auto earlier = p.box_at(frame_time(i - 1));
  const auto later = p.box_at(frame_time(i + 1));
  if (!earlier || !later) return std::nullopt;
  const CameraTransform& before = camera[static_cast<std::size_t>(i - 1)];
  const CameraTransform& now = camera[static_cast<std::size_t>(i)];
  const CameraTransform& after = camera[static_cast<std::size_t>(i + 1)];
  const auto inv_before = ball_look::inverse(before);
  const auto inv_after = ball_look::inverse(after);
  if (!inv_before || !inv_after) return std::nullopt;

  const PixelPoint r0 = apply_camera(*inv_before, earlier->feet);
  const PixelPoint r1 = apply_camera(*inv_after, later->feet);
  const PixelPoint mean{(r0.x + r1.x) * 0.5f, (r0.y + r1.y) * 0.5f};
  const float s_now = linear_scale(now);
  const float s_before = linear_scale(before);
  const float s_after = linear_scale(after);
  const auto carried = [&](float e, float l) {
    return s_now * 0.5f * (e / s_before + l / s_after);
  };
  PersonBox box;
  box.feet = apply_camera(now, mean);
  box.width = carried(earlier->width, later->width);
  box.height = carried(earlier->height, later->height);
  box.score = nan_min(earlier->score, later->score);
  return box;
}

bool ExplainShot::feet_occluded_at(const ExplainPlayer& p, Ticks t) const {
  const auto index_of_t = index(t);
  if (!index_of_t) return false;
  const std::uint64_t i = *index_of_t;
  if (contains(p.hidden_feet, i)) return true;
  if (!contains(crop_frames, i)) return false;
  if (p.box_at(t)) return false;
  if (p.hidden_feet.empty()) return false;
  if (i == 0) return contains(p.hidden_feet, 1);
  return contains(p.hidden_feet, i - 1) || contains(p.hidden_feet, i + 1);
}

std::optional<Uuid> ExplainShot::hit_test(Ticks t, PixelPoint point) const {
  return hit_test_where(t, point, {});
}

std::optional<Uuid> ExplainShot::hit_test_where(
    Ticks t, PixelPoint point, const std::function<bool(const ExplainPlayer&)>& accept) const {
  if (!index(t) || tracks.empty()) return std::nullopt;
  const ExplainPlayer* best = nullptr;
  float best_score = 0.0f;
  for (const ExplainPlayer& p : tracks) {
    if (accept && !accept(p)) continue;
    const auto box = player_box_at(p, t);
    if (!box) continue;
    const auto score = hit_score(*this, *box, point);
    if (!score) continue;
    const bool wins = !best || total_less_nan_last(*score, best_score) ||
                      (!total_less_nan_last(best_score, *score) && p.id < best->id);
    if (wins) {
      best = &p;
      best_score = *score;
    }
  }
  if (!best) return std::nullopt;
  return best->id;
}

// ---- ExplainAnalysis ----

const ExplainShot* ExplainAnalysis::shot_at(Ticks t) const {
  const ExplainShot* best = nullptr;
  for (const ExplainShot& s : shots) {
    if (s.index(t) && (!best || s.start >= best->start)) best = &s;
  }
  return best;
}

void ExplainAnalysis::upsert_shot(ExplainShot shot) {
  std::erase_if(shots, [&](const ExplainShot& stored) {
    return (shot.start >= stored.start && stored.index(shot.start)) ||
           (stored.start >= shot.start && shot.index(stored.start));
  });
  const auto at =
      std::lower_bound(shots.begin(), shots.end(), shot.start,
                       [](const ExplainShot& s, Ticks start) { return s.start < start; });
  shots.insert(at, std::move(shot));
}

}  // namespace kestrova::project
