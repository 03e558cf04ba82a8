// Small pieces the drawing modules share: point arithmetic, undoing a camera, and access to the
// payload, ends, point tracks and anchors of pass and run arrows. Private to project/.
#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "project/ball_look.hpp"
#include "project/follow.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"

namespace kestrova::project::detail {

inline constexpr CameraTransform kIdentityCamera{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// A frame-normalised point in pixels of the clip's frame.
inline PixelPoint frame_pixels(Vec2Norm p, const MediaAsset& clip) {
  return {p.x * static_cast<float>(clip.width), p.y * static_cast<float>(clip.height)};
}

inline PixelPoint lerp(PixelPoint p, PixelPoint q, float w) {
  return {p.x + (q.x - p.x) * w, p.y + (q.y - p.y) * w};
}

// A frame point with the camera undone; none when the camera is not invertible.
inline std::optional<PixelPoint> undo_camera(const CameraTransform& camera, PixelPoint p) {
  const auto inverse = ball_look::inverse(camera);
  if (!inverse) return std::nullopt;
  return apply_camera(*inverse, p);
}

inline Vec2Norm plus(Vec2Norm a, Vec2Norm b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vec2Norm minus(Vec2Norm a, Vec2Norm b) {
  return {a.x - b.x, a.y - b.y};
}
inline Vec2Norm times(Vec2Norm a, float f) {
  return {a.x * f, a.y * f};
}
inline Vec2Norm mean(Vec2Norm a, Vec2Norm b) {
  return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
}

template <class K>
concept ArrowPayload =
    std::is_same_v<K, DrawingKind::PassArrow> || std::is_same_v<K, DrawingKind::RunArrow>;

// Calls f with the arrow payload of a PassArrow or RunArrow; false for every other kind.
template <class Kind, class F>
bool with_arrow(Kind& kind, F&& f) {
  if (auto* arrow = std::get_if<DrawingKind::PassArrow>(&kind.value)) {
    f(*arrow);
    return true;
  }
  if (auto* arrow = std::get_if<DrawingKind::RunArrow>(&kind.value)) {
    f(*arrow);
    return true;
  }
  return false;
}

inline ArrowEndpoint other_end(ArrowEndpoint which) {
  return which == ArrowEndpoint::Tail ? ArrowEndpoint::Tip : ArrowEndpoint::Tail;
}
template <class Arrow>
auto& endpoint(Arrow& arrow, ArrowEndpoint which) {
  return which == ArrowEndpoint::Tail ? arrow.start : arrow.end;
}
template <class Tracking>
auto& track_of(Tracking& tracking, ArrowEndpoint which) {
  return which == ArrowEndpoint::Tail ? tracking.tail : tracking.tip;
}
template <class Tracking>
auto& anchor_of(Tracking& tracking, ArrowEndpoint which) {
  return which == ArrowEndpoint::Tail ? tracking.tail_anchor : tracking.tip_anchor;
}

}  // namespace kestrova::project::detail
