// The project document: the clips of a project with their moments, drawings, ball tracks, Explain
// log and edit timeline, the output framing, and its form as the top level of the project file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/ball.hpp"
#include "project/explain_events.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/timestamp.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// Plain data, owned by value. Nothing here checks that identifiers are unique or that the clip ids
// of the members name an existing asset; the queries answer none for a dangling id.
struct Project {
  std::uint32_t schema_version = 1;
  Uuid id;
  std::string name;
  Timestamp created_at;
  Timestamp updated_at;  // stamped by touch and by every command
  std::optional<Uuid> active_clip_id;
  std::vector<MediaAsset> media;
  std::vector<Moment> moments;
  std::vector<Drawing> drawings;  // of all clips; list order breaks ties of z_order
  std::vector<BallTrack> ball_tracks;
  std::vector<ExplainEvent> explain_events;  // in recording order
  std::vector<TimelineSegment> timeline;     // of all clips
  CameraLayout camera_layout;
  OutputAspect output_aspect = OutputAspect::Landscape16x9;

  bool operator==(const Project&) const = default;

  // A new project: schema version 1, a random id, created and updated now, no active clip, empty
  // lists, a bubble bottom right of size 0.22 and 16:9 output.
  static Project make(std::string name);

  // The first asset with this id, or nullptr.
  const MediaAsset* clip_by_id(const Uuid& id) const;
  // The asset named by active_clip_id, or nullptr.
  const MediaAsset* active_clip() const;
  // One more than the greatest z_order of all drawings (the i32 maximum stays as it is); 1
  // without drawings.
  std::int32_t next_z_order() const;
  // The clip's drawings visible at t (start <= t <= start + duration, the sum saturating), sorted
  // stably by z_order.
  std::vector<const Drawing*> drawings_for_clip_at(const Uuid& clip_id, Ticks t) const;
  // updated_at becomes now.
  void touch();
};

// "ball_tracks" and "explain_events" are written only when not empty and read as empty when
// missing; "active_clip_id" is written as null when absent.
json::Status from_json(const json::Value& v, Project& out);
json::Value to_json(const Project& p);

}  // namespace kestrova::project
