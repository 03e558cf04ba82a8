#include "app/shell/layout.hpp"

#include <algorithm>

namespace kestrova::app {

SideWidths clamp_sides(SideWidths w) {
  return {std::clamp(w.left, kMediaPanelMin, kMediaPanelMax),
          std::clamp(w.right, kInspectorMin, kInspectorMax)};
}

PanelLayout layout_panels(Vec2 window, SideWidths widths, bool banner, float banner_height) {
  const float width = std::max(window.x, 0.0f);
  const float height = std::max(window.y, 0.0f);
  const SideWidths sides = clamp_sides(widths);
  PanelLayout out;
  float top = std::min(kTopBarHeight, height);
  out.top_bar = {{0, 0}, {width, top}};
  if (banner) {
    const float bottom = std::min(top + std::max(banner_height, kBannerMinHeight), height);
    out.deps_banner = Rect{{0, top}, {width, bottom}};
    top = bottom;
  }
  const float left = std::min(sides.left, width);
  const float right = std::max(left, width - sides.right);
  out.media_panel = {{0, top}, {left, height}};
  out.inspector_panel = {{right, top}, {width, height}};
  const float timeline_top = std::max(top, height - kTimelineHeight);
  out.timeline_panel = {{left, timeline_top}, {right, height}};
  out.central = {{left, top}, {right, timeline_top}};
  return out;
}

}  // namespace kestrova::app
