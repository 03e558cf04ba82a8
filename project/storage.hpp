// The project folder on disk: its layout ("project.json", "media", "recordings"), the paths stored
// in the project resolved against it, and the project file read whole and written atomically, so
// that "project.json" is always a complete old or a complete new version. Also the compact single
// track files of the ball-tracking verification.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "project/atomic_file.hpp"
#include "project/ball.hpp"
#include "project/document.hpp"
#include "project/json.hpp"

namespace kestrova::project {

// I/O failures that the operating system has no code for. They compare equal to the std::errc
// value named beside them.
enum class StorageIoKind {
  NotUtf8 = 1,      // the file is not UTF-8 text (std::errc::illegal_byte_sequence)
  NoHardLinks = 2,  // the folder's file system cannot link (std::errc::operation_not_supported)
};
const std::error_category& storage_io_category();
std::error_code make_error_code(StorageIoKind kind);

}  // namespace kestrova::project

template <>
struct std::is_error_code_enum<kestrova::project::StorageIoKind> : std::true_type {};

namespace kestrova::project {

// The variants of StorageError (outside it for the reason given at camera_layout in model.hpp).
namespace storage_error {
struct Io {
  IoError error;

  bool operator==(const Io& o) const { return error.code == o.error.code; }
};
// A read or write failure of the JSON layer; read failures carry their line and column.
struct Json {
  json::Error error;

  bool operator==(const Json&) const = default;
};
}  // namespace storage_error

struct StorageError {
  using Io = storage_error::Io;
  using Json = storage_error::Json;

  std::variant<Io, Json> value;

  static StorageError io(IoError e) { return {Io{std::move(e)}}; }
  static StorageError serialization(json::Error e) { return {Json{std::move(e)}}; }

  // An Io error of the kind not-found: the file or a folder above it does not exist.
  bool is_not_found() const;
  // "Io" or "Json".
  std::string_view name() const;
  // "I/O error: {}" with what was done to which file and the system's text, or "JSON serialization
  // error: {}" with the JSON error's text and position.
  std::string text() const;
  // The variant with the wrapped error, for logs: Io("…" (2), "open /p/project.json").
  std::string debug() const;
  // The wrapped error of the one variant; nullptr for the other.
  const IoError* io_cause() const;
  const json::Error* json_cause() const;

  bool operator==(const StorageError&) const = default;
};

template <class T>
using StorageResult = std::expected<T, StorageError>;

struct OpenedProject;

// The project folder. `root` is kept as the caller gave it (not made absolute or canonical). No
// file stays open between calls.
struct ProjectFolder {
  std::filesystem::path root;

  bool operator==(const ProjectFolder&) const = default;

  // Creates the folders and a new project file; an existing "project.json" is never replaced
  // (Io with std::errc::file_exists). Needs a file system with hard links.
  static StorageResult<OpenedProject> create_new(std::filesystem::path root, std::string name);
  // load; only when the project file or the folder does not exist, create_new. A file that
  // exists but cannot be read or parsed is returned as the error and left as it is.
  static StorageResult<OpenedProject> open_or_create(std::filesystem::path root, std::string name);
  // Reads root/"project.json": Io when it cannot be read or is not UTF-8, Json when it is not a
  // project (a byte-order mark included). Creates and removes nothing.
  static StorageResult<OpenedProject> load(std::filesystem::path root);

  // Writes the project as the new "project.json" (recreating the folders first); it does not
  // stamp updated_at.
  StorageResult<void> save_atomic(const Project& project) const;
  // Removes the temporary files of project saves (".project-{uuid}.tmp") that a killed process
  // left in the root, when last written more than `min_age` before `now`: a save running in
  // another process is never that old. Nothing else is touched; failures are only logged. Returns
  // how many were removed. For the one writer of the folder only.
  std::size_t remove_stale_temporaries(std::filesystem::file_time_type now,
                                       std::chrono::seconds min_age) const;
  // Removes files that imports left in the media folder without a clip to show for them: names
  // of the import pattern ("{uuid}_orig.*", "{uuid}_analysis.*", "{uuid}_thumb.png") whose uuid
  // is no clip of `project`, last written more than `min_age` before `now` (an import running in
  // another process is younger). Only regular files directly in the media folder, never through
  // a link (a media folder that is a link is not cleaned), and never a file that a clip's path
  // names in any spelling: compared as normalised paths and by file identity. Failures are only
  // logged. Returns how many were removed. For the one writer of the folder only.
  std::size_t remove_stale_media(const Project& project, std::filesystem::file_time_type now,
                                 std::chrono::seconds min_age) const;
  // Creates root, root/"media" and root/"recordings", stopping at the first failure.
  StorageResult<void> ensure_dirs() const;

  // root joined with a stored relative path; an absolute path stands for itself, and ".." is
  // kept: the result may lie outside the folder. Fine for reading; never delete or overwrite
  // through it, use resolve_owned.
  std::filesystem::path resolve_rel(std::string_view rel) const;
  // The path for deleting or overwriting: none unless `rel` is a non-empty relative path without
  // ".." whose resolved form (symbolic links followed as far as they exist) lies below the root.
  std::optional<std::filesystem::path> resolve_owned(std::string_view rel) const;
  std::filesystem::path media_dir() const;
  std::filesystem::path project_file() const;
};

struct OpenedProject {
  ProjectFolder folder;
  Project project;
};

// The exact bytes of "project.json": pretty, no final line break, floats that are not finite
// repaired so that the file stays readable.
std::string project_file_text(const Project& project);

// The verification's single-track files: one compact track object (floats that are not finite
// repaired), written atomically; reading accepts white space around the object and nothing else.
StorageResult<void> write_ball_track_file(const std::filesystem::path& path,
                                          const BallTrack& track);
StorageResult<BallTrack> read_ball_track_file(const std::filesystem::path& path);

}  // namespace kestrova::project
