#include "media/ball/scan.hpp"

#include <algorithm>
#include <span>

#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace json = project::json;

namespace {

// The window indexes at which the shots of the first `length` frames start: 0, then every index
// whose step (CameraStep or CameraFrame) is a cut; the flag of index 0 is never looked at.
template <class Steps>
std::vector<std::size_t> shot_starts(const Steps& steps, std::size_t length) {
  std::vector<std::size_t> starts;
  if (length == 0) return starts;
  starts.push_back(0);
  for (std::size_t i = 1; i < length && i < steps.size(); ++i) {
    if (steps[i].cut) starts.push_back(i);
  }
  return starts;
}

// The end (exclusive) of shot k.
std::size_t shot_end(const std::vector<std::size_t>& starts, std::size_t k, std::size_t length) {
  return k + 1 < starts.size() ? starts[k + 1] : length;
}

// first + index, saturating instead of wrapping.
std::int64_t offset_frame(std::int64_t first, std::uint64_t index) {
  return project::sat_narrow(static_cast<project::i128>(first) + static_cast<project::i128>(index));
}

project::CameraTransform narrowed(const Affine& a) {
  project::CameraTransform out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(a.m[i]);
  return out;
}

}  // namespace

bool BallScan::usable_for(const ScanKey& wanted) const {
  if (!(key == wanted)) return false;
  if (base.size() != wanted.count || camera.size() != wanted.count) return false;
  for (std::size_t i = 0; i < crop_frames.size(); ++i) {
    if (crop_frames[i] >= wanted.count) return false;
    if (i > 0 && crop_frames[i] <= crop_frames[i - 1]) return false;
  }
  return !people || people->size() == wanted.count;
}

bool refinement_usable(const RefinedDetections& detections, const ScanKey& key) {
  return std::ranges::all_of(detections, [&](const auto& d) { return d.first < key.count; });
}

void BallScan::calibrate_shots() {
  if (!people) return;
  const std::size_t n = people->size();
  const auto starts = shot_starts(camera, n);
  const std::span<const std::vector<project::PersonBox>> frames(*people);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t s = starts[k];
    const std::size_t e = shot_end(starts, k, n);
    if (auto fit = project::ShotScale::fit(frames.subspan(s, e - s), key.dims[1])) {
      pitch_scales.push_back({s, e, fit->scale, fit->kept});
    }
  }
}

std::vector<project::PitchShot> BallScan::pitch_shots() const {
  std::vector<project::PitchShot> shots;
  const auto candidates = Candidates::create(base, camera);
  if (!candidates) return shots;
  const std::size_t n = candidates->camera.size();
  const auto starts = shot_starts(candidates->camera, n);
  const std::size_t person_lists = people ? people->size() : 0;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t s = starts[k];
    const std::size_t e = shot_end(starts, k, n);
    project::PitchShot shot;
    shot.start = project::Ticks::from_frame(offset_frame(key.first_frame, s), key.fps);
    shot.fps = key.fps;
    shot.scale = project::ShotScale::fallback(key.dims[1]);
    for (const auto& calibration : pitch_scales) {
      if (calibration.start_frame == s) {
        shot.scale = calibration.scale;
        break;
      }
    }
    shot.camera.reserve(e - s);
    for (std::size_t i = s; i < e; ++i)
      shot.camera.push_back(narrowed(candidates->camera[i].from_reference));
    for (std::size_t i = s; i < std::min(e, person_lists); ++i) shot.people.push_back((*people)[i]);
    // Frames the guided search did not search whole: crop frames by window index, pruned frames
    // by absolute number. Both lists come from a file, so they are filtered, not bisected.
    for (const std::uint64_t f : crop_frames) {
      if (f >= s && f < e) shot.crop_frames.push_back(f - s);
    }
    const auto first = static_cast<project::i128>(key.first_frame) + static_cast<project::i128>(s);
    const auto end = static_cast<project::i128>(key.first_frame) + static_cast<project::i128>(e);
    for (const std::int64_t p : pruned) {
      if (p >= first && p < end) shot.crop_frames.push_back(static_cast<std::uint64_t>(p - first));
    }
    std::ranges::sort(shot.crop_frames);
    const auto repeated = std::ranges::unique(shot.crop_frames);
    shot.crop_frames.erase(repeated.begin(), repeated.end());
    shot.people_coverage_known = !crop_frames.empty() || people_coverage_known;
    shots.push_back(std::move(shot));
  }
  return shots;
}

std::vector<std::uint64_t> BallScan::crops_in(std::uint64_t start, std::uint64_t end) const {
  std::vector<std::uint64_t> out;
  for (const std::uint64_t f : crop_frames) {
    if (f >= start && f < end) out.push_back(f - start);
  }
  return out;
}

std::expected<std::pair<Candidates, std::size_t>, MediaError> candidate_set(const BallScan& scan,
                                                                            std::int64_t frame) {
  std::int64_t index = 0;
  if (__builtin_sub_overflow(frame, scan.key.first_frame, &index) || index < 0 ||
      static_cast<std::uint64_t>(index) >= scan.key.count) {
    return std::unexpected(MediaError::process("Click is outside the ball scan"));
  }
  auto candidates = Candidates::create(scan.base, scan.camera);
  if (!candidates) return std::unexpected(MediaError::process("Invalid cached camera transforms"));
  // A scan that was not checked against its key may hold fewer frames than it claims.
  if (static_cast<std::uint64_t>(index) >= candidates->frames.size()) {
    return std::unexpected(MediaError::process("Click is outside the ball scan"));
  }
  return std::pair{std::move(*candidates), static_cast<std::size_t>(index)};
}

json::Status from_json(const json::Value& v, ScanKey& out) {
  ScanKey k;
  json::Fields f(
      v, "ScanKey",
      {"clip_id", "model_hash", "first_frame", "count", "dims", "fps", "source_revision"});
  f.req("clip_id", k.clip_id)
      .req("model_hash", k.model_hash)
      .req("first_frame", k.first_frame)
      .req("count", k.count)
      .req("dims", k.dims)
      .req("fps", k.fps)
      .req("source_revision", k.source_revision);
  if (!f.ok()) return f.status();
  out = std::move(k);
  return {};
}

json::Value to_json(const ScanKey& key) {
  return json::ObjectBuilder()
      .field("clip_id", key.clip_id)
      .field("model_hash", key.model_hash)
      .field("first_frame", key.first_frame)
      .field("count", key.count)
      .field("dims", key.dims)
      .field("fps", key.fps)
      .field("source_revision", key.source_revision);
}

json::Status from_json(const json::Value& v, BallScan& out) {
  BallScan s;
  json::Fields f(v, "BallScan",
                 {"key", "base", "pruned", "camera", "people", "crop_frames",
                  "people_coverage_known", "pitch_scales"});
  f.req("key", s.key)
      .req("base", s.base)
      .opt("pruned", s.pruned)
      .req("camera", s.camera)
      .opt("people", s.people)
      .opt("crop_frames", s.crop_frames)
      .opt("people_coverage_known", s.people_coverage_known)
      .opt("pitch_scales", s.pitch_scales);
  if (!f.ok()) return f.status();
  out = std::move(s);
  return {};
}

json::Value to_json(const BallScan& scan) {
  return json::ObjectBuilder()
      .field("key", scan.key)
      .field("base", scan.base)
      .field_if(!scan.pruned.empty(), "pruned", scan.pruned)
      .field("camera", scan.camera)
      .field_if_present("people", scan.people)
      .field_if(!scan.crop_frames.empty(), "crop_frames", scan.crop_frames)
      .field_if(scan.people_coverage_known, "people_coverage_known", true)
      .field_if(!scan.pitch_scales.empty(), "pitch_scales", scan.pitch_scales);
}

json::Status from_json(const json::Value& v, Refinement& out) {
  Refinement r;
  json::Fields f(v, "Refinement", {"detections"});
  f.req("detections", r.detections);
  if (!f.ok()) return f.status();
  out = std::move(r);
  return {};
}

json::Value to_json(const Refinement& refinement) {
  return json::ObjectBuilder().field("detections", refinement.detections);
}

json::Status from_json(const json::Value& v, Header& out) {
  Header h;
  json::Fields f(v, "Header", {"key"});
  f.opt("key", h.key);
  if (!f.ok()) return f.status();
  out = std::move(h);
  return {};
}

}  // namespace kestrova::media::ball
