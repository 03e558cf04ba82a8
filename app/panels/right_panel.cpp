#include "app/panels/right_panel.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "app/panels/arrow_controls.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "project/motion_drawing.hpp"
#include "project/numeric.hpp"

namespace kestrova::app {

using project::Command;
using project::Drawing;
using project::Ticks;

namespace {

constexpr double kTicksPerSecond = 90'000.0;

}  // namespace

const Drawing* selected_drawing_in(const project::Project& project,
                                   const std::optional<project::Uuid>& selected) {
  if (!selected) return nullptr;
  const auto found = std::find_if(project.drawings.begin(), project.drawings.end(),
                                  [&](const Drawing& d) { return d.id == *selected; });
  return found == project.drawings.end() ? nullptr : &*found;
}

float visible_seconds(Ticks duration) {
  return static_cast<float>(static_cast<double>(duration.value) / kTicksPerSecond);
}

Ticks visible_duration(float seconds) {
  return Ticks(
      project::round_saturating<std::int64_t>(static_cast<double>(seconds) * kTicksPerSecond));
}

std::optional<Command> drawing_edit(bool touched, const Drawing& before, const Drawing& after) {
  if (!touched || after == before) return std::nullopt;
  return Command{Command::UpdateDrawing{before, after}};
}

bool pitch_tracking_allowed(const project::MediaAsset& clip, const Drawing& drawing,
                            const std::optional<Ticks>& frame_time) {
  if (clip.kind == project::MediaKind::Image || !frame_time) return false;
  const Ticks t = *frame_time;
  const Ticks end = drawing.start + drawing.duration;
  if (t < drawing.start || t > end) return false;
  return t + Ticks::from_frame(1, clip.fps) < std::min(clip.duration, end);
}

bool layout_is(const project::CameraLayout& layout, LayoutChoice choice) {
  return layout.value.index() == static_cast<std::size_t>(choice);
}

project::CameraLayout layout_of(LayoutChoice choice) {
  switch (choice) {
    case LayoutChoice::Bubble:
      return {project::CameraLayout::Bubble{project::Corner::BottomRight, 0.22f}};
    case LayoutChoice::SideBySide:
      return {project::CameraLayout::SideBySide{}};
    case LayoutChoice::Stacked9x16:
      return {project::CameraLayout::Stacked9x16{}};
    case LayoutChoice::NoCamera:
      return {project::CameraLayout::NoCamera{}};
  }
  return {};
}

std::optional<Command> layout_edit(bool touched, const project::CameraLayout& stored,
                                   const project::CameraLayout& edited) {
  if (!touched || edited == stored) return std::nullopt;
  return Command{Command::SetCameraLayout{stored, edited}};
}

// ---- Operations ----

void KestrovaApp::add_manual_keyframe_selected() {
  const Drawing* stored = selected_drawing_in(project, selected_drawing);
  if (!stored) return;
  Drawing after = *stored;
  after.set_keyframe(playhead_source, after.offset_at(playhead_source));
  execute_cmd({Command::UpdateDrawing{*stored, std::move(after)}});
  set_toast("Pinned keyframe at playhead");
}

void KestrovaApp::clear_track_selected() {
  const Drawing* stored = selected_drawing_in(project, selected_drawing);
  if (!stored || (stored->keyframes.empty() && !stored->style.follow)) return;
  Drawing after = *stored;
  after.keyframes.clear();
  if (after.style.follow) after.style.follow->detached_at = playhead_source;
  execute_cmd({Command::UpdateDrawing{*stored, std::move(after)}});
  set_toast("Cleared motion track");
}

// ---- Drawing ----

namespace {

void heading(std::string_view s) {
  text(s, Family::Barlow, 13.0f, colors::kMuted);
}

void gap(float points) {
  ImGui::Dummy(ImVec2(0.0f, points));
}

// Six 26 × 26 swatches over a colour; true when a click changed it.
bool swatch_row(project::ColorRgba& color) {
  constexpr float kSide = 26.0f;
  bool changed = false;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImGui::PushID("swatches");
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const project::ColorRgba c = kPalette[i].color;
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("swatch", ImVec2(kSide, kSide));
    ImGui::PopID();
    arrow_controls::hover_text(kPalette[i].name);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    draw_list->AddRectFilled(lo, hi, Rgba{c.r, c.g, c.b, c.a}.packed(), 5.0f);
    if (color == c) {
      draw_list->AddRect(ImVec2(lo.x - 2, lo.y - 2), ImVec2(hi.x + 2, hi.y + 2),
                         colors::kAccent.packed(), 6.0f, 0, 2.0f);
    }
    if (clicked && color != c) {
      color = c;
      changed = true;
    }
  }
  ImGui::PopID();
  return changed;
}

// The flags shared by the new-drawing style and the style block; `beam` names the beam checkbox
// (none: not shown).
bool style_flags(project::DrawingStyle& style, const char* beam) {
  bool changed = false;
  changed |= ImGui::Checkbox("Draw on as it appears", &style.draw_on_animation);
  changed |= ImGui::Checkbox("Broadcast glow", &style.glow);
  if (beam) changed |= ImGui::Checkbox(beam, &style.spotlight_beam);
  changed |= ImGui::Checkbox("Under players (Pitch chroma key)", &style.under_players);
  return changed;
}

bool width_slider(float& width) {
  return slider_float("Width", &width, 2.0f, 18.0f, "%.1f");
}

bool style_block(Drawing& d) {
  bool changed = false;
  project::DrawingStyle& style = d.style;
  ImGui::TextUnformatted("Color:");
  changed |= swatch_row(style.color);
  if (ImGui::RadioButton("Solid", !style.dashed) && style.dashed) {
    style.dashed = false;
    changed = true;
  }
  ImGui::SameLine();
  if (ImGui::RadioButton("Dashed", style.dashed) && !style.dashed) {
    style.dashed = true;
    changed = true;
  }
  changed |= width_slider(style.stroke_width);
  const bool spotlight = std::holds_alternative<project::DrawingKind::Spotlight>(d.kind.value);
  changed |= style_flags(style, spotlight ? "Vertical light beam" : nullptr);
  return changed;
}

}  // namespace

void KestrovaApp::show_right_inspector() {
  text("INSPECTOR", Family::Barlow, 15.0f, colors::kHint);
  gap(6.0f);
  ImGui::BeginChild("inspector_scroll", ImVec2(0.0f, 0.0f), false);
  if (tool.kind == DrawingToolKind::Ball) {
    show_ball_controls();
    explain_inspector();
    ImGui::EndChild();
    return;
  }
  explain_inspector();
  show_ball_controls();

  if (const Drawing* stored = selected_drawing_in(project, selected_drawing)) {
    const Drawing before = *stored;
    show_selected_drawing(before);
  } else {
    heading("NEW DRAWING STYLE");
    swatch_row(new_drawing_style.color);
    width_slider(new_drawing_style.stroke_width);
    style_flags(new_drawing_style, "Spotlight light beam");
    if (tool.kind == DrawingToolKind::Text) {
      gap(4.0f);
      ImGui::TextUnformatted("Next label text (Burmese / English):");
      ImGui::SetNextItemWidth(-1.0f);
      ImGui::InputText("##next_label", &label_text);
    }
  }

  gap(10.0f);
  ImGui::Separator();
  heading("CAMERA LAYOUT");
  project::CameraLayout layout = project.camera_layout;
  bool layout_touched = false;
  for (std::size_t i = 0; i < kLayoutButtons.size(); ++i) {
    const auto& [label, choice] = kLayoutButtons[i];
    const std::string name(label);
    if (i > 0) arrow_controls::same_line_if_fits(ImGui::CalcTextSize(name.c_str()).x);
    if (arrow_controls::selectable(name.c_str(), layout_is(layout, choice))) {
      layout = layout_of(choice);
      layout_touched = true;
    }
  }
  if (auto* bubble = std::get_if<project::CameraLayout::Bubble>(&layout.value)) {
    for (std::size_t i = 0; i < kCornerButtons.size(); ++i) {
      const auto& [label, corner] = kCornerButtons[i];
      const std::string name(label);
      if (i > 0) ImGui::SameLine();
      if (arrow_controls::selectable(name.c_str(), bubble->corner == corner)) {
        bubble->corner = corner;
        layout_touched = true;
      }
    }
    layout_touched |= slider_float("Bubble size", &bubble->size_norm, 0.14f, 0.35f, "%.2f");
  }
  if (auto command = layout_edit(layout_touched, project.camera_layout, layout)) {
    execute_cmd(std::move(*command));
  }

  gap(10.0f);
  ImGui::Separator();
  heading("OUTPUT SHAPE");
  const project::OutputAspect stored_aspect = project.output_aspect;
  for (std::size_t i = 0; i < kAspectButtons.size(); ++i) {
    const auto& [label, aspect] = kAspectButtons[i];
    const std::string name(label);
    if (i > 0) ImGui::SameLine();
    if (arrow_controls::selectable(name.c_str(), stored_aspect == aspect) &&
        aspect != stored_aspect) {
      execute_cmd({Command::SetOutputAspect{stored_aspect, aspect}});
    }
  }
  ImGui::EndChild();
}

void KestrovaApp::show_selected_drawing(const Drawing& before) {
  Drawing after = before;
  bool touched = false;
  text(fmt::format("SELECTED: {}", kind_label(before.kind)), Family::Barlow, 13.5f,
       colors::kAccent);
  gap(4.0f);

  std::optional<EndpointIndices> request;
  const bool tracking_this = motion_tracking && tracked_drawing == before.id;
  const auto cancel_row = [&](const char* label, bool small) {
    ImGui::ProgressBar(track_progress, ImVec2(-1.0f, 0.0f));
    if (button(label, {.small = small}) && track_cancel) track_cancel->store(true);
  };
  if (before.kind.is_arrow()) {
    const project::MediaAsset* clip = project.clip_by_id(before.clip_id);
    if (after.style.motion && !after.arrow_tracking) {
      const bool allow =
          !track_cancel && clip && pitch_tracking_allowed(*clip, after, displayed_frame_time());
      request = arrow_controls::show_pitch_motion(after, project.drawings, allow, touched);
    } else if (clip) {
      const arrow_controls::AttachmentInput input{*clip, project.ball_tracks, selected_ball_track,
                                                  displayed_frame_time(), track_cancel != nullptr};
      request = arrow_controls::show(after, input, touched);
    }
    if (tracking_this) cancel_row("Cancel tracking", false);
  } else {
    if (auto* label = std::get_if<project::DrawingKind::TextLabel>(&after.kind.value)) {
      ImGui::TextUnformatted("Label text (Burmese / English):");
      ImGui::SetNextItemWidth(-1.0f);
      touched |= ImGui::InputText("##label_text", &label->text);
      touched |= slider_float("Text size", &label->font_size_norm, 0.025f, 0.1f, "%.3f");
    } else if (auto* zoom = std::get_if<project::DrawingKind::ZoomRegion>(&after.kind.value)) {
      touched |= slider_float("Zoom", &zoom->scale, 1.2f, 3.0f, "%.2f");
    }
    touched |= style_block(after);
  }

  float seconds = visible_seconds(after.duration);
  if (slider_float("Visible", &seconds, 0.5f, 20.0f, "%.2f s")) {
    after.duration = visible_duration(seconds);
    touched = true;
  }

  if (auto command = drawing_edit(touched, before, after)) execute_cmd(std::move(*command));
  if (request) start_tracking(request);

  if (!before.kind.is_arrow()) {
    gap(6.0f);
    ImGui::Separator();
    heading("PIN & TRACK (STICK TO VIDEO)");
    if (tracking_this) {
      cancel_row("Cancel Tracking", true);
    } else {
      const Drawing* current = selected_drawing_in(project, before.id);
      const std::size_t n = current ? current->keyframes.size() : 0;
      if (n > 0) {
        ImGui::PushTextWrapPos(0.0f);
        text(fmt::format("Pinned ({} keyframes). Drag at any frame to adjust.", n),
             Family::Proportional, 11.5f, colors::kAccent);
        ImGui::PopTextWrapPos();
      }
      if (button("Pin & Track", {.accent = true})) start_tracking(std::nullopt);
      arrow_controls::hover_text("Automatically track the player/mark forward from the playhead");
      arrow_controls::same_line_if_fits(ImGui::CalcTextSize("+ Keyframe (K)").x + 20.0f);
      if (button("+ Keyframe (K)")) add_manual_keyframe_selected();
      arrow_controls::hover_text("Pin current position as a motion keyframe");
      if (n > 0) {
        arrow_controls::same_line_if_fits(ImGui::CalcTextSize("Clear Track").x + 12.0f);
        if (button("Clear Track", {.small = true})) clear_track_selected();
      }
    }
  }

  gap(6.0f);
  if (button("Delete Drawing", {.text = colors::kRed})) {
    selected_drawing.reset();
    if (const Drawing* gone = selected_drawing_in(project, before.id)) {
      execute_cmd({Command::DeleteDrawing{*gone}});
    }
  }
}

}  // namespace kestrova::app
