// The centre of the window: the stage area (its border and hint; the picture comes from the stage
// renderer) with the scrub bar and the transport row under it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"

namespace kestrova::app {

using project::Ticks;

namespace {

constexpr float kScrubHeight = 22.0f;

float aspect_ratio(project::OutputAspect aspect) {
  switch (aspect) {
    case project::OutputAspect::Landscape16x9:
      return 1.7777778f;
    case project::OutputAspect::Portrait9x16:
      return 0.5625f;
    case project::OutputAspect::Square1x1:
      return 1.0f;
  }
  return 1.7777778f;
}

Vec2 cursor_screen() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  return {p.x, p.y};
}

}  // namespace

void paint_scrub_bar(Painter& painter, const Rect& strip, const KestrovaApp& app) {
  const float m = (strip.min.y + strip.max.y) / 2.0f;
  const float width = strip.width();
  painter.rect_filled({{strip.min.x, m - 4}, {strip.max.x, m + 4}}, colors::kRaised, 4.0f);
  const double duration =
      static_cast<double>(std::max(app.clip_timeline.duration(), Ticks(1)).value);
  const auto x_at = [&](double frac) { return strip.min.x + static_cast<float>(frac) * width; };
  if (app.mark_in && app.mark_out) {
    const Ticks a = app.clip_timeline.output_at(*app.mark_in);
    const Ticks b = app.clip_timeline.output_at(*app.mark_out);
    const double lo = static_cast<double>(std::min(a, b).value) / duration;
    const double hi = static_cast<double>(std::max(a, b).value) / duration;
    painter.rect_filled({{x_at(lo), m - 4}, {x_at(hi), m + 4}}, {61, 220, 132, 110}, 4.0f);
  }
  const double played = std::clamp(static_cast<double>(app.playhead.value) / duration, 0.0, 1.0);
  painter.rect_filled({{strip.min.x, m - 4}, {x_at(played), m + 4}}, colors::kAccent, 4.0f);
  painter.circle_filled({x_at(played), m}, 7.0f, colors::kText);
}

void KestrovaApp::show_center_stage() {
  show_drawing_tools();
  const project::MediaAsset* clip = project.active_clip();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float w = std::max(avail.x, 320.0f);
  const float h = std::max(avail.y - 84.0f, 180.0f);
  const float a = aspect_ratio(project.output_aspect);
  const Vec2 size = w / h > a ? Vec2{a * h, h} : Vec2{w, w / a};
  const Vec2 origin = cursor_screen();
  const Rect stage{{origin.x + (w - size.x) / 2, origin.y},
                   {origin.x + (w + size.x) / 2, origin.y + size.y}};
  ImGui::SetCursorScreenPos(ImVec2(stage.min.x, stage.min.y));
  ImGui::InvisibleButton("stage", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool stage_reachable =
      ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) || ImGui::IsItemActive();
  const PointerResponse stage_response =
      pointer.interact(ImGui::GetCurrentContext()->LastItemData.ID, stage, stage_reachable);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, stage.max.y + ImGui::GetStyle().ItemSpacing.y));
  if (clip) {
    const auto output_w = static_cast<std::uint32_t>(std::max(size.x, 1.0f));
    const auto output_h = static_cast<std::uint32_t>(std::max(size.y, 1.0f));
    std::optional<render::VideoSize> video;
    if (clip->width > 0 && clip->height > 0) video = render::VideoSize{clip->width, clip->height};
    const StageGeometry geometry{
        stage, output_w, output_h,
        render::StageTransform::for_video(output_w, output_h, video, project.output_aspect, {})};
    handle_stage_pointer(stage_response, geometry, displayed_frame_time().value_or(playhead_source),
                         std::nullopt);
  }

  DrawListPainter painter(ImGui::GetWindowDrawList());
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
  paint_scrub_bar(painter, strip, *this);

  ImGui::Dummy(ImVec2(0, 4.0f - ImGui::GetStyle().ItemSpacing.y));
  show_transport(clip ? clip->fps : project::FrameRate{30, 1}, clip_timeline.duration());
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
