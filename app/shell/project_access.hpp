// Whether this window may write its project folder: it holds the folder's lock and the project
// file is of a version this program writes. Otherwise the project is shown read-only, with a
// banner that says why, and nothing is ever saved into the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "project/document.hpp"
#include "project/folder_lock.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"

namespace kestrova::app {

// The project file version this program writes.
inline constexpr std::uint32_t kWrittenSchemaVersion = 1;

struct ProjectAccess {
  project::FolderLock lock;
  // Set when the project is read-only: the banner's text.
  std::optional<std::string> read_only;

  bool writable() const { return !read_only; }
};

// The banner for a read-only project, saying why: the newer version; the lock file and what is
// wrong with it when the folder cannot be locked (`lock` holds the error); the folder's path when
// another window holds it (`lock` is false). None when the project may be written.
std::optional<std::string> read_only_banner(const std::filesystem::path& root,
                                            std::uint32_t schema_version,
                                            const std::expected<bool, project::IoError>& lock);

// "Could not open project: …" for a project file that could not be opened, naming the file.
std::string open_failure_text(const project::ProjectFolder& folder,
                              const project::StorageError& error);

// Why a Ready clip's file cannot be shown, naming the file: "{path}: not a regular file" for a
// FIFO, device or folder (which could block the window). The stored path is read as it leads,
// out of the folder too; a missing file is left to the player. Never blocks.
std::optional<std::string> clip_file_problem(const project::ProjectFolder& folder,
                                             const project::MediaAsset& clip);

// Takes the folder's lock and decides whether the project is writable: not for a newer version's
// file, nor when the lock is another window's or cannot be taken at all. Only a writable folder
// is cleaned, of save temporaries and of media files that interrupted imports left (older than an
// hour); a read-only one is left exactly as it is.
ProjectAccess claim_project(const project::ProjectFolder& folder, const project::Project& project);

// A window's project folder as it opened: the project, or why it could not be opened.
struct OpenedFolder {
  project::ProjectFolder folder;
  std::expected<project::Project, project::StorageError> project;
  ProjectAccess access;
};

// Opens the project in `root` for a window, taking the folder's lock before anything is written.
// A folder with a project file is read, then claimed (claim_project). A folder without one (or one
// that does not exist yet) is made, locked, and only then given its folders and a new project
// named `name`, when this window holds the lock. When the lock is another window's, that window is
// creating the project: it is waited for up to `creator_wait` and opened read-only. When the lock
// cannot be taken at all, the new project is shown read-only and never written: the folder is left
// exactly as it was.
OpenedFolder open_project_folder(const std::filesystem::path& root, const std::string& name,
                                 std::chrono::milliseconds creator_wait = std::chrono::seconds(5));

}  // namespace kestrova::app
