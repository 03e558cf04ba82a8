// play: loads a video or still image into the playback engine, runs the asked steps in order and
// prints the engine's readable state as one JSON object with sorted keys.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/player.hpp"
#include "project/json.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"

namespace kestrova::devtool {

namespace {

namespace json = project::json;
using project::Ticks;
using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kSeekTimeout = std::chrono::seconds(30);

std::optional<project::PlaybackSpeed> parse_speed(std::string_view text) {
  project::PlaybackSpeed speed{};
  if (!from_json(json::Value(text), speed)) return std::nullopt;
  return speed;
}

// Polls until the seek in flight has landed and a frame came with it (or the stream failed), or
// the command is cancelled.
bool wait_for_seek(media::AvPlayerEngine& player) {
  const auto deadline = Clock::now() + kSeekTimeout;
  bool stored = false;
  while (Clock::now() < deadline && !cancel_flag().load()) {
    stored = player.poll() || stored;
    if (!player.is_seeking() && (stored || player.error())) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

void play_for(media::AvPlayerEngine& player, double seconds) {
  player.set_playing(true);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (Clock::now() < end && !cancel_flag().load()) {
    player.poll();
    std::this_thread::sleep_for(kPollInterval);
  }
  player.set_playing(false);
  player.poll();
}

bool write_frame(const media::AvPlayerEngine& player, const std::string& path, std::ostream& err) {
  if (player.frame().empty()) {
    err << "no frame to write\n";
    return false;
  }
  try {
    const cv::Mat pixels(static_cast<int>(player.frame_height()),
                         static_cast<int>(player.frame_width()), CV_8UC4,
                         const_cast<std::uint8_t*>(player.frame().data()));
    cv::Mat bgra;
    if (player.frame_format() == media::PixelFormat::Rgba8) {
      cv::cvtColor(pixels, bgra, cv::COLOR_RGBA2BGRA);
    } else {
      bgra = pixels;
    }
    if (!cv::imwrite(path, bgra)) {
      err << "could not write " << path << '\n';
      return false;
    }
  } catch (const cv::Exception& e) {
    err << "could not write " << path << ": " << e.what() << '\n';
    return false;
  }
  return true;
}

json::Value state_json(const media::AvPlayerEngine& player) {
  json::Value first_pixel = nullptr;
  if (player.frame().size() >= 4) {
    first_pixel = json::Value::array();
    for (int i = 0; i < 4; ++i) first_pixel.push(json::Value(player.frame()[i]));
  }
  const media::PlaybackStats s = player.stats();
  json::Value stats = json::Value::object();
  stats.add("buffer_bytes", s.buffer_bytes);
  stats.add("decoder", s.decoder);
  stats.add("drift_ms", s.drift_ms);
  stats.add("dropped_frames", s.dropped_frames);
  stats.add("frames_last_second", s.frames_last_second);
  stats.add("height", s.height);
  stats.add("seek_ms", s.seek_ms ? json::Value(*s.seek_ms) : json::Value(nullptr));
  stats.add("target_fps", s.target_fps);
  stats.add("width", s.width);

  json::Value out = json::Value::object();
  out.add("audio", player.audio());
  out.add("first_pixel", std::move(first_pixel));
  out.add("frame_format", player.frame_format() == media::PixelFormat::Rgba8 ? "Rgba8" : "Bgra8");
  out.add("frame_height", player.frame_height());
  out.add("frame_id", player.frame_id());
  out.add("frame_time",
          player.frame_time() ? json::Value(player.frame_time()->value) : json::Value(nullptr));
  out.add("frame_width", player.frame_width());
  out.add("image",
          player.image() ? json::Value(player.image()->to_string()) : json::Value(nullptr));
  out.add("muted", player.muted());
  out.add("playing", player.playing());
  out.add("position", player.position().value);
  out.add("rate", player.rate());
  out.add("stats", std::move(stats));
  return out;
}

}  // namespace

int run_play(Args args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "play: missing VIDEO\n";
    return 1;
  }
  const std::string video(args[0]);
  // Load settings first; everything else is a step, run in the order given.
  std::optional<project::FrameRate> fps;
  std::optional<std::int64_t> duration;
  bool image = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--fps" && i + 1 < args.size()) {
      fps = project::FrameRate::parse_rational(args[++i]);
      if (!fps) {
        err << "play: bad --fps " << args[i] << '\n';
        return 1;
      }
    } else if (args[i] == "--duration" && i + 1 < args.size()) {
      duration = parse_number<std::int64_t>(args[++i]);
      if (!duration) {
        err << "play: bad --duration " << args[i] << '\n';
        return 1;
      }
    } else if (args[i] == "--image") {
      image = true;
    }
  }
  if (!image && (!fps || !duration)) {
    err << "play: a video needs --fps RATE and --duration TICKS\n";
    return 1;
  }

  media::AvPlayerEngine player;
  const project::Uuid clip = project::Uuid::new_v4();
  auto loaded = image ? player.load_image(clip, video)
                      : player.load_video(clip, video, *fps, Ticks(*duration));
  if (!loaded) {
    err << "Load failed: " << loaded.error().text() << '\n';
    return 1;
  }
  if (!image && !wait_for_seek(player)) {
    err << (cancel_flag().load() ? "play: cancelled\n" : "play: the first frame did not arrive\n");
    return 1;
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    if (cancel_flag().load()) {
      err << "play: cancelled\n";
      return 1;
    }
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--fps" || arg == "--duration") {
      ++i;
    } else if (arg == "--image") {
    } else if (arg == "--mute-below-1x") {
      player.set_mute_below_1x(true);
    } else if ((arg == "--speed" || arg == "--segment-speed") && has_value) {
      const auto speed = parse_speed(args[++i]);
      if (!speed) {
        err << "play: bad speed " << args[i] << " (Quarter, Half, Normal or Double)\n";
        return 1;
      }
      arg == "--speed" ? player.set_speed(*speed) : player.set_segment_speed(*speed);
    } else if (arg == "--seek" && i + 2 < args.size()) {
      const auto target = parse_number<std::int64_t>(args[i + 1]);
      const std::string_view mode = args[i + 2];
      if (!target || (mode != "exact" && mode != "fast")) {
        err << "play: --seek needs TICKS and exact or fast\n";
        return 1;
      }
      i += 2;
      player.seek(Ticks(*target), mode == "exact");
      if (!wait_for_seek(player)) {
        err << (cancel_flag().load() ? "play: cancelled\n" : "play: the seek did not land\n");
        return 1;
      }
    } else if (arg == "--play" && has_value) {
      const auto seconds = parse_number<double>(args[++i]);
      if (!seconds || !(*seconds >= 0.0)) {
        err << "play: bad --play " << args[i] << '\n';
        return 1;
      }
      play_for(player, *seconds);
    } else if (arg == "--frame-out" && has_value) {
      if (!write_frame(player, std::string(args[++i]), err)) return 1;
    } else {
      err << "play: unexpected argument " << arg << '\n';
      return 1;
    }
  }
  if (const auto failure = player.error()) {
    err << "Playback failed: " << *failure << '\n';
    return 1;
  }
  if (cancel_flag().load()) {
    err << "play: cancelled\n";
    return 1;
  }
  out << json::write(state_json(player), {json::Layout::PrettySorted}) << '\n';
  return 0;
}

}  // namespace kestrova::devtool
