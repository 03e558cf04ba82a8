// The people cache of a clip: one folder per media file under "<media>/.explain-cache/", named
// after the media's UUID and a digest of everything a stored result depends on (file, size,
// modification time, frame geometry, rate, duration, the digest of the people model in use). It
// holds the per-frame measurements ("frames"), pivot and finished-shot analyses ("pivots",
// "shots"), the shirt samples of finished shots ("shirts"), the kit colours ("kits.json") and the
// lock files that order concurrent scans of the clip, in this process or others.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/error.hpp"
#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"
#include "project/storage.hpp"

namespace kestrova::media::ball {

// One frame's people: boxes in frame pixels, one optional shirt colour per box, and whether the
// boxes still wait for the refinement of small people.
struct Measured {
  std::vector<project::PersonBox> boxes;
  std::vector<std::optional<project::ShirtSample>> shirts;
  bool pending_refinement = false;

  bool operator==(const Measured&) const = default;
};

project::json::Status from_json(const project::json::Value& v, Measured& out);
project::json::Value to_json(const Measured& measured);

// An exclusive advisory lock on a file, held until the object is dropped (which closes the file).
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The compact JSON array whose SHA-256 names a media file's cache folder.
// `model_digest` is the SHA-256 of the people model file the scan runs.
std::string people_cache_key(const project::MediaAsset& media, std::uint64_t size,
                             unsigned __int128 modified_ns, std::string_view model_digest);

class Cache {
 public:
  // A stored range file of a kind folder: frames first … end − 1.
  struct Range {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::filesystem::path path;
  };

  explicit Cache(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The cache of the media's stored file (analysis copy first) scanned with the people model
  // file `model`, whose bytes name the folder (hashed once per run of the program); Io when the
  // media's metadata or the model cannot be read. Creates nothing.
  static std::expected<Cache, MediaError> open(const project::ProjectFolder& project,
                                               const project::MediaAsset& media,
                                               const std::filesystem::path& model);

  const std::filesystem::path& folder() const { return folder_; }

  // Its reads stop with a Cancelled error once `cancel` is set; the flag must outlive the cache.
  void stop_reads_on(const std::atomic<bool>& cancel) { cancel_ = &cancel; }

  // Locks the file `name` in the folder (both made when missing), polling every 20 ms while
  // another holder has it; Cancelled, without the lock, once the flag is seen set.
  std::expected<FileLock, MediaError> lock(std::string_view name,
                                           const std::atomic<bool>& cancel) const;

  // The range files of "shots" or "pivots", by (first, end), listing order among equal pairs.
  std::expected<std::vector<Range>, MediaError> ranges(std::string_view kind) const;
  // The first readable stored analysis of the kind whose range holds the frame. In these walks a
  // file that cannot be opened is skipped with a warning, like an unreadable one.
  std::expected<std::optional<project::ExplainAnalysis>, MediaError> containing(
      std::string_view kind, std::int64_t frame) const;
  // Every readable stored analysis of the kind whose range overlaps first … end − 1.
  std::expected<std::vector<project::ExplainAnalysis>, MediaError> related(std::string_view kind,
                                                                           std::int64_t first,
                                                                           std::int64_t end) const;
  // The finished shot analysis holding the frame, with the frozen observations of the pivots
  // stored inside its shots carried into it.
  std::expected<std::optional<project::ExplainAnalysis>, MediaError> completed_at(
      std::int64_t frame) const;
  // The shirt samples of every finished shot, concatenated in shot order.
  std::expected<std::vector<project::ShirtSample>, MediaError> prior_samples() const;

  std::expected<void, MediaError> store_samples(
      std::int64_t first, std::int64_t end, const std::vector<project::ShirtSample>& samples) const;
  std::expected<void, MediaError> store(std::string_view kind, std::int64_t first, std::int64_t end,
                                        const project::ExplainAnalysis& analysis) const;
  std::expected<void, MediaError> store_kits(const project::KitPair& kits) const;
  std::expected<void, MediaError> store_frame(std::int64_t frame, const Measured& measured) const;

  std::expected<std::optional<project::KitPair>, MediaError> kits() const;
  std::expected<std::optional<Measured>, MediaError> frame(std::int64_t frame) const;

 private:
  std::filesystem::path range_path(std::string_view kind, std::int64_t first,
                                   std::int64_t end) const;

  std::filesystem::path folder_;
  const std::atomic<bool>* cancel_ = nullptr;
};

// The finished analysis covering the time, from the cache alone; creates and writes nothing.
// Cancelled once `cancel` is seen set while reading.
std::expected<std::optional<project::ExplainAnalysis>, MediaError> load_cached(
    const project::ProjectFolder& project, const project::MediaAsset& media,
    const std::filesystem::path& model, project::Ticks time, const std::atomic<bool>& cancel);

}  // namespace kestrova::media::ball
