#include "app/kestrova_app.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/panels/export_sheet.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "app/startup.hpp"
#include "media/process.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
using project::Command;

project::DrawingStyle default_drawing_style() {
  project::DrawingStyle style;
  style.color = kPalette[0].color;
  style.stroke_width = 6.0f;
  style.dashed = false;
  style.draw_on_animation = true;
  style.draw_on_duration = project::Ticks(40'500);
  style.fill_opacity = 0.28f;
  style.glow = true;
  style.spotlight_beam = true;
  style.under_players = true;
  return style;
}

fs::path videos_folder(const std::optional<std::string>& home) {
  if (!home) return fs::path(".") / "Videos";
  const fs::path home_path(*home);
  media::Command command("xdg-user-dir");
  command.arg("VIDEOS").env("HOME", *home);
  if (auto output = media::run_output(std::move(command)); output && output->status.success()) {
    const std::string line = output->out.substr(0, output->out.find('\n'));
    const fs::path named(line);
    std::error_code ec;
    if (!line.empty() && named.is_absolute() && fs::is_directory(named, ec) &&
        !fs::equivalent(named, home_path, ec)) {
      return named;
    }
  }
  return home_path / "Videos";
}

fs::path project_dir_from_env(
    const std::function<std::optional<std::string>(const char*)>& env,
    const std::function<fs::path(const std::optional<std::string>& home)>& videos) {
  if (auto set = env("KESTROVA_PROJECT_DIR")) return fs::path(*set);
  return videos(env("HOME")) / "Kestrova" / "DefaultProject.kestrova";
}

namespace {

// new_at; without `deps` the tools are not known yet: no banner, and the legacy ball migration,
// which needs ffmpeg, is left to apply_startup_checks.
std::unique_ptr<KestrovaApp> build_app(CreationContext context, const fs::path& path,
                                       std::optional<media::DepsStatus> deps) {
  if (context.gui != nullptr) configure_theme_and_fonts(context.gui);
  auto app = std::make_unique<KestrovaApp>();
  app->now =
      context.now ? std::move(context.now) : Clock([] { return std::chrono::steady_clock::now(); });
  app->upload_texture = std::move(context.upload_texture);
  app->release_texture = std::move(context.release_texture);
  app->repaint = std::move(context.repaint);
  app->toast_at = app->now();

  if (deps) {
    app->show_deps_banner = !(deps->ffmpeg.available && deps->ffprobe.available);
    app->deps = std::move(*deps);
  }

  OpenedFolder opened = open_project_folder(path, "Match Analysis");
  app->folder = std::move(opened.folder);
  if (opened.project) {
    app->project = std::move(*opened.project);
    app->project_ok = true;
    app->access = std::move(opened.access);
    app->mark_interrupted_imports();
  } else {
    app->project = project::Project::make("Project unavailable");
    app->save_error = open_failure_text(app->folder, opened.project.error());
    app->project_ok = false;
    spdlog::error("could not open project {}: {}", path.string(), opened.project.error().debug());
  }
  if (context.has_gpu && context.stage_textures) {
    app->stage_renderer.emplace(std::move(context.stage_textures));
  }

  std::tie(app->import_tx, app->import_rx) = job_channel<ImportMsg>(app->repaint);
  std::tie(app->export_tx, app->export_rx) = job_channel<ExportMsg>(app->repaint);
  std::tie(app->track_tx, app->track_rx) = job_channel<TrackMsg>(app->repaint);
  std::tie(app->thumbnail_tx, app->thumbnail_rx) = job_channel<ThumbnailMsg>(app->repaint);

  if (context.player) {
    app->player = std::move(context.player);
  } else {
    media::PlayerOptions options;
    options.now = app->now;
    app->player = make_engine_player(std::move(options), start_job_thread,
                                     [repaint = app->repaint] { repaint.wake(); });
  }
  app->load_active_clip();
  if (deps) app->start_legacy_ball_migration();
  return app;
}

}  // namespace

std::unique_ptr<KestrovaApp> new_at(CreationContext context, const fs::path& path,
                                    media::DepsStatus deps) {
  return build_app(std::move(context), path, std::move(deps));
}

std::unique_ptr<KestrovaApp> new_at_before_checks(CreationContext context, const fs::path& path) {
  return build_app(std::move(context), path, std::nullopt);
}

void KestrovaApp::set_toast(std::string text) {
  toast = std::move(text);
  toast_at = now();
  // The toast goes away on an idle window too.
  request_repaint_after(std::chrono::seconds(4));
}

void KestrovaApp::request_repaint_after(std::chrono::nanoseconds delay) {
  repaint_schedule.request_at(now() + std::chrono::duration_cast<Instant::duration>(delay));
}

void KestrovaApp::execute_cmd(Command command) {
  const bool timeline_edit = std::holds_alternative<Command::SplitSegment>(command.value) ||
                             std::holds_alternative<Command::DeleteSegment>(command.value) ||
                             std::holds_alternative<Command::AddSegment>(command.value);
  history.execute(project, std::move(command));
  last_edit = now();
  if (timeline_edit) refresh_timeline();
}

void KestrovaApp::mark_changed() {
  history.dirty = true;
  last_edit = now();
}

bool KestrovaApp::save_project() {
  if (!project_ok || !access.writable() || !history.dirty) return true;
  if (auto saved = folder.save_atomic(project); !saved) {
    save_error = saved.error().text();
    spdlog::warn("could not save project: {}", saved.error().debug());
    return false;
  }
  history.dirty = false;
  save_error.reset();
  last_edit.reset();
  close_refused = false;
  return true;
}

bool KestrovaApp::close_requested() {
  if (save_project()) return true;
  if (close_refused) return true;
  close_refused = true;
  set_toast(fmt::format("Could not save the project: {}. Close again to quit without saving.",
                        save_error.value_or("")));
  return false;
}

void KestrovaApp::on_exit() {
  if (!save_project()) {
    spdlog::error("Could not save project on exit (error: {})", save_error.value_or(""));
  }
  // Jobs stop with the window, so that no ffmpeg or yt-dlp child writes on after it.
  for (const auto& [id, flag] : import_cancels) flag->store(true);
  if (export_cancel) export_cancel->store(true);
  if (track_cancel) track_cancel->store(true);
  if (restore_cancel) restore_cancel->store(true);
  if (!wait_for_job_threads(std::chrono::seconds(2))) {
    spdlog::warn("{} job threads still running at exit", running_job_threads());
  }
}

}  // namespace kestrova::app
