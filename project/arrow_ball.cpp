#include "project/arrow_ball.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <ranges>

#include "project/ball.hpp"
#include "project/drawing_parts.hpp"
#include "project/model.hpp"

namespace kestrova::project {

namespace {

using detail::anchor_of;
using detail::endpoint;
using detail::minus;
using detail::other_end;
using detail::plus;
using detail::times;
using detail::track_of;
using detail::with_arrow;

constexpr std::array<std::string_view, 2> kAnchorNames{"Fixed", "Ball"};

// The number of the track's cut times at or before x.
std::size_t cut_segment(const BallTrack& track, Ticks x) {
  return static_cast<std::size_t>(
      std::ranges::partition_point(track.cut_times, [x](Ticks cut) { return cut <= x; }) -
      track.cut_times.begin());
}

// A binding made at `bound` reaches t only within its cut segment.
bool same_cut_segment(const BallTrack& track, Ticks bound, Ticks t) {
  return track.cut_times.empty() || cut_segment(track, bound) == cut_segment(track, t);
}

const EndpointAnchor::Ball* ball_anchor(const std::optional<ArrowTracking>& tracking,
                                        ArrowEndpoint which) {
  if (!tracking) return nullptr;
  const auto& anchor = anchor_of(*tracking, which);
  return anchor ? std::get_if<EndpointAnchor::Ball>(&anchor->value) : nullptr;
}

const BallTrack* track_with_id(std::span<const BallTrack> tracks, const Uuid& id) {
  const auto it = std::ranges::find(tracks, id, &BallTrack::id);
  return it == tracks.end() ? nullptr : &*it;
}

bool covers(const BallTrack& track, Ticks t) {
  return track.range.start <= t && t < track.range.end;
}

bool empty_tracking(const ArrowTracking& tracking) {
  return tracking == ArrowTracking{};
}

// Puts one end of an arrow at p: the control point follows by half the end's displacement, or,
// when the whole arrow is carried, the other end and the control point follow by all of it.
template <class Arrow>
void place_end(Arrow& arrow, ArrowEndpoint which, Vec2Norm p, bool carry) {
  Vec2Norm& point = endpoint(arrow, which);
  const Vec2Norm d = minus(p, point);
  point = p;
  if (carry) {
    Vec2Norm& other = endpoint(arrow, other_end(which));
    other = plus(other, d);
    if (arrow.control) arrow.control = plus(*arrow.control, d);
  } else if (arrow.control) {
    arrow.control = plus(*arrow.control, times(d, 0.5f));
  }
}

}  // namespace

std::string_view name_of(const EndpointAnchor& anchor) {
  return kAnchorNames[anchor.value.index()];
}

json::Status from_json(const json::Value& v, EndpointAnchor& out) {
  auto t = json::read_tagged(v, "EndpointAnchor");
  if (!t) return std::unexpected(t.error());
  if (t->name == "Fixed") {
    if (auto s = json::expect_unit(*t); !s) return s;
    out = EndpointAnchor{EndpointAnchor::Fixed{}};
    return {};
  }
  if (t->name == "Ball") {
    auto payload = json::expect_payload(*t);
    if (!payload) return std::unexpected(payload.error());
    EndpointAnchor::Ball ball;
    json::Fields f(**payload, "EndpointAnchor::Ball", {"track_id", "attached_at", "attached_pos"});
    f.req("track_id", ball.track_id)
        .req("attached_at", ball.attached_at)
        .req("attached_pos", ball.attached_pos);
    if (!f.ok()) return f.status();
    out = EndpointAnchor{ball};
    return {};
  }
  return std::unexpected(json::unknown_variant(*t, {"Fixed", "Ball"}));
}

json::Value to_json(const EndpointAnchor& anchor) {
  if (const auto* ball = std::get_if<EndpointAnchor::Ball>(&anchor.value)) {
    return json::tagged("Ball", json::ObjectBuilder()
                                    .field("track_id", ball->track_id)
                                    .field("attached_at", ball->attached_at)
                                    .field("attached_pos", ball->attached_pos));
  }
  return json::Value(name_of(anchor));
}

Ticks frame_tick(Ticks t, FrameRate fps) {
  return Ticks::from_frame(t.frame_at_or_before(fps), fps);
}

bool usable_track(const BallTrack& track, const MediaAsset& clip) {
  return track.clip_id == clip.id && track.model != kLegacyTemplateModel;
}

const BallSample* usable_sample_at(const BallTrack& track, Ticks t) {
  const BallSample* s = track.sample_at(t);
  return s != nullptr && s->status != BallStatus::Uncertain ? s : nullptr;
}

const BallSample* usable_sample(const BallTrack& track, const MediaAsset& clip, Ticks t) {
  if (!usable_track(track, clip) || !covers(track, t)) return nullptr;
  return usable_sample_at(track, t);
}

std::optional<BallAttachment> ball_for_attachment(std::span<const BallTrack> tracks,
                                                  const MediaAsset& clip, Ticks t,
                                                  std::optional<Uuid> preferred) {
  const Ticks f = frame_tick(t, clip.fps);
  auto candidate = [&](const BallTrack& track) {
    return usable_track(track, clip) && covers(track, f);
  };
  const BallTrack* chosen = nullptr;
  if (preferred) {
    for (const BallTrack& track : tracks | std::views::reverse) {
      if (candidate(track) && track.id == *preferred) {
        chosen = &track;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    for (const BallTrack& track : tracks | std::views::reverse) {
      if (candidate(track)) {
        chosen = &track;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;
  const BallSample* sample = usable_sample_at(*chosen, f);
  if (sample == nullptr) return std::nullopt;
  return BallAttachment{chosen, sample};
}

bool bound_to_ball(const Drawing& drawing) {
  return ball_anchor(drawing.arrow_tracking, ArrowEndpoint::Tail) != nullptr ||
         ball_anchor(drawing.arrow_tracking, ArrowEndpoint::Tip) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drawing operations on bound ends

bool Drawing::attach_ball(ArrowEndpoint which, const BallTrack& track, const MediaAsset& clip,
                          Ticks t) {
  const Ticks f = frame_tick(t, clip.fps);
  if (clip_id != clip.id || !kind.is_arrow()) return false;
  if (arrow_tracking) {
    if (const auto* other = ball_anchor(arrow_tracking, other_end(which))) {
      // Both ends may not follow one ball, and a carried arrow follows with one end only.
      if (other->track_id == track.id || arrow_tracking->move_with_ball) return false;
    }
  }
  const BallSample* s = usable_sample(track, clip, f);
  if (s == nullptr) return false;
  if (!arrow_tracking) arrow_tracking.emplace();
  if (const auto* current = ball_anchor(arrow_tracking, which);
      current != nullptr && current->track_id == track.id) {
    if (same_cut_segment(track, current->attached_at, f)) return false;  // nothing to re-bind
  }
  track_of(*arrow_tracking, which).reset();
  anchor_of(*arrow_tracking, which) = EndpointAnchor{EndpointAnchor::Ball{track.id, f, s->pos}};
  return true;
}

bool Drawing::detach_ball(ArrowEndpoint which, const MediaAsset& clip,
                          std::span<const BallTrack> tracks, Ticks t) {
  if (ball_anchor(arrow_tracking, which) == nullptr) return false;
  return fix_arrow_endpoint(which, clip, tracks, t);
}

std::optional<Vec2Norm> Drawing::last_bound_position(ArrowEndpoint which, const MediaAsset& clip,
                                                     std::span<const BallTrack> tracks,
                                                     Ticks t) const {
  const auto* anchor = ball_anchor(arrow_tracking, which);
  if (anchor == nullptr) return std::nullopt;
  const Ticks f = frame_tick(t, clip.fps);
  const auto it = std::ranges::find_if(tracks, [&](const BallTrack& track) {
    return track.id == anchor->track_id && usable_track(track, clip);
  });
  if (it == tracks.end()) return anchor->attached_pos;
  const BallTrack& track = *it;

  const std::size_t k = cut_segment(track, anchor->attached_at);
  const Ticks segment_end = k < track.cut_times.size() ? track.cut_times[k] : track.range.end;
  const auto& samples = track.samples;
  const auto last = std::ranges::partition_point(
      samples, [&](const BallSample& s) { return s.time <= f && s.time < segment_end; });
  for (auto s = std::make_reverse_iterator(last); s != samples.rend(); ++s) {
    if (!track.cut_times.empty() && cut_segment(track, s->time) != k) break;
    if (s->status != BallStatus::Uncertain) return s->pos;
  }
  return anchor->attached_pos;
}

const BallSample* Drawing::bound_ball_sample(ArrowEndpoint which, Ticks t, const MediaAsset& clip,
                                             std::span<const BallTrack> tracks) const {
  const auto* anchor = ball_anchor(arrow_tracking, which);
  if (anchor == nullptr) return nullptr;
  const Ticks f = frame_tick(t, clip.fps);
  const BallTrack* track = track_with_id(tracks, anchor->track_id);
  if (track == nullptr || clip_id != clip.id) return nullptr;
  if (!same_cut_segment(*track, anchor->attached_at, f)) return nullptr;
  return usable_sample(*track, clip, f);
}

bool Drawing::can_move_with_ball(ArrowEndpoint which) const {
  return arrow_tracking && ball_anchor(arrow_tracking, which) != nullptr &&
         ball_anchor(arrow_tracking, other_end(which)) == nullptr &&
         !track_of(*arrow_tracking, other_end(which)) && keyframes.empty() && kind.is_arrow();
}

std::optional<Drawing> Drawing::resolved_with_ball(Ticks t, const MediaAsset& clip,
                                                   std::span<const BallTrack> tracks) const {
  Drawing r = resolved_at(t);
  if (!arrow_tracking) return r;
  const auto* tail = ball_anchor(arrow_tracking, ArrowEndpoint::Tail);
  const auto* tip = ball_anchor(arrow_tracking, ArrowEndpoint::Tip);
  if (clip_id != clip.id) {
    if (tail == nullptr && tip == nullptr) return r;
    return std::nullopt;
  }
  const bool carry = arrow_tracking->move_with_ball;
  for (const ArrowEndpoint which : {ArrowEndpoint::Tail, ArrowEndpoint::Tip}) {
    const auto* anchor = which == ArrowEndpoint::Tail ? tail : tip;
    if (anchor == nullptr) continue;
    const BallSample* s = bound_ball_sample(which, t, clip, tracks);
    if (s == nullptr) return std::nullopt;
    with_arrow(r.kind, [&](auto& arrow) { place_end(arrow, which, s->pos, carry); });
    if (!r.arrow_tracking) r.arrow_tracking.emplace();
    anchor_of(*r.arrow_tracking, which) = anchor_of(*arrow_tracking, which);
    r.arrow_tracking->move_with_ball = carry;
  }
  return r;
}

bool Drawing::fix_arrow_endpoint(ArrowEndpoint which, const MediaAsset& clip,
                                 std::span<const BallTrack> tracks, Ticks t) {
  if (clip_id != clip.id) return false;
  const bool carry = arrow_tracking && arrow_tracking->move_with_ball;
  std::optional<Vec2Norm> p;
  if (arrow_tracking) {
    const auto& anchor = anchor_of(*arrow_tracking, which);
    const bool bound = ball_anchor(arrow_tracking, which) != nullptr;
    // Fixing the free end of a carried arrow leaves the arrow where it was carried.
    if (carry && !bound) return set_moves_with_ball(other_end(which), false, clip, tracks, t);
    if (anchor && !bound) return false;  // already Fixed
    if (bound) {
      p = last_bound_position(which, clip, tracks, t);
    } else if (keyframes.empty() && !track_of(*arrow_tracking, which)) {
      return false;  // nothing moves this end
    }
  } else if (keyframes.empty()) {
    return false;
  }
  if (!p) {
    const Drawing r = resolved_at(t);
    if (!with_arrow(r.kind, [&](const auto& arrow) { p = endpoint(arrow, which); })) return false;
  }
  with_arrow(kind, [&](auto& arrow) { place_end(arrow, which, *p, carry); });
  if (!arrow_tracking) arrow_tracking.emplace();
  arrow_tracking->move_with_ball = false;
  track_of(*arrow_tracking, which).reset();
  auto& anchor = anchor_of(*arrow_tracking, which);
  // With keyframes the end must be held against their offset; without, nothing moves it.
  if (keyframes.empty()) {
    anchor.reset();
  } else {
    anchor = EndpointAnchor{EndpointAnchor::Fixed{}};
  }
  if (empty_tracking(*arrow_tracking)) arrow_tracking.reset();
  return true;
}

bool Drawing::set_moves_with_ball(ArrowEndpoint which, bool on, const MediaAsset& clip,
                                  std::span<const BallTrack> tracks, Ticks t) {
  if (clip_id != clip.id || !arrow_tracking || arrow_tracking->move_with_ball == on ||
      ball_anchor(arrow_tracking, which) == nullptr) {
    return false;
  }
  if (on) {
    if (!can_move_with_ball(which)) return false;
    auto r = resolved_with_ball(t, clip, tracks);
    if (!r) return false;
    // The stored arrow becomes the one shown at t, its bound end on the ball.
    kind = std::move(r->kind);
    arrow_tracking->move_with_ball = true;
    return true;
  }
  const Vec2Norm p = *last_bound_position(which, clip, tracks, t);
  with_arrow(kind, [&](auto& arrow) { place_end(arrow, which, p, true); });
  arrow_tracking->move_with_ball = false;
  return true;
}

}  // namespace kestrova::project
