// The ball scan cache: a folder of scan files (one BallScan per scan window), refinement files
// (the refined detections of one scan window and seed) and device-route files, each named after
// the SHA-256 of its key so that a later run with the same inputs finds it again. There is no
// index and no eviction; every file is found by its name alone and tested when it is read.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/error.hpp"
#include "project/ball.hpp"

namespace kestrova::project {
struct MediaAsset;
}  // namespace kestrova::project

namespace kestrova::media::ball {

// Bumping it renames every cache file, so files of an older form are never read again.
inline constexpr int kCacheFormatVersion = 2;

// The text whose digest names a file: [2,{key},{seed}|null], compact.
std::string cache_key_text(const ScanKey& key, const std::optional<SeedPoint>& seed);

class BallCache {
 public:
  // Touches nothing on disk; the folder is created by the first store.
  explicit BallCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // Its reads stop with a Cancelled error once `cancel` is set; the flag must outlive the cache.
  BallCache(std::filesystem::path folder, const std::atomic<bool>& cancel)
      : folder_(std::move(folder)), cancel_(&cancel) {}

  const std::filesystem::path& folder() const { return folder_; }

  // "{clip_id}-{first_frame}-{count}-{sha256 of the key text}.json" in the folder.
  std::expected<std::filesystem::path, MediaError> path(const ScanKey& key,
                                                        const std::optional<SeedPoint>& seed) const;

  // The stored scan of the key when it is usable for it; none when it is missing, unreadable or
  // not usable.
  std::expected<std::optional<BallScan>, MediaError> load(const ScanKey& key) const;
  std::expected<void, MediaError> store(const BallScan& scan) const;

  // The stored refinement of the key and seed when every window index is inside the window.
  std::expected<std::optional<RefinedDetections>, MediaError> load_refinement(
      const ScanKey& key, const SeedPoint& seed) const;
  std::expected<void, MediaError> store_refinement(const ScanKey& key, const SeedPoint& seed,
                                                   const RefinedDetections& detections) const;

  // "device-{sha256 of the device key}.json" in the folder.
  std::expected<std::filesystem::path, MediaError> device_route_path(
      const std::string& device_key) const;
  // The stored nano route of the device key: none when the file is missing or unreadable.
  std::expected<std::optional<bool>, MediaError> device_route(const std::string& device_key) const;
  std::expected<void, MediaError> store_device_route(const std::string& device_key,
                                                     bool route) const;

  // The drawing path of a saved track rebuilt from the first stored scan (by file name) of its
  // clip and frames whose key matches the clip, the track's model and the video file's present
  // size and time. None for a legacy track, a track without samples or of another clip, a missing
  // folder, or when no scan yields a path; Io when the folder or the video cannot be read. A scan
  // file that cannot be opened is skipped with a warning naming it, like an unreadable one, and
  // the next one is tried.
  std::expected<std::optional<project::BallPath>, MediaError> drawing_path_for_saved(
      const project::BallTrack& track, const project::MediaAsset& clip,
      const std::filesystem::path& video) const;

 private:
  std::filesystem::path folder_;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace kestrova::media::ball
