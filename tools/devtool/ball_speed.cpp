// ball-speed FIXTURE [--first N] [--frames N] [--seed FRAME,X,Y] [--profile NAME]... [--repeat N]
//            [--models DIR] [--runtime PATH] [--ffmpeg PATH]
//
// Times the ball scan's stages on the same frames of the fixture clip, each alone, and then the
// whole scan pass and the refine pass, and prints one table: milliseconds per frame of each stage
// alone (decoding through the frame reader, camera estimation, detection, refinement), of the
// scan pass and of the refine pass, and the ratio of each pass to its slowest stage alone.
// With --repeat N every figure is the least of N measurements (a shared machine only ever slows a
// run down). Profiles: `default` (the application's own: Ladder, WholeAlternateFastIo, rescue on),
// `pipelined` (BatchEight, FullPipelined) and `batch` (BatchEight, Full), all three by default, on
// the window of --first, --frames and --seed; and `whole`, the application's whole-video track of
// the entire clip from --seed or the ball in its first frame (stages alone measured 250 frames at
// a time, the scan being the whole track with its shots solved beside it, no separate refine
// pass).
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "media/ball/camera.hpp"
#include "media/ball/detector.hpp"
#include "media/ball/frames.hpp"
#include "media/ball/guided.hpp"
#include "media/ball/refine.hpp"
#include "media/ball/scan_mode.hpp"
#include "media/ball/scan_pass.hpp"
#include "media/ball/stage_timings.hpp"
#include "media/ball/whole.hpp"
#include "media/cores.hpp"
#include "media/error.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"
#include "tools/fixture/fixture_clip.hpp"

#ifndef KESTROVA_DEVTOOL_MODEL
#define KESTROVA_DEVTOOL_MODEL "yolox_s.onnx"
#endif
#ifndef KESTROVA_DEVTOOL_ORT_LIBRARY
#define KESTROVA_DEVTOOL_ORT_LIBRARY "libonnxruntime.so"
#endif

namespace kestrova::devtool {

namespace {

namespace fs = std::filesystem;
namespace ball = media::ball;
namespace json = project::json;
using Clock = std::chrono::steady_clock;

struct Profile {
  std::string_view name;
  ball::TileInference layout;
  ball::ScanMode mode;
  bool whole = false;  // the whole clip, tracked as the application's whole-video track
};

constexpr Profile kProfiles[] = {
    {"default", ball::TileInference::Ladder, ball::ScanMode::WholeAlternateFastIo},
    {"pipelined", ball::TileInference::BatchEight, ball::ScanMode::FullPipelined},
    {"batch", ball::TileInference::BatchEight, ball::ScanMode::Full},
    {"whole", ball::TileInference::Ladder, ball::ScanMode::WholeAlternateFastIo, true},
};
constexpr std::size_t kDefaultProfiles = 3;

// The whole-video track's seed on the fixture clip: the ball in its first frame.
constexpr ball::SeedPoint kWholeSeed{0, {1230.0, 332.0}};
// Frames held decoded at once while the stages are timed alone.
constexpr std::uint64_t kChunkFrames = 250;

struct Options {
  fs::path fixture;
  // Click T1 of the fixture and the ten seconds around it.
  std::int64_t first = 56;
  std::uint64_t frames = 250;
  ball::SeedPoint seed{181, {251.9, 451.7}};
  bool seed_given = false;
  std::vector<Profile> profiles;
  std::uint32_t repeat = 1;
  fs::path models = fs::path(KESTROVA_DEVTOOL_MODEL).parent_path();
  std::optional<fs::path> runtime = fs::path(KESTROVA_DEVTOOL_ORT_LIBRARY);
  std::string ffmpeg = "ffmpeg";
};

using Clip = fixture::FixtureClip;

// Milliseconds per frame of each stage alone and of the two passes.
struct Row {
  double decode = 0.0;
  double camera = 0.0;
  double detect = 0.0;
  double refine = 0.0;
  double scan = 0.0;
  double waits = 0.0;                 // of the detecting thread during the scan
  double refine_pass = std::nan("");  // none for the whole-video track
};

std::optional<Options> parse(Args args, std::ostream& err) {
  if (args.empty()) {
    err << "ball-speed: FIXTURE is required\n";
    return std::nullopt;
  }
  Options o;
  o.fixture = fs::path(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (i + 1 >= args.size()) {
      err << "ball-speed: " << a << " needs a value\n";
      return std::nullopt;
    }
    const std::string_view v = args[++i];
    bool ok = true;
    if (a == "--first") {
      const auto n = parse_number<std::int64_t>(v);
      ok = n && *n >= 0;
      if (ok) o.first = *n;
    } else if (a == "--frames") {
      const auto n = parse_number<std::uint64_t>(v);
      ok = n && *n > 0;
      if (ok) o.frames = *n;
    } else if (a == "--seed") {
      const auto comma = v.find(',');
      const auto frame = parse_number<std::int64_t>(v.substr(0, comma));
      const auto xy = comma == std::string_view::npos
                          ? std::nullopt
                          : parse_pair<double>(v.substr(comma + 1), ',');
      ok = frame && xy;
      if (ok) o.seed = {*frame, {xy->first, xy->second}};
      o.seed_given = ok;
    } else if (a == "--profile") {
      const auto* found = std::find_if(std::begin(kProfiles), std::end(kProfiles),
                                       [&](const Profile& p) { return p.name == v; });
      ok = found != std::end(kProfiles);
      if (ok) o.profiles.push_back(*found);
    } else if (a == "--repeat") {
      const auto n = parse_number<std::uint32_t>(v);
      ok = n && *n > 0;
      if (ok) o.repeat = *n;
    } else if (a == "--models") {
      o.models = fs::path(v);
    } else if (a == "--runtime") {
      o.runtime = fs::path(v);
    } else if (a == "--ffmpeg") {
      o.ffmpeg = std::string(v);
    } else {
      err << "ball-speed: unknown option " << a << '\n';
      return std::nullopt;
    }
    if (!ok) {
      err << "ball-speed: bad value for " << a << ": " << v << '\n';
      return std::nullopt;
    }
  }
  if (o.profiles.empty()) o.profiles.assign(std::begin(kProfiles), kProfiles + kDefaultProfiles);
  return o;
}

// The detector a profile opens, as the application opens it for the clip.
std::expected<ball::BallDetector, media::MediaError> open_detector(const Options& o,
                                                                   const Profile& p,
                                                                   const Clip& clip) {
  const fs::path tile = o.models / "yolox_s.onnx";
  if (p.layout != ball::TileInference::Ladder) {
    return ball::BallDetector::open_with_tiles(tile, o.runtime, ball::Execution::CoreMl, p.layout);
  }
  ball::WholeFrameRequest whole{
      o.models / "yolox_tiny.onnx", clip.width, clip.height, o.models / "yolox_nano.onnx",
      o.models / "yolox_tiny.onnx", p.layout};
  auto detector = ball::BallDetector::open_with_frame(tile, o.runtime, ball::Execution::CoreMl,
                                                      p.layout, whole);
  // With a nano model the device route always turns rescue on.
  if (detector) detector->rescue = ball::Rescue::On;
  return detector;
}

double per_frame(Clock::duration elapsed, std::uint64_t frames) {
  return std::chrono::duration<double, std::milli>(elapsed).count() / static_cast<double>(frames);
}

std::int64_t clip_frame(const ball::ScanKey& key, std::size_t i) {
  return key.first_frame + static_cast<std::int64_t>(i);
}

// The frames and seed a profile scans: the option's window, or for `whole` the whole clip from
// --seed when given, else from the ball in the fixture clip's first frame.
struct Window {
  std::int64_t first = 0;
  std::uint64_t frames = 0;
  ball::SeedPoint seed;
};

Window window_of(const Options& o, const Profile& p, const Clip& clip) {
  if (p.whole) return {0, clip.frames, o.seed_given ? o.seed : kWholeSeed};
  return {o.first, o.frames, o.seed};
}

// The application's whole-video track of the window from an empty ball cache in a temporary
// folder, removed afterwards; its wall time, shot solving and the last shot included.
std::expected<Clock::duration, std::string> whole_track(const Options& o, const Profile& p,
                                                        const Clip& clip, const Window& w,
                                                        ball::BallDetector& detector) {
  std::string folder = (fs::temp_directory_path() / "kestrova-ball-speed-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected("cannot make a temporary folder");
  ball::TrackRequest request;
  request.ffmpeg = o.ffmpeg;
  request.video = clip.video;
  request.clip_id = clip.id;
  request.width = clip.width;
  request.height = clip.height;
  request.frame_rate = {25, 1};
  request.first_frame = w.first;
  request.last_frame = w.first + static_cast<std::int64_t>(w.frames) - 1;
  request.seed = {project::Ticks::from_frame(w.seed.frame, request.frame_rate),
                  {static_cast<float>(w.seed.click[0] / clip.width),
                   static_cast<float>(w.seed.click[1] / clip.height)}};
  request.mode = p.mode;
  const ball::BallCache cache{fs::path(folder)};
  const auto start = Clock::now();
  auto track = ball::whole::track_whole_video(request, detector, cache, cancel_flag(), nullptr);
  const auto elapsed = Clock::now() - start;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!track) return std::unexpected(track.error().text());
  return elapsed;
}

std::expected<Row, std::string> measure(const Options& o, const Profile& p, const Clip& clip) {
  auto detector = open_detector(o, p, clip);
  if (!detector) return std::unexpected(detector.error().text());
  const Window window = window_of(o, p, clip);
  ball::ScanKey key;
  key.model_hash = detector->model_hash;
  key.first_frame = window.first;
  key.count = window.frames;
  key.dims = {clip.width, clip.height};
  key.fps = {25, 1};
  const std::atomic<bool>& cancel = cancel_flag();
  const auto source = [&]() {
    return ball::VideoFrames::for_mode(o.ffmpeg, clip.video, key, p.mode);
  };
  Row row;

  auto frames = source();
  if (!frames) return std::unexpected(frames.error().text());
  const bool compact = ball::is_pipelined(p.mode) && frames->bgr();
  ball::CameraEstimator camera(compact);
  auto guided = ball::guide(p.mode, window.seed, key.fps);
  Clock::duration decode{}, estimate{}, detect{}, refine{};
  // Each stage looks at the cancel flag before every frame, as the scan does: a chunk of frames
  // through the detector takes far longer than a signal may wait.
  for (std::uint64_t from = 0; from < window.frames; from += kChunkFrames) {
    const std::uint64_t n = std::min(kChunkFrames, window.frames - from);
    std::vector<cv::Mat> decoded;
    decoded.reserve(n);
    auto start = Clock::now();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (auto go_on = ball::check_cancel(cancel); !go_on) {
        return std::unexpected(go_on.error().text());
      }
      auto frame = frames->frame(clip_frame(key, from + i));
      if (!frame) return std::unexpected(frame.error().text());
      decoded.push_back(std::move(*frame));
    }
    decode += Clock::now() - start;

    std::vector<ball::CameraStep> steps;
    steps.reserve(n);
    start = Clock::now();
    for (const cv::Mat& frame : decoded) {
      if (auto go_on = ball::check_cancel(cancel); !go_on) {
        return std::unexpected(go_on.error().text());
      }
      auto step = camera.update(frame);
      if (!step) return std::unexpected(step.error().text());
      steps.push_back(*step);
    }
    estimate += Clock::now() - start;

    start = Clock::now();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (auto go_on = ball::check_cancel(cancel); !go_on) {
        return std::unexpected(go_on.error().text());
      }
      if (guided) {
        auto found = guided->detect(clip_frame(key, from + i), decoded[i], steps[i], *detector);
        if (!found) return std::unexpected(found.error().text());
      } else {
        auto found = detector->frame(decoded[i]);
        if (!found) return std::unexpected(found.error().text());
      }
      (void)detector->take_people();
    }
    detect += Clock::now() - start;

    const std::vector<std::optional<ball::SolvedSample>> path(
        n, ball::SolvedSample{window.seed.click, 1.0, project::BallStatus::Seen});
    const ball::PathSpan span{0, n - 1};
    start = Clock::now();
    auto refined = ball::refine_frames(
        path, span, *detector, cancel, nullptr,
        [&](std::size_t i) -> std::expected<cv::Mat, media::MediaError> { return decoded[i]; });
    if (!refined) return std::unexpected(refined.error().text());
    refine += Clock::now() - start;
  }
  row.decode = per_frame(decode, window.frames);
  row.camera = per_frame(estimate, window.frames);
  row.detect = per_frame(detect, window.frames);
  row.refine = per_frame(refine, window.frames);

  // The scan pass of the profile, from a fresh frame reader.
  detector->timings = std::make_shared<ball::StageTimings>();
  if (p.whole) {
    auto scanned = whole_track(o, p, clip, window, *detector);
    if (!scanned) return std::unexpected(scanned.error());
    row.scan = per_frame(*scanned, window.frames);
  } else {
    frames = source();
    if (!frames) return std::unexpected(frames.error().text());
    frames->timed(detector->timings);
    const auto start = Clock::now();
    auto scan = ball::is_pipelined(p.mode)
                    ? ball::scan_pipelined(key, *std::move(frames), *detector, cancel,
                                           ball::guide(p.mode, window.seed, key.fps), nullptr)
                    : ball::scan_frames(key, *frames, *detector, cancel,
                                        ball::guide(p.mode, window.seed, key.fps), nullptr);
    if (!scan) return std::unexpected(scan.error().text());
    row.scan = per_frame(Clock::now() - start, window.frames);
  }
  const auto inside = detector->timings->report(window.frames);
  // The sequential form waits for its own decoding and camera estimation.
  row.waits = row.scan - inside[static_cast<std::size_t>(ball::Stage::Detect)].ms_per_frame;
  if (p.whole) return row;

  // The refine pass of the profile, with its own frame reader.
  const std::vector<std::optional<ball::SolvedSample>> path(
      window.frames, ball::SolvedSample{window.seed.click, 1.0, project::BallStatus::Seen});
  const ball::PathSpan span{0, window.frames - 1};
  frames = source();
  if (!frames) return std::unexpected(frames.error().text());
  const auto start = Clock::now();
  auto refined = ball::is_pipelined(p.mode)
                     ? ball::refine_pipelined(*std::move(frames), key, path, span, *detector,
                                              cancel, nullptr, ball::pipelined_refiners())
                     : ball::refine(*frames, key, path, span, *detector, cancel, nullptr);
  if (!refined) return std::unexpected(refined.error().text());
  row.refine_pass = per_frame(Clock::now() - start, window.frames);
  return row;
}

}  // namespace

int run_ball_speed(Args args, std::ostream& out, std::ostream& err) {
  auto options = parse(args, err);
  if (!options) return 1;
  auto clip = fixture::read_fixture_clip(options->fixture);
  if (!clip) {
    err << "ball-speed: " << clip.error() << '\n';
    return 1;
  }
  out << fmt::format(
      "{} frames from frame {} of {}x{} (`whole`: all {} frames), {} cores, OpenCV threads {}, "
      "{} refiners; milliseconds per frame\n",
      options->frames, options->first, clip->width, clip->height, clip->frames,
      media::usable_cores(), cv::getNumThreads(), ball::pipelined_refiners());
  out << "| profile | decode | camera | detect | refine | scan | scan / slowest | detector waits "
         "| refine pass | refine pass / slowest |\n";
  out << "|---|---|---|---|---|---|---|---|---|---|\n";
  out.flush();
  for (const Profile& profile : options->profiles) {
    std::expected<Row, std::string> row = std::unexpected(std::string());
    for (std::uint32_t k = 0; k < options->repeat; ++k) {
      auto once = measure(*options, profile, *clip);
      if (!once) {
        err << "ball-speed: " << profile.name << ": " << once.error() << '\n';
        return 1;
      }
      if (!row) {
        row = *once;
        continue;
      }
      for (auto field : {&Row::decode, &Row::camera, &Row::detect, &Row::refine, &Row::scan,
                         &Row::waits, &Row::refine_pass}) {
        (*row).*field = std::min((*row).*field, (*once).*field);
      }
    }
    const double scan_slowest = std::max({row->decode, row->camera, row->detect});
    const double refine_slowest = std::max(row->decode, row->refine);
    const bool refine_pass = !std::isnan(row->refine_pass);
    out << fmt::format(
        "| {} | {:.1f} | {:.1f} | {:.1f} | {:.1f} | {:.1f} | {:.2f} | {:.1f} | {} | {} |\n",
        profile.name, row->decode, row->camera, row->detect, row->refine, row->scan,
        row->scan / scan_slowest, row->waits,
        refine_pass ? fmt::format("{:.1f}", row->refine_pass) : "-",
        refine_pass ? fmt::format("{:.2f}", row->refine_pass / refine_slowest) : "-");
    out.flush();
  }
  return 0;
}

}  // namespace kestrova::devtool
