// The bottom timeline: header row, the four lanes with spans, drawing bars and Explain markers,
// scrubbing and the playhead.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "app/panels/explain_lane.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

using project::Command;
using project::Ticks;

namespace {

constexpr float kLabelColumn = 92.0f;
constexpr float kLaneHeight = 24.0f;
constexpr float kLaneStep = 27.0f;
constexpr float kStripHeight = 108.0f;
constexpr Rgba kLaneFill{14, 16, 20};
constexpr Rgba kFreezeFill{32, 85, 100};
constexpr Rgba kSpanFill{33, 53, 44};
constexpr Rgba kKeyframeDot{255, 77, 148};
constexpr Rgba kMarkerOutline{22, 26, 32};
constexpr Rgba kCrossingFill{255, 176, 11};
constexpr std::array<std::string_view, 4> kLaneNames = {"Footage", "Drawings", "Camera (M2)",
                                                        "Voice (M2)"};

std::uint32_t widget_id(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return hash;
}

Rgba premultiplied(project::ColorRgba c) {
  const auto mul = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(v * (c.a / 255.0)));
  };
  return {mul(c.r), mul(c.g), mul(c.b), c.a};
}

void diamond(Painter& painter, float x, float c, Rgba fill) {
  const std::array<Vec2, 4> points = {Vec2{x, c - 5}, Vec2{x + 4, c}, Vec2{x, c + 5},
                                      Vec2{x - 4, c}};
  painter.polygon_filled(points, fill);
  for (std::size_t i = 0; i < points.size(); ++i) {
    painter.line(points[i], points[(i + 1) % points.size()], 1.0f, kMarkerOutline);
  }
}

}  // namespace

float timeline_strip_width(float available, float zoom) {
  return std::max(available - 96.0f, 200.0f) * zoom;
}

void KestrovaApp::select_mark(const Mark& mark) {
  selected_explain_mark = mark.id;
  selected_drawing.reset();
  pause();
  seek_output(mark.time, true);
}

StripOutcome KestrovaApp::paint_timeline_strip(Painter& painter, Vec2 corner, float width,
                                               bool reachable) {
  StripOutcome outcome;
  const project::MediaAsset* clip = project.active_clip();
  const Ticks total = std::max(clip_timeline.duration(), Ticks(1));
  const float x0 = corner.x + kLabelColumn;
  const auto x_of = [&](Ticks t) {
    return x0 + width * static_cast<float>(static_cast<double>(t.value) /
                                           static_cast<double>(total.value));
  };
  const auto lane = [&](int i) {
    const float top = corner.y + kLaneStep * static_cast<float>(i);
    return Rect{{x0, top}, {x0 + width, top + kLaneHeight}};
  };
  const Rect strip{corner, {x0 + width, corner.y + kStripHeight}};

  for (int i = 0; i < 4; ++i) {
    const Rect r = lane(i);
    painter.text({corner.x, (r.min.y + r.max.y) / 2 - 11.5f / 2}, kLaneNames[i],
                 Family::Proportional, 11.5f, colors::kMuted);
    painter.rect_filled(r, kLaneFill, 4.0f);
    painter.rect_stroke(r, 4.0f, 1.0f, colors::kStroke);
  }

  // The markers take the pointer before the strip does.
  bool marker_took_pointer = false;
  std::vector<std::pair<float, Rgba>> marker_shapes;
  if (clip) {
    const Rect drawings_lane = lane(1);
    const std::vector<Mark> marks = clip_marks(project.explain_events, clip->id);
    for (const std::vector<Mark>& group : group_marks(marks, x_of)) {
      const Mark& shown = shown_in_group(group, selected_explain_mark);
      const float x = x_of(group.front().time);
      const bool selected = std::any_of(
          group.begin(), group.end(), [&](const Mark& m) { return selected_explain_mark == m.id; });
      marker_shapes.emplace_back(x, selected ? colors::kAccent : colors::kText);
      const Rect hit{{x - 5.5f, drawings_lane.min.y}, {x + 5.5f, drawings_lane.max.y}};
      const PointerResponse r = pointer.interact(
          widget_id(fmt::format("explain-marker{}", shown.id.to_string())), hit, reachable);
      if (r.hovered || r.clicked || r.dragged || r.drag_stopped || r.drag_started ||
          r.secondary_clicked) {
        marker_took_pointer = true;
      }
      if (r.hovered || r.dragged) {
        outcome.grab_cursor = true;
        outcome.tooltip =
            group.size() == 1
                ? fmt::format("{} · Drag to move, or right-click to delete.", shown.label)
                : fmt::format(
                      "{} · {} events here. Click to cycle, drag to move, or right-click to edit.",
                      shown.label, group.size());
      }
      if (r.clicked) select_mark(next_in_group(group, selected_explain_mark));
      if (r.drag_started) {
        select_mark(shown);
        explain_mark_drag = MarkDrag{shown.id, shown.time};
      }
      if ((r.dragged || r.drag_stopped) && r.pointer) {
        const auto event =
            std::find_if(project.explain_events.begin(), project.explain_events.end(),
                         [&](const auto& e) { return e.id == shown.id; });
        if (event != project.explain_events.end()) {
          const double frac = (r.pointer->x - x0) / std::max(width, 1.0f);
          const Ticks proposed(
              static_cast<std::int64_t>(std::round(frac * static_cast<double>(total.value))));
          std::optional<Ticks> shot_end;
          if (const auto* entry = explain_data.entry(event->clip)) {
            if (const project::ExplainShot* shot = entry->analysis->shot_at(event->shot)) {
              shot_end = clip_timeline.output_at(
                  shot->start + Ticks::from_frame(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                      shot->frame_count,
                                                      std::numeric_limits<std::int64_t>::max())),
                                                  shot->fps));
            }
          }
          const Ticks moved =
              dragged_mark_time(*event, proposed, clip_timeline, clip->fps, shot_end);
          marker_shapes.emplace_back(x_of(moved), colors::kAccent);
          explain_mark_drag = MarkDrag{shown.id, moved};
        }
      }
      if (r.drag_stopped) finish_mark_drag();
      if (r.secondary_clicked) outcome.menu = group;
    }
  }

  const PointerResponse response = pointer.interact(widget_id("timeline-strip"), strip, reachable);

  if (clip) {
    const Rect footage = lane(0);
    for (const project::TimelineSpan& span : clip_timeline.spans) {
      const float xs = x_of(span.output_start);
      const float xe = std::max(x_of(span.output_end) - 1.0f, xs);
      const Rect r{{xs, footage.min.y + 2}, {xe, footage.max.y - 2}};
      painter.rect_filled(r, span.is_freeze ? kFreezeFill : kSpanFill, 3.0f);
      if (r.width() >= 28.0f) {
        painter.text({xs + 6, (r.min.y + r.max.y) / 2 - 5.5f},
                     span.is_freeze ? std::string_view("Freeze") : std::string_view(clip->name),
                     Family::Proportional, 11.0f, colors::kText);
      }
    }
    const Rect drawings_lane = lane(1);
    const float centre = (drawings_lane.min.y + drawings_lane.max.y) / 2;
    std::optional<project::Uuid> clicked_drawing;
    for (const project::Drawing& drawing : project.drawings) {
      if (drawing.clip_id != clip->id) continue;
      const float xs = x_of(clip_timeline.output_at(drawing.start));
      const float xe =
          std::max(x_of(clip_timeline.output_at(drawing.start + drawing.duration)), xs + 10.0f);
      const Rect bar{{xs, drawings_lane.min.y + 3}, {xe, drawings_lane.max.y - 3}};
      const float opacity = selected_drawing == drawing.id ? 0.95f : 0.65f;
      painter.rect_filled(bar, premultiplied(drawing.style.color.with_alpha_f32(opacity)), 3.0f);
      for (const project::MotionKeyframe& key : drawing.keyframes) {
        painter.circle_filled({x_of(clip_timeline.output_at(key.time)), centre}, 2.8f,
                              kKeyframeDot);
      }
      if (response.clicked && response.pointer && bar.contains(*response.pointer)) {
        clicked_drawing = drawing.id;
      }
    }
    if (clicked_drawing && !marker_took_pointer) {
      selected_drawing = clicked_drawing;
      selected_explain_mark.reset();
    }
    for (const auto& [x, fill] : marker_shapes) diamond(painter, x, centre, fill);

    // Crossing markers: amber triangles near the lane's bottom, shifted right when they share a
    // time.
    const auto& crossings = current_crossing_marks();
    const float y = drawings_lane.max.y - 4.0f;
    std::optional<std::pair<Ticks, project::Uuid>> crossing_clicked;
    for (std::size_t i = 0; i < crossings.size(); ++i) {
      const auto& [time, player] = crossings[i];
      std::size_t same = 0;
      while (same < i && crossings[i - same - 1].first == time) ++same;
      const float x = x_of(time) + 8.0f * static_cast<float>(same);
      const std::array<Vec2, 3> triangle = {Vec2{x, y - 4}, Vec2{x + 4, y + 3}, Vec2{x - 4, y + 3}};
      painter.polygon_filled(triangle, kCrossingFill);
      for (std::size_t k = 0; k < triangle.size(); ++k) {
        painter.line(triangle[k], triangle[(k + 1) % triangle.size()], 1.0f, kLaneFill);
      }
      const Rect hit{{x - 4.5f, y - 4.5f}, {x + 4.5f, y + 4.5f}};
      const PointerResponse r = pointer.interact(
          widget_id(fmt::format("explain-cross{}{}", time.value, player.to_string())), hit,
          reachable);
      if (r.hovered || r.clicked) {
        marker_took_pointer = true;
        outcome.hand_cursor = true;
        outcome.tooltip = "Check this crossing. Click here, then click the correct player.";
      }
      if (r.clicked) crossing_clicked = crossings[i];
    }
    if (crossing_clicked) {
      selected_explain_mark.reset();
      selected_drawing.reset();
      pause();
      seek_output(crossing_clicked->first, true);
      explain_repair_from = crossing_clicked->second;
    }
  }

  if (!marker_took_pointer) scrub(response, x0, width);
  const float px = x0 + width * std::clamp(static_cast<float>(static_cast<double>(playhead.value) /
                                                              static_cast<double>(total.value)),
                                           0.0f, 1.0f);
  painter.line({px, strip.min.y}, {px, strip.max.y}, 2.0f, colors::kAccent);
  return outcome;
}

const std::vector<std::pair<Ticks, project::Uuid>>& KestrovaApp::current_crossing_marks() {
  const project::MediaAsset* clip = project.active_clip();
  const SharedAnalysis analysis = clip ? explain_data.ready(clip->id) : nullptr;
  if (!analysis) {
    crossing_marks.clear();
    crossing_key.reset();
    return crossing_marks;
  }
  const CrossingKey key{
      clip->id,
      project::sat_add(project::sat_mul(project.updated_at.seconds, 1'000'000'000),
                       project.updated_at.nanos),
      analysis->shots.data(), analysis->shots.size()};
  if (crossing_key != key) {
    crossing_marks = crossing_marks_of(project.explain_events, clip->id, *analysis, clip_timeline);
    crossing_key = key;
  }
  return crossing_marks;
}

void KestrovaApp::finish_mark_drag() {
  const std::optional<MarkDrag> drag = std::exchange(explain_mark_drag, std::nullopt);
  if (!drag) return;
  std::vector<project::ExplainEvent> before = project.explain_events;
  std::vector<project::ExplainEvent> after = before;
  const auto event =
      std::find_if(after.begin(), after.end(), [&](const auto& e) { return e.id == drag->id; });
  if (event == after.end() || event->at == drag->time) return;
  event->at = drag->time;
  execute_cmd({Command::SetExplainEvents{std::move(before), std::move(after)}});
  seek_output(drag->time, true);
}

void KestrovaApp::show_bottom_timeline() {
  text("TIMELINE", Family::Barlow, 14.0f, colors::kHint);
  ImGui::SameLine();
  if (button("Split (Ctrl+B)", {.small = true})) split_timeline_at_playhead();
  ImGui::SameLine();
  if (button("Delete Selected", {.small = true})) delete_selected();
  ImGui::SameLine();
  const float slider_width = 160.0f;
  ImGui::SetCursorPosX(
      std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - slider_width));
  ImGui::SetNextItemWidth(slider_width - 44.0f);
  slider_float("Zoom", &timeline_zoom, 0.5f, 4.0f);

  const float width = timeline_strip_width(ImGui::GetContentRegionAvail().x, timeline_zoom);
  ImGui::BeginChild("timeline_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("timeline_strip", ImVec2(width + kLabelColumn, kStripHeight));
  const bool reachable =
      ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) || ImGui::IsItemActive();
  DrawListPainter painter(ImGui::GetWindowDrawList());
  const StripOutcome outcome =
      paint_timeline_strip(painter, {corner.x, corner.y}, width, reachable);
  if (outcome.grab_cursor || outcome.hand_cursor) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (outcome.tooltip) ImGui::SetTooltip("%s", outcome.tooltip->c_str());
  if (outcome.menu) {
    explain_menu_marks = *outcome.menu;
    ImGui::OpenPopup("explain-marker-menu");
  }
  if (ImGui::BeginPopup("explain-marker-menu")) {
    for (const Mark& mark : explain_menu_marks) {
      ImGui::PushID(mark.id.to_string().c_str());
      if (ImGui::Selectable(std::string(mark.label).c_str(), selected_explain_mark == mark.id, 0,
                            ImVec2(140, 0))) {
        select_mark(mark);
        ImGui::CloseCurrentPopup();
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select this Explain event");
      ImGui::SameLine();
      if (button("Delete", {.small = true})) {
        selected_explain_mark = mark.id;
        delete_explain_mark();
        ImGui::CloseCurrentPopup();
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Delete this Explain event");
      ImGui::PopID();
    }
    ImGui::EndPopup();
  }
  ImGui::EndChild();
}

}  // namespace kestrova::app
