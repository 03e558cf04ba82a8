#include "media/ball/people.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "media/ball/backend_error.hpp"
#include "media/ball/decoding_thread.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/people_detector.hpp"
#include "media/ball/people_refine.hpp"
#include "project/explain_kits.hpp"
#include "project/numeric.hpp"
#include "project/pitch.hpp"

namespace kestrova::media::ball {

namespace {

using project::ExplainAnalysis;
using project::PersonBox;
using project::ShirtSample;
using project::Ticks;

constexpr int kStripes = 16;
constexpr std::int64_t kBackwardBlock = 8;
constexpr std::uint64_t kFirstPartial = 11;
constexpr std::uint64_t kLargestPartialStep = 125;
constexpr std::string_view kUnreadableFrame = "Could not read the requested player video frame";

Affine affine_of(const project::CameraTransform& t) {
  return {{t[0], t[1], t[2], t[3], t[4], t[5]}};
}

project::CameraTransform transform_of(const Affine& a) {
  project::CameraTransform out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(a.m[i]);
  return out;
}

bool same_scale(const project::ShotScale& a, const project::ShotScale& b) {
  return a.a == b.a && a.b == b.b && a.tilt == b.tilt;
}

std::expected<std::vector<std::uint8_t>, MediaError> next(SequentialFrameReader& reader) {
  std::vector<std::uint8_t> bytes;
  if (!reader.next_frame(bytes)) {
    return std::unexpected(MediaError::process(std::string(kUnreadableFrame)));
  }
  return bytes;
}

// The first frame of the backward block that ends at `end`: 8 frames, fewer near the start.
std::int64_t block_start(std::int64_t end) {
  return std::max<std::int64_t>(end - (kBackwardBlock - 1), 0);
}

void give(const PeopleCallback& callback, PeopleUpdate update) {
  if (callback) callback(std::move(update));
}

using WingItem = std::expected<std::optional<WingFrame>, MediaError>;

// ffmpeg's decoding threads a reader: one starts soonest and decodes faster than the scan
// measures, leaving the cores to the detector.
constexpr std::uint32_t kDecoderThreads = 1;

// Forward steps the scan may take ahead of their turns while the backward wing's frame is decoded.
constexpr std::size_t kForwardEarly = 8;

// Frames a wing's thread may have read before the scan measures them.
constexpr std::size_t kReadAhead = 3;

// A wing thread's loop: sends what `next` gives until it gives an error, the end of the video
// (none) or a cut, a send fails because the scan has gone, or `stop` is set. Nothing escapes: a
// failure of `next` becomes its error item.
template <class Next>
void read_ahead(Sender<WingItem>& out, const std::atomic<bool>& stop, Next&& next) noexcept {
  try {
    while (!stop.load(std::memory_order_relaxed)) {
      WingItem item = catch_backend([&]() -> WingItem { return next(); });
      const bool last = !item || !*item || (*item)->step.cut;
      if (!out.send(std::move(item)) || last) return;
    }
  } catch (const std::exception& e) {
    // Only a send that ran out of memory gets here; the scan hears of it if it can.
    try {
      out.send(std::unexpected(backend_error(e)));
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace

std::string stripe_lock_name(std::int64_t frame) {
  const std::int64_t stripe = ((frame % kStripes) + kStripes) % kStripes;
  return fmt::format("stripe-{}.lock", stripe);
}

const std::vector<PersonBox>* saved_boxes(std::span<const project::PitchShot> shots, Ticks time) {
  for (const project::PitchShot& shot : shots) {
    const auto index = shot.index(time);
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= shot.people.size()) continue;
    const auto i = static_cast<std::uint64_t>(*index);
    if (!shot.people_coverage_known && (shot.crop_frames.empty() || shot.people[i].empty())) {
      continue;
    }
    if (std::ranges::binary_search(shot.crop_frames, i)) continue;
    return &shot.people[i];
  }
  return nullptr;
}

std::expected<Measured, MediaError> measured(const PeopleScanRequest& request, const Cache& cache,
                                             std::int64_t frame,
                                             std::span<const std::uint8_t> bytes,
                                             const cv::Mat& image, const std::atomic<bool>& cancel,
                                             bool refine) {
  const auto settled = [&](const std::optional<Measured>& m) {
    return m && !(refine && m->pending_refinement);
  };
  auto stored = cache.frame(frame);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (settled(*stored)) return std::move(**stored);

  auto lock = cache.lock(stripe_lock_name(frame), cancel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  stored = cache.frame(frame);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (settled(*stored)) return std::move(**stored);

  const auto shirts_of = [&](const std::vector<PersonBox>& boxes) {
    return project::sample_shirts(bytes, request.media.width, request.media.height, boxes);
  };
  Measured record;
  std::vector<PersonBox> kept;  // the boxes an earlier analysis may have seen
  if (*stored) {
    kept = (*stored)->boxes;
    record.boxes = kept;
  } else {
    const Ticks time = Ticks::from_frame(frame, request.media.fps);
    if (const auto* saved = saved_boxes(request.saved_shots, time)) {
      record.boxes = *saved;
      record.shirts = shirts_of(record.boxes);
      record.pending_refinement = false;
      if (auto ok = cache.store_frame(frame, record); !ok) return std::unexpected(ok.error());
      return record;
    }
    auto detected = detect(request.model, request.runtime_library, image);
    if (!detected) return std::unexpected(std::move(detected.error()));
    record.boxes = std::move(*detected);
    if (!refine) {
      record.shirts = shirts_of(record.boxes);
      record.pending_refinement = true;
      if (auto ok = cache.store_frame(frame, record); !ok) return std::unexpected(ok.error());
      return record;
    }
  }
  if (auto ok = ball::refine(request.model, request.runtime_library, image, record.boxes, cancel);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  record.shirts = shirts_of(record.boxes);
  // Player ids come from a detection's frame and foot point: boxes stored before keep theirs.
  for (std::size_t i = 0; i < std::min(record.boxes.size(), kept.size()); ++i) {
    record.boxes[i].feet = kept[i].feet;
  }
  record.pending_refinement = false;
  if (auto ok = cache.store_frame(frame, record); !ok) return std::unexpected(ok.error());
  return record;
}

std::pair<ExplainAnalysis, std::vector<ShirtSample>> Scene::analyse(
    const PeopleScanRequest& request, std::optional<project::KitPair>& kits,
    std::span<const ShirtSample> prior, bool snapshot) const {
  const std::uint32_t height = request.media.height;
  const project::FrameRate fps = request.media.fps;
  project::PitchShot shot;
  for (const Frame& f : frames) shot.people.push_back(f.measurement.boxes);

  const project::ShotScale fallback = project::ShotScale::fallback(height);
  std::optional<project::ShotScale> scale;
  for (const project::PitchShot& saved : request.saved_shots) {
    if (saved.index(request.time) && !same_scale(saved.scale, fallback)) {
      scale = saved.scale;
      break;
    }
  }
  if (!scale) {
    if (auto fit = project::ShotScale::fit(shot.people, height)) scale = fit->scale;
  }
  shot.scale = scale.value_or(fallback);

  Affine back = Affine::identity();
  if (!frames.empty()) {
    const Affine& first = frames.front().camera;
    const double det = first.determinant();
    if (invertible(det)) back = inverse(first, det);
  }
  for (const Frame& f : frames) shot.camera.push_back(transform_of(f.camera.compose(back)));
  shot.start = Ticks::from_frame(start, fps);
  shot.fps = fps;
  shot.people_coverage_known = true;

  std::vector<project::FrameShirts> shirts;
  shirts.reserve(frames.size());
  for (const Frame& f : frames) shirts.push_back(f.measurement.shirts);
  const std::span<const project::PitchShot> shots(&shot, 1);
  const std::span<const std::vector<project::FrameShirts>> shot_shirts(&shirts, 1);
  std::vector<ShirtSample> samples = project::kit_samples(shots, shot_shirts, height);

  if (!(frames.size() == 1 && kits)) {
    std::optional<project::KitPair> fitted;
    if (prior.empty()) {
      fitted = project::fit_on_demand_kit_samples(samples);
    } else if (!samples.empty()) {
      std::vector<ShirtSample> all(prior.begin(), prior.end());
      all.insert(all.end(), samples.begin(), samples.end());
      fitted = project::fit_on_demand_kit_samples(all);
    }
    if (fitted) kits = fitted;
  }

  project::ExplainShot built = snapshot ? project::build_people_snapshot(shot, shirts, height, kits)
                                        : project::build_people_shot(shot, shirts, height, kits);
  if (!snapshot && std::ranges::none_of(built.wide_frames, [](bool w) { return w; })) {
    built = project::build_people_snapshot(shot, shirts, height, kits);
  }
  ExplainAnalysis analysis;
  analysis.kits = kits;
  analysis.shots.push_back(std::move(built));
  return {std::move(analysis), std::move(samples)};
}

std::expected<SequentialFrameReader, MediaError> people_reader(const PeopleScanRequest& request,
                                                               std::int64_t first,
                                                               std::uint64_t count) {
  const auto& media = request.media;
  const std::filesystem::path video =
      request.project.resolve_rel(media.analysis_path ? *media.analysis_path : media.original_path);
  return SequentialFrameReader::open_with_format(
      request.ffmpeg, video, media.fps,
      static_cast<std::uint64_t>(std::max<std::int64_t>(first, 0)), count, media.width,
      media.height, RawPixelFormat::Rgb24, kDecoderThreads);
}

std::optional<Affine> saved_motion(const PeopleScanRequest& request, std::int64_t from,
                                   std::int64_t to) {
  const Ticks a_time = Ticks::from_frame(from, request.media.fps);
  const Ticks b_time = Ticks::from_frame(to, request.media.fps);
  for (const project::PitchShot& shot : request.saved_shots) {
    const auto a = shot.camera_at(a_time);
    const auto b = shot.camera_at(b_time);
    if (!a || !b) continue;
    const Affine from_a = affine_of(*a);
    const double det = from_a.determinant();
    if (!invertible(det)) continue;
    return affine_of(*b).compose(inverse(from_a, det));
  }
  return std::nullopt;
}

struct Wing::Reading {
  explicit Reading(Receiver<WingItem> r) : receiver(std::move(r)) {}

  Receiver<WingItem> receiver;
  // Declared after the receiver: dropped first, it stops, closes and joins the thread.
  DecodingThread<WingItem> thread{receiver};
};

Wing::Wing(std::int64_t pivot, int direction, std::int64_t limit, CameraEstimator estimator)
    : estimator_(std::move(estimator)), current_(pivot), direction_(direction), limit_(limit) {}
Wing::Wing(Wing&&) noexcept = default;
Wing& Wing::operator=(Wing&&) noexcept = default;
Wing::~Wing() = default;

std::expected<Wing, MediaError> Wing::create(std::int64_t pivot, int direction, std::int64_t limit,
                                             const cv::Mat& pivot_image) {
  CameraEstimator estimator(true);
  if (auto first = estimator.update(pivot_image); !first) {
    return std::unexpected(std::move(first.error()));
  }
  return Wing(pivot, direction, limit, std::move(estimator));
}

std::expected<void, MediaError> Wing::start(const PeopleScanRequest& request,
                                            const std::atomic<bool>& cancel,
                                            std::optional<SequentialFrameReader> opened) {
  const std::int64_t first = project::sat_add(current_, direction_);
  if (reading_ || !estimator_ || done_ || first < 0 || first >= limit_) return {};
  auto [sender, receiver] = bounded_channel<WingItem>(kReadAhead);
  auto reading = std::make_unique<Reading>(std::move(receiver));
  // The frame bytes, the BGR image and the estimator's step: the work of a step before measuring.
  const auto look = [&request](CameraEstimator& estimator,
                               std::vector<std::uint8_t> bytes) -> WingItem {
    auto image = rgb_to_bgr(request.media.width, request.media.height, bytes);
    if (!image) return std::unexpected(std::move(image.error()));
    auto step = estimator.update(*image);
    if (!step) return std::unexpected(std::move(step.error()));
    return std::optional<WingFrame>(WingFrame{std::move(bytes), std::move(*image), *step});
  };
  std::expected<void, MediaError> started;
  if (direction_ < 0) {
    // The reader only goes forward: decode the block of up to 8 frames that ends at the next
    // frame, use it newest first.
    started = reading->thread.start([&request, &cancel, look, first, out = std::move(sender),
                                     estimator = std::move(*estimator_), ahead = std::move(opened)](
                                        const std::atomic<bool>& stop) mutable {
      std::int64_t next_frame = first;
      std::vector<std::vector<std::uint8_t>> pending;
      // `ahead` reads the block after the one being used into `following`, up to two frames each
      // time a frame of the current block is handed on, so that ffmpeg starts up and decodes
      // while the scan measures (the first block's reader may come opened). It is started as soon
      // as the current block was read; a failed start or read is left to that block's turn, which
      // starts a reader of its own and reports what fails then.
      std::int64_t ahead_end = ahead ? first : -1;
      std::uint64_t ahead_count =
          ahead ? static_cast<std::uint64_t>(first - block_start(first) + 1) : 0;
      std::vector<std::vector<std::uint8_t>> following;
      read_ahead(out, stop, [&]() -> WingItem {
        if (next_frame < 0) return std::optional<WingFrame>();
        if (pending.empty()) {
          const std::int64_t block = block_start(next_frame);
          const auto count = static_cast<std::uint64_t>(next_frame - block + 1);
          std::optional<SequentialFrameReader> reader;
          if (ahead && ahead_end == next_frame) {
            reader = std::move(ahead);
            pending = std::move(following);
          }
          ahead.reset();
          following.clear();
          if (!reader) {
            pending.clear();
            auto opened = people_reader(request, block, count);
            if (!opened) return std::unexpected(std::move(opened.error()));
            reader.emplace(std::move(*opened));
          }
          while (pending.size() < count) {
            if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
            if (stop.load(std::memory_order_relaxed)) {
              return std::unexpected(MediaError::cancelled());
            }
            auto frame = next(*reader);
            if (!frame) return std::unexpected(std::move(frame.error()));
            pending.push_back(std::move(*frame));
          }
          reader.reset();
          if (block > 0) {
            const std::int64_t end = block - 1;
            const std::int64_t start = block_start(end);
            const auto frames = static_cast<std::uint64_t>(end - start + 1);
            if (auto opened = people_reader(request, start, frames)) {
              ahead.emplace(std::move(*opened));
              ahead_end = end;
              ahead_count = frames;
            }
          }
        } else if (pending.size() + kReadAhead <= static_cast<std::size_t>(kBackwardBlock)) {
          // Once the scan has frames of this block waiting, so that ffmpeg had time to start.
          for (std::size_t i = 0; i < 2 && ahead && following.size() < ahead_count &&
                                  !stop.load(std::memory_order_relaxed);
               ++i) {
            std::vector<std::uint8_t> bytes;
            if (ahead->next_frame(bytes)) {
              following.push_back(std::move(bytes));
            } else {
              ahead.reset();
              following.clear();
            }
          }
        }
        std::vector<std::uint8_t> bytes = std::move(pending.back());
        pending.pop_back();
        --next_frame;
        return look(estimator, std::move(bytes));
      });
    });
  } else {
    started =
        reading->thread.start([&request, look, first, limit = limit_, out = std::move(sender),
                               estimator = std::move(*estimator_),
                               stream = std::move(opened)](const std::atomic<bool>& stop) mutable {
          read_ahead(out, stop, [&]() -> WingItem {
            if (!stream) {
              auto reader =
                  people_reader(request, first, static_cast<std::uint64_t>(limit - first));
              if (!reader) return std::unexpected(std::move(reader.error()));
              stream.emplace(std::move(*reader));
            }
            std::vector<std::uint8_t> bytes;
            auto read = stream->read_frame_or_eof(bytes);
            if (!read) return std::unexpected(std::move(read.error()));
            if (!*read) return std::optional<WingFrame>();
            return look(estimator, std::move(bytes));
          });
        });
  }
  estimator_.reset();
  if (!started) return std::unexpected(std::move(started.error()));
  reading_ = std::move(reading);
  return {};
}

std::expected<std::optional<Frame>, MediaError> Wing::step(const PeopleScanRequest& request,
                                                           const Cache& cache,
                                                           const std::atomic<bool>& cancel) {
  const std::int64_t target = project::sat_add(current_, direction_);
  if (done_ || target < 0 || target >= limit_) {
    done_ = true;
    return std::optional<Frame>();
  }
  if (auto started = start(request, cancel); !started) {
    return std::unexpected(std::move(started.error()));
  }
  if (!reading_) return std::unexpected(MediaError::process("The wing's reading thread is gone"));
  auto item = arrived_ ? std::move(*arrived_) : receive(reading_->receiver);
  arrived_.reset();
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item || (*item)->step.cut) {
    // The end of the video, or a cut: the cut frame belongs to the neighbouring shot.
    done_ = true;
    reading_.reset();
    return std::optional<Frame>();
  }
  WingFrame& frame = **item;
  const Affine motion = saved_motion(request, current_, target).value_or(frame.step.from_previous);
  camera_ = motion.compose(camera_);
  current_ = target;
  auto measurement = measured(request, cache, target, frame.bytes, frame.image, cancel, true);
  if (!measurement) return std::unexpected(std::move(measurement.error()));
  return std::optional<Frame>(Frame{std::move(*measurement), camera_});
}

bool Wing::ready() {
  if (done_ || !reading_ || arrived_ || reading_->receiver.disconnected()) return true;
  if (auto item = reading_->receiver.try_recv()) arrived_.emplace(std::move(*item));
  return arrived_.has_value();
}

std::expected<ExplainAnalysis, MediaError> scan_shot(const PeopleScanRequest& request,
                                                     const std::atomic<bool>& cancel,
                                                     const PeopleCallback& callback) {
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
  auto opened = Cache::open(request.project, request.media, request.model);
  if (!opened) return std::unexpected(std::move(opened.error()));
  opened->stop_reads_on(cancel);
  const Cache& cache = *opened;
  const project::FrameRate fps = request.media.fps;

  const std::int64_t last =
      Ticks(project::sat_sub(request.media.duration.value, 1)).frame_at_or_before(fps);
  const std::int64_t pivot =
      std::clamp<std::int64_t>(request.time.to_frame(fps), 0, std::max<std::int64_t>(last, 0));

  if (auto done = cache.completed_at(pivot); !done || *done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(**done);
  }
  auto kits = cache.kits();
  if (!kits) return std::unexpected(std::move(kits.error()));
  std::optional<project::KitPair> kit_colours = *kits;

  std::optional<ExplainAnalysis> previous;
  {
    auto stored = cache.containing("pivots", pivot);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) {
      previous = std::move(**stored);
      give(callback, {PeopleUpdate::Partial{*previous}});
      if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
    }
  }

  // The wings' first readers start now, so that ffmpeg starts up while the pivot is measured and
  // analysed; a reader that fails to start here is started again by its wing, which reports the
  // failure. Without a given pivot frame the forward reader starts at the pivot and reads it.
  const std::int64_t limit = project::sat_add(last, 1);
  std::optional<SequentialFrameReader> backward_reader;
  if (pivot > 0) {
    const std::int64_t first = block_start(pivot - 1);
    if (auto r = people_reader(request, first, static_cast<std::uint64_t>(pivot - first))) {
      backward_reader.emplace(std::move(*r));
    }
  }
  std::optional<SequentialFrameReader> forward_reader;
  std::vector<std::uint8_t> pivot_bytes;
  if (request.frame) {
    pivot_bytes = *request.frame;
    if (pivot + 1 < limit) {
      if (auto r =
              people_reader(request, pivot + 1, static_cast<std::uint64_t>(limit - pivot - 1))) {
        forward_reader.emplace(std::move(*r));
      }
    }
  } else {
    auto reader = people_reader(
        request, pivot, static_cast<std::uint64_t>(std::max<std::int64_t>(limit - pivot, 1)));
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto frame = next(*reader);
    if (!frame) return std::unexpected(std::move(frame.error()));
    pivot_bytes = std::move(*frame);
    forward_reader.emplace(std::move(*reader));
  }
  auto pivot_image = rgb_to_bgr(request.media.width, request.media.height, pivot_bytes);
  if (!pivot_image) return std::unexpected(std::move(pivot_image.error()));
  auto pivot_measure = measured(request, cache, pivot, pivot_bytes, *pivot_image, cancel, false);
  if (!pivot_measure) return std::unexpected(std::move(pivot_measure.error()));

  Scene scene;
  scene.start = pivot;
  scene.frames.push_back({std::move(*pivot_measure), Affine::identity()});

  if (!previous) {
    auto kit_copy = kit_colours;
    auto analysed = scene.analyse(request, kit_copy, {}, true);
    if (auto ok = cache.store("pivots", pivot, pivot + 1, analysed.first); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    previous = analysed.first;
    give(callback, {PeopleUpdate::Partial{std::move(analysed.first)}});
  }

  auto completion = cache.lock("complete.lock", cancel);
  if (!completion) return std::unexpected(std::move(completion.error()));

  if (auto done = cache.completed_at(pivot); !done || *done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(**done);
  }
  auto prior = cache.prior_samples();
  if (!prior) return std::unexpected(std::move(prior.error()));
  if (auto again = cache.kits(); !again) {
    return std::unexpected(std::move(again.error()));
  } else if (*again) {
    kit_colours = *again;
  }

  // The wings start reading before the pivot's refinement, so that their first frames are
  // decoded and their camera steps estimated meanwhile.
  auto backward = Wing::create(pivot, -1, limit, *pivot_image);
  if (!backward) return std::unexpected(std::move(backward.error()));
  auto forward = Wing::create(pivot, 1, limit, *pivot_image);
  if (!forward) return std::unexpected(std::move(forward.error()));
  if (auto ok = backward->start(request, cancel, std::move(backward_reader)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = forward->start(request, cancel, std::move(forward_reader)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  if (scene.frames.front().measurement.pending_refinement) {
    auto refined = measured(request, cache, pivot, pivot_bytes, *pivot_image, cancel, true);
    if (!refined) return std::unexpected(std::move(refined.error()));
    scene.frames.front().measurement = std::move(*refined);
  }
  pivot_image->release();

  // Forward steps taken while the backward wing's frame was still being decoded (as at the start,
  // while its first ffmpeg starts up), in order, each kept for its own turn: the scene, the
  // analyses and the updates are those of steps taken turn by turn.
  std::deque<std::expected<std::optional<Frame>, MediaError>> forward_early;
  bool forward_ended = false;  // forward_early ends with the wing's end or an error
  std::uint64_t threshold = kFirstPartial;
  while (!(backward->done() && forward->done() && forward_early.empty())) {
    while (!forward_ended && !forward->done() && forward_early.size() < kForwardEarly &&
           !backward->ready()) {
      if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
      auto step = forward->step(request, cache, cancel);
      forward_ended = !step || !*step;
      forward_early.push_back(std::move(step));
    }
    if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
    auto earlier = backward->step(request, cache, cancel);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    if (*earlier) {
      scene.frames.push_front(std::move(**earlier));
      scene.start -= 1;
    }
    std::expected<std::optional<Frame>, MediaError> later = std::optional<Frame>();
    if (!forward_early.empty()) {
      later = std::move(forward_early.front());
      forward_early.pop_front();
    } else {
      if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
      later = forward->step(request, cache, cancel);
    }
    if (!later) return std::unexpected(std::move(later.error()));
    if (*later) scene.frames.push_back(std::move(**later));

    const std::uint64_t n = scene.frames.size();
    if (n >= threshold) {
      auto kit_copy = kit_colours;
      auto analysed = scene.analyse(request, kit_copy, *prior, true);
      if (previous) {
        for (const auto& shot : previous->shots) {
          for (auto& mine : analysed.first.shots) mine.retain_identities_from(shot);
        }
      }
      previous = analysed.first;
      give(callback, {PeopleUpdate::Partial{std::move(analysed.first)}});
      threshold += std::min(std::max<std::uint64_t>(threshold, 10), kLargestPartialStep);
    }
    give(callback, {PeopleUpdate::Progress{n}});
  }

  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
  auto [final_analysis, samples] = scene.analyse(request, kit_colours, *prior, false);
  const std::int64_t n = static_cast<std::int64_t>(scene.frames.size());
  const std::int64_t first = scene.start;
  const std::int64_t end = project::sat_add(first, n);
  auto pivots = cache.related("pivots", first, end);
  if (!pivots) return std::unexpected(std::move(pivots.error()));
  for (auto& mine : final_analysis.shots) {
    for (const auto& analysis : *pivots) {
      for (const auto& shot : analysis.shots) mine.retain_identities_from(shot);
    }
    if (previous) {
      for (const auto& shot : previous->shots) mine.retain_identities_from(shot);
    }
    for (const auto& analysis : *pivots) {
      for (const auto& shot : analysis.shots) mine.keep_frozen_observations(shot);
    }
  }
  if (final_analysis.kits) {
    if (auto ok = cache.store_kits(*final_analysis.kits); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = cache.store_samples(first, end, samples); !ok) return std::unexpected(ok.error());
  if (auto ok = cache.store("shots", first, end, final_analysis); !ok) {
    return std::unexpected(ok.error());
  }
  return final_analysis;
}

}  // namespace kestrova::media::ball
