#include "project/explain_tracks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "project/ball_look.hpp"
#include "project/explain_backfill.hpp"
#include "project/explain_ground.hpp"
#include "project/explain_kits.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr float kConfidentScore = 0.6f;
constexpr float kVoteConfidence = 0.15f;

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

TeamLead leading_team(const TeamVotes& votes) {
  const std::uint32_t a = votes[0], b = votes[1], other = votes[2];
  TeamLead lead{ExplainTeam::A, a};
  if (b > a) lead = {ExplainTeam::B, b};
  if (other > std::max(a, b)) lead = {ExplainTeam::Other, other};
  return lead;
}

bool count_vote(TeamVotes& votes, const ExplainObservation& observation) {
  const auto team = static_cast<std::size_t>(observation.raw_team);
  if (team >= votes.size() || !(observation.confidence > kVoteConfidence)) return false;
  if (votes[team] < std::numeric_limits<std::uint32_t>::max()) ++votes[team];
  return true;
}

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
  const std::uint64_t total = std::uint64_t{counts[0]} + counts[1] + counts[2];
  if (total == 0) return ExplainTeam::Unknown;
  const TeamLead lead = leading_team(counts);
  const std::uint64_t count = lead.count;
  const std::uint64_t minimum = box_height < 45.0f ? 15 : 5;
  if (total < minimum || 5 * count < 4 * total || confident_count() < minimum) {
    return ExplainTeam::Unknown;
  }
  return lead.team;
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

// ---- Linking ----

namespace {

constexpr std::uint64_t kRetireAfter = 12;  // frames without a detection
constexpr float kGateMetres = 1.6f;
constexpr float kGrowthPerFrame = 0.15f;
constexpr float kTopSpeed = 12.5f;    // metres per second
constexpr float kStrongScore = 0.5f;  // an unmatched detection this strong starts a track
constexpr double kRunOnSeconds = 0.8;
constexpr float kTiltFloor = 0.01f;

using Shirts = std::span<const std::vector<std::optional<ShirtSample>>>;

struct Candidate {
  ExplainObservation observation;
  PixelPoint ground;  // the feet in reference coordinates
};

struct Pairing {
  float cost = 0.0f;
  std::size_t track = 0;
  std::size_t candidate = 0;
};

class Linker {
 public:
  Linker(const PitchShot& shot, Shirts shirts, std::uint32_t frame_height,
         const std::optional<KitPair>& kits, LinkMode mode)
      : shot_(shot),
        shirts_(shirts),
        frame_height_(frame_height),
        kits_(kits),
        mode_(mode),
        start_frame_(shot.start.to_frame(shot.fps)),
        rate_(static_cast<float>(shot.fps.as_f64())),
        tilt_floor_(nan_max(shot.scale.tilt, kTiltFloor)) {
    if (!shot.crop_frames.empty()) set_aside_.emplace(shot.camera.size());
  }

  ExplainShot run() {
    ExplainShot out;
    out.on_demand = mode_ == LinkMode::Snapshot;
    out.start = shot_.start;
    out.fps = shot_.fps;
    out.scale = shot_.scale;
    out.frame_count = shot_.camera.size();
    out.camera = shot_.camera;
    out.crop_frames = shot_.crop_frames;
    out.wide_frames.assign(shot_.camera.size(), false);
    for (std::size_t i = 0; i < shot_.camera.size(); ++i) {
      out.box_count += link_frame(i, out.wide_frames);
    }

    for (Active& t : active_) finished_.push_back(std::move(t));
    active_.clear();
    if (set_aside_) attach(finished_, *set_aside_, shot_.scale);
    for (Active& t : finished_) {
      if (auto player = to_player(std::move(t))) out.tracks.push_back(std::move(*player));
    }
    if (!shot_.crop_frames.empty()) check_conflicting_shirts(shot_, out.tracks);
    std::stable_sort(out.tracks.begin(), out.tracks.end(),
                     [](const ExplainPlayer& a, const ExplainPlayer& b) { return a.id < b.id; });
    judge_crop_frames(out);
    mark_hidden_feet(out.scale, out.frame_count, out.tracks);
    out.crossings = out.find_crossings(true);
    return out;
  }

 private:
  std::span<const PersonBox> boxes_of(std::size_t i) const {
    if (i >= shot_.people.size()) return {};
    return shot_.people[i];
  }

  // Not a wide view by its own boxes, nor a crop frame between two such wide views.
  bool close_view(std::size_t i) const {
    if (wide(boxes_of(i))) return false;
    const bool crop_between_wide = i >= 1 && i + 1 < shot_.people.size() &&
                                   contains(shot_.crop_frames, i) && wide(boxes_of(i - 1)) &&
                                   wide(boxes_of(i + 1));
    return !crop_between_wide;
  }

  bool plausible(const PersonBox& box) const {
    return plausible_person(box, shot_.scale, frame_height_);
  }

  // Sets frame i's wide flag and links its candidates; returns their number.
  std::uint64_t link_frame(std::size_t i, std::vector<bool>& wide_frames) {
    const std::span<const PersonBox> boxes = boxes_of(i);
    std::vector<PersonBox> plausible_boxes;
    for (const PersonBox& box : boxes) {
      if (plausible(box)) plausible_boxes.push_back(box);
    }
    const bool close = close_view(i);
    wide_frames[i] = !close && wide(plausible_boxes);
    const auto undo = ball_look::inverse(shot_.camera[i]);
    if (!undo) return 0;

    std::vector<Candidate> candidates;
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      const PersonBox& box = boxes[j];
      if (!plausible(box) && !(close && box.height > 0.0f && box.width > 0.0f)) continue;
      Candidate c;
      c.observation.frame = i;
      c.observation.bounds = box;
      if (i < shirts_.size() && j < shirts_[i].size()) c.observation.shirt = shirts_[i][j];
      const ShirtClass judged = classify_shirt(c.observation.shirt, kits_);
      c.observation.raw_team = judged.team;
      c.observation.confidence = judged.confidence;
      c.ground = apply_camera(*undo, box.feet);
      candidates.push_back(std::move(c));
    }

    std::vector<bool> taken(candidates.size(), false);
    std::vector<bool> fed(active_.size(), false);
    for (const Pairing& p : pairings(i, close, candidates)) {
      if (taken[p.candidate] || fed[p.track]) continue;
      taken[p.candidate] = true;
      fed[p.track] = true;
      absorb(active_[p.track], std::move(candidates[p.candidate]), i);
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (!taken[k]) leave_unmatched(std::move(candidates[k]), i);
    }
    retire(i);
    return candidates.size();
  }

  // Every track-candidate pair that passes the gates, cheapest first.
  std::vector<Pairing> pairings(std::size_t i, bool close,
                                const std::vector<Candidate>& candidates) const {
    std::vector<Pairing> out;
    for (std::size_t ti = 0; ti < active_.size(); ++ti) {
      const Active& t = active_[ti];
      const auto gap = static_cast<float>(i - t.last);
      const PixelPoint predicted = moved(t.last_ground, t.velocity, gap);
      const float growth = 1.0f + kGrowthPerFrame * (gap - 1.0f);
      const float speed_limit = gap / rate_ * kTopSpeed;
      const TeamVotes recent = t.recent_teams.counts();
      const std::uint64_t recent_total = std::uint64_t{recent[0]} + recent[1] + recent[2];
      const TeamLead majority = leading_team(recent);
      for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
        const Candidate& c = candidates[ci];
        const PersonBox& box = c.observation.bounds;
        if (contradicts_majority(c.observation, majority.team, majority.count, recent_total)) {
          continue;
        }
        const float ppm = shot_.scale.pixels_per_metre(box.feet.y);
        float cost = std::hypot(c.ground.x - predicted.x, c.ground.y - predicted.y) /
                     (ppm * kGateMetres * growth);
        if (!(cost <= 1.0f)) continue;
        if (!close) {
          const PersonBox& latest = t.observations.back().bounds;
          const PixelPoint seen = apply_camera(shot_.camera[i], t.last_ground);
          const float slack = 0.2f * std::min(box.height, latest.height);
          const float dx = std::max(std::fabs(seen.x - box.feet.x) - slack, 0.0f);
          const float dy = std::max(std::fabs(seen.y - box.feet.y) - slack, 0.0f) / tilt_floor_;
          if (std::hypot(dx, dy) / ppm > speed_limit) continue;
          const float metres = box.height / ppm;
          const float latest_metres = latest.height / shot_.scale.pixels_per_metre(latest.feet.y);
          cost += 0.5f * std::fabs(std::log(metres / latest_metres));
        }
        out.push_back({cost, ti, ci});
      }
    }
    std::sort(out.begin(), out.end(), [](const Pairing& a, const Pairing& b) {
      if (const int c = total_cmp(a.cost, b.cost); c != 0) return c < 0;
      if (a.track != b.track) return a.track < b.track;
      return a.candidate < b.candidate;
    });
    return out;
  }

  static void record(Active& t, Candidate&& c) {
    if (count_vote(t.votes, c.observation)) t.recent_teams.push(c.observation.raw_team);
    t.observations.push_back(std::move(c.observation));
    t.grounds.push_back(c.ground);
  }

  static void absorb(Active& t, Candidate&& c, std::size_t i) {
    const auto gap = static_cast<float>(i - t.last);
    t.velocity = smoothed_velocity(t.velocity, t.last_ground, c.ground, gap);
    t.last_ground = c.ground;
    t.last = i;
    record(t, std::move(c));
  }

  void leave_unmatched(Candidate&& c, std::size_t i) {
    const PersonBox& box = c.observation.bounds;
    if (mode_ == LinkMode::WholeShot && box.score < kStrongScore) {
      if (set_aside_ && plausible(box)) {
        (*set_aside_)[i].push_back({std::move(c.observation), c.ground});
      }
      return;
    }
    Active t;
    t.id = detection_key(sat_add(start_frame_, static_cast<std::int64_t>(i)), box.feet);
    t.first = i;
    t.last = i;
    t.last_ground = c.ground;
    record(t, std::move(c));
    active_.push_back(std::move(t));
  }

  void retire(std::size_t i) {
    std::vector<Active> staying;
    for (Active& t : active_) {
      if (i - t.last > kRetireAfter) {
        finished_.push_back(std::move(t));
      } else {
        staying.push_back(std::move(t));
      }
    }
    active_ = std::move(staying);
  }

  std::optional<ExplainPlayer> to_player(Active&& t) const {
    const std::size_t needed = mode_ == LinkMode::WholeShot ? 5 : 1;
    if (t.observations.size() < needed) return std::nullopt;
    const std::uint64_t frames = shot_.camera.size();
    const auto run_on =
        saturating_cast<std::uint64_t>(std::ceil(kRunOnSeconds * shot_.fps.as_f64()));
    const std::uint64_t end = t.last + 1 + std::min(run_on, frames - (t.last + 1));
    std::vector<std::optional<PixelPoint>> entries(static_cast<std::size_t>(end - t.first));
    for (std::size_t k = 0; k < t.observations.size(); ++k) {
      const std::uint64_t at = t.observations[k].frame - t.first;
      if (at < entries.size()) entries[static_cast<std::size_t>(at)] = t.grounds[k];
    }
    const Ticks start =
        Ticks::from_frame(sat_add(start_frame_, static_cast<std::int64_t>(t.first)), shot_.fps);
    auto path = PlayerTrack::from_observations(start, shot_.fps, std::move(entries));
    if (!path) return std::nullopt;
    path->id = t.id;
    ExplainPlayer player;
    player.id = t.id;
    player.path = std::move(*path);
    player.observations = std::move(t.observations);
    player.votes = t.votes;
    return player;
  }

  // A crop frame between two wide frames is judged by the linked players' boxes at its time.
  void judge_crop_frames(ExplainShot& out) const {
    std::vector<PersonBox> boxes;
    for (const std::uint64_t k : shot_.crop_frames) {
      if (k < 1 || k + 1 >= out.frame_count) continue;
      const auto at = static_cast<std::size_t>(k);
      if (!out.wide_frames[at - 1] || !out.wide_frames[at + 1]) continue;
      const Ticks t =
          Ticks::from_frame(sat_add(start_frame_, static_cast<std::int64_t>(k)), shot_.fps);
      boxes.clear();
      for (const ExplainPlayer& p : out.tracks) {
        const auto box = out.player_box_at(p, t);
        if (box && plausible(*box)) boxes.push_back(*box);
      }
      out.wide_frames[at] = wide(boxes);
    }
  }

  const PitchShot& shot_;
  Shirts shirts_;
  std::uint32_t frame_height_;
  const std::optional<KitPair>& kits_;
  LinkMode mode_;
  std::int64_t start_frame_;
  float rate_;
  float tilt_floor_;
  std::vector<Active> active_;
  std::vector<Active> finished_;
  std::optional<SetAside> set_aside_;
};

}  // namespace

ExplainShot link_players(const PitchShot& shot, Shirts shirts, std::uint32_t frame_height,
                         const std::optional<KitPair>& kits, LinkMode mode) {
  return Linker(shot, shirts, frame_height, kits, mode).run();
}

ExplainShot build_people_shot(const PitchShot& shot, Shirts shirts, std::uint32_t frame_height,
                              const std::optional<KitPair>& kits) {
  return link_players(shot, shirts, frame_height, kits, LinkMode::WholeShot);
}

ExplainShot build_people_snapshot(const PitchShot& shot, Shirts shirts, std::uint32_t frame_height,
                                  const std::optional<KitPair>& kits) {
  return link_players(shot, shirts, frame_height, kits, LinkMode::Snapshot);
}

// ---- Cache form ----

namespace {

constexpr std::array<std::string_view, 4> kTeamNames{"A", "B", "Other", "Unknown"};

}  // namespace

json::Status from_json(const json::Value& v, ExplainTeam& out) {
  return json::read_unit_enum(v, out, kTeamNames, "ExplainTeam");
}

json::Value to_json(ExplainTeam team) {
  return json::write_unit_enum(team, kTeamNames);
}

json::Status from_json(const json::Value& v, ExplainObservation& out) {
  json::Fields f(v, "ExplainObservation", {"frame", "bounds", "shirt", "raw_team", "confidence"});
  f.req("frame", out.frame)
      .req("bounds", out.bounds)
      .opt("shirt", out.shirt)
      .req("raw_team", out.raw_team)
      .req("confidence", out.confidence);
  return f.status();
}

json::Value to_json(const ExplainObservation& observation) {
  return json::ObjectBuilder()
      .field("frame", observation.frame)
      .field("bounds", observation.bounds)
      .field("shirt", observation.shirt)
      .field("raw_team", observation.raw_team)
      .field("confidence", observation.confidence);
}

json::Status from_json(const json::Value& v, ExplainPlayer& out) {
  json::Fields f(v, "ExplainPlayer",
                 {"id", "path", "observations", "votes", "ambiguous_shirt", "hidden_feet"});
  f.req("id", out.id)
      .req("path", out.path)
      .req("observations", out.observations)
      .req("votes", out.votes)
      .opt("ambiguous_shirt", out.ambiguous_shirt)
      .opt("hidden_feet", out.hidden_feet);
  return f.status();
}

json::Value to_json(const ExplainPlayer& player) {
  return json::ObjectBuilder()
      .field("id", player.id)
      .field("path", player.path)
      .field("observations", player.observations)
      .field("votes", player.votes)
      .field_if(player.ambiguous_shirt, "ambiguous_shirt", true)
      .field_if(!player.hidden_feet.empty(), "hidden_feet", player.hidden_feet);
}

json::Status from_json(const json::Value& v, Crossing& out) {
  json::Fields f(v, "Crossing", {"at", "players"});
  f.req("at", out.at).req("players", out.players);
  return f.status();
}

json::Value to_json(const Crossing& crossing) {
  return json::ObjectBuilder().field("at", crossing.at).field("players", crossing.players);
}

json::Status from_json(const json::Value& v, ExplainShot& out) {
  json::Fields f(v, "ExplainShot",
                 {"on_demand", "start", "fps", "scale", "frame_count", "camera", "wide_frames",
                  "crop_frames", "tracks", "box_count", "crossings"});
  f.opt("on_demand", out.on_demand)
      .req("start", out.start)
      .req("fps", out.fps)
      .req("scale", out.scale)
      .req("frame_count", out.frame_count)
      .req("camera", out.camera)
      .req("wide_frames", out.wide_frames)
      .opt("crop_frames", out.crop_frames)
      .req("tracks", out.tracks)
      .req("box_count", out.box_count)
      .req("crossings", out.crossings);
  return f.status();
}

json::Value to_json(const ExplainShot& shot) {
  return json::ObjectBuilder()
      .field_if(shot.on_demand, "on_demand", true)
      .field("start", shot.start)
      .field("fps", shot.fps)
      .field("scale", shot.scale)
      .field("frame_count", shot.frame_count)
      .field("camera", shot.camera)
      .field("wide_frames", shot.wide_frames)
      .field_if(!shot.crop_frames.empty(), "crop_frames", shot.crop_frames)
      .field("tracks", shot.tracks)
      .field("box_count", shot.box_count)
      .field("crossings", shot.crossings);
}

json::Status from_json(const json::Value& v, ExplainAnalysis& out) {
  json::Fields f(v, "ExplainAnalysis", {"kits", "shots"});
  f.opt("kits", out.kits).req("shots", out.shots);
  return f.status();
}

json::Value to_json(const ExplainAnalysis& analysis) {
  return json::ObjectBuilder().field("kits", analysis.kits).field("shots", analysis.shots);
}

std::string write_analysis(const ExplainAnalysis& analysis) {
  return json::write(to_json(analysis), {json::Layout::Compact, json::NonFinite::Null});
}

json::Result<ExplainAnalysis> read_analysis(std::string_view text) {
  return json::read_text<ExplainAnalysis>(text);
}

}  // namespace kestrova::project
