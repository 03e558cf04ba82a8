#include "project/explain_backfill.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <unordered_map>

#include "project/ball_look.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {
namespace {

constexpr std::size_t kEdgeObservations = 5;
constexpr std::uint32_t kEdgeTeamVotes = 25;
constexpr std::uint64_t kReach = 13;  // frames back from the detection taken last
constexpr float kGateMetres = 1.6f;
constexpr float kGrowthPerFrame = 0.15f;
constexpr float kSmoothing = 0.4f;
constexpr float kConfident = 0.25f;
constexpr std::uint64_t kMinVotes = 5;
constexpr std::uint64_t kShortestGap = 2;
constexpr std::uint64_t kLongestGap = 13;

PixelPoint operator+(PixelPoint p, PixelPoint q) {
  return {p.x + q.x, p.y + q.y};
}
PixelPoint operator-(PixelPoint p, PixelPoint q) {
  return {p.x - q.x, p.y - q.y};
}
PixelPoint operator*(float s, PixelPoint p) {
  return {s * p.x, s * p.y};
}

// The front of a track that may grow backwards.
struct LeadingEdge {
  std::vector<SetAsideDetection> attached;  // the latest taken first
  std::size_t track = 0;
  std::uint64_t first_frame = 0;
  PixelPoint first_point;
  PixelPoint velocity;  // per frame, pointing back in time
  std::uint32_t team_count = 0;
  ExplainTeam team = ExplainTeam::Unknown;
  std::uint32_t team_total = 0;
};

std::optional<LeadingEdge> leading_edge(const Active& track, std::size_t position) {
  if (track.observations.size() < kEdgeObservations || track.grounds.size() < kEdgeObservations ||
      track.first == 0) {
    return std::nullopt;
  }
  LeadingEdge edge;
  edge.track = position;
  edge.first_frame = track.first;
  edge.first_point = track.grounds[0];
  // Exponential smoothing from the fifth observation back to the first.
  PixelPoint s;
  for (std::size_t k = kEdgeObservations - 1; k >= 1; --k) {
    const auto frames =
        static_cast<float>(track.observations[k].frame - track.observations[k - 1].frame);
    s = smoothed_velocity(s, track.grounds[k], track.grounds[k - 1], frames);
  }
  edge.velocity = s;

  TeamVotes counts{};
  std::uint32_t total = 0;
  for (const ExplainObservation& o : track.observations) {
    if (total == kEdgeTeamVotes) break;
    if (count_vote(counts, o)) ++total;
  }
  edge.team_total = total;
  if (total > 0) {
    const TeamLead lead = leading_team(counts);
    edge.team = lead.team;
    edge.team_count = lead.count;
  }
  return edge;
}

struct Reach {
  float ratio = 0.0f;
  std::size_t edge = 0;
  std::size_t detection = 0;
};

// Pairs the leading edges reaching frame f with its set-aside detections, best ratio first.
void attach_frame(std::vector<LeadingEdge>& edges, const std::vector<SetAsideDetection>& list,
                  std::uint64_t f, const ShotScale& scale) {
  std::vector<Reach> reaches;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const LeadingEdge& edge = edges[e];
    if (edge.first_frame <= f || edge.first_frame - f > kReach) continue;
    const auto gap = static_cast<float>(edge.first_frame - f);
    const PixelPoint predicted = moved(edge.first_point, edge.velocity, gap);
    const float growth = 1.0f + kGrowthPerFrame * (gap - 1.0f);
    for (std::size_t j = 0; j < list.size(); ++j) {
      const SetAsideDetection& d = list[j];
      if (contradicts_majority(d.observation, edge.team, edge.team_count, edge.team_total)) {
        continue;
      }
      const float radius =
          scale.pixels_per_metre(d.observation.bounds.feet.y) * kGateMetres * growth;
      const PixelPoint off = d.ground - predicted;
      const float ratio = std::hypot(off.x, off.y) / radius;
      if (ratio <= 1.0f) reaches.push_back({ratio, e, j});
    }
  }
  std::sort(reaches.begin(), reaches.end(), [](const Reach& a, const Reach& b) {
    if (const int c = total_cmp(a.ratio, b.ratio); c != 0) return c < 0;
    if (a.edge != b.edge) return a.edge < b.edge;
    return a.detection < b.detection;
  });
  std::vector<bool> edge_used(edges.size(), false);
  std::vector<bool> detection_used(list.size(), false);
  for (const Reach& r : reaches) {
    if (edge_used[r.edge] || detection_used[r.detection]) continue;
    edge_used[r.edge] = true;
    detection_used[r.detection] = true;
    LeadingEdge& edge = edges[r.edge];
    const SetAsideDetection& d = list[r.detection];
    const auto gap = static_cast<float>(edge.first_frame - f);
    edge.velocity = smoothed_velocity(edge.velocity, edge.first_point, d.ground, gap);
    edge.first_frame = f;
    edge.first_point = d.ground;
    edge.attached.push_back(d);
  }
}

}  // namespace

PixelPoint moved(PixelPoint point, PixelPoint velocity, float frames) {
  return point + frames * velocity;
}

PixelPoint smoothed_velocity(PixelPoint velocity, PixelPoint from, PixelPoint to, float frames) {
  const PixelPoint step = kSmoothing * (to - from);
  return PixelPoint{step.x / frames, step.y / frames} + (1.0f - kSmoothing) * velocity;
}

void TeamRing::push(ExplainTeam team) {
  ring_[next_] = team;
  next_ = static_cast<std::uint8_t>((next_ + 1) % ring_.size());
  if (size_ < ring_.size()) ++size_;
}

TeamVotes TeamRing::counts() const {
  TeamVotes counts{};
  for (std::size_t k = 0; k < size_; ++k) {
    const auto team = static_cast<std::size_t>(ring_[k]);
    if (team < counts.size()) ++counts[team];
  }
  return counts;
}

bool contradicts_majority(const ExplainObservation& observation, ExplainTeam team,
                          std::uint64_t team_count, std::uint64_t total) {
  return observation.confidence > kConfident && observation.raw_team != ExplainTeam::Unknown &&
         total >= kMinVotes && observation.raw_team != team && 5 * team_count > 4 * total;
}

void attach(std::vector<Active>& tracks, const SetAside& table, const ShotScale& scale) {
  std::vector<LeadingEdge> edges;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (auto edge = leading_edge(tracks[t], t)) edges.push_back(std::move(*edge));
  }
  if (edges.empty()) return;
  for (std::size_t f = table.size(); f-- > 0;) {
    if (!table[f].empty()) attach_frame(edges, table[f], f, scale);
  }
  for (LeadingEdge& edge : edges) {
    if (edge.attached.empty()) continue;
    Active& track = tracks[edge.track];
    track.first = edge.first_frame;
    std::reverse(edge.attached.begin(), edge.attached.end());
    std::vector<ExplainObservation> observations;
    std::vector<PixelPoint> grounds;
    observations.reserve(edge.attached.size() + track.observations.size());
    grounds.reserve(edge.attached.size() + track.grounds.size());
    for (SetAsideDetection& d : edge.attached) {
      count_vote(track.votes, d.observation);
      observations.push_back(std::move(d.observation));
      grounds.push_back(d.ground);
    }
    observations.insert(observations.end(), track.observations.begin(), track.observations.end());
    grounds.insert(grounds.end(), track.grounds.begin(), track.grounds.end());
    track.observations = std::move(observations);
    track.grounds = std::move(grounds);
  }
}

void check_conflicting_shirts(const PitchShot& shot, std::vector<ExplainPlayer>& players) {
  struct Occupant {
    Uuid id;
    const ExplainObservation* observation;
  };
  const std::size_t frames = shot.camera.size();
  std::vector<std::vector<Occupant>> occupants(frames);
  for (const ExplainPlayer& p : players) {
    for (const ExplainObservation& o : p.observations) {
      if (o.frame < frames) occupants[static_cast<std::size_t>(o.frame)].push_back({p.id, &o});
    }
  }

  std::unordered_map<Uuid, std::uint64_t> fills;
  for (ExplainPlayer& p : players) {
    const std::uint64_t total = std::uint64_t{p.votes[0]} + p.votes[1] + p.votes[2];
    const TeamLead lead = leading_team(p.votes);
    const std::uint64_t majority = lead.count;
    if (total < kMinVotes || 5 * majority < 4 * total) continue;
    if (p.observations.size() < 2) {
      p.ambiguous_shirt = false;
      continue;
    }
    fills.clear();
    for (std::size_t k = 1; k < p.observations.size(); ++k) {
      const ExplainObservation& before = p.observations[k - 1];
      const ExplainObservation& after = p.observations[k];
      const std::uint64_t d = before.frame;
      const std::uint64_t e = after.frame;
      if (e <= d || e - d < kShortestGap || e - d > kLongestGap || e >= frames) continue;
      const auto undo_d = ball_look::inverse(shot.camera[static_cast<std::size_t>(d)]);
      const auto undo_e = ball_look::inverse(shot.camera[static_cast<std::size_t>(e)]);
      if (!undo_d || !undo_e) continue;
      const PixelPoint pd = apply_camera(*undo_d, before.bounds.feet);
      const PixelPoint pe = apply_camera(*undo_e, after.bounds.feet);
      for (std::uint64_t t = d + 1; t < e; ++t) {
        const float along = static_cast<float>(t - d) / static_cast<float>(e - d);
        const PixelPoint predicted =
            apply_camera(shot.camera[static_cast<std::size_t>(t)], pd + along * (pe - pd));
        const Occupant* alone = nullptr;
        std::size_t near = 0;
        for (const Occupant& o : occupants[static_cast<std::size_t>(t)]) {
          const PersonBox& box = o.observation->bounds;
          const float dist =
              std::hypot(predicted.x - box.feet.x, (predicted.y - box.feet.y) / shot.scale.tilt);
          if (dist <= 0.5f * box.width) {
            alone = &o;
            ++near;
          }
        }
        if (near != 1) continue;
        const ExplainObservation& other = *alone->observation;
        if (other.confidence > kConfident && other.raw_team != ExplainTeam::Unknown &&
            other.raw_team != lead.team) {
          ++fills[alone->id];
        }
      }
    }
    p.ambiguous_shirt = std::any_of(fills.begin(), fills.end(), [&](const auto& fill) {
      const std::uint64_t c = fill.second;
      return c >= kMinVotes && 5 * majority < 4 * (c + total);
    });
  }
}

}  // namespace kestrova::project
