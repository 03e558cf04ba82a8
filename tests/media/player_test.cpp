#include "media/player.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "clips.hpp"
#include "media/decoder.hpp"
#include "player_waits.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::FrameRate;
using project::PlaybackSpeed;
using project::Ticks;

constexpr FrameRate kNtsc{30000, 1001};
constexpr int kFrames = 90;
const Ticks kDuration = Ticks::from_frame(kFrames, kNtsc);
const project::Uuid kClip = project::Uuid::new_v4();

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The threads of this process once the sound layer's own process-wide threads have started.
std::size_t baseline_threads() {
  {
    AvPlayerEngine player;
    EXPECT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
  }
  return thread_count();
}

bool land(AvPlayerEngine& player) {
  return test::land(player, 10s);
}

bool caught_up(const AvPlayerEngine& player) {
  return test::caught_up(player, 10s);
}

// The index clip's frames as the frame reader decodes them (RGBA, full size).
const std::vector<std::vector<std::uint8_t>>& reference_frames() {
  static const auto frames = [] {
    std::vector<std::vector<std::uint8_t>> out;
    auto reader =
        SequentialFrameReader::open("ffmpeg", test::index_clip(), kNtsc, 0, kFrames, 320, 180);
    EXPECT_TRUE(reader.has_value());
    std::vector<std::uint8_t> frame;
    while (reader && reader->next_frame(frame)) out.push_back(frame);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kFrames));
    return out;
  }();
  return frames;
}

int shown(const AvPlayerEngine& player) {
  return test::shown_index(player.frame(), static_cast<int>(player.frame_width()),
                           static_cast<int>(player.frame_height()), 4);
}

// Mean absolute difference of the colour channels of a BGRA and an RGBA frame.
double mean_difference(const std::vector<std::uint8_t>& bgra,
                       const std::vector<std::uint8_t>& rgba) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    sum += std::abs(bgra[i] - rgba[i + 2]) + std::abs(bgra[i + 1] - rgba[i + 1]) +
           std::abs(bgra[i + 2] - rgba[i]);
  }
  return sum / static_cast<double>(bgra.size() / 4 * 3);
}

// A clock the test moves by hand (the decoder thread reads it too).
struct FakeClock {
  std::atomic<SteadyTime> now{std::chrono::steady_clock::now()};
  PlayerOptions options() {
    return {[this] { return now.load(); }, {}};
  }
  void advance(std::chrono::nanoseconds d) {
    now = now.load() + std::chrono::duration_cast<SteadyTime::duration>(d);
  }
};

// Holds the decoder thread before each seek until the test lets one through (or opens it).
struct SeekGate {
  std::mutex mutex;
  std::condition_variable changed;
  int permits = 0;
  int calls = 0;
  bool open = false;

  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mutex);
      ++calls;
      changed.notify_all();
      changed.wait(lock, [&] { return open || permits > 0; });
      if (!open) --permits;
    };
  }
  void let_one_through() {
    std::lock_guard lock(mutex);
    ++permits;
    changed.notify_all();
  }
  void open_all() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void wait_for_calls(int n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return calls >= n; });
  }
};

TEST(Player, ExactSeeksShowTheFrameThatHoldsTheTarget) {
  const auto& reference = reference_frames();
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kFrames));
  AvPlayerEngine player;
  ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
  ASSERT_TRUE(land(player));
  EXPECT_EQ(shown(player), 0);

  struct Case {
    Ticks target;
    int frame;
  };
  for (const Case c : {Case{Ticks::from_frame(1, kNtsc), 1}, Case{Ticks::from_frame(37, kNtsc), 37},
                       Case{Ticks::from_frame(89, kNtsc), 89}, Case{Ticks(0), 0},
                       Case{Ticks::from_frame(37, kNtsc) + Ticks(1500), 37},
                       Case{Ticks::from_frame(38, kNtsc) - Ticks(1), 37}}) {
    const std::uint64_t id = player.frame_id();
    player.seek(c.target, true);
    EXPECT_TRUE(player.is_seeking());
    ASSERT_TRUE(land(player)) << c.target.value;
    EXPECT_GT(player.frame_id(), id);
    EXPECT_EQ(shown(player), c.frame) << c.target.value;
    EXPECT_EQ(player.frame_time(), Ticks::from_frame(c.frame, kNtsc)) << c.target.value;
    EXPECT_EQ(player.position(), c.target);
    EXPECT_EQ(player.frame_format(), PixelFormat::Bgra8);
    EXPECT_EQ(player.frame_width(), 320u);
    EXPECT_EQ(player.frame_height(), 180u);
    EXPECT_LT(mean_difference(player.frame(), reference[static_cast<std::size_t>(c.frame)]), 3.0);
    EXPECT_FALSE(player.error());
  }
}

TEST(Player, FastSeeksLandWithinAFrameAndTheEndHoldsTheDuration) {
  AvPlayerEngine player;
  ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
  ASSERT_TRUE(land(player));
  for (const int frame : {10, 37, 60}) {
    player.seek(Ticks::from_frame(frame, kNtsc), false);
    ASSERT_TRUE(land(player));
    EXPECT_NEAR(shown(player), frame, 1);
  }
  player.seek(kDuration + Ticks(90'000), true);
  EXPECT_EQ(player.position(), kDuration);
  ASSERT_TRUE(land(player));
  EXPECT_EQ(player.position(), kDuration);
  EXPECT_EQ(shown(player), kFrames - 1);
}

TEST(Player, SeeksAskedWhileOneIsInFlightCollapseToTheNewest) {
  SeekGate gate;
  PlayerOptions options;
  options.before_seek = gate.hook();
  AvPlayerEngine player(options);
  ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
  gate.wait_for_calls(1);  // the load's seek to 0 waits at the gate
  const auto first_flag = player.seek_flag();
  EXPECT_TRUE(first_flag->load());
  player.seek(Ticks::from_frame(10, kNtsc), true);
  player.seek(Ticks::from_frame(20, kNtsc), false);
  player.seek(Ticks::from_frame(30, kNtsc), true);
  EXPECT_EQ(player.parked_seek(), std::pair(Ticks::from_frame(30, kNtsc), true));
  EXPECT_TRUE(player.is_seeking());
  EXPECT_TRUE(player.needs_poll());

  gate.let_one_through();
  while (first_flag->load()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(player.is_seeking());  // still parked until a poll
  player.poll();
  EXPECT_EQ(player.parked_seek(), std::nullopt);
  gate.wait_for_calls(2);
  EXPECT_TRUE(player.seek_flag()->load());  // the parked seek waits at the gate now

  gate.let_one_through();
  ASSERT_TRUE(land(player));
  EXPECT_EQ(shown(player), 30);
  EXPECT_EQ(gate.calls, 2);  // the two seeks in between were never made

  // A flag held from before stop_and_clear is not the new one.
  player.seek(Ticks::from_frame(80, kNtsc), true);
  gate.wait_for_calls(3);
  const auto held = player.seek_flag();
  EXPECT_TRUE(held->load());
  gate.open_all();
  player.stop_and_clear();
  EXPECT_NE(player.seek_flag(), held);
  EXPECT_FALSE(player.seek_flag()->load());
  EXPECT_FALSE(player.is_seeking());
  EXPECT_TRUE(player.frame().empty());
  EXPECT_EQ(player.frame_width(), 0u);
  EXPECT_EQ(player.frame_time(), std::nullopt);
}

TEST(Player, RatesAndMuting) {
  AvPlayerEngine player;
  EXPECT_FALSE(player.muted());
  ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
  player.set_mute_below_1x(true);
  player.set_speed(PlaybackSpeed::Half);
  player.set_segment_speed(PlaybackSpeed::Quarter);
  EXPECT_EQ(player.rate(), 0.125f);
  EXPECT_TRUE(player.muted());
  EXPECT_FLOAT_EQ(player.stats().target_fps, 0.125f * 30000.0f / 1001.0f);
  player.set_speed(PlaybackSpeed::Double);
  player.set_segment_speed(PlaybackSpeed::Half);
  EXPECT_EQ(player.rate(), 1.0f);
  EXPECT_FALSE(player.muted());
  player.set_speed(PlaybackSpeed::Quarter);
  EXPECT_TRUE(player.muted());
  player.set_mute_below_1x(false);
  EXPECT_FALSE(player.muted());
}

TEST(Player, AtempoStagesForEveryRate) {
  struct Case {
    double rate;
    std::vector<double> stages;
  };
  for (const Case& c :
       {Case{0.0625, {0.5, 0.5, 0.5, 0.5}}, Case{0.125, {0.5, 0.5, 0.5}}, Case{0.25, {0.5, 0.5}},
        Case{0.5, {0.5}}, Case{1.0, {}}, Case{2.0, {2.0}}, Case{4.0, {4.0}}}) {
    EXPECT_EQ(atempo_stages(c.rate), c.stages) << c.rate;
  }
}

TEST(Player, DroppedFramesBetweenShownFrames) {
  struct Case {
    double dt;
    std::uint64_t dropped;
  };
  for (const Case c : {Case{0.04, 0}, Case{0.06, 0}, Case{0.08, 1}, Case{0.12, 2}, Case{1.99, 49},
                       Case{2.5, 0}, Case{-0.12, 0}}) {
    EXPECT_EQ(dropped_between(c.dt, 0.04), c.dropped) << c.dt;
  }
}

// The queue and the decoder's threads from the picture size: 1080p and smaller keep four frames
// and libavcodec's own thread count; larger pictures queue fewer and decode with fewer threads,
// so that the bytes stay bounded on any number of processors.
TEST(Player, QueueAndDecoderThreadsFromThePictureSize) {
  struct Case {
    std::uint32_t width, height;
    std::uint64_t picture_bytes;
    unsigned cores;
    PlayerBudget budget;
  };
  constexpr std::uint64_t k1080 = 1920 * 1080 * 3 / 2;
  constexpr std::uint64_t k2160 = 3840 * 2160 * 3 / 2;
  constexpr std::uint64_t k4320 = 7680 * 4320 * 3 / 2;
  constexpr std::uint64_t k4352 = 8192 * 4352 * 3 / 2;
  const Case cases[] = {
      {320, 180, 320 * 180 * 3 / 2, 8, {4, 0}},
      {1920, 1080, k1080, 1, {4, 0}},
      {1920, 1080, k1080, 8, {4, 0}},
      {1920, 1080, k1080, 128, {4, 0}},
      {1080, 1920, k1080 * 2, 128, {4, 0}},  // 10 bits a sample
      {2560, 1440, 2560 * 1440 * 3 / 2, 64, {4, 0}},
      {3840, 2160, k2160, 2, {3, 0}},
      {3840, 2160, k2160, 8, {3, 0}},
      {3840, 2160, k2160, 16, {3, 10}},
      {3840, 2160, k2160, 128, {3, 10}},
      {4096, 2160, 4096 * 2160 * 3 / 2, 8, {2, 0}},
      {7680, 4320, k4320, 1, {1, 0}},
      {7680, 4320, k4320, 2, {1, 2}},
      {7680, 4320, k4320, 8, {1, 2}},
      {7680, 4320, k4320, 128, {1, 2}},
      {8192, 4352, k4352, 8, {1, 2}},
      {4352, 8192, k4352, 8, {1, 2}},
      {8192, 4352, k4352 * 2, 8, {1, 1}},  // 10 bits a sample
      {8192, 8192, 8192 * 8192 * 3, 64, {1, 1}},
      {16384, 16384, 16384 * 16384 * 3 / 2, 64, {1, 1}},  // shown at 8192 × 8192
      {0, 0, 0, 8, {4, 0}},                               // a size not known before decoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.picture_bytes
                                    << " bytes a picture, " << c.cores << " cores");
    const PlayerBudget budget = player_budget(c.width, c.height, c.picture_bytes, c.cores);
    EXPECT_EQ(budget, c.budget);
    // The threads libavcodec runs: its own choice for 0.
    const std::uint64_t threads = budget.decoder_threads > 0
                                      ? static_cast<std::uint64_t>(budget.decoder_threads)
                                  : c.cores > 1 ? std::min(c.cores + 1, 16u)
                                                : 1u;
    EXPECT_LE(threads * c.picture_bytes, std::max(kDecoderBytes, c.picture_bytes));
  }
}

TEST(Player, ClockFollowsTheRateAndStopsAtTheEnd) {
  PlaybackClock clock;
  const SteadyTime t0{};
  clock.set_end(3.0);
  clock.anchor(1.0, t0);
  EXPECT_EQ(clock.at(t0 + 5s), 1.0);  // paused
  clock.set_rate(0.5, t0);
  clock.set_running(true, t0);
  EXPECT_EQ(clock.at(t0 + 1s), 1.5);
  clock.set_rate(2.0, t0 + 1s);
  EXPECT_EQ(clock.at(t0 + 1500ms), 2.5);
  EXPECT_EQ(clock.at(t0 + 10s), 3.0);
  clock.set_running(false, t0 + 1250ms);
  EXPECT_EQ(clock.at(t0 + 10s), 2.0);
}

TEST(Player, FakeClockPositionStatisticsAndSeekTimes) {
  FakeClock fake;
  AvPlayerEngine player(fake.options());
  ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
  fake.advance(40ms);
  ASSERT_TRUE(land(player));
  ASSERT_TRUE(player.stats().seek_ms.has_value());
  EXPECT_FLOAT_EQ(*player.stats().seek_ms, 40.0f);
  EXPECT_EQ(player.stats().frames_last_second, 1.0f);
  EXPECT_EQ(player.stats().decoder, "FFmpeg (libavcodec)");
  EXPECT_EQ(player.stats().buffer_bytes, 320u * 180u * 4u);

  // Fast seeks are not timed.
  player.seek(Ticks::from_frame(30, kNtsc), false);
  fake.advance(70ms);
  ASSERT_TRUE(land(player));
  EXPECT_FLOAT_EQ(*player.stats().seek_ms, 40.0f);
  player.seek(Ticks::from_frame(30, kNtsc), true);
  fake.advance(25ms);
  ASSERT_TRUE(land(player));
  EXPECT_FLOAT_EQ(*player.stats().seek_ms, 25.0f);

  // Polls more than a second after the last frame count none.
  fake.advance(1500ms);
  player.poll();
  EXPECT_EQ(player.stats().frames_last_second, 0.0f);
  EXPECT_FALSE(player.needs_poll());

  // Half speed: a second of the clock moves the playhead by half a second.
  player.set_speed(PlaybackSpeed::Half);
  player.set_playing(true);
  EXPECT_TRUE(player.playing());
  fake.advance(1s);
  player.poll();
  EXPECT_EQ(player.position(), Ticks::from_frame(30, kNtsc) + Ticks(45'000));
  fake.advance(100s);
  player.poll();
  EXPECT_EQ(player.position(), kDuration);
  player.set_playing(false);
  EXPECT_FALSE(player.playing());
}

// A consumer that takes a frame once a second of the clock (a very slow window) still gets the
// frame at the clock, at every speed: the decoder drops what is late or skips ahead, instead of
// waiting for the consumer to empty its queue.
TEST(Player, ASlowConsumerGetsTheFrameAtTheClockAtEverySpeed) {
  constexpr int kLongFrames = 240;
  const Ticks period = Ticks::from_frame(1, kNtsc);
  for (const PlaybackSpeed speed : {PlaybackSpeed::Quarter, PlaybackSpeed::Half,
                                    PlaybackSpeed::Normal, PlaybackSpeed::Double}) {
    SCOPED_TRACE(static_cast<int>(speed));
    FakeClock fake;
    AvPlayerEngine player(fake.options());
    ASSERT_TRUE(player
                    .load_video(kClip, test::long_index_clip(), kNtsc,
                                Ticks::from_frame(kLongFrames, kNtsc))
                    .has_value());
    ASSERT_TRUE(land(player));
    player.set_speed(speed);
    player.set_playing(true);
    for (int take = 1; take <= 3; ++take) {
      fake.advance(1s);
      ASSERT_TRUE(caught_up(player)) << "take " << take;
      player.poll();
      const Ticks clock = player.position();
      const std::optional<Ticks> time = player.frame_time();
      ASSERT_TRUE(time.has_value()) << "take " << take;
      EXPECT_LE(*time, clock) << "take " << take;
      EXPECT_LT(clock - *time, period) << "take " << take;
      EXPECT_EQ(shown(player), time->to_frame(kNtsc)) << "take " << take;
    }
    if (player.rate() <= 1.0f) {
      EXPECT_GT(player.stats().dropped_frames, 0u);
    }
    EXPECT_FALSE(player.error());
  }
}

// Pausing while the picture lags the clock: polled only while it asks for it, as the window does,
// the player ends on the frame at its position.
TEST(Player, APausedPlayerSettlesOnTheFrameAtItsPosition) {
  const Ticks period = Ticks::from_frame(1, kNtsc);
  for (const auto played : {1500ms, 40ms}) {
    SCOPED_TRACE(played.count());
    FakeClock fake;
    AvPlayerEngine player(fake.options());
    ASSERT_TRUE(
        player.load_video(kClip, test::long_index_clip(), kNtsc, Ticks::from_frame(240, kNtsc))
            .has_value());
    ASSERT_TRUE(land(player));
    player.set_playing(true);
    fake.advance(played);
    player.poll();
    const Ticks at = player.position();
    player.set_playing(false);
    EXPECT_TRUE(player.needs_poll());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (player.needs_poll() && std::chrono::steady_clock::now() < deadline) {
      player.poll();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(player.needs_poll());
    EXPECT_EQ(player.position(), at);
    const std::optional<Ticks> time = player.frame_time();
    ASSERT_TRUE(time.has_value());
    EXPECT_LE(*time, at);
    EXPECT_LT(at - *time, period);
    EXPECT_EQ(shown(player), time->to_frame(kNtsc));
  }
}

TEST(Player, StillImages) {
  test::TempDir dir;
  cv::Mat pixels(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 255));  // BGRA
  ASSERT_TRUE(cv::imwrite((dir / "still.png").native(), pixels));
  AvPlayerEngine player;
  ASSERT_TRUE(player.load_image(kClip, dir / "still.png").has_value());
  EXPECT_EQ(player.image(), kClip);
  EXPECT_EQ(player.frame_format(), PixelFormat::Rgba8);
  EXPECT_EQ(player.frame_width(), 3u);
  EXPECT_EQ(player.frame_height(), 2u);
  EXPECT_EQ(std::vector(player.frame().begin(), player.frame().begin() + 4),
            (std::vector<std::uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(player.frame_time(), std::nullopt);
  EXPECT_EQ(player.frame_id(), 1u);
  EXPECT_FALSE(player.poll());
  player.set_playing(true);
  EXPECT_FALSE(player.playing());
  EXPECT_FALSE(player.audio());

  // A damaged file leaves the engine idle.
  std::ofstream(dir / "broken.png") << "\x89PNG\r\n\x1a\n broken";
  const auto broken = player.load_image(kClip, dir / "broken.png");
  ASSERT_FALSE(broken.has_value());
  const auto* process = std::get_if<MediaError::Process>(&broken.error().value);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->message.starts_with("Failed to open image: ")) << process->message;
  EXPECT_EQ(player.image(), std::nullopt);
  EXPECT_TRUE(player.frame().empty());

  cv::Mat wide(100, 9000, CV_8UC3, cv::Scalar(0, 0, 255));
  ASSERT_TRUE(cv::imwrite((dir / "wide.png").native(), wide));
  ASSERT_TRUE(player.load_image(kClip, dir / "wide.png").has_value());
  EXPECT_EQ(player.frame_width(), 8192u);
  EXPECT_EQ(player.frame().size(), 8192u * player.frame_height() * 4u);
}

TEST(Player, LoadFailuresLeaveTheEngineIdle) {
  test::TempDir dir;
  std::ofstream(dir / "notes.mp4") << "not a video at all\n";
  std::ofstream(dir / "tone.m4a");
  // Made first: making it starts the child-process layer's starter thread, which stays.
  const fs::path tone = test::cached_clip(
      "tone_only.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "aac"});
  AvPlayerEngine player;
  const std::size_t threads = thread_count();

  const auto missing = player.load_video(kClip, dir / "missing.mp4", kNtsc, kDuration);
  EXPECT_EQ(missing.error(),
            MediaError::process("Video file is missing: " + (dir / "missing.mp4").string()));

  std::expected<void, MediaError> elsewhere;
  std::thread([&] {
    elsewhere = player.load_video(kClip, test::index_clip(), kNtsc, kDuration);
  }).join();
  EXPECT_EQ(elsewhere.error(),
            MediaError::process("The player must be initialized on the main thread"));

  const auto text = player.load_video(kClip, dir / "notes.mp4", kNtsc, kDuration);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(std::get<MediaError::Process>(text.error().value)
                  .message.starts_with("Failed to open video " + (dir / "notes.mp4").string()));

  // A playlist among the project's files opens nothing it names.
  std::ofstream(dir / "list.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n"
                                  << test::transport_stream_clip().native() << "\n#EXT-X-ENDLIST\n";
  const auto playlist = player.load_video(kClip, dir / "list.mp4", kNtsc, kDuration);
  ASSERT_FALSE(playlist.has_value());
  EXPECT_TRUE(std::get<MediaError::Process>(playlist.error().value)
                  .message.starts_with("Failed to open video " + (dir / "list.mp4").string()));

  const auto sound_only = player.load_video(kClip, tone, kNtsc, kDuration);
  ASSERT_FALSE(sound_only.has_value());
  EXPECT_TRUE(std::get<MediaError::Process>(sound_only.error().value)
                  .message.ends_with(": no video stream"));

  EXPECT_FALSE(player.poll());
  EXPECT_FALSE(player.is_seeking());
  EXPECT_EQ(player.error(), std::nullopt);
  player.seek(Ticks(5000), true);  // idle: only the position moves
  EXPECT_EQ(player.position(), Ticks(5000));
  EXPECT_EQ(thread_count(), threads);
}

TEST(Player, NegativeDurationAndDroppingMidSeek) {
  const std::size_t threads = baseline_threads();
  {
    AvPlayerEngine player;
    ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, Ticks(-5)).has_value());
    player.seek(Ticks(9000), true);
    EXPECT_EQ(player.position(), Ticks(0));
    ASSERT_TRUE(land(player));
    EXPECT_EQ(shown(player), 0);
    player.set_playing(true);
    player.poll();
    EXPECT_EQ(player.position(), Ticks(0));
  }
  {
    SeekGate gate;
    gate.open_all();
    PlayerOptions options;
    options.before_seek = gate.hook();
    AvPlayerEngine player(options);
    ASSERT_TRUE(player.load_video(kClip, test::index_clip(), kNtsc, kDuration).has_value());
    player.seek(Ticks::from_frame(85, kNtsc), true);
    gate.wait_for_calls(1);
  }  // dropped while the decoder searches for the frame
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
}  // namespace kestrova::media
