// Where the fixed panels of the main window go: the top bar and the tools banner across the top,
// the media panel and the inspector down the sides, the timeline along the bottom between them,
// and the stage in the rest.
#pragma once

#include <optional>

#include "app/shell/input.hpp"

namespace kestrova::app {

inline constexpr float kTopBarHeight = 46.0f;
inline constexpr float kTimelineHeight = 155.0f;
inline constexpr float kMediaPanelWidth = 275.0f;
inline constexpr float kMediaPanelMin = 230.0f;
inline constexpr float kMediaPanelMax = 360.0f;
inline constexpr float kInspectorWidth = 270.0f;
inline constexpr float kInspectorMin = 230.0f;
inline constexpr float kInspectorMax = 340.0f;
inline constexpr float kBannerMinHeight = 20.0f;

struct SideWidths {
  float left = kMediaPanelWidth;
  float right = kInspectorWidth;

  bool operator==(const SideWidths&) const = default;
};

struct PanelLayout {
  Rect top_bar;
  std::optional<Rect> deps_banner;
  Rect media_panel;
  Rect inspector_panel;
  Rect timeline_panel;
  Rect central;

  bool operator==(const PanelLayout&) const = default;
};

// The side widths kept within their ranges.
SideWidths clamp_sides(SideWidths widths);

// The panels for a window of the given size; the banner, when shown, takes `banner_height`
// (at least its minimum). Panels never get a negative size.
PanelLayout layout_panels(Vec2 window, SideWidths widths, bool banner, float banner_height);

}  // namespace kestrova::app
