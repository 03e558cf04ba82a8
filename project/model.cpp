#include "project/model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "project/ball_look.hpp"
#include "project/drawing_parts.hpp"
#include "project/motion_drawing.hpp"
#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

constexpr std::array<std::string_view, 2> kArrowEndpointNames{"Tail", "Tip"};
constexpr std::array<std::string_view, 9> kDrawingKindNames{
    "Overlay",    "PassArrow",   "RunArrow",  "Spotlight", "PlayerLine",
    "ShadedZone", "FreehandPen", "TextLabel", "ZoomRegion"};
constexpr std::array<std::string_view, 4> kCornerNames{"TopLeft", "TopRight", "BottomLeft",
                                                       "BottomRight"};
constexpr std::array<std::string_view, 4> kCameraLayoutNames{"Bubble", "SideBySide", "Stacked9x16",
                                                             "None"};
constexpr std::array<std::string_view, 3> kOutputAspectNames{"Landscape16x9", "Portrait9x16",
                                                             "Square1x1"};
constexpr std::array<std::string_view, 2> kMediaKindNames{"Video", "Image"};
constexpr std::array<std::string_view, 4> kMediaStatusNames{"Downloading", "Converting", "Ready",
                                                            "Failed"};

// The data of a variant: {"Name": payload}, the payload read with `read`.
template <class F>
json::Status read_payload(const json::Tagged& t, F&& read) {
  auto payload = json::expect_payload(t);
  if (!payload) return std::unexpected(payload.error());
  return read(**payload);
}

using detail::anchor_of;
using detail::ArrowPayload;
using detail::endpoint;
using detail::mean;
using detail::minus;
using detail::plus;
using detail::times;
using detail::track_of;
using detail::with_arrow;

float length(Vec2Norm a) {
  return std::sqrt(a.x * a.x + a.y * a.y);
}
// Exactly (0, 0); −0 counts as 0, NaN does not.
bool is_zero(Vec2Norm a) {
  return a.x == 0.0f && a.y == 0.0f;
}

// The offset of a keyframe list at t: linear between the neighbours around t, the first offset
// held before the list and the last one after it; (0, 0) for an empty list.
Vec2Norm keyframe_offset(const std::vector<MotionKeyframe>& keyframes, Ticks t) {
  if (keyframes.empty()) return {};
  // The first keyframe after t: of several at one time, the last is the left neighbour.
  const auto after = std::upper_bound(keyframes.begin(), keyframes.end(), t,
                                      [](Ticks t, const MotionKeyframe& k) { return t < k.time; });
  if (after == keyframes.begin()) return keyframes.front().offset;
  if (after == keyframes.end()) return keyframes.back().offset;
  const MotionKeyframe& a = *(after - 1);
  const MotionKeyframe& b = *after;
  const float f = static_cast<float>((t - a.time).value) /
                  static_cast<float>(std::max((b.time - a.time).value, std::int64_t{1}));
  return plus(a.offset, times(minus(b.offset, a.offset), f));
}

// Distance from p to the segment a–b; a degenerate segment counts as its first point.
float segment_distance(Vec2Norm p, Vec2Norm a, Vec2Norm b) {
  const Vec2Norm ab = minus(b, a);
  const Vec2Norm ap = minus(p, a);
  const float length2 = ab.x * ab.x + ab.y * ab.y;
  if (length2 < 1e-8f) return length(ap);
  const float u = std::clamp((ap.x * ab.x + ap.y * ab.y) / length2, 0.0f, 1.0f);
  return length(minus(p, plus(a, times(ab, u))));
}

bool segment_hit(Vec2Norm p, Vec2Norm a, Vec2Norm b, float tolerance) {
  return tolerance >= segment_distance(p, a, b);
}

// One of the segments between consecutive points is hit.
bool polyline_hit(const std::vector<Vec2Norm>& points, Vec2Norm p, float tolerance) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (segment_hit(p, points[i - 1], points[i], tolerance)) return true;
  }
  return false;
}

// Even-odd rule over the closed polygon.
bool inside_polygon(const std::vector<Vec2Norm>& points, Vec2Norm p) {
  bool inside = false;
  const std::size_t n = points.size();
  for (std::size_t j = 0; j < n; ++j) {
    const Vec2Norm pj = points[j];
    const Vec2Norm pi = points[j == 0 ? n - 1 : j - 1];
    if ((pj.y > p.y) == (pi.y > p.y)) continue;
    const float x = pj.x + (p.y - pj.y) * (pi.x - pj.x) / (pi.y - pj.y + 1e-9f);
    if (x > p.x) inside = !inside;
  }
  return inside;
}

// The quadratic curve from start through control's pull to end, as 12 chords from the tail.
bool curve_hit(Vec2Norm start, Vec2Norm control, Vec2Norm end, Vec2Norm p, float tolerance) {
  Vec2Norm previous = start;
  for (int i = 1; i <= 12; ++i) {
    const float u = static_cast<float>(i) / 12.0f;
    const float v = 1.0f - u;
    const Vec2Norm point =
        plus(plus(times(start, v * v), times(control, 2.0f * v * u)), times(end, u * u));
    if (segment_hit(p, previous, point, tolerance)) return true;
    previous = point;
  }
  return false;
}

// Unicode scalar values of UTF-8 text: the bytes that do not continue a sequence.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

}  // namespace

ColorRgba ColorRgba::with_alpha_f32(float opacity) const {
  ColorRgba out = *this;
  out.a = round_saturating<std::uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
  return out;
}

std::string_view name_of(ArrowEndpoint e) {
  return kArrowEndpointNames.at(static_cast<std::size_t>(e));
}
std::string_view name_of(const DrawingKind& kind) {
  return kDrawingKindNames[kind.value.index()];
}
std::string_view name_of(Corner c) {
  return kCornerNames.at(static_cast<std::size_t>(c));
}
std::string_view name_of(const CameraLayout& layout) {
  return kCameraLayoutNames[layout.value.index()];
}
std::string_view name_of(OutputAspect a) {
  return kOutputAspectNames.at(static_cast<std::size_t>(a));
}
std::string_view name_of(MediaKind k) {
  return kMediaKindNames.at(static_cast<std::size_t>(k));
}
std::string_view name_of(const MediaStatus& status) {
  return kMediaStatusNames[status.value.index()];
}

// ---------------------------------------------------------------------------------------------
// Colours, keyframes, point tracks, arrow tracking

json::Status from_json(const json::Value& v, ColorRgba& out) {
  ColorRgba c;
  json::Fields f(v, "ColorRgba", {"r", "g", "b", "a"});
  f.req("r", c.r).req("g", c.g).req("b", c.b).req("a", c.a);
  if (!f.ok()) return f.status();
  out = c;
  return {};
}

json::Value to_json(const ColorRgba& c) {
  return json::ObjectBuilder().field("r", c.r).field("g", c.g).field("b", c.b).field("a", c.a);
}

json::Status from_json(const json::Value& v, MotionKeyframe& out) {
  MotionKeyframe k;
  json::Fields f(v, "MotionKeyframe", {"time", "offset"});
  f.req("time", k.time).req("offset", k.offset);
  if (!f.ok()) return f.status();
  out = k;
  return {};
}

json::Value to_json(const MotionKeyframe& k) {
  return json::ObjectBuilder().field("time", k.time).field("offset", k.offset);
}

json::Status from_json(const json::Value& v, PointTrack& out) {
  PointTrack t;
  json::Fields f(v, "PointTrack", {"keyframes", "lost_at"});
  f.req("keyframes", t.keyframes).opt("lost_at", t.lost_at);
  if (!f.ok()) return f.status();
  out = std::move(t);
  return {};
}

json::Value to_json(const PointTrack& t) {
  return json::ObjectBuilder()
      .field("keyframes", t.keyframes)
      .field_if_present("lost_at", t.lost_at);
}

json::Status from_json(const json::Value& v, ArrowTracking& out) {
  ArrowTracking t;
  json::Fields f(v, "ArrowTracking",
                 {"move_with_ball", "tail_anchor", "tip_anchor", "tail", "tip"});
  f.opt("move_with_ball", t.move_with_ball)
      .opt("tail_anchor", t.tail_anchor)
      .opt("tip_anchor", t.tip_anchor)
      .opt("tail", t.tail)
      .opt("tip", t.tip);
  if (!f.ok()) return f.status();
  out = std::move(t);
  return {};
}

json::Value to_json(const ArrowTracking& t) {
  return json::ObjectBuilder()
      .field_if(t.move_with_ball, "move_with_ball", true)
      .field_if_present("tail_anchor", t.tail_anchor)
      .field_if_present("tip_anchor", t.tip_anchor)
      .field_if_present("tail", t.tail)
      .field_if_present("tip", t.tip);
}

// ---------------------------------------------------------------------------------------------
// Owned members of drawings, defined here where their types are complete

template <class T>
Boxed<T>::Boxed(T value) : value_(new T(std::move(value))) {}
template <class T>
Boxed<T>::Boxed(const Boxed& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
template <class T>
Boxed<T>::Boxed(Boxed&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
template <class T>
Boxed<T>& Boxed<T>::operator=(const Boxed& other) {
  Boxed copy(other);
  std::swap(value_, copy.value_);
  return *this;
}
template <class T>
Boxed<T>& Boxed<T>::operator=(Boxed&& other) noexcept {
  Boxed taken(std::move(other));
  std::swap(value_, taken.value_);
  return *this;
}
template <class T>
Boxed<T>& Boxed<T>::operator=(T value) {
  Boxed made(std::move(value));
  std::swap(value_, made.value_);
  return *this;
}
template <class T>
Boxed<T>::~Boxed() {
  delete value_;
}
template <class T>
void Boxed<T>::reset() noexcept {
  delete std::exchange(value_, nullptr);
}
template <class T>
bool Boxed<T>::operator==(const Boxed& other) const {
  if (value_ == nullptr || other.value_ == nullptr) return value_ == other.value_;
  return *value_ == *other.value_;
}

template class Boxed<MotionDrawing>;
template class Boxed<FollowDrawing>;

namespace drawing_kind {
Overlay::Overlay() = default;
Overlay::Overlay(std::vector<OverlayShape> shapes) : shapes(std::move(shapes)) {}
Overlay::Overlay(const Overlay& other) = default;
Overlay::Overlay(Overlay&& other) noexcept = default;
Overlay& Overlay::operator=(const Overlay& other) = default;
Overlay& Overlay::operator=(Overlay&& other) noexcept = default;
Overlay::~Overlay() = default;
bool Overlay::operator==(const Overlay& other) const = default;
}  // namespace drawing_kind

bool DrawingKind::is_arrow() const {
  return std::holds_alternative<PassArrow>(value) || std::holds_alternative<RunArrow>(value);
}

// ---------------------------------------------------------------------------------------------
// Drawing geometry over time

void insert_motion_keyframe(std::vector<MotionKeyframe>& keyframes, Ticks t, Vec2Norm offset) {
  const auto near = std::find_if(keyframes.begin(), keyframes.end(), [&](const MotionKeyframe& k) {
    const Ticks d = k.time - t;
    return d >= Ticks(-1080) && d <= Ticks(1080);
  });
  if (near != keyframes.end()) {
    *near = {t, offset};
  } else {
    keyframes.push_back({t, offset});
  }
  std::stable_sort(
      keyframes.begin(), keyframes.end(),
      [](const MotionKeyframe& a, const MotionKeyframe& b) { return a.time < b.time; });
}

Vec2Norm Drawing::offset_at(Ticks t) const {
  return keyframe_offset(keyframes, t);
}

void Drawing::set_keyframe(Ticks t, Vec2Norm offset) {
  insert_motion_keyframe(keyframes, t, offset);
}

float Drawing::draw_progress_at(Ticks t) const {
  if (t < start || t > start + duration) return 0.0f;
  if (!style.draw_on_animation || style.draw_on_duration <= Ticks(0)) return 1.0f;
  const float elapsed = static_cast<float>(std::max(t - start, Ticks(0)).value);
  const float x = std::min(elapsed / static_cast<float>(style.draw_on_duration.value), 1.0f);
  const float rest = 1.0f - x;
  return 1.0f - rest * rest * rest;
}

Vec2Norm Drawing::arrow_motion(ArrowEndpoint which, Ticks t) const {
  if (arrow_tracking) {
    const auto& anchor = anchor_of(*arrow_tracking, which);
    if (anchor && std::holds_alternative<EndpointAnchor::Fixed>(anchor->value)) return {};
    const auto& track = track_of(*arrow_tracking, which);
    if (track && !track->keyframes.empty() && t >= track->keyframes.front().time) {
      return keyframe_offset(track->keyframes, t);
    }
  }
  return offset_at(t);
}

Vec2Norm Drawing::arrow_curve_offset(Ticks t) const {
  return mean(arrow_motion(ArrowEndpoint::Tail, t), arrow_motion(ArrowEndpoint::Tip, t));
}

Drawing Drawing::resolved_at(Ticks t) const {
  Drawing out{.id = id,
              .clip_id = clip_id,
              .start = start,
              .duration = duration,
              .kind = kind,
              .style = style,
              .z_order = z_order,
              .keyframes = {},
              .arrow_tracking = std::nullopt};
  // A tracked arrow moves end by end; the drawing keyframes reach it through arrow_motion.
  const auto move_ends = [&](auto& arrow) {
    const Vec2Norm tail = arrow_motion(ArrowEndpoint::Tail, t);
    const Vec2Norm tip = arrow_motion(ArrowEndpoint::Tip, t);
    if (!is_zero(tail)) arrow.start = plus(arrow.start, tail).clamped();
    if (!is_zero(tip)) arrow.end = plus(arrow.end, tip).clamped();
    if (arrow.control) {
      const Vec2Norm c = mean(tail, tip);
      if (!is_zero(c)) arrow.control = plus(*arrow.control, c).clamped();
    }
  };
  if (!arrow_tracking || !with_arrow(out.kind, move_ends)) {
    const Vec2Norm o = offset_at(t);
    if (std::abs(o.x) > 1e-6f || std::abs(o.y) > 1e-6f) out.translate(o);
  }
  return out;
}

void Drawing::apply_arrow_track(ArrowEndpoint which, PointTrack track, Vec2Norm pinned) {
  if (track.keyframes.empty()) return;
  if (arrow_tracking && arrow_tracking->move_with_ball) {
    // The whole arrow moves so that the tracked end sits where tracking began.
    with_arrow(kind, [&](auto& arrow) {
      Vec2Norm& point = endpoint(arrow, which);
      const Vec2Norm d = minus(pinned, point);
      point = pinned;
      Vec2Norm& other =
          endpoint(arrow, which == ArrowEndpoint::Tail ? ArrowEndpoint::Tip : ArrowEndpoint::Tail);
      other = plus(other, d);
      if (arrow.control) arrow.control = plus(*arrow.control, d);
    });
    arrow_tracking->move_with_ball = false;
  }
  with_arrow(kind, [&](auto& arrow) {
    // Offsets from the stored end point rather than from where tracking began.
    const Vec2Norm shift = minus(pinned, endpoint(arrow, which));
    for (auto& k : track.keyframes) k.offset = plus(k.offset, shift);
    if (!arrow_tracking) arrow_tracking.emplace();
    anchor_of(*arrow_tracking, which).reset();
    auto& stored = track_of(*arrow_tracking, which);
    if (!stored) {
      stored = std::move(track);
      return;
    }
    const Ticks first = track.keyframes.front().time;
    std::erase_if(stored->keyframes, [&](const MotionKeyframe& k) { return k.time >= first; });
    stored->keyframes.insert(stored->keyframes.end(), track.keyframes.begin(),
                             track.keyframes.end());
    stored->lost_at = track.lost_at;
  });
}

bool Drawing::correct_arrow_endpoint(ArrowEndpoint which, Ticks t, Vec2Norm position) {
  if (!arrow_tracking) return false;
  auto& track = track_of(*arrow_tracking, which);
  if (!track) return false;
  return with_arrow(kind, [&](auto& arrow) {
    insert_motion_keyframe(track->keyframes, t, minus(position, endpoint(arrow, which)));
  });
}

Vec2Norm Drawing::anchor_point() const {
  constexpr Vec2Norm kMiddle{0.5f, 0.5f};
  return std::visit(
      [&](const auto& k) -> Vec2Norm {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, DrawingKind::Overlay>) {
          if (k.shapes.empty() || k.shapes.front().points.empty()) return kMiddle;
          return k.shapes.front().points.front();
        } else if constexpr (std::is_same_v<K, DrawingKind::ShadedZone> ||
                             std::is_same_v<K, DrawingKind::FreehandPen>) {
          if (k.points.empty()) return kMiddle;
          Vec2Norm sum;
          for (const Vec2Norm& p : k.points) sum = plus(sum, p);
          const auto count = static_cast<float>(k.points.size());
          return {sum.x / count, sum.y / count};
        } else if constexpr (std::is_same_v<K, DrawingKind::Spotlight> ||
                             std::is_same_v<K, DrawingKind::ZoomRegion>) {
          return k.center;
        } else if constexpr (std::is_same_v<K, DrawingKind::TextLabel>) {
          return k.pos;
        } else {
          return k.start;  // arrows and player lines
        }
      },
      kind.value);
}

void Drawing::translate(Vec2Norm offset) {
  const auto move = [&](Vec2Norm& p) { p = plus(p, offset).clamped(); };
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, DrawingKind::Overlay>) {
          for (auto& shape : k.shapes) {
            for (auto& p : shape.points) p = plus(p, offset);
          }
        } else if constexpr (ArrowPayload<K>) {
          move(k.start);
          move(k.end);
          if (k.control) move(*k.control);
        } else if constexpr (std::is_same_v<K, DrawingKind::PlayerLine>) {
          move(k.start);
          move(k.end);
        } else if constexpr (std::is_same_v<K, DrawingKind::ShadedZone> ||
                             std::is_same_v<K, DrawingKind::FreehandPen>) {
          for (auto& p : k.points) move(p);
        } else if constexpr (std::is_same_v<K, DrawingKind::TextLabel>) {
          move(k.pos);
        } else {
          move(k.center);  // spotlight and zoom region
        }
      },
      kind.value);
}

bool Drawing::hit_test(Vec2Norm p, float tolerance) const {
  return std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, DrawingKind::Overlay>) {
          return false;
        } else if constexpr (ArrowPayload<K>) {
          if (k.control) return curve_hit(k.start, *k.control, k.end, p, tolerance);
          return segment_hit(p, k.start, k.end, tolerance);
        } else if constexpr (std::is_same_v<K, DrawingKind::Spotlight>) {
          const float dx = (p.x - k.center.x) / (tolerance + nan_max(k.radius_x, 0.01f));
          const float dy = (p.y - k.center.y) / (tolerance + nan_max(k.radius_y, 0.01f));
          return dx * dx + dy * dy <= 1.0f;
        } else if constexpr (std::is_same_v<K, DrawingKind::PlayerLine>) {
          return segment_hit(p, k.start, k.end, tolerance);
        } else if constexpr (std::is_same_v<K, DrawingKind::ShadedZone>) {
          if (k.points.size() >= 3 && inside_polygon(k.points, p)) return true;
          return polyline_hit(k.points, p, tolerance);
        } else if constexpr (std::is_same_v<K, DrawingKind::FreehandPen>) {
          return polyline_hit(k.points, p, tolerance);
        } else if constexpr (std::is_same_v<K, DrawingKind::TextLabel>) {
          const auto n = std::max<std::size_t>(scalar_count(k.text), 2);
          const float w = std::clamp(static_cast<float>(n) * k.font_size_norm * 0.45f, 0.08f, 0.5f);
          const float h = nan_max(1.6f * k.font_size_norm, 0.05f);
          return k.pos.x - tolerance <= p.x && p.x <= k.pos.x + w + tolerance &&
                 k.pos.y - 0.5f * h - tolerance <= p.y && p.y <= k.pos.y + 0.8f * h + tolerance;
        } else {
          static_assert(std::is_same_v<K, DrawingKind::ZoomRegion>);
          const float s = 0.5f / nan_max(k.scale, 1.1f);
          return std::abs(p.x - k.center.x) <= tolerance + s &&
                 std::abs(p.y - k.center.y) <= tolerance + s;
        }
      },
      kind.value);
}

// ---------------------------------------------------------------------------------------------
// Drawings in files

namespace {

json::Status read_fields(const json::Value& v, DrawingKind::Overlay& out) {
  json::Fields f(v, "DrawingKind::Overlay", {"shapes"});
  f.req("shapes", out.shapes);
  return f.status();
}
template <ArrowPayload Arrow>
json::Status read_fields(const json::Value& v, Arrow& out) {
  json::Fields f(v,
                 std::is_same_v<Arrow, DrawingKind::PassArrow> ? "DrawingKind::PassArrow"
                                                               : "DrawingKind::RunArrow",
                 {"start", "end", "control"});
  f.req("start", out.start).req("end", out.end).opt("control", out.control);
  return f.status();
}
json::Status read_fields(const json::Value& v, DrawingKind::Spotlight& out) {
  json::Fields f(v, "DrawingKind::Spotlight", {"center", "radius_x", "radius_y"});
  f.req("center", out.center).req("radius_x", out.radius_x).req("radius_y", out.radius_y);
  return f.status();
}
json::Status read_fields(const json::Value& v, DrawingKind::PlayerLine& out) {
  json::Fields f(v, "DrawingKind::PlayerLine", {"start", "end"});
  f.req("start", out.start).req("end", out.end);
  return f.status();
}
json::Status read_fields(const json::Value& v, DrawingKind::ShadedZone& out) {
  json::Fields f(v, "DrawingKind::ShadedZone", {"points"});
  f.req("points", out.points);
  return f.status();
}
json::Status read_fields(const json::Value& v, DrawingKind::FreehandPen& out) {
  json::Fields f(v, "DrawingKind::FreehandPen", {"points"});
  f.req("points", out.points);
  return f.status();
}
json::Status read_fields(const json::Value& v, DrawingKind::TextLabel& out) {
  json::Fields f(v, "DrawingKind::TextLabel", {"pos", "text", "font_size_norm"});
  f.req("pos", out.pos).req("text", out.text).req("font_size_norm", out.font_size_norm);
  return f.status();
}
json::Status read_fields(const json::Value& v, DrawingKind::ZoomRegion& out) {
  json::Fields f(v, "DrawingKind::ZoomRegion", {"center", "scale"});
  f.req("center", out.center).req("scale", out.scale);
  return f.status();
}

template <std::size_t I>
json::Status read_kind(const json::Value& payload, DrawingKind& out) {
  std::variant_alternative_t<I, decltype(DrawingKind::value)> alternative;
  if (auto s = read_fields(payload, alternative); !s) return s;
  out.value.emplace<I>(std::move(alternative));
  return {};
}

using KindReader = json::Status (*)(const json::Value&, DrawingKind&);
template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> kind_readers(std::index_sequence<I...>) {
  return {&read_kind<I>...};
}
constexpr auto kKindReaders =
    kind_readers(std::make_index_sequence<std::variant_size_v<decltype(DrawingKind::value)>>());
static_assert(kKindReaders.size() == kDrawingKindNames.size());

json::Value payload_json(const DrawingKind::Overlay& k) {
  return json::ObjectBuilder().field("shapes", k.shapes);
}
template <ArrowPayload Arrow>
json::Value payload_json(const Arrow& k) {
  return json::ObjectBuilder()
      .field("start", k.start)
      .field("end", k.end)
      .field("control", k.control);
}
json::Value payload_json(const DrawingKind::Spotlight& k) {
  return json::ObjectBuilder()
      .field("center", k.center)
      .field("radius_x", k.radius_x)
      .field("radius_y", k.radius_y);
}
json::Value payload_json(const DrawingKind::PlayerLine& k) {
  return json::ObjectBuilder().field("start", k.start).field("end", k.end);
}
json::Value payload_json(const DrawingKind::ShadedZone& k) {
  return json::ObjectBuilder().field("points", k.points);
}
json::Value payload_json(const DrawingKind::FreehandPen& k) {
  return json::ObjectBuilder().field("points", k.points);
}
json::Value payload_json(const DrawingKind::TextLabel& k) {
  return json::ObjectBuilder()
      .field("pos", k.pos)
      .field("text", k.text)
      .field("font_size_norm", k.font_size_norm);
}
json::Value payload_json(const DrawingKind::ZoomRegion& k) {
  return json::ObjectBuilder().field("center", k.center).field("scale", k.scale);
}

// A boxed record: null reads as absent.
template <class T>
json::Status read_boxed(const json::Value& v, Boxed<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value;
  if (auto s = from_json(v, value); !s) return s;
  out = std::move(value);
  return {};
}

}  // namespace

json::Status from_json(const json::Value& v, DrawingKind& out) {
  auto t = json::read_tagged(v, "DrawingKind");
  if (!t) return std::unexpected(t.error());
  const auto name = std::find(kDrawingKindNames.begin(), kDrawingKindNames.end(), t->name);
  if (name == kDrawingKindNames.end()) {
    return std::unexpected(
        json::unknown_variant(*t, {"Overlay", "PassArrow", "RunArrow", "Spotlight", "PlayerLine",
                                   "ShadedZone", "FreehandPen", "TextLabel", "ZoomRegion"}));
  }
  return read_payload(*t, [&](const json::Value& p) {
    return kKindReaders[static_cast<std::size_t>(name - kDrawingKindNames.begin())](p, out);
  });
}

json::Value to_json(const DrawingKind& kind) {
  return json::tagged(std::string(name_of(kind)),
                      std::visit([](const auto& k) { return payload_json(k); }, kind.value));
}

json::Status from_json(const json::Value& v, DrawingStyle& out) {
  DrawingStyle s;
  json::Fields f(v, "DrawingStyle",
                 {"color", "stroke_width", "dashed", "draw_on_animation", "draw_on_duration",
                  "fill_opacity", "glow", "spotlight_beam", "under_players", "motion", "follow"});
  f.req("color", s.color)
      .req("stroke_width", s.stroke_width)
      .req("dashed", s.dashed)
      .req("draw_on_animation", s.draw_on_animation)
      .req("draw_on_duration", s.draw_on_duration)
      .req("fill_opacity", s.fill_opacity)
      .opt("glow", s.glow)
      .opt("spotlight_beam", s.spotlight_beam)
      .opt("under_players", s.under_players)
      .opt_with("motion", s.motion, read_boxed<MotionDrawing>)
      .opt_with("follow", s.follow, read_boxed<FollowDrawing>);
  if (!f.ok()) return f.status();
  out = std::move(s);
  return {};
}

json::Value to_json(const DrawingStyle& s) {
  json::ObjectBuilder b;
  b.field("color", s.color)
      .field("stroke_width", s.stroke_width)
      .field("dashed", s.dashed)
      .field("draw_on_animation", s.draw_on_animation)
      .field("draw_on_duration", s.draw_on_duration)
      .field("fill_opacity", s.fill_opacity)
      .field("glow", s.glow)
      .field("spotlight_beam", s.spotlight_beam)
      .field("under_players", s.under_players);
  if (s.motion) b.field("motion", *s.motion);
  if (s.follow) b.field("follow", *s.follow);
  return b;
}

json::Status from_json(const json::Value& v, Drawing& out) {
  Drawing d;
  json::Fields f(v, "Drawing",
                 {"id", "clip_id", "start", "duration", "kind", "style", "z_order", "keyframes",
                  "arrow_tracking"});
  f.req("id", d.id)
      .req("clip_id", d.clip_id)
      .req("start", d.start)
      .req("duration", d.duration)
      .req("kind", d.kind)
      .req("style", d.style)
      .req("z_order", d.z_order)
      .opt("keyframes", d.keyframes)
      .opt("arrow_tracking", d.arrow_tracking);
  if (!f.ok()) return f.status();
  out = std::move(d);
  return {};
}

json::Value to_json(const Drawing& d) {
  return json::ObjectBuilder()
      .field("id", d.id)
      .field("clip_id", d.clip_id)
      .field("start", d.start)
      .field("duration", d.duration)
      .field("kind", d.kind)
      .field("style", d.style)
      .field("z_order", d.z_order)
      .field("keyframes", d.keyframes)
      .field_if_present("arrow_tracking", d.arrow_tracking);
}

// ---------------------------------------------------------------------------------------------
// Output layout

json::Status from_json(const json::Value& v, Corner& out) {
  return json::read_unit_enum(v, out, kCornerNames, "Corner");
}
json::Value to_json(Corner c) {
  return json::write_unit_enum(c, kCornerNames);
}

json::Status from_json(const json::Value& v, CameraLayout& out) {
  auto t = json::read_tagged(v, "CameraLayout");
  if (!t) return std::unexpected(t.error());
  const auto unit = [&](auto variant) -> json::Status {
    if (auto s = json::expect_unit(*t); !s) return s;
    out = CameraLayout{variant};
    return {};
  };
  if (t->name == "Bubble") {
    return read_payload(*t, [&](const json::Value& p) -> json::Status {
      CameraLayout::Bubble bubble;
      json::Fields f(p, "CameraLayout::Bubble", {"corner", "size_norm"});
      f.req("corner", bubble.corner).req("size_norm", bubble.size_norm);
      if (!f.ok()) return f.status();
      out = CameraLayout{bubble};
      return {};
    });
  }
  if (t->name == "SideBySide") return unit(CameraLayout::SideBySide{});
  if (t->name == "Stacked9x16") return unit(CameraLayout::Stacked9x16{});
  if (t->name == "None") return unit(CameraLayout::NoCamera{});
  return std::unexpected(
      json::unknown_variant(*t, {"Bubble", "SideBySide", "Stacked9x16", "None"}));
}

json::Value to_json(const CameraLayout& layout) {
  if (const auto* bubble = std::get_if<CameraLayout::Bubble>(&layout.value)) {
    return json::tagged("Bubble", json::ObjectBuilder()
                                      .field("corner", bubble->corner)
                                      .field("size_norm", bubble->size_norm));
  }
  return json::Value(name_of(layout));
}

json::Status from_json(const json::Value& v, OutputAspect& out) {
  return json::read_unit_enum(v, out, kOutputAspectNames, "OutputAspect");
}
json::Value to_json(OutputAspect a) {
  return json::write_unit_enum(a, kOutputAspectNames);
}

// ---------------------------------------------------------------------------------------------
// Media assets and moments

json::Status from_json(const json::Value& v, MediaKind& out) {
  return json::read_unit_enum(v, out, kMediaKindNames, "MediaKind");
}
json::Value to_json(MediaKind k) {
  return json::write_unit_enum(k, kMediaKindNames);
}

json::Status from_json(const json::Value& v, MediaStatus& out) {
  auto t = json::read_tagged(v, "MediaStatus");
  if (!t) return std::unexpected(t.error());
  const auto progress = [&](auto variant, std::string_view type_name) {
    return read_payload(*t, [&](const json::Value& p) -> json::Status {
      json::Fields f(p, type_name, {"progress"});
      f.req("progress", variant.progress);
      if (!f.ok()) return f.status();
      out = MediaStatus{variant};
      return {};
    });
  };
  if (t->name == "Downloading")
    return progress(MediaStatus::Downloading{}, "MediaStatus::Downloading");
  if (t->name == "Converting")
    return progress(MediaStatus::Converting{}, "MediaStatus::Converting");
  if (t->name == "Ready") {
    if (auto s = json::expect_unit(*t); !s) return s;
    out = MediaStatus{MediaStatus::Ready{}};
    return {};
  }
  if (t->name == "Failed") {
    return read_payload(*t, [&](const json::Value& p) -> json::Status {
      MediaStatus::Failed failed;
      json::Fields f(p, "MediaStatus::Failed", {"error"});
      f.req("error", failed.error);
      if (!f.ok()) return f.status();
      out = MediaStatus{std::move(failed)};
      return {};
    });
  }
  return std::unexpected(
      json::unknown_variant(*t, {"Downloading", "Converting", "Ready", "Failed"}));
}

json::Value to_json(const MediaStatus& status) {
  return std::visit(
      [&](const auto& s) -> json::Value {
        using S = std::decay_t<decltype(s)>;
        const std::string name(name_of(status));
        if constexpr (std::is_same_v<S, MediaStatus::Ready>) {
          return json::Value(name);
        } else if constexpr (std::is_same_v<S, MediaStatus::Failed>) {
          return json::tagged(name, json::ObjectBuilder().field("error", s.error));
        } else {
          return json::tagged(name, json::ObjectBuilder().field("progress", s.progress));
        }
      },
      status.value);
}

json::Status from_json(const json::Value& v, MediaAsset& out) {
  MediaAsset m;
  json::Fields f(
      v, "MediaAsset",
      {"id", "name", "source_label", "source_url", "kind", "original_path", "analysis_path",
       "thumbnail_path", "width", "height", "fps", "duration", "has_audio", "status"});
  f.req("id", m.id)
      .req("name", m.name)
      .req("source_label", m.source_label)
      .opt("source_url", m.source_url)
      .req("kind", m.kind)
      .req("original_path", m.original_path)
      .opt("analysis_path", m.analysis_path)
      .opt("thumbnail_path", m.thumbnail_path)
      .req("width", m.width)
      .req("height", m.height)
      .req("fps", m.fps)
      .req("duration", m.duration)
      .req("has_audio", m.has_audio)
      .req("status", m.status);
  if (!f.ok()) return f.status();
  out = std::move(m);
  return {};
}

json::Value to_json(const MediaAsset& m) {
  return json::ObjectBuilder()
      .field("id", m.id)
      .field("name", m.name)
      .field("source_label", m.source_label)
      .field("source_url", m.source_url)
      .field("kind", m.kind)
      .field("original_path", m.original_path)
      .field("analysis_path", m.analysis_path)
      .field("thumbnail_path", m.thumbnail_path)
      .field("width", m.width)
      .field("height", m.height)
      .field("fps", m.fps)
      .field("duration", m.duration)
      .field("has_audio", m.has_audio)
      .field("status", m.status);
}

json::Status from_json(const json::Value& v, Moment& out) {
  Moment m;
  json::Fields f(v, "Moment", {"id", "clip_id", "name", "range"});
  f.req("id", m.id).req("clip_id", m.clip_id).req("name", m.name).req("range", m.range);
  if (!f.ok()) return f.status();
  out = std::move(m);
  return {};
}

json::Value to_json(const Moment& m) {
  return json::ObjectBuilder()
      .field("id", m.id)
      .field("clip_id", m.clip_id)
      .field("name", m.name)
      .field("range", m.range);
}

}  // namespace kestrova::project
