#include "project/document.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kestrova::project {

Project Project::make(std::string name) {
  Project p;
  p.schema_version = 1;
  p.id = Uuid::new_v4();
  p.name = std::move(name);
  p.created_at = Timestamp::now();
  p.updated_at = p.created_at;
  p.camera_layout = CameraLayout{CameraLayout::Bubble{Corner::BottomRight, 0.22f}};
  p.output_aspect = OutputAspect::Landscape16x9;
  return p;
}

const MediaAsset* Project::clip_by_id(const Uuid& clip_id) const {
  const auto it = std::ranges::find(media, clip_id, &MediaAsset::id);
  return it == media.end() ? nullptr : &*it;
}

const MediaAsset* Project::active_clip() const {
  return active_clip_id ? clip_by_id(*active_clip_id) : nullptr;
}

std::int32_t Project::next_z_order() const {
  if (drawings.empty()) return 1;
  const std::int32_t top = std::ranges::max_element(drawings, {}, &Drawing::z_order)->z_order;
  return top == std::numeric_limits<std::int32_t>::max() ? top : top + 1;
}

std::vector<const Drawing*> Project::drawings_for_clip_at(const Uuid& clip_id, Ticks t) const {
  std::vector<const Drawing*> out;
  for (const Drawing& d : drawings) {
    if (d.clip_id == clip_id && d.start <= t && t <= d.start + d.duration) out.push_back(&d);
  }
  std::ranges::stable_sort(out, {}, [](const Drawing* d) { return d->z_order; });
  return out;
}

void Project::touch() {
  updated_at = Timestamp::now();
}

json::Status from_json(const json::Value& v, Project& out) {
  Project p;
  json::Fields f(v, "Project",
                 {"schema_version", "id", "name", "created_at", "updated_at", "active_clip_id",
                  "media", "moments", "drawings", "ball_tracks", "explain_events", "timeline",
                  "camera_layout", "output_aspect"});
  f.req("schema_version", p.schema_version)
      .req("id", p.id)
      .req("name", p.name)
      .req("created_at", p.created_at)
      .req("updated_at", p.updated_at)
      .opt("active_clip_id", p.active_clip_id)
      .req("media", p.media)
      .req("moments", p.moments)
      .req("drawings", p.drawings)
      .opt("ball_tracks", p.ball_tracks)
      .opt("explain_events", p.explain_events)
      .req("timeline", p.timeline)
      .req("camera_layout", p.camera_layout)
      .req("output_aspect", p.output_aspect);
  if (!f.ok()) return f.status();
  out = std::move(p);
  return {};
}

json::Value to_json(const Project& p) {
  return json::ObjectBuilder()
      .field("schema_version", p.schema_version)
      .field("id", p.id)
      .field("name", p.name)
      .field("created_at", p.created_at)
      .field("updated_at", p.updated_at)
      .field("active_clip_id", p.active_clip_id)
      .field("media", p.media)
      .field("moments", p.moments)
      .field("drawings", p.drawings)
      .field_if(!p.ball_tracks.empty(), "ball_tracks", p.ball_tracks)
      .field_if(!p.explain_events.empty(), "explain_events", p.explain_events)
      .field("timeline", p.timeline)
      .field("camera_layout", p.camera_layout)
      .field("output_aspect", p.output_aspect);
}

}  // namespace kestrova::project
