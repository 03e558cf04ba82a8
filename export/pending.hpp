// The hidden temporary file an export encodes into, and the final step that gives it the target
// name without ever replacing a file that is there.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "project/atomic_file.hpp"

namespace kestrova::exporter {

// ".kestrova-{uuid}.{ext}" beside the target, created exclusively; removed when dropped.
class PendingExport {
 public:
  // The extension is the target's, or `default_extension` when it has none or it is not UTF-8.
  static std::expected<PendingExport, project::IoError> create(const std::filesystem::path& target,
                                                               std::string_view default_extension);

  PendingExport(PendingExport&& other) noexcept;
  PendingExport& operator=(PendingExport&& other) noexcept;
  PendingExport(const PendingExport&) = delete;
  PendingExport& operator=(const PendingExport&) = delete;
  ~PendingExport();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PendingExport(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes the temporaries of exports that a killed process left in `folder` (".kestrova-{uuid}.*"
// regular files) last written more than `min_age` before `now`: an export running in another
// process writes its own continually. Failures are ignored. Returns how many were removed.
std::size_t remove_stale_pending(const std::filesystem::path& folder,
                                 std::filesystem::file_time_type now, std::chrono::seconds min_age);

// link(2) as the final step takes; replaceable so that a test can make it fail.
using LinkFn = std::function<int(const char* from, const char* to)>;

// Gives `temp` the name `target` unless a file is there: a hard link, or where the file system
// has none (EPERM, ENOTSUP, ENOSYS) a rename that refuses to replace, and failing that an
// exclusive copy that is synced before it counts. `temp` keeps its name (its owner removes it).
project::IoStatus commit_no_replace(const std::filesystem::path& temp,
                                    const std::filesystem::path& target, const LinkFn& link = {});

}  // namespace kestrova::exporter
