// The window's start-up: the application state is made without waiting for the checks that run
// programs (tool discovery, the videos-folder lookup), which run on a thread beside the frames
// that follow the first; their answer reaches the state when it comes, as if they had run before.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/jobs/job_thread.hpp"
#include "app/kestrova_app.hpp"
#include "app/shell/repaint.hpp"
#include "media/channel.hpp"
#include "media/deps.hpp"

namespace kestrova::app {

// What the start-up checks found: the external tools and the export sheet's first folder.
struct StartupChecks {
  media::DepsStatus deps;
  std::filesystem::path export_folder;

  bool operator==(const StartupChecks&) const = default;
};

// The checks themselves; each runs a program and waits for it. `home` is HOME.
StartupChecks run_startup_checks(const std::optional<std::string>& home);

// The start-up checks while they run on their thread.
class PendingChecks {
 public:
  // Runs the checks on a job thread started with `start_job`, which wakes the window through
  // `repaint` when they are done; when no thread can start they run here at once.
  static PendingChecks start(const JobStarter& start_job, const RepaintHandle& repaint,
                             std::optional<std::string> home);
  // The checks' answer comes through `answers`.
  PendingChecks(media::Receiver<StartupChecks> answers, std::optional<std::string> home);
  // No checks started yet: nothing is pending.
  PendingChecks() = default;

  // The answer once it has come, with `wait` after waiting for it; none while it has not come and
  // after it was taken. When the thread ended without an answer the checks run here.
  std::optional<StartupChecks> take(bool wait);
  bool pending() const { return answers_.has_value() || ready_.has_value(); }

 private:
  std::optional<media::Receiver<StartupChecks>> answers_;
  std::optional<StartupChecks> ready_;
  std::optional<std::string> home_;
};

// The state after the checks' answer, as start-up with the checks before the first frame leaves
// it: the tools and their banner, the export sheet's folder, and the legacy ball migration, which
// waited for ffmpeg, started.
void apply_startup_checks(KestrovaApp& app, StartupChecks found);

// new_at without tools yet: no banner, and the legacy ball migration waits for
// apply_startup_checks.
std::unique_ptr<KestrovaApp> new_at_before_checks(CreationContext context,
                                                  const std::filesystem::path& path);

// The window's application state on the project folder of the environment, before the checks.
std::unique_ptr<KestrovaApp> start_window_app(CreationContext context);

// The checks for the window's state (HOME from the environment), started on their thread. The
// window starts them once its first frame is drawn: the programs they run (ffmpeg and ffprobe
// load some 200 libraries each) would otherwise compete with that frame for the machine.
PendingChecks start_window_checks(const KestrovaApp& app);

}  // namespace kestrova::app
