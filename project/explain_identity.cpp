// Crossings of players within a shot, and the carry-over of player ids from earlier analyses of
// the same frames (members of ExplainShot, explain_tracks.hpp).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "project/ball_look.hpp"
#include "project/explain_tracks.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t kCrossingGap = Ticks::kPerSecond;

using IdPair = std::pair<Uuid, Uuid>;

struct IdPairHash {
  std::size_t operator()(const IdPair& p) const noexcept {
    const std::size_t a = std::hash<Uuid>{}(p.first);
    return a ^ (std::hash<Uuid>{}(p.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

using CloseSet = std::unordered_set<IdPair, IdPairHash>;

struct FrameEntry {
  std::uint64_t frame = 0;
  ExplainTeam team = ExplainTeam::Unknown;
  const Uuid* id = nullptr;
  PixelPoint feet;
};

// start + the start time of frame index `frame`, saturating where a frame number read from a file
// lies beyond the range of ticks.
Ticks frame_time(Ticks start, std::uint64_t frame, FrameRate fps) {
  const std::uint32_t num = fps.num == 0 ? 1 : fps.num;
  const u128 product = static_cast<u128>(frame) * fps.den * Ticks::kPerSecond;
  const u128 offset = (product + num / 2) / num;
  constexpr auto kMax = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  return start + Ticks(static_cast<std::int64_t>(std::min(offset, kMax)));
}

bool one_team(ExplainTeam t) {
  return t == ExplainTeam::A || t == ExplainTeam::B;
}

// A detection: its absolute frame (wide enough for any start plus any stored frame) and the bit
// patterns of its feet.
struct Signature {
  i128 frame = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  bool operator==(const Signature&) const = default;
};

struct SignatureHash {
  std::size_t operator()(const Signature& s) const noexcept {
    const auto lo = static_cast<std::uint64_t>(static_cast<u128>(s.frame));
    const auto hi = static_cast<std::uint64_t>(static_cast<u128>(s.frame) >> 64);
    std::size_t h = std::hash<std::uint64_t>{}(lo ^ (hi * 0x9e3779b97f4a7c15ull));
    h ^= std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(s.x) << 32) | s.y) + (h << 6) +
         (h >> 2);
    return h;
  }
};

Signature signature_of(std::int64_t start_frame, const ExplainObservation& o) {
  return {static_cast<i128>(start_frame) + static_cast<i128>(o.frame),
          std::bit_cast<std::uint32_t>(o.bounds.feet.x),
          std::bit_cast<std::uint32_t>(o.bounds.feet.y)};
}

}  // namespace

std::vector<Crossing> ExplainShot::find_crossings(bool same_team) const {
  // Entries are gathered per occurring frame rather than in one list per frame of the shot: the
  // frame count may come from a file and be anything.
  std::vector<FrameEntry> entries;
  for (const ExplainPlayer& p : tracks) {
    for (const ExplainObservation& o : p.observations) {
      if (o.frame >= frame_count) continue;
      const ExplainTeam team = p.team_at(frame_time(start, o.frame, fps));
      if (same_team && !one_team(team)) continue;
      entries.push_back({o.frame, team, &p.id, o.bounds.feet});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FrameEntry& a, const FrameEntry& b) { return a.frame < b.frame; });

  std::vector<Crossing> out;
  std::map<IdPair, Ticks> last_crossing;
  CloseSet previous, current;
  std::optional<std::uint64_t> previous_frame;
  for (std::size_t begin = 0; begin < entries.size();) {
    const std::uint64_t frame = entries[begin].frame;
    std::size_t end = begin;
    while (end < entries.size() && entries[end].frame == frame) ++end;
    // A frame without entries in between had no close pair.
    if (!previous_frame || *previous_frame + 1 != frame) previous.clear();
    const Ticks t = frame_time(start, frame, fps);
    current.clear();
    for (std::size_t i = begin; i < end; ++i) {
      const FrameEntry& e = entries[i];
      for (std::size_t j = i + 1; j < end; ++j) {
        const FrameEntry& f = entries[j];
        if (same_team && e.team != f.team) continue;
        const float row = (e.feet.y + f.feet.y) * 0.5f;
        const float threshold = nan_max(scale.a * row + scale.b, 1.0f) / 1.8f * 0.8f;
        const float d = std::hypot(e.feet.x - f.feet.x, e.feet.y - f.feet.y);
        if (d >= threshold) continue;
        IdPair key{*e.id, *f.id};
        current.insert(key);
        if (previous.contains(key)) continue;
        const auto last = last_crossing.find(key);
        if (last != last_crossing.end() && (t - last->second).value < kCrossingGap) continue;
        last_crossing.insert_or_assign(key, t);
        out.push_back({t, {key.first, key.second}});
      }
    }
    std::swap(previous, current);
    previous_frame = frame;
    begin = end;
  }
  return out;
}

const std::vector<Crossing>& ExplainShot::nearby_pairs() const {
  return all_crossings.get([this] { return find_crossings(false); });
}

void ExplainShot::retain_identities_from(const ExplainShot& earlier) {
  if (fps.num != earlier.fps.num || fps.den != earlier.fps.den) return;
  const std::int64_t s_new = start.to_frame(fps);
  const std::int64_t s_old = earlier.start.to_frame(earlier.fps);

  std::unordered_set<Uuid> new_ids;
  for (const ExplainPlayer& p : tracks) new_ids.insert(p.id);
  std::unordered_map<Signature, Uuid, SignatureHash> owners;
  for (const ExplainPlayer& p : earlier.tracks) {
    if (new_ids.contains(p.id)) continue;
    for (const ExplainObservation& o : p.observations) {
      owners.insert_or_assign(signature_of(s_old, o), p.id);
    }
  }
  if (owners.empty()) return;
  std::unordered_set<Uuid> old_ids;
  for (const ExplainPlayer& p : earlier.tracks) old_ids.insert(p.id);

  struct Proposal {
    std::uint64_t count;
    Uuid earlier_id;
    std::size_t player;
  };
  std::vector<Proposal> proposals;
  std::unordered_map<Uuid, std::uint64_t> counts;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (old_ids.contains(tracks[i].id)) continue;
    counts.clear();
    for (const ExplainObservation& o : tracks[i].observations) {
      const auto owner = owners.find(signature_of(s_new, o));
      if (owner != owners.end()) counts[owner->second] += 1;
    }
    for (const auto& [id, count] : counts) proposals.push_back({count, id, i});
  }
  std::sort(proposals.begin(), proposals.end(), [](const Proposal& a, const Proposal& b) {
    return std::tie(b.count, a.earlier_id, a.player) < std::tie(a.count, b.earlier_id, b.player);
  });

  std::unordered_map<Uuid, Uuid> renamed;
  std::unordered_set<Uuid> given;
  for (const Proposal& p : proposals) {
    ExplainPlayer& player = tracks[p.player];
    if (old_ids.contains(player.id) || given.contains(p.earlier_id)) continue;
    renamed.insert_or_assign(player.id, p.earlier_id);
    given.insert(p.earlier_id);
    player.id = p.earlier_id;
    player.path.id = p.earlier_id;
  }
  if (renamed.empty()) return;
  for (Crossing& c : crossings) {
    for (Uuid& id : c.players) {
      if (const auto r = renamed.find(id); r != renamed.end()) id = r->second;
    }
  }
  all_crossings.reset();
}

void ExplainShot::keep_frozen_observations(const ExplainShot& frozen) {
  if (fps.num != frozen.fps.num || fps.den != frozen.fps.den) return;
  if (frozen.frame_count != 1 || frozen.start < start || frozen.tracks.empty()) return;
  const std::int64_t k = sat_sub(frozen.start.to_frame(fps), start.to_frame(fps));
  if (k < 0 || static_cast<std::uint64_t>(k) >= frame_count ||
      static_cast<std::uint64_t>(k) >= camera.size()) {
    return;
  }
  const auto undo = ball_look::inverse(camera[static_cast<std::size_t>(k)]);
  if (!undo) return;
  for (const ExplainPlayer& p : frozen.tracks) {
    if (player(p.id)) continue;
    if (p.observations.size() != 1 || p.observations.front().frame != 0 ||
        p.path.feet.size() != 1) {
      continue;
    }
    ExplainPlayer copy = p;
    ExplainObservation& o = copy.observations.front();
    o.frame = static_cast<std::uint64_t>(k);
    const PixelPoint q = apply_camera(*undo, o.bounds.feet);
    FootSample& sample = copy.path.feet.front();
    sample.raw = q;
    sample.reference = q;
    sample.label_reference = q;
    copy.hidden_feet.clear();
    if (frozen.feet_occluded_at(p, frozen.start)) {
      copy.hidden_feet.push_back(static_cast<std::uint64_t>(k));
    }
    tracks.push_back(std::move(copy));
    all_crossings.reset();
  }
}

}  // namespace kestrova::project
