#include "app/shell/project_access.hpp"

#include <chrono>
#include <optional>
#include <thread>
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

namespace {

// The access of a window that has tried the lock (`taken`), or left it to others for a newer
// version's file.
ProjectAccess settle_access(const project::ProjectFolder& folder, const project::Project& project,
                            std::expected<project::FolderLock, project::IoError> taken) {
  ProjectAccess access;
  std::expected<bool, project::IoError> lock = true;
  if (project.schema_version <= kWrittenSchemaVersion) {
    if (taken) {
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

// The project file that the lock's holder is writing, once it is there; none when it does not
// come within `wait`.
std::optional<project::OpenedProject> await_creator(const std::filesystem::path& root,
                                                    std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The file appears whole (it is linked into place), so a read either finds it or does not.
    if (auto loaded = project::ProjectFolder::load(root)) return std::move(*loaded);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

ProjectAccess claim_project(const project::ProjectFolder& folder, const project::Project& project) {
  // A newer version's file is never written, so this window leaves the lock to others.
  if (project.schema_version > kWrittenSchemaVersion) {
    return settle_access(folder, project, project::FolderLock());
  }
  return settle_access(folder, project, project::FolderLock::try_acquire(folder.root));
}

OpenedFolder open_project_folder(const std::filesystem::path& root, const std::string& name,
                                 std::chrono::milliseconds creator_wait) {
  OpenedFolder opened{project::ProjectFolder{root}, {}, {}};
  auto loaded = project::ProjectFolder::load(root);
  if (loaded) {
    opened.access = claim_project(loaded->folder, loaded->project);
    opened.project = std::move(loaded->project);
    return opened;
  }
  if (!loaded.error().is_not_found()) {
    opened.project = std::unexpected(std::move(loaded.error()));
    return opened;
  }

  // No project yet. The lock lives in the folder, so a folder that is not there is made first;
  // in an existing one nothing is written before the lock is held.
  if (auto made = project::create_dirs(root); !made) {
    opened.project = std::unexpected(project::StorageError::io(std::move(made.error())));
    return opened;
  }
  auto taken = project::FolderLock::try_acquire(root);
  if (taken && !taken->held()) {
    // Another window holds the folder and is making its project.
    if (auto made = await_creator(root, creator_wait)) {
      opened.access = settle_access(opened.folder, made->project, std::move(taken));
      opened.project = std::move(made->project);
      return opened;
    }
  }
  if (!taken || !taken->held()) {
    project::Project fresh = project::Project::make(name);
    opened.access = settle_access(opened.folder, fresh, std::move(taken));
    opened.project = std::move(fresh);
    return opened;
  }

  auto created = project::ProjectFolder::create_new(root, name);
  // A project file made meanwhile by a program that takes no lock is kept and opened.
  if (!created && created.error().io_cause() != nullptr &&
      created.error().io_cause()->is(std::errc::file_exists)) {
    created = project::ProjectFolder::load(root);
  }
  if (!created) {
    opened.project = std::unexpected(std::move(created.error()));
    return opened;
  }
  opened.access = settle_access(opened.folder, created->project, std::move(taken));
  opened.project = std::move(created->project);
  return opened;
}

}  // namespace kestrova::app
