#include "project/model.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

constexpr std::array<std::string_view, 2> kArrowEndpointNames{"Tail", "Tip"};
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

}  // namespace

ColorRgba ColorRgba::with_alpha_f32(float opacity) const {
  ColorRgba out = *this;
  out.a = round_saturating<std::uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
  return out;
}

std::string_view name_of(ArrowEndpoint e) {
  return kArrowEndpointNames.at(static_cast<std::size_t>(e));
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
