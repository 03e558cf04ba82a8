#include "media/analysis.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clips.hpp"
#include "media/cores.hpp"
#include "media/encoder_budget.hpp"
#include "media/process.hpp"
#include "parent_stdin.hpp"
#include "project/json.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;
using project::FrameRate;
using project::Ticks;
using test::logged_runs;
using test::write_stand_in;

bool process_gone(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

TEST(AnalysisCopy, RateTextAndKeyframeInterval) {
  struct Case {
    FrameRate fps;
    const char* rate;
    std::uint32_t gop;
  };
  for (const auto& c :
       {Case{{25, 1}, "25/1", 12}, Case{{30000, 1001}, "30000/1001", 15}, Case{{60, 1}, "60/1", 30},
        Case{{3, 2}, "3/2", 1}, Case{{1, 1}, "1/1", 1}}) {
    EXPECT_EQ(rate_text(c.fps), c.rate);
    EXPECT_EQ(keyframe_interval(c.fps), c.gop) << c.rate;
  }
  EXPECT_EQ(total_micros(Ticks(0)), 1.0);
  EXPECT_EQ(total_micros(Ticks(900'000)), 10'000'000.0);
}

TEST(AnalysisCopy, ProgressLines) {
  struct Case {
    const char* line;
    double total_us;
    std::optional<float> fraction;
  };
  const Case cases[] = {
      {"out_time_us=5000000", 10e6, 0.5f},
      {"out_time_us=5000000", 4e6, 0.99f},
      {"out_time_us=-5", 10e6, 0.0f},
      {"out_time_us= 2500000 ", 10e6, 0.25f},
      {"out_time_us=1", 1.0, 0.99f},
      {"out_time_us=N/A", 10e6, std::nullopt},
      {"out_time_us=nan", 10e6, std::nullopt},
      {"out_time_ms=5000000", 10e6, std::nullopt},
      {"out_time=00:00:05.000000", 10e6, std::nullopt},
      {" out_time_us=1", 10e6, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transcode_progress(c.line, c.total_us), c.fraction) << c.line;
}

struct Recorded {
  std::vector<float> fractions;
  ProgressFn fn() {
    return [this](float f) { fractions.push_back(f); };
  }
};

TEST(AnalysisCopy, CommandLineAndProgressThroughAStandIn) {
  test::TempDir dir;
  const fs::path log = dir / "log";
  write_stand_in(dir / "ffmpeg", log,
                 "printf 'out_time_us=N/A\\nframe=1\\nout_time_us=5000000\\nprogress=end\\n'");
  std::atomic<bool> cancel = false;
  Recorded progress;
  const fs::path input = dir.write("a clip.mov", "");
  const auto made = make_analysis_copy(
      (dir / "ffmpeg").native(), input, dir / "copy.mp4",
      VideoProbe{.width = 1920, .height = 1080, .fps = {25, 1}, .duration = Ticks(900'000)}, cancel,
      progress.fn());
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(progress.fractions, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(logged_runs(log),
            (std::vector<std::vector<std::string>>{{"-nostdin",
                                                    "-y",
                                                    "-v",
                                                    "error",
                                                    "-progress",
                                                    "pipe:1",
                                                    "-nostats",
                                                    "-format_whitelist",
                                                    std::string(kVideoFormats),
                                                    "-protocol_whitelist",
                                                    "file",
                                                    "-max_pixels",
                                                    "35651584",
                                                    "-i",
                                                    input.native(),
                                                    "-map",
                                                    "0:v:0",
                                                    "-map",
                                                    "0:a:0?",
                                                    "-s",
                                                    "1920x1080",
                                                    "-fps_mode",
                                                    "cfr",
                                                    "-r",
                                                    "25/1",
                                                    "-g",
                                                    "12",
                                                    "-bf",
                                                    "0",
                                                    "-pix_fmt",
                                                    "yuv420p",
                                                    "-c:v",
                                                    "libx264",
                                                    "-crf",
                                                    "16",
                                                    "-preset",
                                                    "veryfast",
                                                    "-c:a",
                                                    "aac",
                                                    "-b:a",
                                                    "192k",
                                                    "-t",
                                                    "10.040000",
                                                    "-movflags",
                                                    "+faststart",
                                                    (dir / "copy.mp4").native()}}));
}

// Above 1920 × 1080 the source's decoder and x264 get the threads and look-ahead bounded for the
// frame's size on this machine: the decoder's before the input, x264's after its own options.
TEST(AnalysisCopy, LargeFramesBoundTheDecodersAndEncodersThreads) {
  test::TempDir dir;
  const fs::path log = dir / "log";
  write_stand_in(dir / "ffmpeg", log, "");
  const fs::path input = dir.write("big.mov", "");
  for (const auto& [w, h] : {std::pair{7680u, 4320u}, {3840u, 2160u}, {4352u, 8192u}}) {
    std::filesystem::remove(log);
    std::atomic<bool> cancel = false;
    ASSERT_TRUE(make_analysis_copy((dir / "ffmpeg").native(), input, dir / "copy.mp4",
                                   VideoProbe{w, h, {25, 1}, Ticks(900'000)}, cancel, {}));
    const auto runs = logged_runs(log);
    ASSERT_EQ(runs.size(), 1u);
    const auto& args = runs[0];
    const EncoderBudget budget = encoder_budget(VideoEncoder::H264, w, h, usable_cores());
    ASSERT_FALSE(budget.decoder.empty());
    ASSERT_FALSE(budget.encoder.empty());
    auto decoder = budget.decoder;
    decoder.push_back("-i");
    EXPECT_NE(std::ranges::search(args, decoder).begin(), args.end()) << w << "x" << h;
    std::vector<std::string> encoder{"veryfast"};
    encoder.insert(encoder.end(), budget.encoder.begin(), budget.encoder.end());
    EXPECT_NE(std::ranges::search(args, encoder).begin(), args.end()) << w << "x" << h;
  }
}

// A failed copy names the input and gives ffmpeg's last error line, once; an error about the output
// fails the copy even when ffmpeg exits with success (as it does when the disk fills while it
// writes the index).
TEST(AnalysisCopy, FailuresNameTheInputAndTheReasonAndKeepProgressBelowOne) {
  test::TempDir dir;
  const fs::path input = dir.write("in.mov", "");
  const fs::path out = dir / "copy.mp4";
  const struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"quiet failure", "echo out_time_us=100; exit 1",
       "ffmpeg analysis copy exited with status 1: " + input.string() + ": ffmpeg gave no reason"},
      {"full disk",
       "echo out_time_us=100; printf '[mp4 @ 0x55] x\\nError closing file " + out.native() +
           ": No space left on device\\n\\n' >&2; exit 1",
       "ffmpeg analysis copy exited with status 1: " + input.string() +
           ": could not write its analysis copy: No space left on device"},
      {"the input named by ffmpeg",
       "echo out_time_us=100; printf '%s: Invalid data found when processing input\\n' '" +
           input.native() + "' >&2; exit 1",
       "ffmpeg analysis copy exited with status 1: " + input.string() +
           ": Invalid data found when processing input"},
      {"killed", "echo out_time_us=100; kill -9 $$",
       "ffmpeg analysis copy was ended by signal: 9 (SIGKILL): " + input.string() +
           ": ffmpeg gave no reason"},
      {"a frame over the decoders' limit, success",
       "echo out_time_us=100; printf '[vp9 @ 0x55] [IMGUTILS @ 0x7f] Picture size 8192x8192 "
       "exceeds specified max pixel count 35651584, see the documentation\\n' >&2",
       too_large_text(input, 8192, 8192)},
      {"a frame over the decoders' limit, failure",
       "echo out_time_us=100; printf '[h264 @ 0x55] [IMGUTILS @ 0x7f] Picture size 8192x4416 "
       "exceeds specified max pixel count 35651584, see the documentation\\nConversion "
       "failed!\\n' >&2; exit 1",
       too_large_text(input, 8192, 4416)},
      {"index not written, success",
       "echo out_time_us=100; printf 'Error writing trailer of " + out.native() +
           ": No space left on device\\nError closing file " + out.native() +
           ": No space left on device\\n' >&2",
       "ffmpeg analysis copy of " + input.string() +
           " failed: could not write its analysis copy: No space left on device"},
  };
  for (const auto& c : cases) {
    write_stand_in(dir / "ffmpeg", {}, c.body);
    std::atomic<bool> cancel = false;
    Recorded progress;
    const auto made = make_analysis_copy(
        (dir / "ffmpeg").native(), input, out,
        VideoProbe{.width = 1920, .height = 1080, .fps = {25, 1}, .duration = Ticks(900'000)},
        cancel, progress.fn());
    EXPECT_EQ(made.error(), MediaError::process(c.text)) << c.name;
    EXPECT_EQ(progress.fractions, (std::vector<float>{100.0f / 10e6f})) << c.name;
  }
  std::atomic<bool> cancel = false;
  EXPECT_EQ(make_analysis_copy(
                (dir / "nowhere").native(), input, dir / "copy.mp4",
                VideoProbe{.width = 1920, .height = 1080, .fps = {25, 1}, .duration = Ticks(0)},
                cancel, {})
                .error(),
            MediaError::process("Failed to spawn ffmpeg: No such file or directory"));
  EXPECT_EQ(make_analysis_copy(
                (dir / "ffmpeg").native(), dir / "gone.mov", dir / "copy.mp4",
                VideoProbe{.width = 1920, .height = 1080, .fps = {25, 1}, .duration = Ticks(0)},
                cancel, {})
                .error()
                .text(),
            "I/O error: open " + (dir / "gone.mov").string() + ": No such file or directory");
}

// Every size a video may have gives a copy of even sides that holds it, at most a pixel larger.
TEST(AnalysisCopy, OddSidesGrowByAPixelWithinTheFrameBounds) {
  const struct {
    std::uint32_t width, height, copy_width, copy_height;
  } cases[] = {
      {1920, 1080, 1920, 1080}, {65, 49, 66, 50},         {64, 49, 64, 50},      {1, 1, 2, 2},
      {8191, 4351, 8192, 4352}, {4351, 8191, 4352, 8192}, {1281, 721, 1282, 722}};
  for (const auto& c : cases) {
    ASSERT_TRUE(fits_video_bounds(c.width, c.height));
    const auto [w, h] = analysis_copy_size(c.width, c.height);
    EXPECT_EQ(w, c.copy_width) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.copy_height) << c.width << "x" << c.height;
    EXPECT_TRUE(fits_video_bounds(w, h)) << c.width << "x" << c.height;
  }
}

// The frames a copy holds are read from its index: the count when there is one, else the video
// stream's length in whole frames; a file without a video stream holds none.
TEST(AnalysisCopy, FramesHeldAreReadFromTheIndex) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string json;
    std::int64_t frames;
  } cases[] = {
      {"count", R"({"streams":[{"codec_type":"video","nb_frames":"44","duration":"9.0"}]})", 44},
      {"no count: the duration at 25/1",
       R"({"streams":[{"codec_type":"video","duration":"1.76"}]})", 44},
      {"sound only", R"({"streams":[{"codec_type":"audio","nb_frames":"80"}]})", 0},
      {"no streams", R"({"format":{"duration":"3.0"}})", 0},
  };
  for (const auto& c : cases) {
    write_stand_in(dir / "ffprobe", {}, "cat <<'EOF'\n" + c.json + "\nEOF");
    const auto frames = analysis_copy_frames((dir / "ffprobe").native(), dir.write("copy.mp4", ""),
                                             FrameRate{25, 1});
    ASSERT_TRUE(frames.has_value()) << c.name << ": " << frames.error().text();
    EXPECT_EQ(*frames, c.frames) << c.name;
  }
  write_stand_in(dir / "ffprobe", {}, R"(echo '{"streams":[{"codec_type":"video"}]}')");
  EXPECT_EQ(
      analysis_copy_frames((dir / "ffprobe").native(), dir / "copy.mp4", FrameRate{25, 1}).error(),
      MediaError::parse((dir / "copy.mp4").string() + ": no frame count or duration"));
}

// The stand-in writes the output and its pid, then prints progress (or nothing) until it is killed:
// by a cancel, or once it has said nothing for the silence allowed.
TEST(AnalysisCopy, CancelOrASilenceKillsAndReapsTheChildAndDeletesTheOutput) {
  struct Case {
    const char* name;
    const char* body;
    bool cancel_before;
    bool silence = false;
  };
  const Case cases[] = {
      {"cancelled at a progress line", "while :; do echo out_time_us=1000; sleep 0.05; done",
       false},
      {"cancelled while ffmpeg prints nothing", "exec sleep 30", true},
      {"stopped after a silence", "echo out_time_us=1000; exec sleep 30", false, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path out = dir / "copy.mp4";
    write_stand_in(dir / "ffmpeg", {},
                   "echo partial > '" + out.native() + "'; echo $$ > '" + (dir / "pid").native() +
                       "'\n" + c.body);
    std::atomic<bool> cancel = c.cancel_before;
    const fs::path input = dir.write("in.mov", "");
    const auto made = make_analysis_copy(
        (dir / "ffmpeg").native(), input, out,
        VideoProbe{.width = 1920, .height = 1080, .fps = {25, 1}, .duration = Ticks(900'000)},
        cancel, [&](float) { cancel = !c.silence; }, std::chrono::seconds(1));
    EXPECT_EQ(made.error(), c.silence
                                ? MediaError::process("ffmpeg was stopped: the analysis copy of " +
                                                      input.string() + " made no progress for 1 s")
                                : MediaError::cancelled())
        << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
    const pid_t pid = std::stoi(dir.read("pid"));
    EXPECT_TRUE(process_gone(pid)) << c.name;
  }
}

json::Value ffprobe_json(std::vector<std::string> args, const fs::path& file) {
  Command command("ffprobe");
  command.args({"-v", "error", "-of", "json"});
  for (auto& a : args) command.arg(std::move(a));
  command.arg(file.native());
  auto out = run_output(command);
  EXPECT_TRUE(out && out->status.success());
  auto doc = json::parse(out ? out->out : "");
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : json::Value();
}

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return "<missing>";
  if (v->is_string()) return v->string();
  return json::write(*v);
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> boxes;
  unsigned char header[16];
  while (in.read(reinterpret_cast<char*>(header), 8)) {
    std::uint64_t size =
        (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    std::uint64_t header_size = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
      header_size = 16;
    }
    boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
    if (size < header_size) break;
    in.seekg(static_cast<std::streamoff>(size - header_size), std::ios::cur);
  }
  return boxes;
}

// A "q" on the application's standard input ends an ffmpeg run early with success when ffmpeg
// reads it; the copy must still hold every frame.
TEST(AnalysisCopy, RealCopyIsConstantRateWithoutBFramesAndShortGop) {
  test::TempDir dir;
  const fs::path out = dir / "copy.mp4";
  std::atomic<bool> cancel = false;
  Recorded progress;
  {
    test::ParentStdinHolds stdin_holds("q\nq\nq\n");
    const auto made = make_analysis_copy(
        "ffmpeg", test::index_clip(), out,
        VideoProbe{.width = 1920, .height = 1080, .fps = {30000, 1001}, .duration = Ticks(270'000)},
        cancel, progress.fn());
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }
  ASSERT_FALSE(progress.fractions.empty());
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  for (std::size_t i = 0; i + 1 < progress.fractions.size(); ++i)
    EXPECT_LE(progress.fractions[i], 0.99f);

  const json::Value streams = ffprobe_json({"-show_streams"}, out);
  const auto& list = streams.find("streams")->items();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(text_of(list[0], "codec_name"), "h264");
  EXPECT_EQ(text_of(list[0], "pix_fmt"), "yuv420p");
  EXPECT_EQ(text_of(list[0], "r_frame_rate"), "30000/1001");
  EXPECT_EQ(text_of(list[0], "avg_frame_rate"), "30000/1001");
  EXPECT_EQ(text_of(list[0], "has_b_frames"), "0");
  EXPECT_EQ(text_of(list[1], "codec_name"), "aac");

  const json::Value frames =
      ffprobe_json({"-select_streams", "v", "-show_entries", "frame=key_frame,pict_type,pts"}, out);
  const auto& frame_list = frames.find("frames")->items();
  ASSERT_EQ(frame_list.size(), 90u);
  EXPECT_EQ(analysis_copy_frames("ffprobe", out, FrameRate{30000, 1001}), std::int64_t{90});
  // Keyframes at most 15 frames apart (the encoder may add more at scene cuts).
  EXPECT_EQ(text_of(frame_list[0], "key_frame"), "1");
  std::size_t last_key = 0, longest_gop = 0;
  std::optional<std::string> step;
  for (std::size_t i = 0; i < frame_list.size(); ++i) {
    EXPECT_NE(text_of(frame_list[i], "pict_type"), "B") << i;
    if (text_of(frame_list[i], "key_frame") == "1" || i + 1 == frame_list.size()) {
      longest_gop = std::max(longest_gop, i - last_key + (i + 1 == frame_list.size() ? 1 : 0));
      last_key = i;
    }
    if (i > 0) {
      const auto gap = std::to_string(std::stoll(text_of(frame_list[i], "pts")) -
                                      std::stoll(text_of(frame_list[i - 1], "pts")));
      if (!step) step = gap;
      EXPECT_EQ(gap, *step) << i;
    }
  }
  EXPECT_EQ(longest_gop, 15u);

  const auto boxes = top_level_boxes(out);
  const auto moov = std::ranges::find(boxes, "moov");
  const auto mdat = std::ranges::find(boxes, "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

}  // namespace
}  // namespace kestrova::media
