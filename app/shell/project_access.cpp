#include "app/shell/project_access.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kestrova::app {

std::optional<std::string> read_only_banner(const std::filesystem::path& root,
                                            std::uint32_t schema_version,
                                            const std::expected<bool, project::IoError>& lock) {
  if (schema_version > kWrittenSchemaVersion) {
    return fmt::format(
        "Read-only: this project was made by a newer version of Kestrova (project file version "
        "{}). Changes here are not saved.",
        schema_version);
  }
  if (!lock) {
    const project::IoError& e = lock.error();
    const std::string why = e.is(std::errc::too_many_symbolic_link_levels) ? "a symbolic link"
                            : e.is(std::errc::is_a_directory)              ? "a folder"
                            : e.is(std::errc::invalid_argument)            ? "not a regular file"
                                                                           : e.text();
    return fmt::format(
        "Read-only: the project folder cannot be locked ({}: {}). Changes here are not saved.",
        (root / project::kFolderLockName).string(), why);
  }
  if (!*lock) {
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
  // Footage may lie anywhere (an absolute path, a link onto another disk): reading follows it.
  const std::filesystem::path path = folder.resolve_rel(rel);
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
  // A newer version's file is never written, so this window leaves the lock to others.
  std::expected<bool, project::IoError> lock = true;
  if (project.schema_version <= kWrittenSchemaVersion) {
    if (auto taken = project::FolderLock::try_acquire(folder.root)) {
      lock = taken->held();
      access.lock = std::move(*taken);
    } else {
      lock = std::unexpected(std::move(taken.error()));
      spdlog::warn("could not lock the project folder: {}", lock.error().describe());
    }
  }
  access.read_only = read_only_banner(folder.root, project.schema_version, lock);
  if (access.read_only) {
    spdlog::warn("{}", *access.read_only);
    return access;
  }
  // Only a window that may write the folder cleans it.
  const auto now = std::filesystem::file_time_type::clock::now();
  folder.remove_stale_temporaries(now, std::chrono::hours(1));
  folder.remove_stale_media(project, now, std::chrono::hours(1));
  return access;
}

}  // namespace kestrova::app
