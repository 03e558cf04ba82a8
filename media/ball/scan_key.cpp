#include "media/ball/scan_key.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "media/ball/frames.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

constexpr std::uint64_t kSampleFrames = 20;

bool small_whole_layout(TileInference layout) {
  return layout == TileInference::WholeSmall || layout == TileInference::WholeSmallSparse ||
         layout == TileInference::WholeSmallSkip;
}

std::string_view layout_name(const BallDetector& detector) {
  if (detector.whole) return tile_inference_name(detector.whole->layout);
  return detector.batch ? "BatchEight" : "Single";
}

// The scan mode's part of the revision; the guided and whole modes carry the seed.
std::string mode_part(ScanMode mode, const project::BallAnchor& seed) {
  const auto seed_text = [&] {
    return fmt::format(":{}:{}:{}", seed.time.value, std::bit_cast<std::uint32_t>(seed.pos.x),
                       std::bit_cast<std::uint32_t>(seed.pos.y));
  };
  switch (mode) {
    case ScanMode::Full:
    case ScanMode::FullPipelined:
      return {};
    case ScanMode::Guided:
      return ":guided-v1" + seed_text();
    case ScanMode::GuidedConservative:
      return ":guided-grid-v1" + seed_text();
    case ScanMode::GuidedPipelined:
      return ":guided-center-recovery-v1" + seed_text();
    case ScanMode::FullFastIo:
      return ":compact-camera";
    default:
      return fmt::format(":{}", scan_mode_name(mode)) + seed_text();
  }
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> cpu_model(const std::string& cpuinfo) {
  std::string_view rest(cpuinfo);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trimmed(line.substr(0, colon)) == "model name") return trimmed(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::string read_machine_description() {
  std::optional<std::string> model;
  if (auto text = project::read_file("/sys/class/dmi/id/product_name")) model = trimmed(*text);
  std::optional<std::string> processor;
  if (auto text = project::read_file("/proc/cpuinfo")) processor = cpu_model(*text);
  if (!model && !processor) return "x86_64";
  return fmt::format("{}\n{}\n", model.value_or(""), processor.value_or(""));
}

// Times the detector's whole-frame models on the first min(count, 20) frames of the key.
std::expected<void, MediaError> sample_device(const TrackRequest& request, BallDetector& detector,
                                              const ScanKey& key, const std::atomic<bool>& cancel) {
  ScanKey sample = key;
  sample.count = std::min(key.count, kSampleFrames);
  auto frames = VideoFrames::open(request.ffmpeg, request.video, sample);
  if (!frames) return std::unexpected(std::move(frames.error()));
  std::chrono::nanoseconds tiny{0};
  std::chrono::nanoseconds nano{0};
  for (std::uint64_t i = 0; i < sample.count; ++i) {
    if (auto cancelled = check_cancel(cancel); !cancelled) return cancelled;
    auto frame = frames->frame(project::sat_narrow(static_cast<project::i128>(sample.first_frame) +
                                                   static_cast<project::i128>(i)));
    if (!frame) return std::unexpected(std::move(frame.error()));
    auto times = detector.sample_device(*frame);
    if (!times) return std::unexpected(std::move(times.error()));
    tiny += times->first;
    nano += times->second;
  }
  const auto n = static_cast<double>(sample.count);
  const double tiny_seconds = std::chrono::duration<double>(tiny).count();
  const double nano_seconds = std::chrono::duration<double>(nano).count();
  spdlog::info(
      "[kestrova_media::ball] Ball detector device sample frames={} tiny_ms={} nano_ms={} "
      "nano_route=true tiny_realtime={}",
      sample.count, tiny_seconds * 1000.0 / n, nano_seconds * 1000.0 / n,
      n >= key.fps.as_f64() * tiny_seconds);
  return {};
}

}  // namespace

const std::string& machine_description() {
  static const std::string description = read_machine_description();
  return description;
}

std::expected<VideoFileState, MediaError> video_file_state(const std::filesystem::path& video) {
  struct stat st {};
  if (::stat(video.c_str(), &st) != 0) {
    return std::unexpected(MediaError::io(project::IoError::from_errno("stat " + video.string())));
  }
  VideoFileState state;
  state.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    state.modified_nanos = static_cast<project::u128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                           static_cast<project::u128>(st.st_mtim.tv_nsec);
  }
  return state;
}

std::string device_key(const BallDetector& detector, const ScanKey& key) {
  return fmt::format("device-v3:{}:({}, {}):{}:{}:{}", execution_name(detector.execution),
                     key.dims[0], key.dims[1], key.fps.debug(), key.model_hash,
                     machine_description());
}

std::expected<ScanKey, MediaError> video_scan_key(const TrackRequest& request,
                                                  const BallDetector& detector) {
  auto file = video_file_state(request.video);
  if (!file) return std::unexpected(std::move(file.error()));
  if (request.first_frame < 0 || request.last_frame < request.first_frame) {
    return std::unexpected(MediaError::process("The ball track window is empty"));
  }
  const auto window =
      request.scan_window.value_or(std::pair{request.first_frame, request.last_frame});
  if (window.first > request.first_frame || window.second < request.last_frame) {
    return std::unexpected(
        MediaError::process("The shared ball scan does not cover the track window"));
  }

  std::string revision =
      fmt::format("raw-bgr:{}:{}:{}:{}", execution_name(detector.execution), layout_name(detector),
                  file->size, project::decimal_text(file->modified_nanos));
  if (detector.rescue == Rescue::On) revision += ":nano-rescue";
  if (detector.whole && !small_whole_layout(detector.whole->layout)) revision += ":single-refine";
  revision += mode_part(request.mode, request.seed);

  ScanKey key;
  key.clip_id = request.clip_id;
  key.model_hash = detector.model_hash;
  key.first_frame = window.first;
  // window.first <= request.first_frame <= request.last_frame <= window.second, all signed 64-bit.
  key.count = static_cast<std::uint64_t>(static_cast<project::i128>(window.second) -
                                         static_cast<project::i128>(window.first) + 1);
  key.dims = {request.width, request.height};
  key.fps = request.frame_rate;
  key.source_revision = std::move(revision);
  return key;
}

std::expected<ScanKey, MediaError> configured_scan_key(const TrackRequest& request,
                                                       BallDetector& detector,
                                                       const BallCache& cache,
                                                       const std::atomic<bool>& cancel) {
  auto key = video_scan_key(request, detector);
  if (!key) return key;
  if (detector.rescue == Rescue::Undecided && detector.nano) {
    const std::string device = device_key(detector, *key);
    auto route = cache.device_route(device);
    if (!route) return std::unexpected(std::move(route.error()));
    if (!*route) {
      if (auto sampled = sample_device(request, detector, *key, cancel); !sampled) {
        return std::unexpected(std::move(sampled.error()));
      }
      if (auto stored = cache.store_device_route(device, true); !stored) {
        return std::unexpected(std::move(stored.error()));
      }
    }
    detector.rescue = Rescue::On;
  }
  if (detector.rescue == Rescue::On) return video_scan_key(request, detector);
  return key;
}

}  // namespace kestrova::media::ball
