// The player on a clip of 7680 × 4320 frames, paused and playing: the converted frames it holds
// stay within their bound in bytes, the process within a stated bound above its own footprint,
// and every frame still arrives in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "media/player.hpp"
#include "tests/media/clips.hpp"
#include "tests/media/player_waits.hpp"

namespace kestrova::media {
namespace {

using namespace std::chrono_literals;
using project::FrameRate;
using project::Ticks;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr FrameRate k25{25, 1};
constexpr int kFrames = 24;
constexpr std::uint32_t kWidth = 7680;
constexpr std::uint32_t kHeight = 4320;
constexpr std::uint64_t kFrameBytes = std::uint64_t{kWidth} * kHeight * 4;
// What the whole process may grow by while the clip is loaded, played and paused: the shown
// frame and the two the decoder may hold converted (380 MiB), the decoder's pictures (each of its
// two threads keeps about five of 47 MiB) and the libraries' state. With libavcodec's own thread
// count and four frames queued it grew by twice as much.
constexpr std::uint64_t kProcessBound = 1024 * kMiB;

// The index clip's picture (frame n shows n in binary) scaled to 7680 × 4320, one second at 25
// frames a second with B-frames.
const std::filesystem::path& big_index_clip() {
  static const std::filesystem::path clip = test::cached_clip(
      "index_7680x4320_25.mp4",
      {"-f", "lavfi", "-i",
       "color=c=black:s=320x180:r=25:d=" + std::to_string(kFrames / 25.0) +
           ",format=gray,geq=lum='if(mod(floor(N/pow(2,floor(X*8/W))),2),235,16)',"
           "scale=7680:4320:flags=neighbor,format=yuv420p",
       "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-bf", "2", "-g", "12", "-frames:v",
       std::to_string(kFrames)});
  return clip;
}

std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Starts the process's peak resident size afresh from its present size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct FakeClock {
  std::atomic<SteadyTime> now{std::chrono::steady_clock::now()};
  PlayerOptions options() {
    return {[this] { return now.load(); }, {}};
  }
};

bool land(AvPlayerEngine& player) {
  return test::land(player, 60s);
}

bool caught_up(const AvPlayerEngine& player) {
  return test::caught_up(player, 60s);
}

int shown(const AvPlayerEngine& player) {
  return test::shown_index(player.frame(), static_cast<int>(player.frame_width()),
                           static_cast<int>(player.frame_height()), 4);
}

TEST(PlayerMemory, AnEightKClipPausedAndPlayingStaysWithinItsBoundsAndShowsEveryFrameInOrder) {
  const std::filesystem::path clip = big_index_clip();
  // The decoder holds its queued frame and the one it fills, or the picture it held back.
  const std::uint64_t held_bound = 2 * kFrameBytes;

  reset_peak();
  const std::uint64_t before = status_bytes("VmRSS:");
  {
    FakeClock fake;
    AvPlayerEngine player(fake.options());
    ASSERT_TRUE(
        player.load_video(project::Uuid::new_v4(), clip, k25, Ticks::from_frame(kFrames, k25))
            .has_value());
    ASSERT_TRUE(land(player));
    EXPECT_EQ(shown(player), 0);
    EXPECT_EQ(player.frame_width(), kWidth);
    EXPECT_EQ(player.stats().buffer_bytes, kFrameBytes);

    // Paused: the decoder fills its queue and waits.
    ASSERT_TRUE(caught_up(player));
    EXPECT_GE(player.stats().queued_bytes, kFrameBytes);
    EXPECT_LE(player.stats().queued_bytes_peak, held_bound);

    // Playing: each step of the clock shows the next frame. A pause in the middle settles on the
    // frame at the position, and playing on continues from it.
    player.set_playing(true);
    int last = 0;
    for (int frame = 1; frame < kFrames; ++frame) {
      SCOPED_TRACE(frame);
      fake.now = fake.now.load() + 40ms;
      ASSERT_TRUE(caught_up(player));
      player.poll();
      ASSERT_TRUE(player.frame_time().has_value());
      EXPECT_EQ(*player.frame_time(), Ticks::from_frame(frame, k25));
      EXPECT_EQ(shown(player), frame);
      EXPECT_GT(frame, last);
      last = frame;
      if (frame == kFrames / 2) {
        player.set_playing(false);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (player.needs_poll() && std::chrono::steady_clock::now() < deadline) {
          player.poll();
          std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(shown(player), frame);
        ASSERT_TRUE(caught_up(player));
        player.set_playing(true);
      }
    }
    EXPECT_EQ(player.stats().dropped_frames, 0u);
    EXPECT_FALSE(player.error());
    EXPECT_EQ(player.stats().buffer_bytes, kFrameBytes);
    EXPECT_LE(player.stats().queued_bytes, held_bound);
    EXPECT_LE(player.stats().queued_bytes_peak, held_bound);
  }
  const std::uint64_t peak = status_bytes("VmHWM:");
  EXPECT_LE(peak, before + kProcessBound)
      << "the process grew by " << (peak - before) / kMiB << " MiB";
}

}  // namespace
}  // namespace kestrova::media
