#include "media/probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "clips.hpp"
#include "tests/support/declared_tiff.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using project::FrameRate;
using project::Ticks;
using test::logged_runs;
using test::write_stand_in;

constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

TEST(ProbeOutput, ReadsTheFirstVideoStream) {
  struct Case {
    const char* name;
    std::string json;
    VideoProbe probe;
  };
  const Case cases[] = {
      {"audio listed first",
       R"({"streams":[{"index":0,"codec_type":"audio","tags":{"x":1}},
           {"codec_type":"video","width":640,"height":360,"avg_frame_rate":"30000/1001","r_frame_rate":"60/1",
            "duration":"12.4"},{"codec_type":"video","width":1,"height":1}],
           "format":{"duration":"12.5","size":"100"}})",
       {640, 360, {30000, 1001}, Ticks(1'125'000), Ticks(1'116'000), true}},
      {"avg 0/0 falls to r, stream duration without format",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"25/1","duration":"10"}]})",
       {1920, 1080, {25, 1}, Ticks(900'000), Ticks(900'000), false}},
      {"unreadable avg falls to r",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":"x","r_frame_rate":"24/1"}]})",
       {1920, 1080, {24, 1}, Ticks(0), std::nullopt, false}},
      {"no rate at all",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":null}],"format":null})",
       {1920, 1080, {30, 1}, Ticks(0), std::nullopt, false}},
      {"unreadable format duration does not fall back",
       R"({"streams":[{"codec_type":"video","duration":"10"}],"format":{"duration":"N/A"}})",
       {1920, 1080, {30, 1}, Ticks(0), Ticks(900'000), false}},
      {"zero and negative stream durations are absent",
       R"({"streams":[{"codec_type":"video","duration":"0"}],"format":{"duration":"-3"}})",
       {1920, 1080, {30, 1}, Ticks(0), std::nullopt, false}},
      {"NaN duration is zero",
       R"({"streams":[{"codec_type":"video","duration":"nan"}],"format":{"duration":"NaN"}})",
       {1920, 1080, {30, 1}, Ticks(0), std::nullopt, false}},
      {"huge durations saturate, infinite stream duration is absent",
       R"({"streams":[{"codec_type":"video","duration":"inf"}],"format":{"duration":"1e300"}})",
       {1920, 1080, {30, 1}, Ticks(kMaxTicks), std::nullopt, false}},
      {"finite huge stream duration saturates",
       R"({"streams":[{"codec_type":"video","duration":"1e300"}],"format":{"duration":"+2.5e1"}})",
       {1920, 1080, {30, 1}, Ticks(2'250'000), Ticks(kMaxTicks), false}},
  };
  for (const auto& c : cases) {
    const auto probe = parse_probe_output(c.json);
    ASSERT_TRUE(probe.has_value()) << c.name << ": " << probe.error().text();
    EXPECT_EQ(*probe, c.probe) << c.name;
  }
}

TEST(ProbeOutput, Failures) {
  struct Case {
    std::string json;
    std::string text;  // exact, or the start when it ends in "…"
  };
  const Case cases[] = {
      {"{}", "Parse error: No video stream found"},
      {R"({"streams":null})", "Parse error: No video stream found"},
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"Video"}]})",
       "Parse error: No video stream found"},
      {"not json", "Parse error: Invalid ffprobe JSON: …"},
      {R"({"streams":[{"codec_type":"video","width":"320"}]})",
       "Parse error: Invalid ffprobe JSON: …"},
      {R"({"streams":[{"codec_type":"video","height":-1}]})",
       "Parse error: Invalid ffprobe JSON: …"},
      {R"({"streams":[{"codec_type":5}]})", "Parse error: Invalid ffprobe JSON: …"},
      {R"({"format":{"duration":12.5},"streams":[{"codec_type":"video"}]})",
       "Parse error: Invalid ffprobe JSON: …"},
      {R"({"streams":[{"codec_type":"video"}]} trailing)", "Parse error: Invalid ffprobe JSON: …"},
  };
  for (const auto& c : cases) {
    const auto probe = parse_probe_output(c.json);
    ASSERT_FALSE(probe.has_value()) << c.json;
    if (c.text.ends_with("…")) {
      EXPECT_TRUE(probe.error().text().starts_with(c.text.substr(0, c.text.size() - 3)))
          << probe.error().text();
    } else {
      EXPECT_EQ(probe.error().text(), c.text);
    }
  }
}

TEST(ProbeVideo, RunsFfprobeAndReportsItsFailures) {
  test::TempDir dir;
  const fs::path log = dir / "log";
  const fs::path ffprobe = dir / "ffprobe";
  write_stand_in(ffprobe, log,
                 R"(echo '{"streams":[{"codec_type":"video","width":2,"height":4}]}')");
  const fs::path clip = dir.write("-clip.mp4", "");
  const auto probe = probe_video(ffprobe, clip);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->width, 2u);
  EXPECT_EQ(
      logged_runs(log),
      (std::vector<std::vector<std::string>>{{"-v", "error", "-print_format", "json",
                                              "-show_format", "-show_streams", clip.native()}}));

  write_stand_in(ffprobe, {}, "printf 'bad file\\n' >&2; exit 1");
  EXPECT_EQ(probe_video(ffprobe, clip).error(), MediaError::process("ffprobe failed: bad file\n"));
  write_stand_in(ffprobe, {},
                 "printf '[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5613886d0180] moov atom not found\\n"
                 "%s: Invalid data found when processing input\\n' \"$7\" >&2; exit 1");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::process("ffprobe failed: moov atom not found\n" + clip.string() +
                                ": Invalid data found when processing input\n"));
  // Quiet failures and missing inputs still say which file and why.
  write_stand_in(ffprobe, {}, "exit 1");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::process("ffprobe failed: " + clip.string() + ": exit status: 1"));
  EXPECT_EQ(probe_video(ffprobe, dir / "gone.mp4").error(),
            MediaError::process("ffprobe failed: open " + (dir / "gone.mp4").string() +
                                ": No such file or directory"));
  EXPECT_EQ(probe_video((dir / "missing").native(), clip).error(),
            MediaError::process("Failed to launch ffprobe: No such file or directory"));
}

TEST(ProbeVideo, RealClip) {
  const auto probe = probe_video("ffprobe", test::index_clip());
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  EXPECT_EQ(probe->width, 320u);
  EXPECT_EQ(probe->height, 180u);
  EXPECT_EQ(probe->fps, (FrameRate{30000, 1001}));
  EXPECT_TRUE(probe->has_audio);
  EXPECT_NEAR(static_cast<double>(probe->duration.value), 270'000.0, 9'000.0);
  ASSERT_TRUE(probe->stream_duration.has_value());
}

// What ffprobe prints from headers alone, as read for the picture-or-video decision.
TEST(ProbeHeaders, ASinglePictureIsAnImageDemuxerOrAPictureCodecWithoutDuration) {
  const struct {
    const char* name;
    std::string json;
    bool picture;
  } cases[] = {
      {"bmp pipe", R"({"streams":[{"codec_name":"bmp","codec_type":"video","width":0}],
         "format":{"format_name":"bmp_pipe"}})",
       true},
      {"image2 by extension", R"({"streams":[{"codec_name":"dpx","codec_type":"video"}],
         "format":{"format_name":"image2"}})",
       true},
      {"JPEG pipe: mjpeg codec", R"({"streams":[{"codec_name":"mjpeg","codec_type":"video"}],
         "format":{"format_name":"jpeg_pipe"}})",
       true},
      {"TIFF codec in a container without duration",
       R"({"streams":[{"codec_name":"tiff","codec_type":"video"}],"format":{"format_name":"nut"}})",
       true},
      {"PNG frames in QuickTime", R"({"streams":[{"codec_name":"png","codec_type":"video",
         "duration":"1.000000","nb_frames":"25"}],
         "format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"1.000000"}})",
       false},
      {"motion JPEG in AVI", R"({"streams":[{"codec_name":"mjpeg","codec_type":"video",
         "duration":"1.0"}],"format":{"format_name":"avi","duration":"1.0"}})",
       false},
      {"transport stream before its durations are known",
       R"({"streams":[{"codec_name":"h264","codec_type":"video"}],"format":{"format_name":"mpegts"}})",
       false},
      {"raw frames in a YUV4MPEG stream",
       R"({"streams":[{"codec_name":"rawvideo","codec_type":"video"}],
         "format":{"format_name":"yuv4mpegpipe"}})",
       false},
      {"nothing found yet", R"({"streams":[],"format":{"format_name":"mpeg"}})", false},
  };
  for (const auto& c : cases) {
    const auto headers = parse_ffprobe_output(c.json);
    ASSERT_TRUE(headers.has_value()) << c.name << ": " << headers.error().text();
    EXPECT_EQ(is_single_picture(*headers), c.picture) << c.name;
  }
}

// Real files through ffprobe: pictures of any name are told from videos, and a picture that
// declares 16000 × 16000 is told without ffprobe's stream search, which would decode it.
TEST(ProbeHeaders, RealPicturesAndVideos) {
  test::TempDir dir;
  const auto picture = [](const char* name, const char* size) {
    return test::cached_clip(
        name, {"-f", "lavfi", "-i", std::string("color=c=red:size=") + size, "-frames:v", "1"});
  };
  const struct {
    fs::path file;
    bool picture;
  } cases[] = {
      {picture("probe_odd.bmp", "63x35"), true},
      {picture("probe_even.tiff", "64x36"), true},
      {picture("probe_even.ppm", "64x36"), true},
      {dir.write("huge.tif", test::declared_tiff(16000, 16000, 128 * 1024)), true},
      {test::cached_clip(
           "probe_png_frames.mov",
           {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=1", "-c:v", "png"}),
       false},
      {test::index_clip(), false},
  };
  const fs::path log = dir / "log";
  write_stand_in(dir / "ffprobe", log, "exec ffprobe \"$@\"");
  for (const auto& c : cases) {
    fs::remove(log);
    const auto headers = probe_headers((dir / "ffprobe").native(), c.file);
    ASSERT_TRUE(headers.has_value()) << c.file << ": " << headers.error().text();
    EXPECT_EQ(is_single_picture(*headers), c.picture) << c.file;
    EXPECT_EQ(logged_runs(log), (std::vector<std::vector<std::string>>{
                                    {"-v", "error", "-nofind_stream_info", "-print_format", "json",
                                     "-show_format", "-show_streams", c.file.native()}}));
  }
}

TEST(Thumbnail, SeekTimeIsATenthCappedAtFiveSeconds) {
  struct Case {
    std::int64_t ticks;
    const char* text;
  };
  for (const auto& c :
       {Case{20 * 90'000, "2.000"}, Case{120 * 90'000, "5.000"}, Case{0, "0.000"},
        Case{-90'000, "0.000"}, Case{2'997'000, "3.330"}, Case{kMaxTicks, "5.000"}}) {
    EXPECT_EQ(thumbnail_seek_text(Ticks(c.ticks)), c.text) << c.ticks;
  }
}

TEST(Thumbnail, RetriesFromTheFirstFrameWhenTheSeekFailsOrWritesNothing) {
  test::TempDir dir;
  const fs::path ffmpeg = dir / "ffmpeg";
  const fs::path out = dir / "thumb.jpg";
  const std::string writes_last_arg = R"(for a in "$@"; do last="$a"; done; echo image > "$last")";
  for (const char* first_run : {"exit 1", "exit 0"}) {  // failing, and succeeding without output
    const fs::path log = dir / (std::string("log ") + first_run);
    write_stand_in(
        ffmpeg, log,
        std::string("case \" $* \" in *' -ss '*) ") + first_run + ";; esac\n" + writes_last_arg);
    ASSERT_TRUE(generate_thumbnail(ffmpeg, "/v/clip.mp4", out, Ticks(20 * 90'000)).has_value())
        << first_run;
    EXPECT_EQ(dir.read("thumb.jpg"), "image\n");
    EXPECT_EQ(logged_runs(log),
              (std::vector<std::vector<std::string>>{
                  {"-nostdin", "-y", "-v", "error", "-ss", "2.000", "-i", "/v/clip.mp4",
                   "-frames:v", "1", "-vf", "scale=320:-2", out.native()},
                  {"-nostdin", "-y", "-v", "error", "-i", "/v/clip.mp4", "-frames:v", "1", "-vf",
                   "scale=320:-2", out.native()}}));
  }
}

TEST(Thumbnail, FailsWhenNeitherRunLeavesAnImage) {
  test::TempDir dir;
  const fs::path ffmpeg = dir / "ffmpeg";
  dir.write("thumb.jpg", "an older thumbnail");
  write_stand_in(ffmpeg, {}, "exit 0");
  EXPECT_EQ(generate_thumbnail(ffmpeg, "/v/clip.mp4", dir / "thumb.jpg", Ticks(0)).error(),
            MediaError::process("Could not generate video thumbnail"));
  EXPECT_FALSE(fs::exists(dir / "thumb.jpg"));
  EXPECT_EQ(
      generate_thumbnail((dir / "missing").native(), "/v/clip.mp4", dir / "t.jpg", Ticks(0))
          .error(),
      MediaError::process("Failed to launch ffmpeg for thumbnail: No such file or directory"));
}

TEST(Thumbnail, RealClipSeekingPastItsEnd) {
  test::TempDir dir;
  // A claimed length of ten minutes seeks to 5 s in a 3 s clip: ffmpeg then writes nothing.
  const auto made =
      generate_thumbnail("ffmpeg", test::index_clip(), dir / "thumb.jpg", Ticks(600 * 90'000));
  ASSERT_TRUE(made.has_value()) << made.error().text();
  const auto probe = probe_video("ffprobe", dir / "thumb.jpg");
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  EXPECT_EQ(probe->width, 320u);
  EXPECT_EQ(probe->height, 180u);
}

}  // namespace
}  // namespace kestrova::media
