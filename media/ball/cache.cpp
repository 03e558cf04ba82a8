#include "media/ball/cache.hpp"

#include <fmt/format.h>

#include "media/ball/cache_file.hpp"
#include "media/ball/digest.hpp"

namespace kestrova::media::ball {

namespace json = project::json;

std::string cache_key_text(const ScanKey& key, const std::optional<SeedPoint>& seed) {
  const json::Value text = json::Value::array(
      {json::Value(kCacheFormatVersion), to_json(key), seed ? to_json(*seed) : json::Value()});
  return json::write(text, {json::Layout::Compact, json::NonFinite::Null});
}

std::expected<std::filesystem::path, MediaError> BallCache::path(
    const ScanKey& key, const std::optional<SeedPoint>& seed) const {
  auto digest = sha256_hex(cache_key_text(key, seed));
  if (!digest) return std::unexpected(std::move(digest.error()));
  return folder_ / fmt::format("{}-{}-{}-{}.json", key.clip_id.to_string(), key.first_frame,
                               key.count, *digest);
}

std::expected<std::optional<BallScan>, MediaError> BallCache::load(const ScanKey& key) const {
  auto file = path(key, std::nullopt);
  if (!file) return std::unexpected(std::move(file.error()));
  auto scan = cache_file::read<BallScan>(*file, cancel_);
  if (!scan) return std::unexpected(std::move(scan.error()));
  if (*scan && !(*scan)->usable_for(key)) return std::optional<BallScan>();
  return scan;
}

std::expected<void, MediaError> BallCache::store(const BallScan& scan) const {
  auto file = path(scan.key, std::nullopt);
  if (!file) return std::unexpected(std::move(file.error()));
  return cache_file::write(*file, scan);
}

std::expected<std::optional<RefinedDetections>, MediaError> BallCache::load_refinement(
    const ScanKey& key, const SeedPoint& seed) const {
  auto file = path(key, seed);
  if (!file) return std::unexpected(std::move(file.error()));
  auto refinement = cache_file::read<Refinement>(*file, cancel_);
  if (!refinement) return std::unexpected(std::move(refinement.error()));
  if (!*refinement || !refinement_usable((*refinement)->detections, key)) {
    return std::optional<RefinedDetections>();
  }
  return std::optional<RefinedDetections>(std::move((*refinement)->detections));
}

std::expected<void, MediaError> BallCache::store_refinement(
    const ScanKey& key, const SeedPoint& seed, const RefinedDetections& detections) const {
  auto file = path(key, seed);
  if (!file) return std::unexpected(std::move(file.error()));
  return cache_file::write(*file, Refinement{detections});
}

std::expected<std::filesystem::path, MediaError> BallCache::device_route_path(
    const std::string& device_key) const {
  auto digest = sha256_hex(device_key);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return folder_ / fmt::format("device-{}.json", *digest);
}

std::expected<std::optional<bool>, MediaError> BallCache::device_route(
    const std::string& device_key) const {
  auto file = device_route_path(device_key);
  if (!file) return std::unexpected(std::move(file.error()));
  return cache_file::read<bool>(*file, cancel_);
}

std::expected<void, MediaError> BallCache::store_device_route(const std::string& device_key,
                                                              bool route) const {
  auto file = device_route_path(device_key);
  if (!file) return std::unexpected(std::move(file.error()));
  return cache_file::write_value(*file, json::Value(route));
}

}  // namespace kestrova::media::ball
