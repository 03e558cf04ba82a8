// The analysis copy of clips as large as it takes, through the real ffmpeg: heavy, run one at a
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "media/analysis.hpp"
#include "media/cores.hpp"
#include "media/encoder_budget.hpp"
#include "media/process.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using project::FrameRate;
using project::Ticks;

constexpr int kFrames = 6;

// A few frames of moving test picture at `width` × `height` and `fps`, with B-frames as a camera
// file has them.
fs::path made_clip(const test::TempDir& dir, std::uint32_t width, std::uint32_t height,
                   FrameRate fps) {
  const fs::path clip = dir / fmt::format("{}x{}.mp4", width, height);
  Command make("ffmpeg");
  make.args({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i"})
      .arg(fmt::format("testsrc2=size={}x{}:rate={}/{}", width, height, fps.num, fps.den))
      .args({"-frames:v"})
      .arg(std::to_string(kFrames))
      .args({"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"})
      .arg(clip.native());
  const auto made = run_output(make);
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());
  return clip;
}

// The copy of the largest frames the analysis copy takes (and of a 4K clip at a fractional rate)
// keeps the clip's size, frame count and rate, with the source's decoder and x264 run with the
// threads and look-ahead bounded for the frame on this machine.
TEST(AnalysisCopyHeavy, LargeClipsKeepTheirSizeFramesAndRate) {
  const struct {
    std::uint32_t width, height;
    FrameRate fps;
  } cases[] = {{8192, 4352, {25, 1}}, {4352, 8192, {25, 1}}, {3840, 2160, {30000, 1001}}};
  for (const auto& c : cases) {
    const std::string name = fmt::format("{}x{}", c.width, c.height);
    test::TempDir dir;
    const fs::path clip = made_clip(dir, c.width, c.height, c.fps);
    // The real ffmpeg, its arguments logged.
    const fs::path log = dir / "log";
    test::write_stand_in(dir / "ffmpeg", log, "exec ffmpeg \"$@\"");

    const fs::path copy = dir / "copy.mp4";
    std::atomic<bool> cancel = false;
    const auto made = make_analysis_copy(
        (dir / "ffmpeg").native(), clip, copy,
        VideoProbe{c.width, c.height, c.fps, Ticks::from_frame(kFrames, c.fps)}, cancel, {});
    ASSERT_TRUE(made) << name << ": " << made.error().text();

    const auto runs = test::logged_runs(log);
    ASSERT_EQ(runs.size(), 1u) << name;
    const EncoderBudget budget =
        encoder_budget(VideoEncoder::H264, c.width, c.height, usable_cores());
    for (const auto& options : {budget.decoder, budget.encoder}) {
      ASSERT_FALSE(options.empty()) << name;
      EXPECT_NE(std::ranges::search(runs[0], options).begin(), runs[0].end()) << name;
    }

    Command probe("ffprobe");
    probe
        .args({"-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=codec_name,width,height,r_frame_rate,nb_frames", "-of",
               "default=noprint_wrappers=1"})
        .arg(copy.native());
    const auto probed = run_output(probe);
    ASSERT_TRUE(probed && probed->status.success()) << name;
    EXPECT_EQ(
        probed->out,
        fmt::format("codec_name=h264\nwidth={}\nheight={}\nr_frame_rate={}/{}\nnb_frames={}\n",
                    c.width, c.height, c.fps.num, c.fps.den, kFrames))
        << name;
  }
}

}  // namespace
}  // namespace kestrova::media
