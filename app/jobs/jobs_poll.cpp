// Job polling and autosave: the messages of the three job channels applied on the main thread.
#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/jobs/ball_tracking.hpp"
#include "app/kestrova_app.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

using project::Command;

namespace {

constexpr auto kJobRepaint = std::chrono::milliseconds(50);
constexpr auto kAutosaveDelay = std::chrono::milliseconds(1500);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The drawing may take the tracked result: it still has what tracking started from.
bool unchanged_since_tracking(const project::Drawing& now, const project::Drawing& before) {
  return now.kind == before.kind && now.start == before.start && now.duration == before.duration &&
         now.keyframes == before.keyframes && now.arrow_tracking == before.arrow_tracking &&
         now.style.motion == before.style.motion && now.style.follow == before.style.follow;
}

bool same_samples(const std::vector<project::BallSample>& a,
                  const std::vector<project::BallSample>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.time == y.time && x.pos == y.pos && x.status == y.status && x.score == y.score;
  });
}

}  // namespace

void KestrovaApp::poll_background_jobs() {
  poll_explain();
  while (auto message = import_rx.try_recv()) {
    apply(std::move(*message));
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  while (auto message = export_rx.try_recv()) {
    apply(std::move(*message));
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  while (auto message = track_rx.try_recv()) {
    apply(std::move(*message));
    request_repaint_after(std::chrono::nanoseconds(0));
  }
  repaint_while_jobs_run();
  autosave();
}

void KestrovaApp::repaint_while_jobs_run() {
  if (!import_cancels.empty() || export_cancel || track_cancel) request_repaint_after(kJobRepaint);
}

void KestrovaApp::autosave() {
  if (!project_ok || !history.dirty || !last_edit) return;
  const Instant due = *last_edit + kAutosaveDelay;
  if (now() > due) {
    if (!save_project()) {
      last_edit = now();
      request_repaint_after(kAutosaveDelay);
    }
  } else {
    repaint_schedule.request_at(due + std::chrono::milliseconds(1));
  }
}

void KestrovaApp::apply(ImportMsg message) {
  std::visit(Overloaded{
                 [&](ImportMsg::Progress& m) {
                   for (auto& clip : project.media) {
                     if (clip.id == m.id) clip.status = std::move(m.status);
                   }
                 },
                 [&](ImportMsg::Done& m) {
                   import_cancels.erase(m.asset.id);
                   const project::MediaAsset asset = m.asset;
                   auto found = std::find_if(project.media.begin(), project.media.end(),
                                             [&](const auto& c) { return c.id == asset.id; });
                   if (found != project.media.end()) {
                     *found = asset;
                   } else {
                     project.media.push_back(asset);
                   }
                   if (!project.active_clip_id) {
                     project.active_clip_id = asset.id;
                     mark_changed();
                     load_active_clip();
                   }
                   if (asset.kind == project::MediaKind::Video) {
                     project.timeline.push_back(project::TimelineSegment{
                         .id = project::Uuid::new_v4(),
                         .clip_id = asset.id,
                         .source_start = project::Ticks(0),
                         .source_end = asset.duration,
                         .timeline_start = project::Ticks(0),
                         .speed = project::PlaybackSpeed::Normal,
                         .is_freeze = false,
                     });
                   }
                   mark_changed();
                   set_toast(fmt::format("Imported: {}", asset.name));
                 },
                 [&](ImportMsg::Failed& m) {
                   import_cancels.erase(m.id);
                   for (auto& clip : project.media) {
                     if (clip.id == m.id) clip.status = {project::MediaStatus::Failed{m.error}};
                   }
                   set_toast(fmt::format("Import failed: {}", m.error));
                 },
             },
             message.value);
}

void KestrovaApp::apply(ExportMsg message) {
  std::visit(Overloaded{
                 [&](ExportMsg::Progress& m) {
                   export_sheet.status = std::move(m.text);
                   export_sheet.progress = m.fraction;
                 },
                 [&](ExportMsg::Done& m) {
                   export_sheet.exporting = false;
                   export_sheet.progress = 1.0f;
                   export_sheet.status = "Done";
                   export_sheet.last_exported = m.path;
                   export_sheet.error.reset();
                   export_cancel.reset();
                   set_toast(fmt::format("Exported: {}", m.path.string()));
                 },
                 [&](ExportMsg::Failed& m) {
                   export_sheet.exporting = false;
                   export_sheet.error = std::move(m.error);
                   export_cancel.reset();
                 },
                 [&](ExportMsg::Cancelled&) {
                   export_sheet.exporting = false;
                   export_sheet.status = "Cancelled";
                   export_cancel.reset();
                 },
             },
             message.value);
}

bool KestrovaApp::end_track_job() {
  const bool cancelled = track_cancel && track_cancel->load();
  motion_tracking = false;
  ball_tracking = false;
  ball_job_clip = {};
  migrating = false;
  track_progress = 0.0f;
  track_cancel.reset();
  pending_ball_track.reset();
  return cancelled;
}

void KestrovaApp::apply(TrackMsg message) {
  const bool ends_job = !std::holds_alternative<TrackMsg::Progress>(message.value) &&
                        !std::holds_alternative<TrackMsg::BallPartial>(message.value) &&
                        !std::holds_alternative<TrackMsg::LegacyUpdated>(message.value) &&
                        !std::holds_alternative<TrackMsg::PathRestored>(message.value);
  const bool cancelled = ends_job && end_track_job();
  std::visit(
      Overloaded{
          [&](TrackMsg::Progress& m) { track_progress = m.fraction; },
          [&](TrackMsg::MotionTracked& m) {
            if (cancelled) {
              set_toast("Tracking cancelled");
              return;
            }
            auto found = std::find_if(project.drawings.begin(), project.drawings.end(),
                                      [&](const auto& d) { return d.id == m.before.id; });
            if (found == project.drawings.end()) return;
            const bool dragged = drag_edit && drag_edit->saved.id == m.before.id;
            if (!unchanged_since_tracking(*found, m.before) || dragged) {
              set_toast("Drawing changed during tracking. Run tracking again to apply it.");
              return;
            }
            const project::Drawing current = *found;
            project::Drawing copy = current;
            copy.keyframes = std::move(m.after.keyframes);
            copy.style.motion = std::move(m.after.style.motion);
            copy.style.follow = std::move(m.after.style.follow);
            copy.arrow_tracking = std::move(m.after.arrow_tracking);
            if (copy != current) execute_cmd({Command::UpdateDrawing{current, std::move(copy)}});
            set_toast(m.lost ? "A followed point went out of view." : "Tracking ready");
          },
          [&](TrackMsg::BallTracked& m) {
            if (cancelled) {
              set_toast("Tracking cancelled");
              return;
            }
            const project::Uuid id = m.track.id;
            const bool on_active = project.active_clip_id == m.track.clip_id;
            std::string ready = ball_track_ready_text(m.track);
            history.execute(project, {Command::SetBallTrack{id, std::nullopt, std::move(m.track)}});
            last_edit = now();
            if (on_active) selected_ball_track = id;
            set_toast(std::move(ready));
          },
          [&](TrackMsg::BallPartial& m) {
            if (!pending_ball_track || !track_cancel || track_cancel->load()) return;
            if (m.start != project::Ticks(0)) pending_ball_track->cut_times.push_back(m.start);
            pending_ball_track->range.end = m.end;
            pending_ball_track->append_path(std::move(m.path));
          },
          [&](TrackMsg::BallFailed& m) { ball_message = std::move(m.error); },
          [&](TrackMsg::LegacyUpdated& m) {
            auto found = std::find_if(project.ball_tracks.begin(), project.ball_tracks.end(),
                                      [&](const auto& t) {
                                        return t.id == m.track.id && t.clip_id == m.track.clip_id &&
                                               t.model == project::kLegacyTemplateModel;
                                      });
            if (found == project.ball_tracks.end()) return;
            m.track.trail = found->trail;
            m.track.marker = found->marker;
            *found = std::move(m.track);
            project.touch();
            mark_changed();
            save_project();
          },
          [&](TrackMsg::PathRestored& m) {
            if (m.project_id != project.id) return;
            auto found = std::find_if(project.ball_tracks.begin(), project.ball_tracks.end(),
                                      [&](const auto& t) { return t.id == m.track_id; });
            if (found == project.ball_tracks.end()) return;
            if (!found->metadata.camera.empty() || !same_samples(found->samples, m.path.samples)) {
              return;
            }
            found->set_path(std::move(m.path));
            project.touch();
            mark_changed();
          },
          [&](TrackMsg::MigrationFinished& m) {
            if (m.summary) ball_message = std::move(m.summary);
          },
          [&](TrackMsg::Cancelled&) { set_toast("Tracking cancelled"); },
          [&](TrackMsg::Failed& m) { set_toast(fmt::format("Tracking failed: {}", m.error)); },
      },
      message.value);
}

}  // namespace kestrova::app
