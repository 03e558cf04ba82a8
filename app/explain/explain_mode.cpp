// Explain mode on the application state: whether it is on at the playhead, the replayed state of
// the current stop, switching, gestures recorded as events, the Explain branch of the stage
// pointer and the per-frame upkeep of the analysis.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/explain/explain_mode.hpp"
#include "app/kestrova_app.hpp"

namespace kestrova::app {

using project::ExplainEvent;
using project::ExplainKind;
using project::Ticks;
using project::Uuid;

namespace {

bool in_gui_frame() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  return context != nullptr && context->WithinFrameScope;
}

bool ready_video(const project::MediaAsset& clip) {
  return clip.kind == project::MediaKind::Video &&
         std::holds_alternative<project::MediaStatus::Ready>(clip.status.value);
}

std::optional<project::TimelineSpan> freeze_at(const project::ClipTimeline& timeline, Ticks t) {
  auto span = timeline.span_at(t);
  if (span && span->is_freeze) return span;
  return std::nullopt;
}

constexpr const char* kPlayerMenu = "explain-player-menu";

}  // namespace

bool freeze_explain_on(std::span<const ExplainEvent> events, const Uuid& clip, Ticks stop,
                       Ticks playhead) {
  const ExplainEvent* latest = nullptr;
  for (const ExplainEvent& e : events) {
    if (e.clip != clip || e.stop != stop || e.at > playhead) continue;
    if (!std::holds_alternative<ExplainKind::Enabled>(e.kind.value)) continue;
    if (!latest || e.at >= latest->at) latest = &e;
  }
  return !latest || std::get<ExplainKind::Enabled>(latest->kind.value).on;
}

Ticks snap_to_frame(Ticks t, const project::MediaAsset& clip) {
  const std::int64_t last = (clip.duration - Ticks(1)).frame_at_or_before(clip.fps);
  const std::int64_t frame =
      std::clamp<std::int64_t>(t.frame_at_or_before(clip.fps), 0, std::max<std::int64_t>(last, 0));
  return Ticks::from_frame(frame, clip.fps);
}

std::optional<Ticks> explain_request_time(std::span<const ExplainEvent> events, const Uuid& clip,
                                          const project::ClipTimeline& timeline, Ticks playhead,
                                          bool playing, bool explain_on, Ticks explain_on_at) {
  if (const auto freeze = freeze_at(timeline, playhead); freeze && !playing) {
    if (!freeze_explain_on(events, clip, freeze->output_start, playhead)) return std::nullopt;
    return freeze->source_start;
  }
  if (explain_on) return explain_on_at;
  const ExplainEvent* latest = nullptr;
  for (const ExplainEvent& e : events) {
    if (e.clip != clip || e.at > playhead) continue;
    if (!latest || e.at >= latest->at) latest = &e;
  }
  if (!latest) return std::nullopt;
  if (const auto* enabled = std::get_if<ExplainKind::Enabled>(&latest->kind.value);
      enabled && !enabled->on) {
    return std::nullopt;
  }
  const auto span = timeline.span_at(latest->stop);
  if (!span || latest->stop < span->output_start || latest->stop > span->output_end) {
    return std::nullopt;
  }
  return span->source_at(latest->stop);
}

// ---- KestrovaApp ----

const project::ExplainShot* KestrovaApp::explain_shot(Ticks t) const {
  const project::MediaAsset* clip = project.active_clip();
  if (!clip) return nullptr;
  const SharedAnalysis analysis = explain_data.ready(clip->id);
  return analysis ? analysis->shot_at(t) : nullptr;
}

std::optional<project::ExplainState> KestrovaApp::explain_state(Ticks t) const {
  const project::MediaAsset* clip = project.active_clip();
  const project::ExplainShot* shot = explain_shot(t);
  if (!clip || !shot) return std::nullopt;
  const auto& events = project.explain_events;
  const Ticks stop = project::current_shot_stop(events, clip->id, *shot, clip_timeline, playhead);
  bool enabled = freeze_at(clip_timeline, playhead).has_value();
  if (!enabled) {
    const bool recorded = std::any_of(events.begin(), events.end(), [&](const ExplainEvent& e) {
      return e.clip == clip->id && shot->index(e.shot) && e.stop == stop && e.at <= playhead;
    });
    const bool hold = std::any_of(
        clip_timeline.spans.begin(), clip_timeline.spans.end(),
        [&](const project::TimelineSpan& s) { return s.is_freeze && s.output_start == stop; });
    enabled = recorded && hold;
  }
  return project::ExplainState::for_shot(events, clip->id, *shot, stop, playhead, enabled);
}

bool KestrovaApp::explain_enabled() const {
  if (const auto state = explain_state(playhead_source)) return state->enabled;
  const project::MediaAsset* clip = project.active_clip();
  if (!clip) return false;
  if (const auto freeze = freeze_at(clip_timeline, playhead)) {
    return freeze_explain_on(project.explain_events, clip->id, freeze->output_start, playhead);
  }
  return explain_on && explain_on_at.frame_at_or_before(clip->fps) ==
                           playhead_source.frame_at_or_before(clip->fps);
}

std::optional<render::ExplainFrame> KestrovaApp::explain_preview(
    Ticks t, std::optional<Ticks> output) const {
  const project::MediaAsset* clip = project.active_clip();
  if (!clip) return std::nullopt;
  const SharedAnalysis analysis = explain_data.ready(clip->id);
  if (!analysis) return std::nullopt;
  return render::replay_frame(*clip, *analysis, project.explain_events, clip_timeline,
                              output.value_or(playhead), t, project.ball_tracks,
                              playing ? std::nullopt : explain_hover);
}

std::vector<Uuid> KestrovaApp::explain_gestures(Ticks t, std::vector<ExplainKind> kinds) {
  const project::MediaAsset* clip = project.active_clip();
  const project::ExplainShot* shot = explain_shot(t);
  if (!clip || !shot || kinds.empty()) return {};
  const Ticks stop =
      project::current_shot_stop(project.explain_events, clip->id, *shot, clip_timeline, playhead);
  const bool freeze = freeze_at(clip_timeline, playhead).has_value();
  std::vector<ExplainEvent> before = project.explain_events;
  std::vector<ExplainEvent> after = before;
  std::vector<Uuid> ids;
  for (ExplainKind& kind : kinds) {
    const auto* enabled = std::get_if<ExplainKind::Enabled>(&kind.value);
    const Ticks s = enabled && enabled->on && !freeze ? playhead : stop;
    after.push_back(ExplainEvent::make(clip->id, shot->start, s, playhead, std::move(kind)));
    ids.push_back(after.back().id);
  }
  execute_cmd({project::Command::SetExplainEvents{std::move(before), std::move(after)}});
  return ids;
}

void KestrovaApp::switch_explain(bool on) {
  const project::MediaAsset* clip = project.active_clip();
  if (!clip || !ready_video(*clip)) return;
  const auto freeze = freeze_at(clip_timeline, playhead);
  Ticks source = playhead_source;
  if (freeze) {
    source = freeze->source_start;
  } else if (on && player->has_media() && !player->is_seeking() && player->frame_width() > 0 &&
             player->frame_height() > 0 && !player->frame().empty()) {
    source = player->frame_time().value_or(playhead_source);
  }
  const Ticks u = snap_to_frame(source, *clip);
  const Uuid clip_id = clip->id;

  if (!on) {
    explain_data.cancel(clip_id);
  } else {
    pause();
    if (!freeze && u != playhead_source) {
      if (const auto span = clip_timeline.span_at(playhead)) seek_output(span->output_at(u), true);
    }
    explain_data.clear_error(clip_id);
  }

  const SharedAnalysis analysis = explain_data.ready(clip_id);
  if (analysis && analysis->shot_at(u)) {
    explain_gestures(u, {ExplainKind{ExplainKind::Enabled{on}}});
  } else {
    const Ticks stop = freeze ? freeze->output_start : playhead;
    std::vector<ExplainEvent> before = project.explain_events;
    std::vector<ExplainEvent> after = before;
    after.push_back(
        ExplainEvent::make(clip_id, u, stop, playhead, ExplainKind{ExplainKind::Enabled{on}}));
    execute_cmd({project::Command::SetExplainEvents{std::move(before), std::move(after)}});
  }

  explain_on = on;
  explain_on_at = u;
  explain_tag_editor.reset();
  explain_kit_step = {};
  explain_drag_start.reset();
  explain_hover.reset();
  explain_link.reset();
  explain_menu_player.reset();
  explain_repair_from.reset();
  pending_drawing.reset();
  if (on) {
    tool = {DrawingToolKind::Select, std::nullopt};
    selected_drawing.reset();
  }
}

void KestrovaApp::reset_explain_interaction() {
  explain_on = false;
  explain_tag_editor.reset();
  explain_drag_start.reset();
  explain_hover.reset();
  explain_link.reset();
  explain_menu_player.reset();
  explain_repair_from.reset();
  explain_kit_step = {};
  pending_drawing.reset();
}

void KestrovaApp::link_player(Ticks t, const Uuid& player,
                              const std::vector<project::LinkGroup>& links) {
  if (explain_link) {
    const auto group = std::find_if(links.begin(), links.end(), [&](const project::LinkGroup& g) {
      return g.id == *explain_link;
    });
    if (group != links.end()) {
      if (std::find(group->members.begin(), group->members.end(), player) != group->members.end()) {
        explain_link.reset();
      } else {
        explain_gestures(t, {ExplainKind{ExplainKind::ExtendLink{group->id, player}}});
      }
      return;
    }
  }
  const std::vector<Uuid> added = explain_gestures(t, {ExplainKind{ExplainKind::Link{{player}}}});
  explain_link = added.empty() ? std::nullopt : std::optional<Uuid>(added.back());
}

bool KestrovaApp::correct_player_on_click(Ticks t, const Uuid& player) {
  if (const std::optional<Uuid> from = std::exchange(explain_repair_from, std::nullopt)) {
    if (*from != player) explain_gestures(t, {ExplainKind{ExplainKind::Repair{*from, player}}});
    return true;
  }
  if (explain_kit_step.stage == KitPickStep::Stage::Idle) return false;
  const project::ExplainShot* shot = explain_shot(t);
  const project::ExplainPlayer* found = shot ? shot->player(player) : nullptr;
  const std::optional<project::ShirtSample> shirt =
      found ? found->median_shirt() : std::optional<project::ShirtSample>();
  if (!shirt) {
    set_toast("Choose a player with a clearly visible shirt.");
    return true;
  }
  if (explain_kit_step.stage == KitPickStep::Stage::PickTeamA) {
    explain_kit_step = {KitPickStep::Stage::PickTeamB, player, *shirt};
    return true;
  }
  if (player != explain_kit_step.player && *shirt != explain_kit_step.shirt) {
    explain_gestures(t, {ExplainKind{ExplainKind::Kit{{explain_kit_step.shirt, *shirt}}}});
    explain_kit_step = {};
  } else {
    set_toast("Choose a different player from Team B.");
  }
  return true;
}

bool KestrovaApp::explain_pointer(const PointerResponse& r, const StageGeometry& stage, Ticks t) {
  if (!explain_drag_start && !explain_enabled()) return false;
  if (handle_explain_drag(r, stage, t)) return true;
  const project::MediaAsset* clip = project.active_clip();
  const project::ExplainShot* shot = explain_shot(t);
  const auto state = explain_state(t);
  if (!clip || !shot || !state) return false;

  std::optional<Uuid> hit;
  if (const auto at = stage_point(stage, r.pointer); at && at->on_video) {
    const project::PixelPoint px{at->point.x * static_cast<float>(clip->width),
                                 at->point.y * static_cast<float>(clip->height)};
    hit = shot->hit_test_where(t, px, [&](const project::ExplainPlayer& p) {
      const auto fix = state->fixes.find(p.id);
      return fix == state->fixes.end() || fix->second != project::PlayerFix::NotPlayer;
    });
  }

  if (r.secondary_clicked) {
    explain_menu_player = hit;
    if (hit && in_gui_frame()) ImGui::OpenPopup(kPlayerMenu);
  }
  bool menu_showing = false;
  if (explain_menu_player && in_gui_frame() && ImGui::BeginPopup(kPlayerMenu)) {
    menu_showing = true;
    show_player_menu(*explain_menu_player, t);
    ImGui::EndPopup();
  }
  if (!menu_showing && !r.secondary_clicked) explain_menu_player.reset();

  if (hit != explain_hover) {
    explain_hover = hit;
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  const auto last_unpick =
      r.clicked ? std::exchange(explain_click_unpick, std::nullopt) : explain_click_unpick;
  if (!hit) return true;
  if (r.hovered && in_gui_frame()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  if (r.clicked) {
    selected_explain_mark.reset();
    if (correct_player_on_click(t, *hit)) return true;
    const bool picked =
        std::find(state->picks.begin(), state->picks.end(), *hit) != state->picks.end();
    if (r.shift) {
      link_player(t, *hit, state->links);
    } else {
      explain_link.reset();
      if (r.double_clicked) {
        // The pair's first click was a single click: when it unpicked this player, the double
        // click takes that back and records nothing.
        const bool withdrawn =
            last_unpick && last_unpick->player == *hit && withdraw_explain_step(last_unpick->event);
        if (!picked && !withdrawn) explain_gestures(t, {ExplainKind{ExplainKind::Pick{*hit}}});
        open_explain_tag(*hit, *state);
      } else if (picked) {
        const std::vector<Uuid> added =
            explain_gestures(t, {ExplainKind{ExplainKind::Unpick{*hit}}});
        if (!added.empty()) explain_click_unpick = ExplainClickUnpick{*hit, added.back()};
      } else {
        explain_gestures(t, {ExplainKind{ExplainKind::Pick{*hit}}});
      }
    }
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  return true;
}

bool KestrovaApp::withdraw_explain_step(const Uuid& event) {
  if (history.undo_list.empty()) return false;
  const auto* step =
      std::get_if<project::Command::SetExplainEvents>(&history.undo_list.back().value);
  if (!step || step->after.empty() || step->after.back().id != event ||
      project.explain_events != step->after) {
    return false;
  }
  if (!history.undo(project)) return false;
  history.redo_list.pop_back();
  last_edit = now();
  return true;
}

void KestrovaApp::poll_explain() {
  if (explain_data.project() != project.id) explain_data.reset_for_project(project.id);
  const project::MediaAsset* clip = project.active_clip();
  if (!clip || !ready_video(*clip)) {
    explain_data.drop_job();
    explain_data.collect();
    return;
  }
  if (const auto* job = explain_data.job(); job && job->clip != clip->id) explain_data.drop_job();
  explain_data.collect();
  explain_data.prewarm(*clip);

  const auto time = explain_request_time(project.explain_events, clip->id, clip_timeline, playhead,
                                         playing, explain_on, explain_on_at);
  if (!time) return;
  const Ticks t = snap_to_frame(*time, *clip);
  std::optional<DisplayedFrame> shown;
  if (player->has_media() && player->frame_width() > 0 && player->frame_height() > 0 &&
      !player->frame().empty()) {
    shown = DisplayedFrame{
        player->frame_time(), player->frame(), player->frame_width(), player->frame_height(),
        player->frame_format() == media::PixelFormat::Bgra8 ? media::PixelFormat::Bgra8
                                                            : media::PixelFormat::Rgba8};
  }
  explain_data.request(*clip, t, project.ball_tracks, folder, deps.ffmpeg_path(), shown, repaint);
}

}  // namespace kestrova::app
