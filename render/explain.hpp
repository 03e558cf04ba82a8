// The Explain-mode overlay of one output frame as the compositor draws it: shapes, arrows, name
// tags, the player boxes that tags avoid, the undimmed holes and the dim amount; and the placement
// of the name tags in output pixels.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "project/ball_look.hpp"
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

namespace tags {

// The rectangle of a tag of the given size above the anchor, inside the video rectangle, moved
// beside an obstacle when that overlaps the obstacles less (ties: the smaller horizontal shift,
// then the earlier candidate).
PixelRect place(Point anchor, const VideoRect& video, std::span<const PixelRect> obstacles,
                float width, float height, float gap);

}  // namespace tags

}  // namespace kestrova::render
