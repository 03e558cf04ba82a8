#include "app/panels/arrow_controls.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "project/motion_drawing.hpp"

namespace kestrova::app::arrow_controls {

using project::ArrowEndpoint;
using project::Drawing;
using project::Ticks;

namespace {

constexpr std::array<ArrowEndpoint, 2> kEnds{ArrowEndpoint::Tail, ArrowEndpoint::Tip};

ArrowEndpoint other_end(ArrowEndpoint end) {
  return end == ArrowEndpoint::Tail ? ArrowEndpoint::Tip : ArrowEndpoint::Tail;
}

const project::EndpointAnchor::Ball* ball_anchor(const Drawing& d, ArrowEndpoint end) {
  if (!d.arrow_tracking) return nullptr;
  const auto& anchor =
      end == ArrowEndpoint::Tail ? d.arrow_tracking->tail_anchor : d.arrow_tracking->tip_anchor;
  return anchor ? std::get_if<project::EndpointAnchor::Ball>(&anchor->value) : nullptr;
}

const project::PointTrack* point_track(const Drawing& d, ArrowEndpoint end) {
  if (!d.arrow_tracking) return nullptr;
  const auto& track = end == ArrowEndpoint::Tail ? d.arrow_tracking->tail : d.arrow_tracking->tip;
  return track ? &*track : nullptr;
}

bool moves_with_ball(const Drawing& d) {
  return d.arrow_tracking && d.arrow_tracking->move_with_ball;
}

const project::BallSample* bound_sample(const Drawing& d, ArrowEndpoint end,
                                        const AttachmentInput& in, const std::optional<Ticks>& t0) {
  if (!t0) return nullptr;
  return d.bound_ball_sample(end, *t0, in.clip, in.tracks);
}

std::string_view ball_status(const project::BallSample* sample) {
  if (sample && sample->status == project::BallStatus::Seen) return "Ball seen";
  if (sample && sample->status == project::BallStatus::Estimated) return "Ball estimated";
  return "Ball unavailable · arrow hidden";
}

constexpr std::string_view kTrackDisabledEarlier =
    "Choose an earlier frame in the arrow's duration to track forward.";
constexpr std::string_view kBallNotVisible = "Choose a frame where the attached ball is visible.";

}  // namespace

AttachmentView attachment_view(const Drawing& d, const AttachmentInput& in) {
  AttachmentView v;
  const project::FrameRate fps = in.clip.fps;
  if (in.frame_time) v.t0 = project::frame_tick(*in.frame_time, fps);
  const bool still = in.clip.kind == project::MediaKind::Image;
  v.in_range = v.t0 && d.start <= *v.t0 && *v.t0 <= d.start + d.duration;
  v.can_edit = v.in_range && !in.tracking_job && !still;
  if (v.t0) {
    if (auto found =
            project::ball_for_attachment(in.tracks, in.clip, *v.t0, in.selected_ball_track)) {
      v.candidate = found->track;
    }
  }
  for (const ArrowEndpoint end : kEnds) {
    if (ball_anchor(d, end) && !bound_sample(d, end, in, v.t0)) {
      v.ball_samples = false;
      break;
    }
  }
  if (v.ball_samples && v.can_edit) {
    const Ticks last = std::min(in.clip.duration - Ticks(1), d.start + d.duration);
    v.can_track = v.t0->frame_at_or_before(fps) < last.frame_at_or_before(fps);
  }

  const bool carried = moves_with_ball(d);
  for (const ArrowEndpoint end : kEnds) {
    EndpointView& e = v.ends[static_cast<std::size_t>(end)];
    e.title = end == ArrowEndpoint::Tail ? "Start" : "End";
    const auto* ball = ball_anchor(d, end);
    const auto* track = point_track(d, end);
    if (ball) {
      e.status = ball_status(bound_sample(d, end, in, v.t0));
    } else if (carried) {
      e.status = end == ArrowEndpoint::Tail ? "Moves with end" : "Moves with start";
    } else if (track && track->lost_at && v.t0 && *v.t0 >= *track->lost_at) {
      e.status = "Point lost";
    }
    e.fixed = {!ball && !track && !carried, v.can_edit,
               "Keep this endpoint at its current position."};
    const auto* other = ball_anchor(d, other_end(end));
    const bool other_on_candidate = v.candidate && other && other->track_id == v.candidate->id;
    e.ball.selected = ball != nullptr;
    e.ball.enabled = v.can_edit && v.candidate && !other_on_candidate;
    e.ball.hover = e.ball.enabled       ? "Attach this endpoint to the tracked ball."
                   : other_on_candidate ? "The other endpoint already follows this ball."
                                        : "Choose a frame with a tracked ball.";
    e.track_point.selected = track != nullptr;
    e.track_point.enabled = v.can_track;
    e.track_point.hover = v.can_track      ? "Follow the image point under this endpoint from this "
                                             "frame."
                          : v.ball_samples ? kTrackDisabledEarlier
                                           : kBallNotVisible;
  }

  const bool tail_ball = ball_anchor(d, ArrowEndpoint::Tail) != nullptr;
  const bool tip_ball = ball_anchor(d, ArrowEndpoint::Tip) != nullptr;
  if (tail_ball || tip_ball) {
    MoveWithBallView m;
    m.ball_end = tail_ball ? ArrowEndpoint::Tail : ArrowEndpoint::Tip;
    m.first_label = tail_ball && tip_ball ? "Both ends" : tail_ball ? "Start only" : "End only";
    m.first = {!carried, v.can_edit,
               "Move the attached end as the ball travels. A pass shortens as the ball approaches "
               "its target."};
    const bool can_carry = d.can_move_with_ball(m.ball_end);
    m.whole.selected = carried;
    m.whole.enabled = v.can_edit && can_carry && bound_sample(d, m.ball_end, in, v.t0);
    m.whole.hover = m.whole.enabled
                        ? "Carry the arrow with the ball, keeping its length, direction "
                          "and curve."
                    : !can_carry ? "This arrow has other motion. Its endpoints follow their own "
                                   "tracks."
                                 : kBallNotVisible;
    v.move_with_ball = m;
  } else {
    v.track_both = ButtonView{false, v.can_track,
                              v.can_track      ? std::string_view{}
                              : v.ball_samples ? kTrackDisabledEarlier
                                               : kBallNotVisible};
  }

  if (still) {
    v.hint = "Tracking is available on video clips.";
  } else if (in.tracking_job) {
    v.hint = "Finish or cancel tracking to change attachments.";
  } else if (!v.in_range) {
    v.hint = "Move to a frame where this arrow is visible.";
  } else if (v.candidate || tail_ball || tip_ball) {
    v.hint.reset();
  } else {
    const bool tracked = std::any_of(in.tracks.begin(), in.tracks.end(), [&](const auto& track) {
      return track.clip_id == in.clip.id && track.model != project::kLegacyTemplateModel;
    });
    v.hint = tracked ? "Move to a frame with a tracked ball to attach it."
                     : "Use the Ball tool to track the ball in this clip.";
  }
  return v;
}

ClickOutcome click_attachment(Drawing& d, const AttachmentInput& in, AttachmentClick click,
                              ArrowEndpoint end) {
  const AttachmentView v = attachment_view(d, in);
  const EndpointView& row = v.ends[static_cast<std::size_t>(end)];
  ClickOutcome out;
  switch (click) {
    case AttachmentClick::Fixed:
      if (row.fixed.enabled && !row.fixed.selected && v.t0) {
        out.changed = d.fix_arrow_endpoint(end, in.clip, in.tracks, *v.t0);
      }
      break;
    case AttachmentClick::Ball:
      if (row.ball.enabled && v.candidate && v.t0) {
        if (moves_with_ball(d)) {
          out.changed = d.set_moves_with_ball(other_end(end), false, in.clip, in.tracks, *v.t0);
        }
        out.changed = d.attach_ball(end, *v.candidate, in.clip, *v.t0) || out.changed;
      }
      break;
    case AttachmentClick::TrackPoint:
      if (row.track_point.enabled) out.track = EndpointIndices{static_cast<std::uint8_t>(end)};
      break;
    case AttachmentClick::MoveEndOnly:
      if (v.move_with_ball && v.move_with_ball->first.enabled && moves_with_ball(d) && v.t0) {
        out.changed =
            d.set_moves_with_ball(v.move_with_ball->ball_end, false, in.clip, in.tracks, *v.t0);
      }
      break;
    case AttachmentClick::WholeArrow:
      if (v.move_with_ball && v.move_with_ball->whole.enabled && !moves_with_ball(d) && v.t0) {
        out.changed =
            d.set_moves_with_ball(v.move_with_ball->ball_end, true, in.clip, in.tracks, *v.t0);
      }
      break;
    case AttachmentClick::TrackBoth:
      if (v.track_both && v.track_both->enabled) out.track = EndpointIndices{0, 1};
      break;
  }
  return out;
}

std::optional<std::size_t> palette_index(const project::ColorRgba& color) {
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    if (kPalette[i].color == color) return i;
  }
  return std::nullopt;
}

namespace {

std::string_view anchor_name(const project::MotionAnchor& anchor) {
  switch (anchor.value.index()) {
    case 0:
      return "Pitch";
    case 1:
      return "Ball";
    default:
      return "Player’s feet";
  }
}

bool is_pass(const project::MotionProfile& profile) {
  return !std::holds_alternative<project::MotionProfile::Run>(profile.value);
}

}  // namespace

const Drawing* previous_arrow(const Drawing& d, std::span<const Drawing> drawings) {
  const Drawing* best = nullptr;
  for (const Drawing& other : drawings) {
    if (other.clip_id != d.clip_id || other.start != d.start || other.z_order >= d.z_order ||
        !other.style.motion) {
      continue;
    }
    if (!best || other.z_order >= best->z_order) best = &other;
  }
  return best;
}

std::optional<PitchMotionView> pitch_motion_view(const Drawing& d,
                                                 std::span<const Drawing> drawings,
                                                 bool allow_tracking) {
  const project::MotionDrawing* motion = d.style.motion.get();
  if (!motion) return std::nullopt;
  PitchMotionView v;
  v.route = fmt::format("{}  →  {}", anchor_name(motion->from), anchor_name(motion->to));
  if (is_pass(motion->profile)) {
    v.profiles = {"Ground pass", "Lofted pass"};
    v.profile =
        std::holds_alternative<project::MotionProfile::LoftedPass>(motion->profile.value) ? 1 : 0;
  } else {
    v.profiles = {"Sprint", "Jog"};
    v.profile = std::get<project::MotionProfile::Run>(motion->profile.value).jog ? 1 : 0;
  }
  v.previous = previous_arrow(d, drawings);
  v.start_rule = motion->start.value.index();
  constexpr std::string_view kNoTrack = "Choose a video frame before the end of this drawing.";
  v.track_start = {
      false, allow_tracking,
      allow_tracking ? "Follow the image point at the arrow’s start from this frame" : kNoTrack};
  v.track_end = {
      false, allow_tracking,
      allow_tracking ? "Follow the image point at the arrow’s end from this frame" : kNoTrack};
  return v;
}

bool choose_profile(Drawing& d, std::size_t index) {
  project::MotionDrawing* motion = d.style.motion.get();
  if (!motion || index > 1) return false;
  project::MotionProfile chosen;
  if (is_pass(motion->profile)) {
    chosen = index == 0 ? project::MotionProfile{project::MotionProfile::GroundPass{}}
                        : project::MotionProfile{project::MotionProfile::LoftedPass{}};
  } else {
    chosen = {project::MotionProfile::Run{index == 1}};
  }
  if (chosen == motion->profile) return false;
  motion->profile = chosen;
  return true;
}

bool choose_start_rule(Drawing& d, std::size_t index, const project::Uuid& previous) {
  project::MotionDrawing* motion = d.style.motion.get();
  if (!motion) return false;
  project::MotionStart chosen;
  switch (index) {
    case 0:
      chosen = {project::MotionStart::AfterPrevious{}};
      break;
    case 1:
      chosen = {project::MotionStart::WithPrevious{}};
      break;
    case 2:
      chosen = {project::MotionStart::MeetWith{previous}};
      break;
    default:
      return false;
  }
  if (chosen == motion->start) return false;
  motion->start = chosen;
  return true;
}

// ---- Drawing ----

void hover_text(std::string_view text) {
  if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

bool selectable(const char* label, bool selected, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked =
      ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label, nullptr, true));
  ImGui::EndDisabled();
  return clicked && enabled;
}

void same_line_if_fits(float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = ImGui::GetItemRectMax().x + style.ItemSpacing.x + width;
  const float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (right <= limit) ImGui::SameLine();
}

namespace {

void heading(std::string_view s) {
  text(s, Family::Proportional, kBodySize, colors::kText);
}

void hint_text(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kHint.vec());
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A button that shows its view: selected, enabled and its hover text.
bool view_button(const char* label, const ButtonView& view) {
  ImGui::BeginDisabled(!view.enabled);
  const bool clicked = button(label, {.accent = view.selected});
  ImGui::EndDisabled();
  hover_text(view.hover);
  return clicked && view.enabled;
}

void appearance(Drawing& d, bool& changed) {
  project::DrawingStyle& style = d.style;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Color");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0f, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3.0f, 2.0f));
  const std::optional<std::size_t> current = palette_index(style.color);
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const project::ColorRgba c = kPalette[i].color;
    same_line_if_fits(21.0f);
    ImGui::PushID(static_cast<int>(i));
    ImGui::PushStyleColor(ImGuiCol_Text, Rgba{c.r, c.g, c.b, c.a}.vec());
    if (current == i) ImGui::PushStyleColor(ImGuiCol_Button, Rgba{61, 220, 132, 56}.vec());
    const bool clicked = ImGui::Button("●", ImVec2(21.0f, 22.0f));
    ImGui::PopStyleColor(current == i ? 2 : 1);
    hover_text(kPalette[i].name);
    ImGui::PopID();
    if (clicked && style.color != c) {
      style.color = c;
      changed = true;
    }
  }
  ImGui::PopStyleVar(2);
  if (selectable("Solid", !style.dashed) && style.dashed) {
    style.dashed = false;
    changed = true;
  }
  ImGui::SameLine();
  if (selectable("Dashed", style.dashed) && !style.dashed) {
    style.dashed = true;
    changed = true;
  }
  changed |= slider_float("Width", &style.stroke_width, 2.0f, 18.0f, "%.1f");
  changed |= ImGui::Checkbox("Glow", &style.glow);
  same_line_if_fits(ImGui::GetFrameHeight() + ImGui::CalcTextSize("Draw on").x + 8.0f);
  changed |= ImGui::Checkbox("Draw on", &style.draw_on_animation);
  changed |= ImGui::Checkbox("Under players", &style.under_players);
}

void endpoint_rows(Drawing& d, const AttachmentInput& in, const AttachmentView& v, bool& changed,
                   std::optional<EndpointIndices>& request) {
  for (const ArrowEndpoint end : kEnds) {
    const EndpointView& e = v.ends[static_cast<std::size_t>(end)];
    if (end == ArrowEndpoint::Tip) ImGui::Separator();
    ImGui::PushID(end == ArrowEndpoint::Tail ? "start" : "end");
    heading(e.title);
    if (e.status) {
      ImGui::SameLine();
      text(*e.status, Family::Proportional, kBodySize, colors::kHint);
    }
    std::optional<AttachmentClick> click;
    if (view_button("Fixed", e.fixed)) click = AttachmentClick::Fixed;
    ImGui::SameLine();
    if (view_button("Ball", e.ball)) click = AttachmentClick::Ball;
    ImGui::SameLine();
    if (view_button("Track point", e.track_point)) click = AttachmentClick::TrackPoint;
    if (click) {
      const ClickOutcome out = click_attachment(d, in, *click, end);
      changed |= out.changed;
      if (out.track) request = out.track;
    }
    ImGui::PopID();
  }
}

}  // namespace

std::optional<EndpointIndices> show(Drawing& d, const AttachmentInput& in, bool& changed) {
  std::optional<EndpointIndices> request;
  const AttachmentView v = attachment_view(d, in);
  heading("Arrow attachment");

  // The frame is painted behind the group once its height is known.
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->ChannelsSplit(2);
  draw_list->ChannelsSetCurrent(1);
  constexpr float kMargin = 7.0f;
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const float full_width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(corner.x + kMargin, corner.y + kMargin));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 3.0f));
  endpoint_rows(d, in, v, changed, request);
  if (v.move_with_ball) {
    const MoveWithBallView& m = *v.move_with_ball;
    ImGui::Separator();
    heading("Move with ball");
    const std::string first(m.first_label);
    const bool first_clicked = selectable(first.c_str(), m.first.selected, m.first.enabled);
    hover_text(m.first.hover);
    ImGui::SameLine();
    const bool whole_clicked = selectable("Whole arrow", m.whole.selected, m.whole.enabled);
    hover_text(m.whole.hover);
    if (first_clicked) changed |= click_attachment(d, in, AttachmentClick::MoveEndOnly).changed;
    if (whole_clicked) changed |= click_attachment(d, in, AttachmentClick::WholeArrow).changed;
  } else if (v.track_both) {
    if (view_button("Track both points", *v.track_both)) {
      request = click_attachment(d, in, AttachmentClick::TrackBoth).track;
    }
  }
  ImGui::PopStyleVar(2);
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + kMargin;
  draw_list->ChannelsSetCurrent(0);
  const ImVec2 far(corner.x + full_width, bottom);
  draw_list->AddRectFilled(corner, far, colors::kRaised.packed(), 6.0f);
  draw_list->AddRect(corner, far, colors::kStroke.packed(), 6.0f, 0, 1.0f);
  draw_list->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(corner.x, bottom));
  ImGui::Dummy(ImVec2(full_width, 0.0f));

  ImGui::Dummy(ImVec2(0.0f, 5.0f));
  heading("Appearance");
  appearance(d, changed);
  if (v.hint) hint_text(*v.hint);
  return request;
}

std::optional<EndpointIndices> show_pitch_motion(Drawing& d, std::span<const Drawing> drawings,
                                                 bool allow_tracking, bool& changed) {
  const std::optional<PitchMotionView> v = pitch_motion_view(d, drawings, allow_tracking);
  if (!v) return std::nullopt;
  std::optional<EndpointIndices> request;
  heading("Pitch motion");
  ImGui::TextUnformatted(v->route.c_str());
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string label(v->profiles[i]);
    if (i > 0) same_line_if_fits(ImGui::CalcTextSize(label.c_str()).x);
    if (selectable(label.c_str(), v->profile == i)) changed |= choose_profile(d, i);
  }
  heading("Order of play");
  if (v->previous) {
    const std::string id = fmt::format("##motion-start{}", d.id.to_string());
    const std::string preview(kStartRules[v->start_rule]);
    const project::Uuid previous = v->previous->id;
    if (ImGui::BeginCombo(id.c_str(), preview.c_str())) {
      for (std::size_t i = 0; i < kStartRules.size(); ++i) {
        const std::string option(kStartRules[i]);
        if (ImGui::Selectable(option.c_str(), v->start_rule == i)) {
          changed |= choose_start_rule(d, i, previous);
        }
      }
      ImGui::EndCombo();
    }
  } else {
    ImGui::TextDisabled("First drawing at this frame");
  }
  changed |= ImGui::Checkbox("Under players", &d.style.under_players);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Track image point");
  same_line_if_fits(ImGui::CalcTextSize("Start").x + 20.0f);
  if (view_button("Start", v->track_start)) request = EndpointIndices{0};
  same_line_if_fits(ImGui::CalcTextSize("End").x + 20.0f);
  if (view_button("End", v->track_end)) request = EndpointIndices{1};
  return request;
}

}  // namespace kestrova::app::arrow_controls
