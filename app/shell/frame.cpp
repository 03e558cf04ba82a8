// The frame: job polling, the playback clock, thumbnails, the fixed panels and the floating
// windows and toast.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/kestrova_app.hpp"
#include "app/shell/panel.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kToastLife = std::chrono::seconds(4);
constexpr float kSplitterGrab = 6.0f;

// The inner edge of a side panel, dragged to resize it.
void side_splitter(KestrovaApp& app, std::uint32_t id, const Rect& panel, bool left) {
  const float edge = left ? panel.max.x : panel.min.x;
  const Rect grab{{edge - kSplitterGrab / 2, panel.min.y}, {edge + kSplitterGrab / 2, panel.max.y}};
  const PointerResponse r = app.pointer.interact(id, grab, true);
  if (r.hovered || r.dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (r.dragged && r.pointer) {
    const float window_width = ImGui::GetIO().DisplaySize.x;
    if (left) {
      app.side_widths.left = r.pointer->x;
    } else {
      app.side_widths.right = window_width - r.pointer->x;
    }
    app.side_widths = clamp_sides(app.side_widths);
  }
}

}  // namespace

void KestrovaApp::ui() {
  if (text_focus_settle > 0) {
    const bool taken = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput;
    text_focus_settle = taken ? 0 : text_focus_settle - 1;
  }
  poll_background_jobs();
  player->poll();
  if (auto failed = player->take_load_failure()) {
    spdlog::warn("could not load clip: {}", failed->text());
    set_toast(fmt::format("Load failed: {}", failed->text()));
  }
  if (auto error = player->error()) {
    player->stop_and_clear();
    playing = false;
    clock_tick.reset();
    player->set_speed(speed);
    player->set_playing(false);
    set_toast(fmt::format("Playback failed: {}", *error));
  } else {
    if (playing && !player->is_seeking() && clip_timeline.span_at(playhead)) advance_clock();
    if (playing || player->needs_poll()) request_repaint_after(std::chrono::milliseconds(8));
  }
  if (auto dropped = std::exchange(frame_dropped, {}); !dropped.empty()) {
    start_local_import(dropped);
  }
  handle_shortcuts();
  load_thumbnails();

  if (auto picked = folder_picker.poll()) {
    if (auto* folder_path = std::get_if<pick::Folder>(&*picked)) {
      open_project(folder_path->path);
    } else if (auto* files = std::get_if<pick::Files>(&*picked)) {
      start_local_import(files->paths);
    } else if (auto* unavailable = std::get_if<pick::Unavailable>(&*picked)) {
      set_toast(unavailable->message);
    }
  }

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const bool read_only_banner = access.read_only.has_value();
  const float banner_height =
      ImGui::GetFrameHeight() * (show_deps_banner && read_only_banner ? 2.0f : 1.0f) + 12.0f;
  const PanelLayout layout = layout_panels({display.x, display.y}, side_widths,
                                           show_deps_banner || read_only_banner, banner_height);

  begin_panel("top_bar", layout.top_bar, {colors::kPanel, 1.0f, colors::kStroke, {12, 8}});
  show_top_bar();
  end_panel();
  if (layout.deps_banner) {
    begin_panel("deps_banner", *layout.deps_banner,
                {colors::kBanner, 0.0f, colors::kStroke, {12, 6}});
    if (read_only_banner) show_read_only_banner();
    if (show_deps_banner) show_deps_warning();
    end_panel();
  }
  begin_panel("media_panel", layout.media_panel, {});
  show_left_media_panel();
  end_panel();
  begin_panel("inspector_panel", layout.inspector_panel, {});
  show_right_inspector();
  end_panel();
  begin_panel("timeline_panel", layout.timeline_panel,
              {colors::kPanel, 1.0f, colors::kStroke, {10, 6}});
  show_bottom_timeline();
  end_panel();
  begin_panel("central", layout.central, {colors::kDeep, 0.0f, colors::kStroke, {10, 10}});
  show_center_stage();
  end_panel();
  side_splitter(*this, ImGui::GetID("media_panel_splitter"), layout.media_panel, true);
  side_splitter(*this, ImGui::GetID("inspector_panel_splitter"), layout.inspector_panel, false);

  show_youtube_sheet_window();
  show_export_sheet_window();
  show_diagnostics_window();
  show_recording_notice_window();
  show_toast();
  // A job started during this frame (a picked or dropped file, a shortcut, a panel's button) keeps
  // the window repainting from now on, not only from a frame that input may never bring.
  repaint_while_jobs_run();
}

void KestrovaApp::show_diagnostics_window() {
  if (!show_diagnostics) return;
  ImGui::SetNextWindowPos(ImVec2(260, 60), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Playback diagnostics", &show_diagnostics, ImGuiWindowFlags_NoSavedSettings)) {
    const media::PlaybackStats stats = player->stats();
    ImGui::TextUnformatted(stats.decoder.c_str());
    ImGui::TextUnformatted(fmt::format("{:.0f} / {:.1f} fps · {} estimated drops",
                                       stats.frames_last_second, stats.target_fps,
                                       stats.dropped_frames)
                               .c_str());
    ImGui::TextUnformatted(fmt::format("{} × {} · {:.1f} MiB pixel buffer", stats.width,
                                       stats.height,
                                       static_cast<double>(stats.buffer_bytes) / 1048576.0)
                               .c_str());
    ImGui::TextUnformatted(
        fmt::format("Frame vs. player clock {:+.1f} ms", stats.drift_ms).c_str());
    if (stats.seek_ms) {
      ImGui::TextUnformatted(fmt::format("Last exact seek {:.1f} ms", *stats.seek_ms).c_str());
    }
    bool mute = player->mute_below_1x();
    if (ImGui::Checkbox("Mute below 1×", &mute)) player->set_mute_below_1x(mute);
  }
  ImGui::End();
}

void KestrovaApp::show_recording_notice_window() {
  if (!show_recording_notice) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::Begin("Recording Mode (Milestone 2)", &show_recording_notice,
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted(
        "Live camera + microphone capture and event-log recording are scheduled for Milestone 2.");
    ImGui::TextUnformatted(
        "Current build is Milestone 1 (Import -> Analyze/Draw -> Hardware Export).");
    ImGui::Dummy(ImVec2(0, 8));
    if (button("OK")) show_recording_notice = false;
  }
  ImGui::End();
}

void KestrovaApp::show_toast() {
  if (!toast) return;
  if (now() - toast_at >= kToastLife) {
    toast.reset();
    return;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, 56), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colors::kRaised.vec());
  ImGui::PushStyleColor(ImGuiCol_Border, colors::kAccent.vec());
  ImGui::Begin("toast", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::PushStyleColor(ImGuiCol_Text, colors::kText.vec());
  ImGui::TextUnformatted(toast->c_str());
  ImGui::PopStyleColor();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // The toast must go away on an idle window too.
  repaint_schedule.request_at(toast_at + kToastLife);
}

void KestrovaApp::load_thumbnails() {
  if (!upload_texture) return;
  while (std::optional<ThumbnailMsg> done = thumbnail_rx.try_recv()) {
    if (thumbnail_loading == done->clip_id) thumbnail_loading.reset();
    const bool listed = std::any_of(project.media.begin(), project.media.end(),
                                    [&](const auto& clip) { return clip.id == done->clip_id; });
    if (!listed || thumbnails.contains(done->clip_id)) continue;
    std::optional<TextureId> texture;
    if (done->picture) {
      texture = upload_texture(*done->picture, fmt::format("thumb_{}", done->clip_id.to_string()));
    }
    if (!done->picture) {
      spdlog::debug("no thumbnail for clip {}: {}", done->clip_id.to_string(),
                    done->picture.error());
    }
    if (!texture) {
      broken_thumbnails[done->clip_id] = {done->size, done->time};
      continue;
    }
    broken_thumbnails.erase(done->clip_id);
    thumbnails[done->clip_id] = *texture;
  }
  // One at a time, each on a job thread: a large or slow picture must not hold up the window.
  if (thumbnail_loading) return;
  for (const project::MediaAsset& clip : project.media) {
    if (!clip.thumbnail_path || thumbnails.contains(clip.id)) continue;
    const fs::path path = folder.resolve_rel(*clip.thumbnail_path);
    std::error_code ec;
    BrokenThumbnail seen;
    seen.size = fs::file_size(path, ec);
    if (ec) seen.size = 0;
    seen.time = fs::last_write_time(path, ec);
    if (ec) seen.time = {};
    if (auto broken = broken_thumbnails.find(clip.id); broken != broken_thumbnails.end() &&
                                                       broken->second.size == seen.size &&
                                                       broken->second.time == seen.time) {
      continue;
    }
    auto body = [id = clip.id, path, seen, tx = thumbnail_tx]() mutable {
      try {
        (void)tx.send(ThumbnailMsg{id, seen.size, seen.time,
                                   media::decode_image_file_reduced(path, media::kThumbnailSide)});
      } catch (const std::bad_alloc&) {
        (void)tx.send(
            ThumbnailMsg{id, seen.size, seen.time, std::unexpected(std::string("out of memory"))});
      }
    };
    if (auto started = start_job("kestrova-thumbnail", std::move(body)); !started) {
      broken_thumbnails[clip.id] = seen;
      continue;
    }
    thumbnail_loading = clip.id;
    return;
  }
}

void KestrovaApp::clear_thumbnails() {
  if (release_texture) {
    for (const auto& [id, texture] : thumbnails) release_texture(texture);
  }
  thumbnails.clear();
  broken_thumbnails.clear();
}

}  // namespace kestrova::app
