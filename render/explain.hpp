// The Explain-mode overlay of one output frame as the compositor draws it: shapes, arrows, name
// tags, the player boxes that tags avoid, the undimmed holes and the dim amount; and the placement
// of the name tags in output pixels.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "project/ball.hpp"
#include "project/ball_look.hpp"
#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"
#include "project/timeline.hpp"
#include "project/vec2_norm.hpp"
#include "render/text.hpp"
#include "render/vectors.hpp"

namespace kestrova::render {

// A player's name tag; the anchor is the top centre of the player's box.
struct PlayerTag {
  std::string text;  // as stored, not trimmed
  project::Vec2Norm anchor;
  float opacity = 1.0f;

  bool operator==(const PlayerTag&) const = default;
};

// An undimmed ellipse of the video, frame-normalised.
struct DimHole {
  float center_x = 0.0f;
  float center_y = 0.0f;
  float radius_x = 0.0f;
  float radius_y = 0.0f;

  bool operator==(const DimHole&) const = default;
};

// An axis-aligned rectangle in output pixels.
struct PixelRect {
  Point min;
  Point max;

  bool operator==(const PixelRect&) const = default;
};

struct PlacedTag {
  PlayerTag tag;
  PixelRect rect;
  Point anchor;     // output pixels
  Point connector;  // the anchor's x clamped into the rectangle, on its bottom edge

  bool operator==(const PlacedTag&) const = default;
};

struct ExplainFrame {
  std::vector<project::OverlayShape> shapes;  // frame-normalised, widths for a 1080-line frame
  project::RenderList arrows;                 // resolved arrows with their progress
  std::vector<PlayerTag> tags;
  std::vector<std::pair<project::Vec2Norm, project::Vec2Norm>> boxes;  // min, max
  std::vector<DimHole> holes;
  float dim = 0.0f;  // 0..1

  // The tags in order, each placed above its anchor clear of the player boxes and of the tags
  // placed before it; tags whose anchor lies outside the video rectangle, or whose text draws
  // nothing, are left out.
  std::vector<PlacedTag> place_tags(const StageTransform& transform,
                                    TextRasterizer& rasterizer) const;
};

// What an Explain stop shows at one frame and how strongly.
struct ExplainView {
  std::vector<project::Uuid> picks;               // empty when picks are not shown
  std::vector<std::vector<project::Uuid>> links;  // member lists; empty when picks are not shown
  bool after_stop = false;
  float elapsed = 0.0f;  // seconds since the stop, or since the end of its freeze hold
  // Player → team, no team for a player who is not one; filled only with kit colours or fixes.
  std::map<project::Uuid, std::optional<project::ExplainTeam>> teams;
  // Player → source time of its last pick or link join; after the stop on shots below 24 fps.
  std::map<project::Uuid, project::Ticks> highlights;
  std::map<project::Uuid, std::string> names;
  float fade = 1.0f;
  float dim = 0.0f;
  std::optional<project::Uuid> hover;
  project::TeamFilter show = project::TeamFilter::Both;
};

// The Explain overlay of the frame at source time `t` shown at `output_time` of the clip's
// timeline: the events replayed up to then over the analysis; none when nothing is to be shown.
std::optional<ExplainFrame> replay_frame(const project::MediaAsset& clip,
                                         const project::ExplainAnalysis& analysis,
                                         std::span<const project::ExplainEvent> events,
                                         const project::ClipTimeline& timeline,
                                         project::Ticks output_time, project::Ticks t,
                                         std::span<const project::BallTrack> tracks,
                                         std::optional<project::Uuid> hover = std::nullopt);

// The shapes, tags, boxes and holes of a view of the shot at `t`.
ExplainFrame frame(const project::MediaAsset& clip, const project::ExplainShot& shot,
                   project::Ticks t, const ExplainView& view);

// How strongly a drawn player of a shot at `fps` shows at `t`: its track's confidence; a player
// whose track has no observation at t looks back up to fps × 0.25 frames (rounded) for one and is
// held at full strength when that gap is at most 0.5 s; a player placed by its nearest box alone
// (`track_only`) without a track sample at t follows the view's fade. A player with a highlight
// time (after the stop on shots below 24 fps) then fades in with ease_out over 0.3 s, after a gap
// of 0.5 s counted in whole frames from that time.
float player_opacity(const project::ExplainPlayer& player, project::Ticks t, project::FrameRate fps,
                     const ExplainView& view, bool track_only);

struct CloseupTarget {
  float x = 0.0f;
  float y = 0.0f;
  float inset = 0.0f;

  bool operator==(const CloseupTarget&) const = default;
};

// Where a ring goes on a player seen close up (frame pixels): on the feet, or on the torso when
// the feet are cut off; none for a box too small to carry one.
std::optional<CloseupTarget> closeup_target(const project::PersonBox& box, float frame_width,
                                            float frame_height);

namespace tags {

// The rectangle of a tag of the given size above the anchor, inside the video rectangle, moved
// beside an obstacle when that overlaps the obstacles less (ties: the smaller horizontal shift,
// then the earlier candidate).
PixelRect place(Point anchor, const VideoRect& video, std::span<const PixelRect> obstacles,
                float width, float height, float gap);

}  // namespace tags

}  // namespace kestrova::render
