// The people scan of a shot: from a clip and a time it walks outwards from the frame at that time
// (the pivot) in both directions to the shot's cuts, measures every frame (people and shirt
// colours, stored per frame in the clip's people cache and shared with other scans), and
// analyses the gathered frames into the shot's players and teams. Also the per-frame measurement
// and the scene analysis it is made of.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ball/camera.hpp"
#include "media/ball/detection.hpp"
#include "media/ball/people_cache.hpp"
#include "media/decoder.hpp"
#include "media/error.hpp"
#include "project/explain_tracks.hpp"
#include "project/follow.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"

namespace kestrova::media::ball {

// What a people scan works on; read-only for the whole scan.
struct PeopleScanRequest {
  project::ProjectFolder project;
  project::MediaAsset media;
  std::string ffmpeg;
  std::filesystem::path model;
  // Pitch shots of the clip's saved ball scans: their person boxes stand in for detection, their
  // cameras for camera estimation and their scale, where they cover the time, for the fit.
  std::vector<project::PitchShot> saved_shots;
  std::optional<std::filesystem::path> runtime_library;
  project::Ticks time;
  // The frame at `time` as RGB bytes at the clip's size; decoded when absent.
  std::optional<std::vector<std::uint8_t>> frame;
};

// What a scan reports while it works.
struct PeopleUpdate {
  // A snapshot analysis (one shot) of the frames gathered so far.
  struct Partial {
    project::ExplainAnalysis analysis;
  };
  // Frames gathered so far, the pivot included.
  struct Progress {
    std::uint64_t frames = 0;
  };
  std::variant<Partial, Progress> value;
};

using PeopleCallback = std::function<void(PeopleUpdate)>;

// One gathered frame: its measurement and the camera from the pivot's pixels into its own.
struct Frame {
  Measured measurement;
  Affine camera;
};

// The frames gathered so far, in clip order: frames[i] is frame start + i.
struct Scene {
  std::deque<Frame> frames;
  std::int64_t start = 0;

  // The scene as one analysed shot and its shirt samples. `kits` may be replaced by a new fit;
  // `prior` are the shirt samples of the clip's finished shots.
  std::pair<project::ExplainAnalysis, std::vector<project::ShirtSample>> analyse(
      const PeopleScanRequest& request, std::optional<project::KitPair>& kits,
      std::span<const project::ShirtSample> prior, bool snapshot) const;
};

// The boxes a saved ball scan holds for the frame at `time`, or none.
const std::vector<project::PersonBox>* saved_boxes(std::span<const project::PitchShot> shots,
                                                   project::Ticks time);

// "stripe-{n}.lock" of a frame: n is the frame number modulo 16 (0 … 15, negatives included).
std::string stripe_lock_name(std::int64_t frame);

// The people of frame `frame` (bytes: RGB; image: the same frame as BGR), from the cache, from a
// saved ball scan, or measured under the frame's stripe lock and stored. With `refine` a record
// still pending refinement is completed.
std::expected<Measured, MediaError> measured(const PeopleScanRequest& request, const Cache& cache,
                                             std::int64_t frame,
                                             std::span<const std::uint8_t> bytes,
                                             const cv::Mat& image, const std::atomic<bool>& cancel,
                                             bool refine);

// An rgb24 reader of `count` frames of the clip from `first` (clamped to 0).
std::expected<SequentialFrameReader, MediaError> people_reader(const PeopleScanRequest& request,
                                                               std::int64_t first,
                                                               std::uint64_t count);

// The camera motion from one frame to another taken from the saved shots, or none.
std::optional<Affine> saved_motion(const PeopleScanRequest& request, std::int64_t from,
                                   std::int64_t to);

// A frame a wing has read ahead: its RGB bytes, the same as a BGR image and the camera step of
// the wing's estimator onto it.
struct WingFrame {
  std::vector<std::uint8_t> bytes;
  cv::Mat image;
  CameraStep step;
};

// One walking direction of a scan. A thread of the wing's own reads its frames, turns them into
// BGR images and steps the camera estimator on them, a few frames ahead of the steps that measure
// them; it stops at the first cut, at the end of the video or when the wing is dropped.
class Wing {
 public:
  // Feeds the pivot image to a compact camera estimator.
  static std::expected<Wing, MediaError> create(std::int64_t pivot, int direction,
                                                std::int64_t limit, const cv::Mat& pivot_image);

  Wing(Wing&&) noexcept;
  Wing& operator=(Wing&&) noexcept;
  ~Wing();

  // Starts the wing's thread on the frames after the current one, unless the wing is at its end
  // or its thread runs already. `opened`, when given, reads the first of those frames: the block
  // that ends at the next frame (backward) or the frames from the next one on (forward). The
  // request and the cancel flag are read by the wing's thread until the wing is dropped.
  std::expected<void, MediaError> start(const PeopleScanRequest& request,
                                        const std::atomic<bool>& cancel,
                                        std::optional<SequentialFrameReader> opened = {});

  // The next frame in the wing's direction; none once the wing has reached its limit, the end of
  // the video (forward) or a cut. A wing not started yet starts with the request and the cancel
  // flag of its first step.
  std::expected<std::optional<Frame>, MediaError> step(const PeopleScanRequest& request,
                                                       const Cache& cache,
                                                       const std::atomic<bool>& cancel);

  bool done() const { return done_; }

  // Whether the next step can begin measuring without waiting for the wing's thread: its frame
  // (or the end, or an error) has arrived, or the wing is finished or not started.
  bool ready();

 private:
  struct Reading;

  Wing(std::int64_t pivot, int direction, std::int64_t limit, CameraEstimator estimator);

  // The estimator until the wing's thread takes it over.
  std::optional<CameraEstimator> estimator_;
  std::unique_ptr<Reading> reading_;
  // What `ready` took from the wing's thread before the step that uses it.
  std::optional<std::expected<std::optional<WingFrame>, MediaError>> arrived_;
  std::int64_t current_ = 0;
  int direction_ = 1;
  std::int64_t limit_ = 0;
  Affine camera_ = Affine::identity();
  bool done_ = false;
};

// The analysis of the shot around the request's time, from the cache when a finished shot holds
// it, else scanned; reports through `callback` on the calling thread.
std::expected<project::ExplainAnalysis, MediaError> scan_shot(const PeopleScanRequest& request,
                                                              const std::atomic<bool>& cancel,
                                                              const PeopleCallback& callback);

}  // namespace kestrova::media::ball
