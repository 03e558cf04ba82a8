// The Explain data cache: the people analysis of each clip for Explain mode, kept as one shared,
// read-only ExplainAnalysis per clip and filled by one background job at a time
// ("kestrova-explain"), which walks the shot around a requested time with the people scan and
// reports partial results, progress and its final result through a channel that `collect` drains
// once per frame. A warm-up thread ("explain-warmup") builds the people detector once per frame
// size. Everything but the worker and warm-up threads runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/repaint.hpp"
#include "media/ball/people.hpp"
#include "media/channel.hpp"
#include "media/error.hpp"
#include "media/pixel_format.hpp"
#include "project/ball.hpp"
#include "project/explain_tracks.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

using SharedAnalysis = std::shared_ptr<const project::ExplainAnalysis>;

// What the worker sends back.
struct ExplainUpdate {
  // Intermediate shots: merged at once, not covered.
  struct Partial {
    project::ExplainAnalysis analysis;
  };
  // Frames read by the people scan so far.
  struct Progress {
    std::uint64_t frames = 0;
  };
  // The final analysis or the failure's text; ends the job.
  struct Finished {
    std::expected<project::ExplainAnalysis, std::string> result;
  };
  std::variant<Partial, Progress, Finished> value;
};

// The frame on screen as the request sees it: its source time when known, its bytes (four per
// pixel) and their order.
struct DisplayedFrame {
  std::optional<project::Ticks> time;
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  media::PixelFormat order = media::PixelFormat::Rgba8;
};

// Tightly packed RGB of a four-byte frame: bytes 0, 1, 2 of each RGBA pixel, 2, 1, 0 of each BGRA
// pixel; a trailing partial pixel is ignored.
std::vector<std::uint8_t> packed_rgb(std::span<const std::uint8_t> pixels,
                                     media::PixelFormat order);

// The work the cache hands to its threads. The real one reads the people cache, finds the
// detector in the application tree and scans; tests put stand-ins in its place.
struct ExplainBackend {
  using LoadCached =
      std::function<std::expected<std::optional<project::ExplainAnalysis>, media::MediaError>(
          const project::ProjectFolder&, const project::MediaAsset&,
          const std::filesystem::path& model, project::Ticks, const std::atomic<bool>& cancel)>;
  // The detector model and the ONNX Runtime library.
  using Assets = std::function<
      std::expected<std::pair<std::filesystem::path, std::filesystem::path>, media::MediaError>()>;
  using Scan = std::function<std::expected<project::ExplainAnalysis, media::MediaError>(
      const media::ball::PeopleScanRequest&, const std::atomic<bool>&,
      const media::ball::PeopleCallback&)>;
  using Warm =
      std::function<void(const std::filesystem::path& model, const std::filesystem::path& runtime,
                         std::uint32_t width, std::uint32_t height)>;
  // Starts a named thread; the error is the system's text.
  using Spawn = std::function<std::expected<std::thread, std::string>(const std::string& name,
                                                                      std::function<void()> body)>;

  LoadCached load_cached;
  Assets assets;
  Scan scan;
  Warm warm;
  Spawn spawn;

  static ExplainBackend real();
};

class ExplainData {
 public:
  // One clip's analysis.
  struct Entry {
    std::vector<project::TimeRange> covered;  // [start, end) whose analysis is final
    std::optional<std::pair<project::Ticks, std::string>> error;  // time asked, text
    SharedAnalysis analysis = std::make_shared<const project::ExplainAnalysis>();

    // Merges shots, copying the analysis first unless this entry holds the only reference; with
    // `mark_covered` the shots' ranges become covered, replacing the ranges they overlap.
    void apply(project::ExplainAnalysis incoming, bool mark_covered);
  };

  // The running job. Dropping it sets its cancel flag.
  struct Job {
    media::Receiver<ExplainUpdate> receiver;
    std::shared_ptr<std::atomic<bool>> cancel;
    project::Uuid clip;
    project::Ticks time;
    std::uint64_t progress = 0;

    Job() = default;
    Job(Job&&) noexcept = default;
    ~Job() {
      if (cancel) cancel->store(true);
    }
  };

  ExplainData() : ExplainData(ExplainBackend::real()) {}
  explicit ExplainData(ExplainBackend backend);
  ExplainData(const ExplainData&) = delete;
  ExplainData& operator=(const ExplainData&) = delete;
  // Stops the job and waits for every thread to end.
  ~ExplainData();

  // Makes sure an analysis of t (a frame start of the clip) exists or is being made.
  void request(const project::MediaAsset& clip, project::Ticks t,
               std::span<const project::BallTrack> ball_tracks,
               const project::ProjectFolder& folder, std::string ffmpeg,
               const std::optional<DisplayedFrame>& displayed, const RepaintHandle& repaint);
  // Merges every update that has arrived; never waits.
  void collect();
  // Warms the people detector for the clip's frame size, once per size.
  void prewarm(const project::MediaAsset& clip);
  // Drops the job when it serves the clip and clears the clip's error.
  void cancel(const project::Uuid& clip);
  // Drops the job, whatever it serves.
  void drop_job() { job_.reset(); }
  // Drops the job and every entry, and remembers the project they now belong to.
  void reset_for_project(const project::Uuid& project);

  // The clip's analysis when it holds at least one shot (partial results count).
  SharedAnalysis ready(const project::Uuid& clip) const;
  // Whether t lies in one of the clip's covered ranges.
  bool complete(const project::Uuid& clip, project::Ticks t) const;
  std::optional<std::string> error(const project::Uuid& clip) const;
  // Clears the clip's error (the inspector's Retry).
  void clear_error(const project::Uuid& clip);
  // Merges a final analysis into the clip's entry, as a finished job does.
  void merge_final(const project::Uuid& clip, project::ExplainAnalysis analysis);
  // Replaces the work handed to later threads.
  void set_backend(ExplainBackend backend) { backend_ = std::move(backend); }

  const Job* job() const { return job_ ? &*job_ : nullptr; }
  const Entry* entry(const project::Uuid& clip) const;
  const std::optional<project::Uuid>& project() const { return project_; }
  std::size_t thread_count() const { return threads_.size(); }

 private:
  struct Thread {
    std::thread handle;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  struct UuidHash {
    std::size_t operator()(const project::Uuid& id) const noexcept;
  };

  // Starts `body` on a thread of the list; false (with the text) when none could be made.
  std::expected<void, std::string> start_thread(const std::string& name,
                                                std::function<void()> body);

  ExplainBackend backend_;
  std::optional<Job> job_;
  std::vector<Thread> threads_;
  std::unordered_map<project::Uuid, Entry, UuidHash> entries_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> warmed_size_;
  std::optional<project::Uuid> project_;
};

}  // namespace kestrova::app
