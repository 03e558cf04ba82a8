// The playback engine's decoding throughput and frame copy at 1080p, and the point tracker's time
// per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/player.hpp"
#include "media/process.hpp"
#include "media/tracker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrova::media::AvPlayerEngine;
using kestrova::media::PlayerOptions;
using kestrova::media::SteadyTime;
using kestrova::project::FrameRate;
using kestrova::project::Ticks;

constexpr FrameRate k25{25, 1};
constexpr std::int64_t kClipFrames = 300;

// A 12-second 1080p clip with sound, made once by ffmpeg into the build tree.
const fs::path& clip_1080p() {
  static const fs::path clip = [] {
    const fs::path dir = KESTROVA_BENCH_CLIP_DIR;
    const fs::path target = dir / "testsrc2_1920x1080_25.mp4";
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) return target;
    fs::create_directories(dir, ec);
    const fs::path temp = dir / (".clip-" + std::to_string(::getpid()) + ".mp4");
    kestrova::media::Command command("ffmpeg");
    command.args({"-nostdin", "-v",      "error",    "-y",
                  "-f",       "lavfi",   "-i",       "testsrc2=s=1920x1080:r=25:d=12",
                  "-f",       "lavfi",   "-i",       "sine=frequency=440:duration=12",
                  "-c:v",     "libx264", "-preset",  "veryfast",
                  "-crf",     "20",      "-g",       "50",
                  "-bf",      "2",       "-pix_fmt", "yuv420p",
                  "-c:a",     "aac"});
    command.arg(temp.native());
    auto out = kestrova::media::run_output(command);
    if (out && out->status.success()) fs::rename(temp, target, ec);
    return target;
  }();
  return clip;
}

// Polls until a frame is stored and no seek is left; false after ten seconds of real time.
bool poll_for_frame(AvPlayerEngine& player) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool stored = false;
  while (std::chrono::steady_clock::now() < deadline) {
    stored = player.poll() || stored;
    if (stored && !player.is_seeking()) return true;
    std::this_thread::yield();
  }
  return false;
}

// The 1080p clip playing at normal speed on a clock that moves only when the benchmark says so.
class PlayingClip {
 public:
  explicit PlayingClip(benchmark::State& state)
      : player_(PlayerOptions{[this] { return now_.load(); }, {}}) {
    if (!player_.load_video(kestrova::project::Uuid::new_v4(), clip_1080p(), k25,
                            Ticks::from_frame(kClipFrames, k25))) {
      state.SkipWithError("could not load the 1080p clip");
    } else if (!poll_for_frame(player_)) {
      state.SkipWithError("the first frame did not arrive");
    } else {
      player_.set_playing(true);
      ready_ = true;
    }
  }
  bool ready() const { return ready_; }
  AvPlayerEngine& player() { return player_; }

  // Moves the clock to the next frame, back to the start before the clip's end; false when the
  // seek back does not land.
  bool advance(benchmark::State& state) {
    if (++shown_ >= kClipFrames - 1) {
      player_.seek(Ticks(0), true);
      if (!poll_for_frame(player_)) {
        state.SkipWithError("the seek did not land");
        return false;
      }
      shown_ = 0;
    }
    now_ = now_.load() + 40ms;
    return true;
  }

 private:
  std::atomic<SteadyTime> now_{std::chrono::steady_clock::now()};  // read by the decoder too
  AvPlayerEngine player_;
  std::int64_t shown_ = 0;
  bool ready_ = false;
};

// Frames decoded and converted per second while playing: the clock moves one frame per
// iteration and the iteration ends when that frame is shown.
void BM_PlayerDecode1080p(benchmark::State& state) {
  PlayingClip clip(state);
  if (!clip.ready()) return;
  for (auto _ : state) {
    if (!clip.advance(state)) break;
    if (!poll_for_frame(clip.player())) {
      state.SkipWithError("no frame came");
      break;
    }
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// One poll that stores a queued 1080p frame (the copy into the engine's frame).
void BM_PlayerPollCopy1080p(benchmark::State& state) {
  PlayingClip clip(state);
  if (!clip.ready()) return;
  for (auto _ : state) {
    if (!clip.advance(state)) break;
    // The decoder refills its queue.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!clip.player().decoder_waiting() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool stored = clip.player().poll();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!stored) {
      state.SkipWithError("no frame was ready");
      break;
    }
  }
}
BENCHMARK(BM_PlayerPollCopy1080p)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(60);

// The tracker's work per frame (camera pan and every point's search) at the tracking size of a
// 1080p clip, on a smooth picture panning 3 px per frame.
void BM_TrackerFrame(benchmark::State& state) {
  constexpr int kW = 480;
  constexpr int kH = 270;
  constexpr int kSteps = 32;
  cv::Mat noise(kH, kW + 3 * kSteps, CV_8UC4);
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat wide;
  cv::GaussianBlur(noise, wide, cv::Size(0, 0), 1.5);
  cv::normalize(wide, wide, 0, 255, cv::NORM_MINMAX);
  std::vector<std::vector<std::uint8_t>> frames;
  for (int k = 0; k <= kSteps; ++k) {
    const cv::Mat crop = wide(cv::Rect(3 * k, 0, kW, kH)).clone();
    frames.emplace_back(crop.data, crop.data + crop.total() * 4);
  }
  const auto points = static_cast<int>(state.range(0));
  std::vector<kestrova::media::PointTracker> trackers;
  auto restart = [&] {
    trackers.clear();
    for (int i = 0; i < points; ++i) {
      trackers.emplace_back(
          frames[0], kW, kH, Ticks(0),
          kestrova::project::Vec2Norm{0.3f + 0.4f * static_cast<float>(i % 4) / 4,
                                      0.3f + 0.4f * static_cast<float>(i / 4) / 4});
    }
  };
  restart();
  int k = 0;
  for (auto _ : state) {
    if (++k > kSteps) {
      state.PauseTiming();
      restart();
      k = 1;
      state.ResumeTiming();
    }
    const auto [px, py] = kestrova::media::estimate_camera_pan(frames[k - 1], frames[k], kW, kH);
    for (auto& tracker : trackers) tracker.advance(frames[k], kW, kH, Ticks(3600 * k), px, py, 5);
    benchmark::DoNotOptimize(trackers.front().position());
  }
}
BENCHMARK(BM_TrackerFrame)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
