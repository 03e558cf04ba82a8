// people-speed PROJECT SECONDS [--clip UUID] [--model PATH] [--runtime PATH]
//
// Times the people scan of the shot around a time of a clip against its detector passes alone.
// The scan runs from an empty people cache on a private copy of the project (its media files
// linked, never written), as Explain mode starts it: the detector's sessions built beforehand and
// the pivot frame handed in, as the Explain view does. Then the same frames are decoded into memory
// and every detector pass the scan made on them (letterboxed, full-frame and refinement windows)
// is run again and timed alone. Prints one line per figure: the shot's frames, the scan's frames a
// second, the detector passes' milliseconds a frame and the ratio of the scan's time to theirs.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/ball/people.hpp"
#include "media/ball/people_detector.hpp"
#include "media/ball/people_refine.hpp"
#include "project/model.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/people_request.hpp"

namespace kestrova::devtool {

namespace {

namespace ball = media::ball;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Frames held decoded at once while the detector passes are timed.
constexpr std::uint64_t kChunkFrames = 16;

// A temporary folder, removed with everything in it when dropped.
class ScratchFolder {
 public:
  static std::expected<ScratchFolder, std::string> make() {
    std::string folder = (fs::temp_directory_path() / "kestrova-people-speed-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      return std::unexpected("cannot make a temporary folder");
    }
    return ScratchFolder(fs::path(folder));
  }
  ScratchFolder(ScratchFolder&& o) noexcept : path_(std::exchange(o.path_, fs::path())) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The project's document and media files (linked, never copied) in `to`, without its caches.
std::expected<void, std::string> copy_project(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to / "media", ec);
  if (!ec) fs::copy_file(from / "project.json", to / "project.json", ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& entry : fs::directory_iterator(from / "media", ec)) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = to / "media" / entry.path().filename();
    fs::create_hard_link(entry.path(), target, ec);
    if (ec) fs::create_symlink(fs::absolute(entry.path()), target, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

// The time of every detector pass `measured` makes on the frames first … first + count − 1 (a
// frame whose people come from a saved ball scan makes none), each frame decoded beforehand.
std::expected<Clock::duration, std::string> detector_passes(const ball::PeopleScanRequest& request,
                                                            std::int64_t first, std::uint64_t count,
                                                            const std::atomic<bool>& cancel) {
  auto reader = ball::people_reader(request, first, count);
  if (!reader) return std::unexpected(reader.error().text());
  Clock::duration passes{};
  const auto timed = [&](ball::PeopleSlot slot, const cv::Mat& image) {
    const auto start = Clock::now();
    auto found = ball::predict(slot, request.model, request.runtime_library, image);
    passes += Clock::now() - start;
    return found;
  };
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t n = std::min(kChunkFrames, count - done);
    std::vector<cv::Mat> images;
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto frame = first + static_cast<std::int64_t>(done + i);
      std::vector<std::uint8_t> bytes;
      if (!reader->next_frame(bytes)) {
        return std::unexpected(fmt::format("could not decode frame {}", frame));
      }
      const auto time = project::Ticks::from_frame(frame, request.media.fps);
      if (ball::saved_boxes(request.saved_shots, time) != nullptr) continue;
      auto image = ball::rgb_to_bgr(request.media.width, request.media.height, bytes);
      if (!image) return std::unexpected(image.error().text());
      images.push_back(std::move(*image));
    }
    for (const cv::Mat& image : images) {
      if (cancel.load()) return std::unexpected("cancelled");
      auto boxes = ball::people::detect_with(image, timed);
      if (!boxes) return std::unexpected(boxes.error().text());
      auto refined = ball::people::refine_with(image, *boxes, cancel, [&](const cv::Mat& window) {
        return timed(ball::PeopleSlot::Patch, window);
      });
      if (!refined) return std::unexpected(refined.error().text());
    }
    done += n;
  }
  return passes;
}

}  // namespace

int run_people_speed(Args args, std::ostream& out, std::ostream& err) {
  const auto options = parse_people_options("people-speed", args, {}, err);
  if (!options) return 1;
  auto scratch = ScratchFolder::make();
  if (!scratch) {
    err << "people-speed: " << scratch.error() << '\n';
    return 1;
  }
  const fs::path copy = scratch->path() / "project";
  if (auto copied = copy_project(options->project, copy); !copied) {
    err << "people-speed: cannot copy the project: " << copied.error() << '\n';
    return 1;
  }
  auto request = people_request(*options, copy);
  if (!request) {
    err << "people-speed: " << request.error() << '\n';
    return 1;
  }
  const project::MediaAsset& clip = request->media;
  if (auto warm = ball::warm_people_detector(request->model, request->runtime_library, clip.width,
                                             clip.height);
      !warm) {
    err << "people-speed: " << warm.error().text() << '\n';
    return 1;
  }
  if (auto attached = attach_pivot_frame(*request); !attached) {
    err << "people-speed: " << attached.error() << '\n';
    return 1;
  }

  const std::atomic<bool>& cancel = cancel_flag();
  const auto started = Clock::now();
  auto analysis = ball::scan_shot(*request, cancel, [](ball::PeopleUpdate) {});
  const auto scan = Clock::now() - started;
  if (!analysis) {
    err << "people-speed: " << analysis.error().text() << '\n';
    return 1;
  }
  if (analysis->shots.empty() || analysis->shots.front().frame_count == 0) {
    err << "people-speed: the scan found no frames\n";
    return 1;
  }
  const auto& shot = analysis->shots.front();
  const std::int64_t first = shot.start.to_frame(shot.fps);
  const std::uint64_t frames = shot.frame_count;

  auto passes = detector_passes(*request, first, frames, cancel);
  if (!passes) {
    err << "people-speed: " << passes.error() << '\n';
    return 1;
  }
  const double scan_seconds = std::chrono::duration<double>(scan).count();
  const double pass_ms =
      std::chrono::duration<double, std::milli>(*passes).count() / static_cast<double>(frames);
  const double scan_ms = 1000.0 * scan_seconds / static_cast<double>(frames);
  out << fmt::format("people scan frames: {}\n", frames);
  out << fmt::format("people scan frames a second: {:.2f}\n",
                     static_cast<double>(frames) / scan_seconds);
  out << fmt::format("people detector passes alone, ms a frame: {:.1f}\n", pass_ms);
  out << fmt::format("people scan time / detector passes alone: {:.2f}\n",
                     pass_ms > 0.0 ? scan_ms / pass_ms : std::nan(""));
  out.flush();
  return 0;
}

}  // namespace kestrova::devtool
