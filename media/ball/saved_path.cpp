// The drawing path of a ball track saved in the project, rebuilt from a cached scan of its frames:
// the scan behind the track is found in the ball cache, and the track's own samples are laid over
// the scan's shots without solving again.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/ball/cache.hpp"
#include "media/ball/cache_file.hpp"
#include "media/ball/path_post.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/scan_key.hpp"
#include "media/ball/solution.hpp"
#include "media/ball/whole.hpp"
#include "project/model.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

constexpr double kWidthPixels = 6.0;

project::Ticks frame_start(std::int64_t first, std::size_t index, project::FrameRate fps) {
  const auto offset = static_cast<std::int64_t>(
      std::min<std::size_t>(index, std::numeric_limits<std::int64_t>::max()));
  return project::Ticks::from_frame(project::sat_add(first, offset), fps);
}

// The width of the detection nearest to `pos` when it lies within 6 pixels, the first of equals.
std::optional<double> width_at(const std::vector<Candidate>& frame, std::array<double, 2> pos) {
  const Candidate* nearest = nullptr;
  double least = std::numeric_limits<double>::infinity();
  for (const Candidate& c : frame) {
    const double d = std::hypot(c.detection.pos[0] - pos[0], c.detection.pos[1] - pos[1]);
    if (d < least) {
      least = d;
      nearest = &c;
    }
  }
  if (nearest && least <= kWidthPixels) return nearest->detection.width;
  return std::nullopt;
}

// The path of one shot from its saved samples; none when they do not fit the shot.
std::optional<project::BallPath> shot_path(const BallScan& shot,
                                           std::span<const project::BallSample> saved) {
  auto set = Candidates::create(shot.base, shot.camera);
  if (!set) return std::nullopt;
  const ScanKey& key = shot.key;
  const std::size_t frames = shot.base.size();
  TrackSolution solution;
  solution.samples.resize(frames);
  solution.widths.resize(frames);
  for (const project::BallSample& s : saved) {
    const std::int64_t offset = project::sat_sub(s.time.to_frame(key.fps), key.first_frame);
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= frames) return std::nullopt;
    const auto i = static_cast<std::size_t>(offset);
    if (solution.samples[i] || s.time != frame_start(key.first_frame, i, key.fps)) {
      return std::nullopt;
    }
    const std::array<double, 2> pos{static_cast<double>(s.pos.x) * key.dims[0],
                                    static_cast<double>(s.pos.y) * key.dims[1]};
    solution.samples[i] = SolvedSample{pos, static_cast<double>(s.score), s.status};
    if (s.status == project::BallStatus::Seen) solution.widths[i] = width_at(set->frames[i], pos);
  }
  solution.camera = std::move(set->camera);
  auto cleaned = solution.samples;
  solution.touches = clean(cleaned, solution.camera);

  project::BallPath path = solution.drawing_path(shot);
  if (path.samples.size() != saved.size()) return std::nullopt;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    project::BallSample& out = path.samples[i];
    if (out.time != saved[i].time) return std::nullopt;
    out.pos = saved[i].pos;
    out.score = saved[i].score;
    out.status = saved[i].status;
    // The stored reference position and size are what the solver gave; recomputing them from the
    // stored (32-bit, normalised) positions and from the detections near them can move the
    // reference by a fraction of a pixel and shift the size window. Only samples saved without
    // them take the recomputed values.
    if (saved[i].ref) out.ref = saved[i].ref;
    if (saved[i].size) out.size = saved[i].size;
  }
  return path;
}

// An unsigned decimal: an optional leading "+", then digits only, within `max`.
std::optional<project::u128> decimal(std::string_view text, project::u128 max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  project::u128 value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<project::u128>(ch - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The fourth and fifth fields of the revision hold the video file's size and time.
bool same_video(const std::string& revision, const VideoFileState& video) {
  std::vector<std::string_view> fields;
  std::string_view rest(revision);
  for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
    fields.push_back(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  fields.push_back(rest);
  if (fields.size() < 5) return false;
  const auto size = decimal(fields[3], std::numeric_limits<std::uint64_t>::max());
  const auto time = decimal(fields[4], std::numeric_limits<project::u128>::max());
  return size && *size == video.size && time && *time == video.modified_nanos;
}

}  // namespace

std::optional<project::BallPath> BallScan::path_for_saved(const project::BallTrack& track) const {
  const std::size_t frames = base.size();
  if (camera.size() != frames) return std::nullopt;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < frames; ++i) {
    if (camera[i].cut) cuts.push_back(i);
  }
  if (!track.cut_times.empty()) {
    if (track.cut_times.size() != cuts.size()) return std::nullopt;
    for (std::size_t j = 0; j < cuts.size(); ++j) {
      if (track.cut_times[j] != frame_start(key.first_frame, cuts[j], key.fps)) return std::nullopt;
    }
  }

  std::vector<std::size_t> starts{0};
  starts.insert(starts.end(), cuts.begin(), cuts.end());
  project::BallPath out;
  std::span<const project::BallSample> rest(track.samples);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t s = starts[k];
    const std::size_t e = k + 1 < starts.size() ? starts[k + 1] : frames;
    const BallScan shot = whole::shot_scan(*this, s, e, false);
    const project::Ticks end = frame_start(key.first_frame, e, key.fps);
    const auto boundary = std::partition_point(
        rest.begin(), rest.end(), [&](const project::BallSample& b) { return b.time < end; });
    const auto taken = static_cast<std::size_t>(boundary - rest.begin());
    if (taken > 0) {
      auto path = shot_path(shot, rest.first(taken));
      if (!path) return std::nullopt;
      out.append(*std::move(path));
      rest = rest.subspan(taken);
    }
    auto shots = shot.pitch_shots();
    out.shots.insert(out.shots.end(), std::make_move_iterator(shots.begin()),
                     std::make_move_iterator(shots.end()));
  }
  if (!rest.empty()) return std::nullopt;
  return out;
}

std::expected<std::optional<project::BallPath>, MediaError> BallCache::drawing_path_for_saved(
    const project::BallTrack& track, const project::MediaAsset& clip,
    const std::filesystem::path& video) const {
  using Found = std::optional<project::BallPath>;
  if (track.model == project::kLegacyTemplateModel || track.samples.empty() ||
      clip.id != track.clip_id) {
    return Found();
  }

  std::error_code error;
  std::filesystem::directory_iterator entries(folder_, error);
  if (error == std::errc::no_such_file_or_directory) return Found();
  if (error) return std::unexpected(MediaError::io(error, "read " + folder_.string()));
  std::vector<std::filesystem::path> names;
  for (const auto end = std::filesystem::directory_iterator(); entries != end;
       entries.increment(error)) {
    if (error) return std::unexpected(MediaError::io(error, "read " + folder_.string()));
    names.push_back(entries->path());
  }
  if (error) return std::unexpected(MediaError::io(error, "read " + folder_.string()));

  auto state = video_file_state(video);
  if (!state) return std::unexpected(std::move(state.error()));

  const project::FrameRate fps = clip.fps;
  std::int64_t first = track.range.start.frame_at_or_before(fps);
  if (project::Ticks::from_frame(first, fps) < track.range.start)
    first = project::sat_add(first, 1);
  const std::int64_t last =
      project::Ticks(project::sat_sub(track.range.end.value, 1)).frame_at_or_before(fps);
  const std::int64_t count = project::sat_add(project::sat_sub(last, first), 1);
  const std::string prefix = fmt::format("{}-{}-{}-", clip.id.to_string(), first, count);

  std::vector<std::filesystem::path> candidates;
  for (auto& path : names) {
    if (path.filename().string().starts_with(prefix)) candidates.push_back(std::move(path));
  }
  std::sort(candidates.begin(), candidates.end());

  for (const auto& candidate : candidates) {
    auto header = cache_file::read_entry<Header>(candidate, cancel_);
    if (!header) return std::unexpected(std::move(header.error()));
    if (!*header || !(*header)->key) continue;
    const ScanKey& k = *(*header)->key;
    if (k.clip_id != clip.id || k.model_hash != track.model || k.fps != fps ||
        k.dims != std::array{clip.width, clip.height} || k.first_frame != first || count <= 0 ||
        k.count != static_cast<std::uint64_t>(count) || !same_video(k.source_revision, *state)) {
      continue;
    }
    auto named = path(k, std::nullopt);
    if (!named) return std::unexpected(std::move(named.error()));
    if (*named != candidate) continue;
    auto scan = load(k);
    if (!scan && scan.error().is_cancelled()) return std::unexpected(std::move(scan.error()));
    if (!scan) {
      cache_file::warn_unreadable(project::json::Error{scan.error().text()}, candidate);
      continue;
    }
    if (!*scan) continue;
    if (auto rebuilt = (*scan)->path_for_saved(track)) return Found(std::move(rebuilt));
  }
  return Found();
}

}  // namespace kestrova::media::ball
