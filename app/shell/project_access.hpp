// Whether this window may write its project folder: it holds the folder's lock and the project
// file is of a version this program writes. Otherwise the project is shown read-only, with a
// banner that says why, and nothing is ever saved into the folder.
#pragma once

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

}  // namespace kestrova::app
