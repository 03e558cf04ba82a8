#include "app/startup.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/panels/export_sheet.hpp"

namespace kestrova::app {

StartupChecks run_startup_checks(const std::optional<std::string>& home) {
  StartupChecks found;
  found.deps = media::DepsStatus::detect();
  found.export_folder = default_export_folder(home);
  return found;
}

PendingChecks PendingChecks::start(const JobStarter& start_job, const RepaintHandle& repaint,
                                   std::optional<std::string> home) {
  auto [sender, receiver] = media::unbounded_channel<StartupChecks>();
  PendingChecks pending(std::move(receiver), home);
  auto body = [out = std::move(sender), home, repaint]() mutable {
    try {
      (void)out.send(run_startup_checks(home));
    } catch (const std::exception& e) {
      // The window runs the checks itself when it finds the thread gone without an answer.
      spdlog::warn("The start-up checks stopped: {}", e.what());
    }
    out.close();
    repaint.wake();
  };
  if (auto started = start_job("kestrova-checks", std::move(body)); !started) {
    spdlog::warn("Could not run the start-up checks beside the window: {}", started.error());
    pending.answers_.reset();
    pending.ready_ = run_startup_checks(home);
  }
  return pending;
}

PendingChecks::PendingChecks(media::Receiver<StartupChecks> answers,
                             std::optional<std::string> home)
    : answers_(std::move(answers)), home_(std::move(home)) {}

std::optional<StartupChecks> PendingChecks::take(bool wait) {
  if (ready_) return std::exchange(ready_, std::nullopt);
  if (!answers_) return std::nullopt;
  std::optional<StartupChecks> found = wait ? answers_->recv() : answers_->try_recv();
  if (!found && !wait && !answers_->disconnected()) return std::nullopt;
  answers_.reset();
  if (!found) found = run_startup_checks(home_);
  return found;
}

void apply_startup_checks(KestrovaApp& app, StartupChecks found) {
  app.recheck_deps(found.deps);
  app.export_sheet.folder = std::move(found.export_folder);
  app.start_legacy_ball_migration();
}

namespace {

std::optional<std::string> env(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace

std::unique_ptr<KestrovaApp> start_window_app(CreationContext context) {
  return new_at_before_checks(std::move(context), project_dir_from_env(env, videos_folder));
}

PendingChecks start_window_checks(const KestrovaApp& app) {
  return PendingChecks::start(app.start_job, app.repaint, env("HOME"));
}

}  // namespace kestrova::app
