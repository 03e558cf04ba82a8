#include "app/shell/project_access.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kestrova::app {

std::optional<std::string> read_only_banner(const std::filesystem::path& root,
                                            std::uint32_t schema_version, bool lock_held) {
  if (schema_version > kWrittenSchemaVersion) {
    return fmt::format(
        "Read-only: this project was made by a newer version of Kestrova (project file version "
        "{}). Changes here are not saved.",
        schema_version);
  }
  if (!lock_held) {
    return fmt::format(
        "Read-only: {} is open in another Kestrova window. Changes here are not saved.",
        root.string());
  }
  return std::nullopt;
}

std::string open_failure_text(const project::ProjectFolder& folder,
                              const project::StorageError& error) {
  // An I/O error names its file already; a JSON error only its line and column.
  if (error.io_cause() != nullptr) return fmt::format("Could not open project: {}", error.text());
  return fmt::format("Could not open project: {}: {}", folder.project_file().string(),
                     error.text());
}

std::optional<std::string> clip_file_problem(const project::ProjectFolder& folder,
                                             const project::MediaAsset& clip) {
  const std::string& rel = clip.analysis_path ? *clip.analysis_path : clip.original_path;
  const std::filesystem::path path = folder.resolve_rel(rel);
  if (!folder.resolve_owned(rel)) return fmt::format("{}: outside the project", path.string());
  // Only the type is looked at (opening a FIFO could block); a missing or unreadable file is the
  // player's to report.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return fmt::format("{}: not a regular file", path.string());
  }
  return std::nullopt;
}

ProjectAccess claim_project(const project::ProjectFolder& folder, const project::Project& project) {
  ProjectAccess access;
  bool held = false;
  // A newer version's file is never written, so this window leaves the lock to others.
  if (project.schema_version <= kWrittenSchemaVersion) {
    if (auto lock = project::FolderLock::try_acquire(folder.root)) {
      held = lock->held();
      access.lock = std::move(*lock);
    } else {
      // Without a lock file nobody else holds the folder either; a save reports its own error.
      spdlog::warn("could not lock the project folder: {}", lock.error().describe());
      held = true;
    }
  }
  access.read_only = read_only_banner(folder.root, project.schema_version, held);
  if (access.read_only) {
    spdlog::warn("{}", *access.read_only);
    return access;
  }
  folder.remove_stale_media(project, std::filesystem::file_time_type::clock::now(),
                            std::chrono::hours(1));
  return access;
}

}  // namespace kestrova::app
