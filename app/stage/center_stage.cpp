// The centre of the window: the tool bar, the selection bar, the stage (the composed picture, its
// border and hint, the ball-snap ring and the tool overlays, and the pointer on it) with the scrub
// bar and the transport row under it.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"
#include "app/shell/palette.hpp"
#include "app/stage/drawing_tools.hpp"
#include "app/stage/selection_bar.hpp"
#include "project/follow.hpp"
#include "project/motion_drawing.hpp"

namespace kestrova::app {

using project::Ticks;

namespace {

constexpr float kScrubHeight = 22.0f;
constexpr Rgba kDotOutline{236, 239, 243};
constexpr Rgba kDotDark{22, 26, 32};

Vec2 cursor_screen() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  return {p.x, p.y};
}

// A dot of radius 4 with its light outline.
void handle_dot(Painter& painter, Vec2 at, Rgba fill) {
  painter.circle_filled(at, 4.0f, fill);
  painter.circle_stroke(at, 4.0f, 1.25f, kDotOutline);
}

}  // namespace

SnapRing snap_ring(const BallSnap& candidate, const PointerResponse& stage,
                   const std::optional<project::Drawing>& pending) {
  const bool attached = pending && tail_on_track(*pending, candidate.track_id);
  const bool near =
      stage.hover && !stage.shift && distance(*stage.hover, candidate.screen) <= kBallSnapDistance;
  return {near || attached, near, attached};
}

void paint_stage_tools(Painter& painter, const KestrovaApp& app, const StageGeometry& stage,
                       Ticks t, std::optional<Vec2> hover) {
  const project::MediaAsset* clip = app.project.active_clip();
  if (app.tool.kind == DrawingToolKind::Select && !app.playing && clip && app.selected_drawing) {
    const auto it =
        std::ranges::find(app.project.drawings, *app.selected_drawing, &project::Drawing::id);
    if (it != app.project.drawings.end() && it->start <= t && t <= it->start + it->duration &&
        it->style.motion && !it->arrow_tracking) {
      const std::optional<project::Drawing> pose =
          project::editable_pose(*it, *clip, app.project.ball_tracks, t);
      const auto arrow = [&]() -> std::optional<std::array<project::Vec2Norm, 3>> {
        if (!pose) return std::nullopt;
        return std::visit(
            [](const auto& k) -> std::optional<std::array<project::Vec2Norm, 3>> {
              if constexpr (requires { k.control; }) {
                const project::Vec2Norm mid{(k.start.x + k.end.x) / 2, (k.start.y + k.end.y) / 2};
                return std::array{k.start, k.control.value_or(mid), k.end};
              } else {
                return std::nullopt;
              }
            },
            pose->kind.value);
      }();
      if (arrow) {
        handle_dot(painter, screen_point(stage, (*arrow)[0]), colors::kAccent);
        handle_dot(painter, screen_point(stage, (*arrow)[1]), kDotDark);
        handle_dot(painter, screen_point(stage, (*arrow)[2]), colors::kAccent);
      }
    }
  }
  if (app.tool.kind == DrawingToolKind::Zone && !app.zone_points.empty()) {
    for (const project::Vec2Norm& p : app.zone_points) {
      painter.circle_filled(screen_point(stage, p), 5.0f, colors::kAccent);
    }
    if (hover) {
      painter.line(screen_point(stage, app.zone_points.back()), *hover, 2.0f, colors::kAccent);
    }
  }
}

void paint_scrub_bar(Painter& painter, const Rect& strip, const project::ClipTimeline& timeline,
                     Ticks playhead, std::optional<Ticks> mark_in, std::optional<Ticks> mark_out) {
  const float m = (strip.min.y + strip.max.y) / 2.0f;
  const float width = strip.width();
  painter.rect_filled({{strip.min.x, m - 4}, {strip.max.x, m + 4}}, colors::kRaised, 4.0f);
  const double duration = static_cast<double>(std::max(timeline.duration(), Ticks(1)).value);
  const auto x_at = [&](double frac) { return strip.min.x + static_cast<float>(frac) * width; };
  if (mark_in && mark_out) {
    const Ticks a = timeline.output_at(*mark_in);
    const Ticks b = timeline.output_at(*mark_out);
    const double lo = static_cast<double>(std::min(a, b).value) / duration;
    const double hi = static_cast<double>(std::max(a, b).value) / duration;
    painter.rect_filled({{x_at(lo), m - 4}, {x_at(hi), m + 4}}, {61, 220, 132, 110}, 4.0f);
  }
  const double played = std::clamp(static_cast<double>(playhead.value) / duration, 0.0, 1.0);
  painter.rect_filled({{strip.min.x, m - 4}, {x_at(played), m + 4}}, colors::kAccent, 4.0f);
  painter.circle_filled({x_at(played), m}, 7.0f, colors::kText);
}

void KestrovaApp::show_selection_bar(const project::Drawing& selected) {
  project::Drawing copy = selected;
  enum class Ask : std::uint8_t { None, PinTrack, AddKey, ClearTrack, Delete };
  Ask ask = Ask::None;

  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->ChannelsSplit(2);
  draw_list->ChannelsSetCurrent(1);
  const ImVec2 margin(8.0f, 4.0f);
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const float full_width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(corner.x + margin.x, corner.y + margin.y));
  ImGui::BeginGroup();

  ImGui::AlignTextToFramePadding();
  text(kind_label(copy.kind), Family::Barlow, 13.5f, colors::kAccent);
  vertical_separator();
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    ImGui::SameLine();
    const project::ColorRgba c = kPalette[i].color;
    ImGui::PushID(static_cast<int>(i));
    // The swatch sits in the middle of a frame-high button, so the row stays on one line.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float y = at.y + (ImGui::GetFrameHeight() - 18.0f) / 2;
    if (ImGui::InvisibleButton("swatch", ImVec2(18.0f, ImGui::GetFrameHeight()))) {
      copy.style.color = c;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(kPalette[i].name).c_str());
    ImGui::PopID();
    DrawListPainter painter(draw_list);
    const Rect swatch{{at.x, y}, {at.x + 18.0f, y + 18.0f}};
    painter.rect_filled(swatch, {c.r, c.g, c.b, 255}, 4.0f);
    if (copy.style.color == c) {
      painter.rect_stroke(
          {{swatch.min.x - 1.5f, swatch.min.y - 1.5f}, {swatch.max.x + 1.5f, swatch.max.y + 1.5f}},
          5.0f, 1.5f, colors::kText);
    }
  }
  vertical_separator();
  ImGui::SameLine();
  if (ImGui::RadioButton("Solid", !copy.style.dashed)) copy.style.dashed = false;
  ImGui::SameLine();
  if (ImGui::RadioButton("Dashed", copy.style.dashed)) copy.style.dashed = true;
  if (auto* label = std::get_if<project::DrawingKind::TextLabel>(&copy.kind.value)) {
    vertical_separator();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(190.0f);
    ImGui::InputTextWithHint("##label", "Type Burmese / English label...", &label->text);
  }
  vertical_separator();
  ImGui::SameLine();
  const SelectionBarButtons offered =
      selection_bar_buttons(selected, motion_tracking && tracked_drawing == selected.id);
  if (offered.tracking) {
    ImGui::ProgressBar(track_progress, ImVec2(90.0f, 0.0f), "Tracking");
    ImGui::SameLine();
    if (ImGui::SmallButton("Cancel") && track_cancel) track_cancel->store(true);
  }
  if (offered.pin_track) {
    if (button("Pin & Track", {.accent = true, .small = true})) ask = Ask::PinTrack;
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("Stick this drawing to the player/mark and track forward");
    }
  }
  if (offered.add_key) {
    ImGui::SameLine();
    if (button("+ Key (K)", {.small = true})) ask = Ask::AddKey;
  }
  if (offered.clear_track) {
    ImGui::SameLine();
    if (button("Clear Track", {.small = true})) ask = Ask::ClearTrack;
  }
  ImGui::SameLine();
  if (button("Delete", {.text = colors::kRed})) ask = Ask::Delete;

  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  draw_list->ChannelsSetCurrent(0);
  const Rect frame{{corner.x, corner.y}, {corner.x + full_width, inner_max.y + margin.y}};
  DrawListPainter(draw_list).rect_filled(frame, colors::kRaised, 6.0f);
  DrawListPainter(draw_list).rect_stroke(frame, 6.0f, 1.0f, colors::kStroke);
  draw_list->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(corner.x, frame.max.y));
  ImGui::Dummy(ImVec2(0, 0));

  commit_selection_edit(copy);
  if (ask == Ask::PinTrack) start_tracking_selected_drawing();
  if (ask == Ask::AddKey) add_manual_keyframe_selected();
  if (ask == Ask::ClearTrack) clear_track_selected();
  if (ask == Ask::Delete) {
    selected_drawing.reset();
    execute_cmd({project::Command::DeleteDrawing{selected}});
  }
}

void KestrovaApp::show_center_stage() {
  stage_crosshair = false;
  show_drawing_tools();
  const project::MediaAsset* clip = project.active_clip();

  if (tool.kind != DrawingToolKind::Ball && selected_drawing) {
    const auto it = std::ranges::find(project.drawings, *selected_drawing, &project::Drawing::id);
    if (it != project.drawings.end() && !it->kind.is_arrow()) {
      const project::Drawing selected = *it;
      show_selection_bar(selected);
    }
  }

  ImGui::Dummy(ImVec2(0, 6.0f - ImGui::GetStyle().ItemSpacing.y));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float w = std::max(avail.x, 320.0f);
  const float h = std::max(avail.y - 84.0f, 180.0f);
  const float a = output_aspect_ratio(project.output_aspect);
  const Vec2 size = w / h > a ? Vec2{a * h, h} : Vec2{w, w / a};
  const Vec2 origin = cursor_screen();
  const Rect stage{{origin.x + (w - size.x) / 2, origin.y},
                   {origin.x + (w + size.x) / 2, origin.y + size.y}};

  // What the stage shows, all of it for the time of the shown frame.
  const StageTime at = stage_time();
  const Ticks t = at.source;
  StageDrawings drawn = stage_drawings(at);
  const project::FrameRate fps = clip ? clip->fps : project::FrameRate{30, 1};
  // Composed at the stage's size on screen, so that no pixel is composed only to be scaled away.
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  const StageSize output = stage_compose_size(size.x * scale.x, size.y * scale.y);
  const bool holds_frame =
      player->frame_width() > 0 && player->frame_height() > 0 && !player->frame().empty();
  std::optional<render::VideoSize> video;
  if (holds_frame) video = render::VideoSize{player->frame_width(), player->frame_height()};
  const StageGeometry geometry{
      stage, output.width, output.height,
      render::StageTransform::for_video(output.width, output.height, video, project.output_aspect,
                                        drawn.zoom)};
  const std::optional<render::ExplainFrame> explain = explain_preview(t, at.output);
  if (tool.kind == DrawingToolKind::PassFromBall) {
    // The draft pass from the ball to the pointer.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const Vec2 hover{mouse.x, mouse.y};
    const std::optional<StagePoint> p = stage_point(geometry, hover);
    if (p && p->on_video && stage.contains(hover)) {
      if (std::optional<project::Drawing> draft = ball_pass_draft(t, p->point.x, p->point.y)) {
        drawn.list.emplace_back(std::move(*draft), 1.0f);
      }
    }
  }

  DrawListPainter painter(ImGui::GetWindowDrawList());
  if (stage_renderer) {
    render::RenderScene scene;
    scene.drawings = drawn.list;
    scene.timecode = t.format_timecode(fps);
    scene.zoom = drawn.zoom;
    if (holds_frame) {
      scene.video =
          render::VideoFrameRef{player->frame(), player->frame_id(), player->frame_width(),
                                player->frame_height(), player->frame_format()};
    }
    if (clip) scene.people = project::scene_people(stage_ball_tracks(clip->id, t), clip->id, t);
    scene.explain = explain ? &*explain : nullptr;
    scene.selected = selected_drawing;
    scene.output_aspect = project.output_aspect;
    const TextureId texture = stage_renderer->render(scene, output.width, output.height);
    painter.image(texture, stage, {0.0f, 0.0f}, {1.0f, 1.0f}, {255, 255, 255, 255});
  }
  painter.rect_stroke(stage, 4.0f, 1.0f, colors::kStroke);
  if (!clip) {
    const std::string_view hint = "Drop a video/image here or paste a YouTube link on the left";
    ImGui::PushFont(font(Family::Proportional, 15.0f));
    const ImVec2 text_size = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size());
    ImGui::PopFont();
    painter.text({(stage.min.x + stage.max.x - text_size.x) / 2,
                  (stage.min.y + stage.max.y - text_size.y) / 2},
                 hint, Family::Proportional, 15.0f, colors::kMuted);
  }

  ImGui::SetCursorScreenPos(ImVec2(stage.min.x, stage.min.y));
  ImGui::InvisibleButton("stage", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool stage_reachable =
      ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) || ImGui::IsItemActive();
  const PointerResponse stage_response =
      pointer.interact(ImGui::GetCurrentContext()->LastItemData.ID, stage, stage_reachable);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, stage.max.y + ImGui::GetStyle().ItemSpacing.y));

  const std::optional<BallSnap> candidate = ball_snap_candidate(geometry);
  if (candidate) {
    const SnapRing ring = snap_ring(*candidate, stage_response, pending_drawing);
    if (ring.shown) candidate->show(ImGui::GetWindowDrawList(), stage, ring.attached);
    stage_crosshair = ring.crosshair;
  }
  ImGui::GetWindowDrawList()->PushClipRect(ImVec2(stage.min.x, stage.min.y),
                                           ImVec2(stage.max.x, stage.max.y), true);
  paint_stage_tools(painter, *this, geometry, t, stage_response.hover);
  ImGui::GetWindowDrawList()->PopClipRect();

  handle_stage_pointer(stage_response, geometry, t, candidate);

  ImGui::Dummy(ImVec2(0, 8.0f - ImGui::GetStyle().ItemSpacing.y));
  const Vec2 strip_origin = cursor_screen();
  const float strip_width = ImGui::GetContentRegionAvail().x;
  const Rect strip{strip_origin, {strip_origin.x + strip_width, strip_origin.y + kScrubHeight}};
  ImGui::InvisibleButton("scrub", ImVec2(std::max(strip_width, 1.0f), kScrubHeight));
  const bool reachable =
      ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) || ImGui::IsItemActive();
  const PointerResponse response =
      pointer.interact(ImGui::GetCurrentContext()->LastItemData.ID, strip, reachable);
  scrub(response, strip.min.x, strip.width());
  paint_scrub_bar(painter, strip, clip_timeline, playhead, mark_in, mark_out);

  ImGui::Dummy(ImVec2(0, 4.0f - ImGui::GetStyle().ItemSpacing.y));
  show_transport(fps, clip_timeline.duration());
}

void KestrovaApp::show_transport(project::FrameRate fps, Ticks total) {
  if (button("◀|")) step_frame(-1);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Previous frame (Left)");
  ImGui::SameLine();
  if (button(playing ? "⏸ Pause###play" : "▶ Play###play", {.accent = true})) {
    set_playing(!playing);
  }
  ImGui::SameLine();
  if (button("|▶")) step_frame(1);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Next frame (Right)");
  ImGui::SameLine();
  ImGui::Checkbox("Loop", &looping);

  vertical_separator();
  constexpr std::pair<const char*, project::PlaybackSpeed> kSpeeds[] = {
      {"0.25x", project::PlaybackSpeed::Quarter},
      {"0.5x", project::PlaybackSpeed::Half},
      {"1x", project::PlaybackSpeed::Normal},
      {"2x", project::PlaybackSpeed::Double},
  };
  ImGui::PushFont(font(Family::Barlow, 14.0f));
  for (const auto& [label, value] : kSpeeds) {
    ImGui::SameLine();
    if (button(label, {.accent = speed == value})) {
      speed = value;
      player->set_speed(speed);
    }
  }
  ImGui::PopFont();

  vertical_separator();
  ImGui::AlignTextToFramePadding();
  text(fmt::format("{} / {}", playhead.format_timecode(fps), total.format_timecode(fps)),
       Family::Barlow, 16.0f, colors::kText);

  const float right = ImGui::GetWindowContentRegionMax().x;
  const float pad = ImGui::GetStyle().FramePadding.x * 2.0f;
  const float marks = ImGui::CalcTextSize("Mark I").x + ImGui::CalcTextSize("Mark O").x +
                      2.0f * pad + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - marks));
  if (button("Mark I")) mark_in = playhead_source;
  ImGui::SameLine();
  if (button("Mark O")) mark_out = playhead_source;
}

}  // namespace kestrova::app
