// The framed tool bar above the stage and the operations of its buttons.
#include "app/stage/tool_bar.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "app/panels/arrow_controls.hpp"
#include "app/shell/theme.hpp"

namespace kestrova::app {

using project::Ticks;

std::string tool_hover_text(const ToolButton& button) {
  if (!button.hover.empty()) return std::string(button.hover);
  return fmt::format("{} ({})", button.label, button.key);
}

bool tool_button_active(const DrawingTool& current, const DrawingTool& button_tool) {
  if (current == button_tool) return true;
  return button_tool.kind == DrawingToolKind::Pass && current.kind == DrawingToolKind::PassFromBall;
}

const project::BallTrack* smart_arrow_track(const std::vector<project::BallTrack>& tracks,
                                            const project::Uuid& clip, Ticks time) {
  const project::BallTrack* fallback = nullptr;
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
    if (it->clip_id != clip || it->model == project::kLegacyTemplateModel) continue;
    if (it->range.start <= time && time < it->range.end) return &*it;
    if (!fallback) fallback = &*it;
  }
  return fallback;
}

std::optional<Ticks> next_pass_middle(const std::vector<std::pair<Ticks, Ticks>>& passes,
                                      Ticks time, project::FrameRate fps) {
  if (passes.empty()) return std::nullopt;
  const auto after = std::upper_bound(passes.begin(), passes.end(), time,
                                      [](Ticks t, const auto& pass) { return t < pass.first; });
  const auto k = static_cast<std::size_t>(after - passes.begin());
  const auto& [start, end] = passes[k % passes.size()];
  // Truncated toward zero, as integer division does.
  const Ticks middle = start + Ticks((end - start).value / 2);
  return Ticks::from_frame(middle.to_frame(fps), fps);
}

void KestrovaApp::choose_tool(const DrawingTool& chosen) {
  if (explain_enabled()) {
    switch_explain(false);
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  if (tool.kind == DrawingToolKind::Zone && chosen.kind != DrawingToolKind::Zone) {
    finish_zone_polygon();
  }
  tool = chosen;
  pending_drawing.reset();
}

void KestrovaApp::finish_zone_polygon() {
  const project::MediaAsset* clip = project.active_clip();
  if (zone_points.size() < 3 || !clip) {
    zone_points.clear();
    return;
  }
  project::Drawing drawing;
  drawing.id = project::Uuid::new_v4();
  drawing.clip_id = clip->id;
  drawing.kind = {project::DrawingKind::ShadedZone{std::move(zone_points)}};
  drawing.style = new_drawing_style;
  drawing.start = playhead_source;
  drawing.duration = kZoneDuration;
  drawing.z_order = project.next_z_order();
  zone_points.clear();
  const project::Uuid id = drawing.id;
  execute_cmd({project::Command::AddDrawing{std::move(drawing)}});
  selected_drawing = id;
}

const project::BallTrack* KestrovaApp::smart_arrow_track() const {
  if (project.ball_tracks.empty() || !project.active_clip_id) return nullptr;
  return app::smart_arrow_track(project.ball_tracks, *project.active_clip_id, playhead_source);
}

namespace {

bool smart_arrows_on(const project::BallTrack& track) {
  return track.ball_movement && track.pass_lines && !track.metadata.passes.empty();
}

}  // namespace

void KestrovaApp::click_smart_arrows() {
  const project::BallTrack* track = smart_arrow_track();
  if (!track) {
    tool = {DrawingToolKind::Ball, std::nullopt};
    selected_drawing.reset();
    return;
  }
  if (track->metadata.passes.empty()) {
    selected_ball_track = track->id;
    tool = {DrawingToolKind::Ball, std::nullopt};
    selected_drawing.reset();
    set_toast(track->metadata.camera.empty()
                  ? "Pass analysis needs camera data. If this track’s scan cache is unavailable, "
                    "track a moment to see its passes."
                  : "No pass met the movement threshold in this track.");
    return;
  }
  project::BallTrack after = *track;
  if (smart_arrows_on(*track)) {
    after.ball_movement = false;
  } else {
    after.ball_movement = true;
    after.pass_lines = true;
  }
  execute_cmd({project::Command::SetBallTrack{track->id, *track, std::move(after)}});
}

void KestrovaApp::click_next_pass() {
  const project::BallTrack* track = smart_arrow_track();
  if (!track || track->metadata.passes.empty()) return;
  const project::MediaAsset* clip = project.active_clip();
  const std::optional<Ticks> middle = next_pass_middle(
      track->metadata.passes, playhead_source, clip ? clip->fps : project::FrameRate{30, 1});
  if (!smart_arrows_on(*track)) {
    project::BallTrack after = *track;
    after.ball_movement = true;
    after.pass_lines = true;
    execute_cmd({project::Command::SetBallTrack{after.id, *track, after}});
  }
  set_playing(false);
  seek_output(clip_timeline.output_at(*middle), true);
}

void KestrovaApp::clear_clip_drawings() {
  if (!project.active_clip_id) return;
  selected_drawing.reset();
  execute_cmd({project::Command::ClearClipDrawings{*project.active_clip_id, {}}});
}

using arrow_controls::hover_text;

void KestrovaApp::drawing_tool_button(const ToolButton& row) {
  const DrawingTool button_tool{row.tool, std::nullopt};
  const std::string label(row.label);
  if (button(label.c_str(), {.accent = tool_button_active(tool, button_tool)})) {
    choose_tool(button_tool);
  }
  hover_text(tool_hover_text(row));
}

void KestrovaApp::show_drawing_tools() {
  // The frame is painted behind the rows once their extent is known.
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->ChannelsSplit(2);
  draw_list->ChannelsSetCurrent(1);
  const ImVec2 margin(9.0f, 6.0f);
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const float full_width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(corner.x + margin.x, corner.y + margin.y));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5.0f, 4.0f));

  // Row 1.
  ImGui::AlignTextToFramePadding();
  text("Drawing tools", Family::Barlow, 16.0f, colors::kText);
  for (const ToolButton& b : kToolButtons) {
    if (b.row != 1) continue;
    ImGui::SameLine();
    drawing_tool_button(b);
  }
  vertical_separator();
  ImGui::SameLine();
  const project::MediaAsset* clip = project.active_clip();
  const bool explainable = clip && clip->kind == project::MediaKind::Video &&
                           std::holds_alternative<project::MediaStatus::Ready>(clip->status.value);
  ImGui::BeginDisabled(!explainable);
  const bool explaining = explain_enabled();
  if (button("Explain (E)", {.accent = explaining})) {
    switch_explain(!explaining);
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  ImGui::EndDisabled();
  hover_text(explainable ? "Spotlight a player, link players, or drag to draw a run or pass."
                         : "Open a video to explain a frame.");
  const project::BallTrack* track = smart_arrow_track();
  const bool smart_on = track && smart_arrows_on(*track);
  ImGui::SameLine();
  if (button("Smart arrows", {.accent = smart_on})) click_smart_arrows();
  hover_text(
      "Show real passes from the saved ball track. The arrow grows from the kick to the ball’s "
      "current position.");
  track = smart_arrow_track();
  if (track && !track->metadata.passes.empty()) {
    ImGui::SameLine();
    const std::size_t n = track->metadata.passes.size();
    if (button("Next pass ›")) click_next_pass();
    hover_text(fmt::format("Jump to the middle of the next measured pass ({} in this track).", n));
  }

  // Row 2.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 3.0f));
  bool first = true;
  for (const ToolButton& b : kToolButtons) {
    if (b.row != 2) continue;
    if (!first) ImGui::SameLine();
    first = false;
    drawing_tool_button(b);
  }
  vertical_separator();
  ImGui::SameLine();
  if (button("Freeze")) add_freeze_frame();
  hover_text("Insert a freeze frame (F)");
  ImGui::SameLine();
  if (button("Clear", {.small = true})) clear_clip_drawings();
  hover_text("Clear drawings on this clip");
  if (tool.kind == DrawingToolKind::Zone && !zone_points.empty()) {
    ImGui::SameLine();
    if (button(fmt::format("Finish zone ({} pts)", zone_points.size()).c_str())) {
      finish_zone_polygon();
    }
  }
  ImGui::PopStyleVar();

  // Row 3.
  const auto from_ball_choice = [this](const char* animate_label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("When drawn from the ball");
    ImGui::SameLine();
    if (ImGui::Selectable("Follow ball", from_ball_mode == FromBallMode::FollowBall, 0,
                          ImGui::CalcTextSize("Follow ball"))) {
      from_ball_mode = FromBallMode::FollowBall;
    }
    hover_text(
        "Attach the end drawn on the ball to its saved track. Hold Shift to draw a fixed arrow.");
    ImGui::SameLine();
    if (ImGui::Selectable(animate_label, from_ball_mode == FromBallMode::Animate, 0,
                          ImGui::CalcTextSize(animate_label))) {
      from_ball_mode = FromBallMode::Animate;
    }
    hover_text(kAnimateHoverText);
  };
  switch (tool.kind) {
    case DrawingToolKind::Pass:
      from_ball_choice("Animate pass");
      show_pass_source();
      break;
    case DrawingToolKind::PassFromBall:
      show_pass_source();
      break;
    case DrawingToolKind::Run:
      from_ball_choice("Animate run");
      break;
    case DrawingToolKind::Through:
      ImGui::TextDisabled(
          "Drag from the runner’s feet to the receiving space. The pass and run arrive together.");
      break;
    default:
      break;
  }

  ImGui::PopStyleVar();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + margin.y;
  draw_list->ChannelsSetCurrent(0);
  const ImVec2 far(corner.x + full_width, bottom);
  draw_list->AddRectFilled(corner, far, colors::kPanel.packed(), 7.0f);
  draw_list->AddRect(corner, far, colors::kStroke.packed(), 7.0f, 0, 1.0f);
  draw_list->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(corner.x, bottom));
  ImGui::Dummy(ImVec2(full_width, 0.0f));
}

}  // namespace kestrova::app
