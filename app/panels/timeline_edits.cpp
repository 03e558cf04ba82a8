// The timeline edits of the keyboard, the timeline header and the media panel: split at the
// playhead, a 2.0 s freeze frame, a moment, and the deletion of the selected Explain event or
// drawing.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/kestrova_app.hpp"

namespace kestrova::app {

using project::Command;
using project::Ticks;

namespace {

constexpr Ticks kFreezeLength{180'000};
constexpr Ticks kMomentLength{900'000};
constexpr Ticks kMissingClipDuration{900'000};

// The output ticks a source stretch takes at a speed, as the fraction (mul, div).
std::pair<std::int64_t, std::int64_t> output_ratio(project::PlaybackSpeed speed) {
  switch (speed) {
    case project::PlaybackSpeed::Quarter:
      return {4, 1};
    case project::PlaybackSpeed::Half:
      return {2, 1};
    case project::PlaybackSpeed::Normal:
      return {1, 1};
    case project::PlaybackSpeed::Double:
      return {1, 2};
  }
  return {1, 1};
}

const project::MediaAsset* active_video(const project::Project& project) {
  const project::MediaAsset* clip = project.active_clip();
  return clip && clip->kind == project::MediaKind::Video ? clip : nullptr;
}

}  // namespace

void KestrovaApp::split_timeline_at_playhead() {
  const project::MediaAsset* clip = active_video(project);
  if (!clip) return;
  const Ticks c = Ticks::from_frame(playhead_source.frame_at_or_before(clip->fps), clip->fps);
  if (c <= Ticks(0) || c >= clip->duration) return;
  if (auto span = clip_timeline.span_at(playhead); span && span->is_freeze) return;
  const project::Uuid clip_id = clip->id;
  const auto own_cut = [&](const project::TimelineSegment& s) {
    return s.clip_id == clip_id && !s.is_freeze;
  };
  if (std::none_of(project.timeline.begin(), project.timeline.end(), own_cut)) {
    project.timeline.push_back({project::Uuid::new_v4(), clip_id, Ticks(0), clip->duration,
                                Ticks(0), project::PlaybackSpeed::Normal, false});
  }
  const auto found = std::find_if(
      project.timeline.begin(), project.timeline.end(),
      [&](const auto& s) { return own_cut(s) && s.source_start < c && c < s.source_end; });
  if (found == project.timeline.end()) return;
  const auto [mul, div] = output_ratio(found->speed);
  const Ticks at = found->timeline_start + (c - found->source_start).scale_rational(mul, div);
  execute_cmd(
      {Command::SplitSegment{found->id, project::Uuid::new_v4(), project::Uuid::new_v4(), at, {}}});
}

void KestrovaApp::add_freeze_frame() {
  const project::MediaAsset* clip = active_video(project);
  if (!clip) return;
  const Ticks held = std::min(playhead_source, clip->duration - Ticks(1));
  const Ticks f =
      Ticks::from_frame(std::max<std::int64_t>(0, held.frame_at_or_before(clip->fps)), clip->fps);
  const project::Uuid clip_id = clip->id;
  pause();
  playhead_source = f;
  execute_cmd({Command::AddSegment{{project::Uuid::new_v4(), clip_id, f, f + kFreezeLength,
                                    playhead, project::PlaybackSpeed::Normal, true}}});
  set_toast("Added 2.0s freeze frame at playhead");
}

void KestrovaApp::mark_moment() {
  if (!project.active_clip_id) return;
  const project::MediaAsset* clip = project.active_clip();
  const Ticks duration = clip ? clip->duration : kMissingClipDuration;
  const Ticks start = mark_in.value_or(playhead_source);
  const Ticks end = mark_out.value_or(std::min(duration, start + kMomentLength));
  const std::size_t number = project.moments.size() + 1;
  const project::TimeRange range{std::min(start, end), std::max(start, end)};
  execute_cmd({Command::AddMoment{{project::Uuid::new_v4(), *project.active_clip_id,
                                   fmt::format("Moment {}", number), range}}});
  set_toast(fmt::format("Marked Moment {} ({} - {})", number, range.start.format_mm_ss(),
                        range.end.format_mm_ss()));
}

bool KestrovaApp::delete_explain_mark() {
  const std::optional<project::Uuid> selected = std::exchange(selected_explain_mark, std::nullopt);
  if (!selected) return false;
  std::vector<project::ExplainEvent> before = project.explain_events;
  std::vector<project::ExplainEvent> after;
  for (const project::ExplainEvent& event : before) {
    const bool removed =
        event.id == *selected && project.active_clip_id && event.clip == *project.active_clip_id;
    if (!removed) after.push_back(event);
  }
  if (after.size() == before.size()) return false;
  execute_cmd({Command::SetExplainEvents{std::move(before), std::move(after)}});
  return true;
}

void KestrovaApp::delete_selected() {
  if (delete_explain_mark()) return;
  const std::optional<project::Uuid> selected = std::exchange(selected_drawing, std::nullopt);
  if (!selected) return;
  const auto found = std::find_if(project.drawings.begin(), project.drawings.end(),
                                  [&](const auto& d) { return d.id == *selected; });
  if (found == project.drawings.end()) return;
  execute_cmd({Command::DeleteDrawing{*found}});
}

}  // namespace kestrova::app
