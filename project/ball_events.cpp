#include "project/ball_events.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "project/ball_look.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {

namespace ball_events {

std::optional<ClosestPerson> closest_person(const PitchShot& shot, const BallSample& sample) {
  if (!sample.ref) return std::nullopt;
  const std::optional<std::int64_t> index = shot.index(sample.time);
  if (!index) return std::nullopt;
  const auto frame = static_cast<std::size_t>(*index);
  const std::optional<CameraTransform> undo = ball_look::inverse(shot.camera[frame]);
  if (!undo) return std::nullopt;
  if (frame >= shot.people.size() || shot.people[frame].empty()) return std::nullopt;

  std::optional<ClosestPerson> best;
  for (const PersonBox& box : shot.people[frame]) {
    const PixelPoint feet = apply_camera(*undo, box.feet);
    const float d = shot.scale.distance(*sample.ref, feet);
    // Distances are never negative; taking the magnitude makes every NaN sort after all numbers.
    if (!best || total_cmp(std::fabs(d), std::fabs(best->distance)) < 0) {
      best = ClosestPerson{BallActor{sample.time, feet}, box.feet, d};
    }
  }
  return best;
}

}  // namespace ball_events

namespace {

using ball_events::closest_person;

std::optional<BallActor> actor_at(const PitchShot& shot, const BallSample& sample) {
  if (auto person = closest_person(shot, sample)) return person->actor;
  return std::nullopt;
}

// A leg is a carry when the person nearest its middle sample is within 2 m, links into a player
// track, and that track stays confidently within 2 m of every sample of the leg.
std::optional<BallActor> carrier(const PitchShot& shot, std::span<const BallSample> leg) {
  const BallSample& middle = leg[(leg.size() - 1) / 2];
  const auto person = closest_person(shot, middle);
  if (!person || !(person->distance <= ball_events::kCarryDistance)) return std::nullopt;
  const std::optional<PlayerTrack> player = shot.link_player(middle.time, person->frame_feet);
  if (!player) return std::nullopt;
  for (const BallSample& s : leg) {
    if (s.status == BallStatus::Uncertain) return std::nullopt;
    const std::optional<PlayerPosition> at = player->at(s.time);
    if (!at || !s.ref || !(at->confidence > ball_events::kCarryConfidence)) return std::nullopt;
    if (!(shot.scale.distance(*s.ref, at->position) <= ball_events::kCarryDistance)) {
      return std::nullopt;
    }
  }
  return person->actor;
}

// The legs of one shot's run of samples, cut at the touches strictly inside it.
void derive_shot_events(const PitchShot& shot, std::span<const BallSample> run,
                        std::span<const Ticks> touches,
                        std::span<const std::pair<Ticks, Ticks>> passes,
                        std::vector<BallEvent>& out) {
  const Ticks first = run.front().time;
  const Ticks last = run.back().time;
  std::vector<std::size_t> cuts{0};
  for (Ticks touch : touches) {
    if (touch <= first || touch >= last) continue;
    const auto at =
        std::ranges::partition_point(run, [touch](const BallSample& s) { return s.time < touch; });
    cuts.push_back(static_cast<std::size_t>(at - run.begin()));
  }
  cuts.push_back(run.size() - 1);

  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::size_t i = cuts[c];
    const std::size_t j = cuts[c + 1];
    if (i >= j) continue;
    BallEvent event{run[i].time, run[j].time, {}};
    if (std::ranges::binary_search(passes, std::pair{event.start, event.end})) {
      event.kind.value = BallEventKind::Pass{actor_at(shot, run[i]), actor_at(shot, run[j])};
    } else if (auto player = carrier(shot, run.subspan(i, j - i + 1))) {
      event.kind.value = BallEventKind::Carry{*player};
    } else {
      event.kind.value = BallEventKind::Loose{};
    }
    out.push_back(std::move(event));
  }
}

}  // namespace

void BallTrack::update_events(std::size_t from_shot) {
  const std::vector<PitchShot>& shots = metadata.shots;
  if (from_shot >= shots.size() || samples.empty()) return;
  const std::span<const BallSample> all(samples);
  std::vector<BallEvent> fresh;
  for (std::size_t k = from_shot; k < shots.size(); ++k) {
    const PitchShot& shot = shots[k];
    const Ticks start = shot.start;
    const Ticks end =
        start + Ticks::from_frame(static_cast<std::int64_t>(shot.camera.size()), shot.fps);
    const auto before = [](Ticks limit) {
      return [limit](const BallSample& s) { return s.time < limit; };
    };
    const auto lo =
        static_cast<std::size_t>(std::ranges::partition_point(all, before(start)) - all.begin());
    const auto hi =
        static_cast<std::size_t>(std::ranges::partition_point(all, before(end)) - all.begin());
    if (hi < lo || hi - lo < 2) continue;
    derive_shot_events(shot, all.subspan(lo, hi - lo), metadata.touches, metadata.passes, fresh);
  }
  metadata.events.insert(metadata.events.end(), std::make_move_iterator(fresh.begin()),
                         std::make_move_iterator(fresh.end()));
}

const BallEvent* BallTrack::metric_carry_at(Ticks t) const {
  if (pitch_shot(t) == nullptr) return nullptr;
  const auto& events = metadata.events;
  const auto c =
      std::ranges::partition_point(events, [t](const BallEvent& e) { return e.start <= t; });
  if (c == events.begin()) return nullptr;
  const BallEvent& last = *std::prev(c);
  if (last.end >= t && std::holds_alternative<BallEventKind::Carry>(last.kind.value)) return &last;
  return nullptr;
}

std::vector<const BallEvent*> BallTrack::movement_events(Ticks t) const {
  std::vector<const BallEvent*> out;
  const PitchShot* shot = pitch_shot(t);
  if (shot == nullptr) return out;
  const Ticks lower = std::max(shot->start, shot_start(t));
  const auto& events = metadata.events;
  auto it = std::ranges::partition_point(
      events, [t](const BallEvent& e) { return e.end + ball_events::kMovementLinger < t; });
  for (; it != events.end() && it->start < t; ++it) {
    if (it->start >= lower) out.push_back(&*it);
  }
  return out;
}

}  // namespace kestrova::project
