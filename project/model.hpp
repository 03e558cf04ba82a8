// Value records of the project document: colours, keyframes and point tracks, arrow tracking,
// output framing, media assets and moments, each with its JSON form.
#pragma once

#include <cstdint>
#include <optional>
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
