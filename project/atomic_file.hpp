// Whole-file reading and atomic writing: a file written here is seen by readers either as its old
// complete content or as its new complete content, never as a partial one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrova::project {

// An error of the operating system, with what was being done when it happened.
struct IoError {
  std::error_code code;  // generic category: compare with std::errc values
  std::string context;   // e.g. "rename /p/.project-….tmp to /p/project.json"; may be empty

  // The operating system's text for the error ("No such file or directory").
  std::string text() const { return code.message(); }
  // "{context}: {text}", or the text alone without a context.
  std::string describe() const;
  bool is(std::errc e) const { return code == e; }
  // The current errno.
  static IoError from_errno(std::string context);
};

using IoStatus = std::expected<void, IoError>;

// The file name (without folder) of the temporary file of one write. It is always created in the
// target's folder, so that the final rename or link stays within one file system.
struct TempName {
  std::string name;    // used as it is when not empty
  std::string prefix;  // otherwise prefix + a fresh random UUID (lower-case hyphenated) + suffix
  std::string suffix;

  static TempName exact(std::string name) { return {std::move(name), {}, {}}; }
  static TempName around_uuid(std::string prefix, std::string suffix) {
    return {{}, std::move(prefix), std::move(suffix)};
  }
  // Resolves to a file name; draws a new UUID on every call of a UUID-based name.
  std::string resolve() const;
};

enum class Commit {
  Replace,    // rename over the target, replacing a file that is there
  NoReplace,  // hard-link as the target; fails with std::errc::file_exists if one is there
};

struct AtomicWrite {
  TempName temp = TempName::around_uuid(".", ".tmp");
  Commit commit = Commit::Replace;
  bool sync = false;  // fsync the temporary file before it becomes the target
};

// Writes `bytes` as the file at `target`: creates the temporary file exclusively (mode 0666 before
// the umask), writes everything, optionally syncs, closes, then commits it as `target`. The
// temporary name is removed on every path once it was created by this call, so on return only the
// target (old or new) remains. The target's folder must exist.
IoStatus write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicWrite& how = {});

// The whole content of a regular file of at most `max_bytes` bytes. It is opened without waiting,
// so a FIFO or device is refused at once (std::errc::invalid_argument; a socket fails to open with
// no_such_device_or_address), and so is a folder (is_a_directory). A longer file, by its size or by
// what reading it yields, is refused with file_too_large; no more than the bound is ever held.
// When `cancel` is set between two reads, the read stops with operation_canceled.
std::expected<std::string, IoError> read_file(
    const std::filesystem::path& path,
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
    const std::atomic<bool>* cancel = nullptr);

// Creates a folder with every missing folder above it (mode 0777 before the umask); a folder that
// already exists is success, and so is an empty path (the current folder).
IoStatus create_dirs(const std::filesystem::path& path);

// Removes the regular files of `folder` (never links or folders) whose name `ours` accepts and that
// were last written more than `min_age` before `now`; returns how many went. A folder that cannot
// be read has nothing to remove; a file that cannot be removed is logged and left.
std::size_t remove_old_files(const std::filesystem::path& folder,
                             const std::function<bool(const std::string& name)>& ours,
                             std::filesystem::file_time_type now, std::chrono::seconds min_age);

}  // namespace kestrova::project
