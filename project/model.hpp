// Value records of the project document: colours, keyframes and point tracks, arrow tracking,
// drawings and their geometry over time, output framing, media assets and moments, each with its
// JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project/arrow_ball.hpp"
#include "project/json.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::project {

struct ColorRgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  bool operator==(const ColorRgba&) const = default;

  // The colour with alpha round(clamp(opacity, 0, 1) × 255), halves up; NaN gives 0.
  ColorRgba with_alpha_f32(float opacity) const;
};

// A displacement that holds at a clip time.
struct MotionKeyframe {
  Ticks time;
  Vec2Norm offset;

  bool operator==(const MotionKeyframe&) const = default;
};

// The path of a tracked point.
struct PointTrack {
  std::vector<MotionKeyframe> keyframes;  // ascending time
  std::optional<Ticks> lost_at;           // from here on the tracker no longer found the point

  bool operator==(const PointTrack&) const = default;
};

enum class ArrowEndpoint : std::uint8_t { Tail = 0, Tip = 1 };

// How the two ends of a pass or run arrow are tracked or anchored.
struct ArrowTracking {
  bool move_with_ball = false;
  std::optional<EndpointAnchor> tail_anchor;
  std::optional<EndpointAnchor> tip_anchor;
  std::optional<PointTrack> tail;  // offsets relative to the arrow's start point
  std::optional<PointTrack> tip;   // offsets relative to the arrow's end point

  bool operator==(const ArrowTracking&) const = default;
};

// Declared in project/ball_look.hpp and project/motion_drawing.hpp, which build on this header.
// The members that hold them are copied, compared and destroyed out of line, in model.cpp.
struct OverlayShape;
struct MotionDrawing;
struct FollowDrawing;

// An optional value held through one owning pointer and copied deeply: a copy never shares the
// value. Two boxes are equal when both are empty or both hold equal values. Instantiated for
// MotionDrawing and FollowDrawing.
template <class T>
class Boxed {
 public:
  Boxed() noexcept = default;
  Boxed(std::nullopt_t) noexcept {}
  Boxed(T value);
  Boxed(const Boxed& other);
  Boxed(Boxed&& other) noexcept;
  Boxed& operator=(const Boxed& other);
  Boxed& operator=(Boxed&& other) noexcept;
  Boxed& operator=(T value);
  ~Boxed();

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return value_ != nullptr; }
  // Only on a box that holds a value.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_; }
  const T* operator->() const { return value_; }
  // The held value, or nullptr.
  T* get() { return value_; }
  const T* get() const { return value_; }
  void reset() noexcept;

  bool operator==(const Boxed& other) const;

 private:
  T* value_ = nullptr;
};

// The variants of DrawingKind (outside it for the reason given at camera_layout). Positions are
// frame-normalised.
namespace drawing_kind {
// Ready-made polygons.
struct Overlay {
  std::vector<OverlayShape> shapes;

  Overlay();
  explicit Overlay(std::vector<OverlayShape> shapes);
  Overlay(const Overlay& other);
  Overlay(Overlay&& other) noexcept;
  Overlay& operator=(const Overlay& other);
  Overlay& operator=(Overlay&& other) noexcept;
  ~Overlay();

  bool operator==(const Overlay& other) const;
};
// From start (the tail) to end (the tip); with a control point the quadratic Bézier curve.
struct PassArrow {
  Vec2Norm start;
  Vec2Norm end;
  std::optional<Vec2Norm> control;

  bool operator==(const PassArrow&) const = default;
};
struct RunArrow {
  Vec2Norm start;
  Vec2Norm end;
  std::optional<Vec2Norm> control;

  bool operator==(const RunArrow&) const = default;
};
// An ellipse; radius_x is a fraction of the frame width, radius_y of its height.
struct Spotlight {
  Vec2Norm center;
  float radius_x = 0.0f;
  float radius_y = 0.0f;

  bool operator==(const Spotlight&) const = default;
};
struct PlayerLine {
  Vec2Norm start;
  Vec2Norm end;

  bool operator==(const PlayerLine&) const = default;
};
// A closed, filled polygon.
struct ShadedZone {
  std::vector<Vec2Norm> points;

  bool operator==(const ShadedZone&) const = default;
};
// An open stroke through the points in order.
struct FreehandPen {
  std::vector<Vec2Norm> points;

  bool operator==(const FreehandPen&) const = default;
};
struct TextLabel {
  Vec2Norm pos;
  std::string text;
  float font_size_norm = 0.0f;  // a fraction of the frame height

  bool operator==(const TextLabel&) const = default;
};
// Zooms by `scale` around center: the zoomed area spans 1 ÷ scale of the frame.
struct ZoomRegion {
  Vec2Norm center;
  float scale = 1.0f;

  bool operator==(const ZoomRegion&) const = default;
};
}  // namespace drawing_kind

// The geometry of a drawing.
struct DrawingKind {
  using Overlay = drawing_kind::Overlay;
  using PassArrow = drawing_kind::PassArrow;
  using RunArrow = drawing_kind::RunArrow;
  using Spotlight = drawing_kind::Spotlight;
  using PlayerLine = drawing_kind::PlayerLine;
  using ShadedZone = drawing_kind::ShadedZone;
  using FreehandPen = drawing_kind::FreehandPen;
  using TextLabel = drawing_kind::TextLabel;
  using ZoomRegion = drawing_kind::ZoomRegion;

  std::variant<Overlay, PassArrow, RunArrow, Spotlight, PlayerLine, ShadedZone, FreehandPen,
               TextLabel, ZoomRegion>
      value;

  bool operator==(const DrawingKind&) const = default;

  // A PassArrow or a RunArrow.
  bool is_arrow() const;
};

// The look of a drawing. A style read from a file without "glow", "spotlight_beam" or
// "under_players" has them switched on, as here.
struct DrawingStyle {
  ColorRgba color;
  float stroke_width = 0.0f;  // pixels of a frame 1080 lines high
  bool dashed = false;
  bool draw_on_animation = false;
  Ticks draw_on_duration;
  float fill_opacity = 0.0f;  // applied to the colour's alpha
  bool glow = true;
  bool spotlight_beam = true;
  bool under_players = true;  // drawn beneath the players
  Boxed<MotionDrawing> motion;
  Boxed<FollowDrawing> follow;

  bool operator==(const DrawingStyle&) const = default;
};

// One telestration element of a clip, visible from start to start + duration inclusive.
struct Drawing {
  Uuid id;
  Uuid clip_id;
  Ticks start;  // source time of the clip
  Ticks duration;
  DrawingKind kind;
  DrawingStyle style;
  std::int32_t z_order = 0;
  std::vector<MotionKeyframe> keyframes;  // ascending time
  std::optional<ArrowTracking> arrow_tracking;

  bool operator==(const Drawing&) const = default;

  // The keyframe offset at t: linear between neighbours, the first and last held outside.
  Vec2Norm offset_at(Ticks t) const;
  void set_keyframe(Ticks t, Vec2Norm offset);
  // 0 outside the visible window; inside it 1, or the cubic ease-out of the draw-on.
  float draw_progress_at(Ticks t) const;
  // The displacement of one arrow end at t: none for a fixed end, its track from the track's
  // first keyframe on, else the drawing's keyframe offset.
  Vec2Norm arrow_motion(ArrowEndpoint end, Ticks t) const;
  // The mean of the two ends' displacements.
  Vec2Norm arrow_curve_offset(Ticks t) const;
  // A copy with the motion at t applied to its geometry, without keyframes and arrow tracking.
  Drawing resolved_at(Ticks t) const;
  // Hands a tracked path of one arrow end, whose offsets are displacements from `pinned` (the
  // end's position where tracking began), over to the drawing. An empty track changes nothing.
  void apply_arrow_track(ArrowEndpoint end, PointTrack track, Vec2Norm pinned);
  // Sets a keyframe on the track of a tracked arrow end so that the end lies at `position` at t;
  // false (and nothing changed) when that end has no track.
  bool correct_arrow_endpoint(ArrowEndpoint end, Ticks t, Vec2Norm position);
  // The point at which the drawing is pinned or tracked as a whole.
  Vec2Norm anchor_point() const;
  // Moves the geometry; positions other than overlay points are kept within 0..1.
  void translate(Vec2Norm offset);
  // Whether p lies on the geometry as it is, within the tolerance.
  bool hit_test(Vec2Norm p, float tolerance) const;

  // Arrow ends bound to a tracked ball (arrow_ball.cpp). Times are taken at the clip's frame
  // ticks. The mutating ones return true when the drawing changed and leave it alone otherwise.

  // Binds the end to the track's ball at t; re-binds an end already on that track only in
  // another cut segment. The arrow's geometry stays as it is.
  bool attach_ball(ArrowEndpoint end, const BallTrack& track, const MediaAsset& clip, Ticks t);
  // fix_arrow_endpoint for an end bound to a ball; false for any other end.
  bool detach_ball(ArrowEndpoint end, const MediaAsset& clip, std::span<const BallTrack> tracks,
                   Ticks t);
  // Writes the end's position at t into the arrow and stops anything from moving that end.
  bool fix_arrow_endpoint(ArrowEndpoint end, const MediaAsset& clip,
                          std::span<const BallTrack> tracks, Ticks t);
  // Switches between moving the bound end only and carrying the whole arrow with the ball.
  bool set_moves_with_ball(ArrowEndpoint end, bool on, const MediaAsset& clip,
                           std::span<const BallTrack> tracks, Ticks t);
  // Exactly one end bound, the other without a point track, no keyframes, and an arrow.
  bool can_move_with_ball(ArrowEndpoint end) const;
  // The sample the bound end sits on at t; nullptr when it has none there.
  const BallSample* bound_ball_sample(ArrowEndpoint end, Ticks t, const MediaAsset& clip,
                                      std::span<const BallTrack> tracks) const;
  // The last position the bound end's ball had by t within the binding's cut segment, else the
  // position it was bound at; none for an end not bound to a ball.
  std::optional<Vec2Norm> last_bound_position(ArrowEndpoint end, const MediaAsset& clip,
                                              std::span<const BallTrack> tracks, Ticks t) const;
  // resolved_at(t) with the bound ends on their ball; none when a bound ball is not available at
  // t (the arrow is not shown then).
  std::optional<Drawing> resolved_with_ball(Ticks t, const MediaAsset& clip,
                                            std::span<const BallTrack> tracks) const;
};

// Puts (t, offset) into a keyframe list: the first keyframe within 1080 ticks of t takes the new
// time and offset, else a keyframe is appended; then the list is sorted stably by time.
void insert_motion_keyframe(std::vector<MotionKeyframe>& keyframes, Ticks t, Vec2Norm offset);

enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

// The variants of CameraLayout. They stand outside it because g++ 12 cannot default-construct a
// variant of nested structs with member initializers inside the enclosing class.
namespace camera_layout {
// The camera picture as a bubble in one corner of the output.
struct Bubble {
  Corner corner = Corner::BottomRight;
  float size_norm = 0.22f;  // the bubble's size as a normalised fraction

  bool operator==(const Bubble&) const = default;
};
struct SideBySide {
  bool operator==(const SideBySide&) const = default;
};
struct Stacked9x16 {
  bool operator==(const Stacked9x16&) const = default;
};
// No camera picture; named "None" in files and in name_of.
struct NoCamera {
  bool operator==(const NoCamera&) const = default;
};
}  // namespace camera_layout

// Where a camera picture goes in the output frame; a bubble bottom right of size 0.22 by default.
struct CameraLayout {
  using Bubble = camera_layout::Bubble;
  using SideBySide = camera_layout::SideBySide;
  using Stacked9x16 = camera_layout::Stacked9x16;
  using NoCamera = camera_layout::NoCamera;

  std::variant<Bubble, SideBySide, Stacked9x16, NoCamera> value;

  bool operator==(const CameraLayout&) const = default;
};

enum class OutputAspect : std::uint8_t { Landscape16x9, Portrait9x16, Square1x1 };

enum class MediaKind : std::uint8_t { Video, Image };

// The variants of MediaStatus (outside it for the reason given at camera_layout).
namespace media_status {
// The source is being downloaded.
struct Downloading {
  float progress = 0.0f;  // 0 to 1

  bool operator==(const Downloading&) const = default;
};
// The analysis copy is being made.
struct Converting {
  float progress = 0.0f;  // 0 to 1

  bool operator==(const Converting&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string error;  // the reason shown to the user

  bool operator==(const Failed&) const = default;
};
}  // namespace media_status

// Where the import of a media asset stands.
struct MediaStatus {
  using Downloading = media_status::Downloading;
  using Converting = media_status::Converting;
  using Ready = media_status::Ready;
  using Failed = media_status::Failed;

  std::variant<Downloading, Converting, Ready, Failed> value;

  bool operator==(const MediaStatus&) const = default;
};

// One imported video file or still image (a clip). Paths are relative to the project folder.
struct MediaAsset {
  Uuid id;
  std::string name;
  std::string source_label;
  std::optional<std::string> source_url;
  MediaKind kind = MediaKind::Video;
  std::string original_path;
  std::optional<std::string> analysis_path;
  std::optional<std::string> thumbnail_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameRate fps;
  Ticks duration;
  bool has_audio = false;
  MediaStatus status;

  bool operator==(const MediaAsset&) const = default;
};

// A named time range of one clip, in its source time.
struct Moment {
  Uuid id;
  Uuid clip_id;
  std::string name;
  TimeRange range;

  bool operator==(const Moment&) const = default;
};

// Variant names as written in files.
std::string_view name_of(ArrowEndpoint e);
std::string_view name_of(const DrawingKind& kind);
std::string_view name_of(Corner c);
std::string_view name_of(const CameraLayout& layout);
std::string_view name_of(OutputAspect a);
std::string_view name_of(MediaKind k);
std::string_view name_of(const MediaStatus& status);

json::Status from_json(const json::Value& v, ColorRgba& out);
json::Value to_json(const ColorRgba& c);
json::Status from_json(const json::Value& v, MotionKeyframe& out);
json::Value to_json(const MotionKeyframe& k);
json::Status from_json(const json::Value& v, PointTrack& out);
json::Value to_json(const PointTrack& t);
json::Status from_json(const json::Value& v, ArrowTracking& out);
json::Value to_json(const ArrowTracking& t);
json::Status from_json(const json::Value& v, DrawingKind& out);
json::Value to_json(const DrawingKind& kind);
json::Status from_json(const json::Value& v, DrawingStyle& out);
json::Value to_json(const DrawingStyle& style);
json::Status from_json(const json::Value& v, Drawing& out);
json::Value to_json(const Drawing& d);
json::Status from_json(const json::Value& v, Corner& out);
json::Value to_json(Corner c);
json::Status from_json(const json::Value& v, CameraLayout& out);
json::Value to_json(const CameraLayout& layout);
json::Status from_json(const json::Value& v, OutputAspect& out);
json::Value to_json(OutputAspect a);
json::Status from_json(const json::Value& v, MediaKind& out);
json::Value to_json(MediaKind k);
json::Status from_json(const json::Value& v, MediaStatus& out);
json::Value to_json(const MediaStatus& status);
json::Status from_json(const json::Value& v, MediaAsset& out);
json::Value to_json(const MediaAsset& m);
json::Status from_json(const json::Value& v, Moment& out);
json::Value to_json(const Moment& m);

}  // namespace kestrova::project
