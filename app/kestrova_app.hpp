// The one application state: the open project and its history, the player, the job channels and
// every interface field, owned by the main thread from start-up until the window closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/explain/explain_data.hpp"
#include "app/explain/explain_mode.hpp"
#include "app/jobs/ball_tracking.hpp"
#include "app/jobs/job_messages.hpp"
#include "app/jobs/job_starts.hpp"
#include "app/jobs/job_thread.hpp"
#include "app/panels/explain_lane.hpp"
#include "app/panels/sheets.hpp"
#include "app/shell/folder_picker.hpp"
#include "app/shell/input.hpp"
#include "app/shell/layout.hpp"
#include "app/shell/painter.hpp"
#include "app/shell/player_port.hpp"
#include "app/shell/project_access.hpp"
#include "app/shell/repaint.hpp"
#include "app/shell/shortcuts.hpp"
#include "app/stage/ball_pass.hpp"
#include "app/stage/drawing_tools.hpp"
#include "app/stage/stage.hpp"
#include "app/stage/stage_mapping.hpp"
#include "media/channel.hpp"
#include "media/deps.hpp"
#include "media/image.hpp"
#include "media/youtube.hpp"
#include "project/commands.hpp"
#include "project/document.hpp"
#include "project/explain_state.hpp"
#include "project/explain_tracks.hpp"
#include "project/storage.hpp"
#include "project/timeline.hpp"
#include "render/explain.hpp"

struct ImGuiContext;

namespace kestrova::app {

struct ToolButton;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// A marker dragged on the timeline and the time it would move its event to.
struct MarkDrag {
  project::Uuid id;
  project::Ticks time;

  bool operator==(const MarkDrag&) const = default;
};

// What the crossing markers were last computed for.
struct CrossingKey {
  project::Uuid clip;
  std::int64_t updated_ns = 0;
  const void* shots = nullptr;
  std::size_t shot_count = 0;

  bool operator==(const CrossingKey&) const = default;
};

// What the timeline strip leaves to the GUI after painting: a hover text, the grab cursor and the
// marks of a marker whose context menu opens.
struct StripOutcome {
  std::optional<std::string> tooltip;
  bool grab_cursor = false;
  bool hand_cursor = false;
  std::optional<std::vector<Mark>> menu;
};

// The strip's width for the available width at a zoom.
float timeline_strip_width(float available, float zoom);

// Uploads RGBA pixels as a texture with linear filtering, under a debug name; none when it fails.
using TextureUploader =
    std::function<std::optional<TextureId>(const media::DecodedImage&, const std::string& name)>;

// What the window gives a new application state; tests leave the GPU parts empty and fake the
// player and the clock.
struct CreationContext {
  ImGuiContext* gui = nullptr;
  bool has_gpu = false;
  std::unique_ptr<StageTextures> stage_textures;  // with the GPU: where the stage is composed
  Clock now;                                      // steady_clock::now when empty
  std::unique_ptr<Player> player;                 // the real engine when empty
  TextureUploader upload_texture;                 // thumbnails stay unloaded when empty
  std::function<void(TextureId)> release_texture;
  RepaintHandle repaint;  // wakes the window from other threads
};

// The new-drawing style at start-up.
project::DrawingStyle default_drawing_style();
// The label text at start-up.
inline constexpr std::string_view kDefaultLabelText = "ဘယ်တောင်ပံ ဖြတ်တင်ဘော";

// A job channel: every message wakes the window, whichever thread sends it.
template <class T>
std::pair<media::Sender<T>, media::Receiver<T>> job_channel(const RepaintHandle& repaint) {
  return media::unbounded_channel<T>([repaint] { repaint.wake(); });
}

struct KestrovaApp {
  // Services.
  Clock now;
  std::unique_ptr<Player> player;
  TextureUploader upload_texture;
  std::function<void(TextureId)> release_texture;
  RepaintHandle repaint;
  RepaintSchedule repaint_schedule;
  FolderPicker folder_picker;

  // Input of the frame, given by the window before ui.
  PointerAdapter pointer;
  std::vector<KeyEvent> frame_keys;
  std::vector<std::filesystem::path> frame_dropped;
  // Frames left in which a text field that asked for the keyboard focus may still be taking it;
  // keys wait and shortcuts rest meanwhile.
  static constexpr int kTextFocusSettleFrames = 2;
  int text_focus_settle = 0;
  bool text_focus_pending() const { return text_focus_settle > 0; }
  SideWidths side_widths;

  // Project and history.
  project::ProjectFolder folder;
  project::Project project;
  project::CommandHistory history;
  bool project_ok = false;
  // The folder's lock; a read-only project is never saved.
  ProjectAccess access;
  std::optional<std::string> save_error;
  std::optional<Instant> last_edit;
  // A close of the window was refused once because the save failed; the next one quits.
  bool close_refused = false;

  // External tools.
  media::DepsStatus deps;
  bool show_deps_banner = false;

  // Playback and timeline.
  project::ClipTimeline clip_timeline;
  project::Ticks playhead;
  project::Ticks playhead_source;
  bool playing = false;
  bool looping = true;
  project::PlaybackSpeed speed = project::PlaybackSpeed::Normal;
  std::optional<Instant> clock_tick;
  std::optional<project::Ticks> mark_in;
  std::optional<project::Ticks> mark_out;
  float timeline_zoom = 1.0f;
  std::optional<project::Uuid> selected_explain_mark;
  std::optional<MarkDrag> explain_mark_drag;
  std::vector<std::pair<project::Ticks, project::Uuid>> crossing_marks;
  std::optional<CrossingKey> crossing_key;
  std::vector<Mark> explain_menu_marks;
  std::map<project::Uuid, TextureId> thumbnails;
  // Thumbnail files that could not be decoded, with the size and time they had then: tried again
  // only when either changes.
  struct BrokenThumbnail {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
  };
  std::map<project::Uuid, BrokenThumbnail> broken_thumbnails;
  // The clip whose thumbnail a job decodes now, and where the decoded ones come back.
  std::optional<project::Uuid> thumbnail_loading;
  media::Sender<ThumbnailMsg> thumbnail_tx;
  media::Receiver<ThumbnailMsg> thumbnail_rx;

  // Rendering.
  std::optional<StageRenderer> stage_renderer;
  // The stage asks for a crosshair cursor this frame (the pointer is near the ball to snap to).
  bool stage_crosshair = false;

  // Background jobs.
  JobStarter start_job = start_job_thread;
  media::Sender<ImportMsg> import_tx;
  media::Receiver<ImportMsg> import_rx;
  media::Sender<ExportMsg> export_tx;
  media::Receiver<ExportMsg> export_rx;
  media::Sender<TrackMsg> track_tx;
  media::Receiver<TrackMsg> track_rx;
  std::map<project::Uuid, SharedFlag> import_cancels;
  SharedFlag export_cancel;
  SharedFlag track_cancel;
  SharedFlag restore_cancel;  // the restore of saved ball drawing paths from the cache
  float track_progress = 0.0f;
  bool motion_tracking = false;
  project::Uuid tracked_drawing;
  bool ball_tracking = false;
  project::Uuid ball_job_clip;
  bool migrating = false;
  std::optional<project::BallTrack> pending_ball_track;
  std::optional<std::string> ball_message;
  std::optional<project::Uuid> selected_ball_track;
  BallTrackingScope ball_scope = BallTrackingScope::WholeVideo;

  // Drawing tools.
  DrawingTool tool;
  FromBallMode from_ball_mode = FromBallMode::FollowBall;
  std::optional<project::Uuid> selected_drawing;
  std::optional<project::Drawing> pending_drawing;
  std::optional<DragEdit> drag_edit;
  std::vector<project::Vec2Norm> zone_points;
  std::string label_text{kDefaultLabelText};
  project::DrawingStyle new_drawing_style = default_drawing_style();

  // Explain mode.
  bool explain_on = false;
  project::Ticks explain_on_at;
  std::optional<ExplainTagEditor> explain_tag_editor;
  KitPickStep explain_kit_step;
  std::optional<ExplainDragStart> explain_drag_start;
  std::optional<project::Uuid> explain_hover;
  std::optional<project::Uuid> explain_link;
  // The Unpick event the last click on a player recorded, so that a double click made of that click
  // and the next can take it back.
  struct ExplainClickUnpick {
    project::Uuid player;
    project::Uuid event;
  };
  std::optional<ExplainClickUnpick> explain_click_unpick;
  std::optional<project::Uuid> explain_menu_player;
  std::optional<project::Uuid> explain_repair_from;
  ExplainData explain_data;

  // Sheets, windows and messages.
  YouTubeSheetState youtube_sheet;
  ExportSheetState export_sheet;
  std::string youtube_link;
  bool show_diagnostics = false;
  bool show_recording_notice = false;
  std::optional<std::string> toast;
  Instant toast_at;
  // Sheets: the export sheet's own folder picker.
  FolderPicker export_folder_picker;

  // ---- Operations (kestrova_app.cpp) ----
  void set_toast(std::string text);
  // Runs an edit through the history, stamps last_edit and rebuilds the timeline after a
  // timeline-segment command.
  void execute_cmd(project::Command command);
  // Marks the project changed without an undoable command (renames, clip selection).
  void mark_changed();
  // True when there was nothing to save or the save succeeded.
  bool save_project();
  // The window asks to close: true when it may. A failed save keeps it open once.
  bool close_requested();
  void on_exit();
  void request_repaint_after(std::chrono::nanoseconds delay);

  // ---- Job polling and autosave (jobs_poll.cpp) ----
  void poll_background_jobs();
  void apply(ImportMsg message);
  void apply(ExportMsg message);
  void apply(TrackMsg message);
  void autosave();
  // Keeps the window repainting every 50 ms while an import, the export or a tracking job runs;
  // asked again at the end of each frame, for the jobs the frame itself started.
  void repaint_while_jobs_run();
  // Ends the running tracking job; returns whether its cancel flag was set.
  bool end_track_job();

  // ---- Frame (frame.cpp) ----
  void ui();
  // Takes the thumbnails decoded since the last frame and starts decoding the next missing one;
  // broken files wait for a change.
  void load_thumbnails();
  void clear_thumbnails();
  void show_diagnostics_window();
  void show_recording_notice_window();
  void show_toast();

  // ---- Transport (transport.cpp) ----
  // Stops playback; a video stops on one frame (settle_on_playhead_frame).
  void pause();
  // The playhead moves back to the start of the frame that holds it, so that the timecode, the
  // picture and what is drawn over it all name that frame.
  void settle_on_playhead_frame();
  // Where a paused playhead sits for output time t: on a video, the start of the frame shown
  // there (ClipTimeline::frame_start); t itself otherwise.
  project::Ticks shown_frame_start(project::Ticks t) const;
  // The latest time the playhead rests at: the start of the timeline's last frame (on a still,
  // of its last output frame). The timeline's end itself shows no frame of its own.
  project::Ticks last_frame_start() const;
  void seek_output(project::Ticks t, bool exact);
  void seek_source(project::Ticks s);
  void step_frame(std::int64_t n);
  void set_playing(bool on);
  void select_clip(const project::Uuid& id);
  void load_active_clip();
  void refresh_timeline();
  std::optional<project::Ticks> displayed_frame_time() const;
  // The play range [lo, hi] on the output timeline.
  std::pair<project::Ticks, project::Ticks> play_range() const;
  // One step of the playback clock (frame step 4).
  void advance_clock();
  project::FrameRate active_fps() const;
  // A click or drag on a horizontal strip whose time 0 lies at `left`, `width` wide.
  void scrub(const PointerResponse& response, float left, float width);
  void show_transport(project::FrameRate fps, project::Ticks total);

  // ---- Centre stage (center_stage.cpp, stage.cpp) ----
  void show_center_stage();
  // The shown frame's source time, and the output time at which it shows, when the player holds a
  // frame and no seek is pending; else playhead_source and playhead.
  StageTime stage_time() const;
  // What the stage composes at a time: the visible drawings as shown, the ball overlays when it
  // is the shown frame's time, the pending drawing and the zone preview; with the zoom.
  StageDrawings stage_drawings(const StageTime& at) const;
  // The ball tracks shown at t: the running job's whole-video track inside the span it covers so
  // far, else the project's.
  std::span<const project::BallTrack> stage_ball_tracks(const project::Uuid& clip,
                                                        project::Ticks t) const;
  // The ball an arrow end may snap to, on the stage.
  std::optional<BallSnap> ball_snap_candidate(const StageGeometry& stage) const;
  // The selection bar's working copy: one UpdateDrawing when it differs from the stored drawing.
  void commit_selection_edit(const project::Drawing& copy);
  void show_selection_bar(const project::Drawing& selected);

  // ---- Stage pointer (drawing_tools.cpp) ----
  // One frame of the stage widget's pointer: the active tool starts, shapes and adds drawings.
  // `stage_time` is the source time of the shown frame; `candidate` the ball an arrow may snap to.
  void handle_stage_pointer(const PointerResponse& response, const StageGeometry& stage,
                            project::Ticks stage_time, const std::optional<BallSnap>& candidate);
  // A drawing of the active clip with a new id, the next z-order and the new-drawing style.
  project::Drawing new_drawing(project::DrawingKind kind, project::Ticks start,
                               project::Ticks duration) const;
  // Adds the drawing as one undoable step and selects it.
  void add_drawing(project::Drawing drawing);

  // ---- Selection editing (selection.cpp) ----
  // The Select tool's press, drag, drag stop and click on the stage.
  void handle_select_pointer(const PointerResponse& response, const StageGeometry& stage,
                             project::Ticks stage_time);
  // The topmost drawing of the active clip visible at t whose pose `p` hits.
  std::optional<project::Uuid> drawing_under(project::Vec2Norm p, project::Ticks t) const;

  // ---- Tool bar (tool_bar.cpp) ----
  void show_drawing_tools();
  void drawing_tool_button(const ToolButton& row);
  // A tool button was clicked: Explain mode ends, a zone in progress is closed, the tool is taken.
  void choose_tool(const DrawingTool& chosen);
  // Closes the collected zone points into a new selected shaded zone (fewer than 3: discarded).
  void finish_zone_polygon();
  // The ball track the smart arrows use this frame.
  const project::BallTrack* smart_arrow_track() const;
  void click_smart_arrows();
  void click_next_pass();
  void clear_clip_drawings();

  // ---- Top bar (top_bar.cpp) ----
  void show_top_bar();
  void show_deps_warning();
  void show_read_only_banner();
  // "Open Project" after the picker named a folder.
  void open_project(const std::filesystem::path& root);
  void undo();
  void redo();
  void recheck_deps(const media::DepsStatus& found);

  // ---- Timeline (timeline_panel.cpp, timeline_edits.cpp) ----
  void show_bottom_timeline();
  // The four lanes at `corner`, time 0 at corner.x + 92 and `width` wide, with their markers,
  // selections and scrubbing.
  StripOutcome paint_timeline_strip(Painter& painter, Vec2 corner, float width, bool reachable);
  void select_mark(const Mark& mark);
  // A marker drag ends: its event moves to the dragged time as one edit.
  void finish_mark_drag();
  void split_timeline_at_playhead();
  void add_freeze_frame();
  void mark_moment();
  bool delete_explain_mark();
  // The selected Explain event, else the selected drawing.
  void delete_selected();

  // ---- Shortcuts (shortcuts.cpp) ----
  void handle_shortcuts();
  void apply_shortcuts(const std::vector<ShortcutAction>& actions);

  // ---- Job starts (job_starts.cpp) ----
  // One placeholder clip and import thread per regular file, in order.
  void start_local_import(const std::vector<std::filesystem::path>& paths);
  // `title` is what the YouTube sheet shows for the link.
  void start_youtube_import(const media::YouTubeDownloadRequest& request,
                            const std::optional<std::string>& title);
  void start_export(const ExportAnswer& answer);
  void start_tracking(const std::optional<EndpointIndices>& indices);
  void start_tracking_selected_drawing();
  // Placeholders of imports that no job runs for (saved while an import ran) become Failed.
  void mark_interrupted_imports();
  void start_import_thread(
      const std::string& name, const project::Uuid& id,
      std::function<std::expected<project::MediaAsset, std::string>(const std::atomic<bool>&)> run);

  // ---- Sheets (youtube_sheet.cpp, export_sheet.cpp) ----
  // Applies the YouTube sheet's workers, draws it and starts the import it asks for.
  void show_youtube_sheet_window();
  // Draws the export sheet, applies its folder picker and starts or cancels the export.
  void show_export_sheet_window();

  // ---- Media panel (media_panel.cpp) ----
  void show_left_media_panel();
  // Makes a Ready clip active (reloading it when it is active already); others are ignored.
  void choose_media(const project::Uuid& id);
  void cancel_import(const project::Uuid& id);
  // Makes the moment's clip active when it is not, marks the moment's range and seeks to it.
  void choose_moment(const project::Moment& moment);
  void delete_moment(const project::Moment& moment);
  // The clipboard's text, trimmed, into the link field; nothing without a text.
  void paste_link(const char* clipboard);
  // Hands the link to the YouTube sheet and empties the field.
  void add_link();
  void open_youtube_sheet(const std::string& link);

  // ---- Ball tracking, legacy migration, ball panel, pass from the ball ----
  // (ball_tracking.cpp, ball_migration.cpp, ball_panel.cpp, ball_pass.cpp)
  // A Ball-tool click on the shown frame at `click_time` (source time), (x, y) frame-normalised:
  // starts a ball-tracking job or says in ball_message why not.
  void start_ball_track(project::Ticks click_time, float x, float y);
  // Pauses and enters the pass-from-ball tool for the track, or explains why it cannot.
  void place_pass_from_frame(std::optional<project::Uuid> track);
  // The draft pass from the pass-from-ball tool's ball at source time t to the point (x, y).
  std::optional<project::Drawing> ball_pass_draft(project::Ticks t, float x, float y) const;
  // The tool bar's pass-source row for the Pass and pass-from-ball tools.
  void show_pass_source();
  // ---- Right inspector (right_panel.cpp) ----
  // Lays out the inspector panel for one frame.
  void show_right_inspector();
  // The selected drawing's section; `before` is a copy of the stored drawing.
  void show_selected_drawing(const project::Drawing& before);
  // Pins the selected drawing's offset at the playhead as a motion keyframe.
  void add_manual_keyframe_selected();
  // Removes the selected drawing's keyframes and ends its following of a player.
  void clear_track_selected();

  // On opening a project: restores cached drawing paths and tracks legacy ball tracks again.
  void start_legacy_ball_migration();
  // The ball panel hosted by the inspector.
  void show_ball_controls();
  void show_ball_panel_rows();

  // ---- Explain mode (explain_mode.cpp, explain_controls.cpp, explain_drag.cpp) ----
  // Keeps the analysis of the Explain stop at hand: collects, warms up and requests.
  void poll_explain();
  // The replayed state of the analysed shot holding source time t at the current stop.
  std::optional<project::ExplainState> explain_state(project::Ticks t) const;
  // Whether Explain mode is on at the playhead.
  bool explain_enabled() const;
  // The analysed shot of the active clip holding t; valid until the next poll_explain.
  const project::ExplainShot* explain_shot(project::Ticks t) const;
  // The Explain overlay of the active clip at source time t, shown at output time `output`
  // (the playhead when not given).
  std::optional<render::ExplainFrame> explain_preview(
      project::Ticks t, std::optional<project::Ticks> output = std::nullopt) const;
  // Switches Explain mode at the current frame.
  void switch_explain(bool on);
  // Records the kinds as events of the shot at t in one undo step; the ids of the events added
  // (none when no analysed shot holds t).
  std::vector<project::Uuid> explain_gestures(project::Ticks t,
                                              std::vector<project::ExplainKind> kinds);
  void link_player(project::Ticks t, const project::Uuid& player,
                   const std::vector<project::LinkGroup>& links);
  // A repair or kit pick took the click.
  bool correct_player_on_click(project::Ticks t, const project::Uuid& player);
  // Ends every Explain interaction (the Escape key).
  void reset_explain_interaction();
  // The Explain branch of the stage pointer; true when it took the pointer, so that the drawing
  // tools do not run.
  bool explain_pointer(const PointerResponse& response, const StageGeometry& stage,
                       project::Ticks stage_time);
  // The run and pass drag; true while a drag takes the pointer.
  bool handle_explain_drag(const PointerResponse& response, const StageGeometry& stage,
                           project::Ticks t);
  // The inspector's Explain section.
  void explain_inspector();
  void explain_correction_controls();
  void open_explain_tag(const project::Uuid& player, const project::ExplainState& state);
  // Takes back the last Explain step when it is the one that recorded `event` last and nothing was
  // done since: the events are as before it and no undo step remains. False when it cannot.
  bool withdraw_explain_step(const project::Uuid& event);
  void show_explain_tag(project::Ticks t, const project::Uuid& player,
                        const project::ExplainState& state);
  void show_player_menu(const project::Uuid& player, project::Ticks t);
  // The crossing markers of the timeline for the active clip, rebuilt when the key changes.
  const std::vector<std::pair<project::Ticks, project::Uuid>>& current_crossing_marks();
};

struct SaveState {
  std::string text;
  Rgba color;

  bool operator==(const SaveState&) const = default;
};
// What the top bar shows of the project's save state.
SaveState save_state(const KestrovaApp& app);

// Whether the ball-snap ring shows: the hovered pointer within 14 points of the ball without
// Shift (then with a crosshair cursor), or a pending arrow whose tail is on that ball's track.
struct SnapRing {
  bool shown = false;
  bool crosshair = false;
  bool attached = false;

  bool operator==(const SnapRing&) const = default;
};
SnapRing snap_ring(const BallSnap& candidate, const PointerResponse& stage,
                   const std::optional<project::Drawing>& pending);

// The stage's tool overlays: the handles of a selected motion arrow while paused with Select, the
// collected zone points and the rubber band to the hover position.
void paint_stage_tools(Painter& painter, const KestrovaApp& app, const StageGeometry& stage,
                       project::Ticks t, std::optional<Vec2> hover);

// The scrub bar of a strip: track, marked range (both marks set, in either order), played part and
// knob, for the playhead on the output timeline and the marks in source time.
void paint_scrub_bar(Painter& painter, const Rect& strip, const project::ClipTimeline& timeline,
                     project::Ticks playhead, std::optional<project::Ticks> mark_in,
                     std::optional<project::Ticks> mark_out);

// The project folder: KESTROVA_PROJECT_DIR when set (even empty), else
// {Videos}/Kestrova/DefaultProject.kestrova. `env` reads a variable; `videos` is the user's
// videos folder for the given HOME.
std::filesystem::path project_dir_from_env(
    const std::function<std::optional<std::string>(const char*)>& env,
    const std::function<std::filesystem::path(const std::optional<std::string>& home)>& videos);
// The user's videos folder: "xdg-user-dir VIDEOS" when it names a folder other than HOME, else
// $HOME/Videos; "." stands for an unset HOME.
std::filesystem::path videos_folder(const std::optional<std::string>& home);

// Builds the application state on a project folder.
std::unique_ptr<KestrovaApp> new_at(CreationContext context, const std::filesystem::path& path,
                                    media::DepsStatus deps);

}  // namespace kestrova::app
