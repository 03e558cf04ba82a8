#include "media/probe.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "clips.hpp"
#include "media/analysis.hpp"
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
      {"a stream shown turned a quarter gives the sides as shown",
       R"({"streams":[{"codec_type":"video","width":64,"height":36,"side_data_list":[
           {"side_data_type":"Display Matrix","displaymatrix":"\n0 -65536 0\n","rotation":-90}]}]})",
       {36, 64, {30, 1}, Ticks(0), std::nullopt, false}},
      {"turned the other way",
       R"({"streams":[{"codec_type":"video","width":64,"height":36,"side_data_list":[
           {"side_data_type":"Stereo 3D"},{"side_data_type":"Display Matrix","rotation":270}]}]})",
       {36, 64, {30, 1}, Ticks(0), std::nullopt, false}},
      {"upside down or tilted keeps its sides",
       R"({"streams":[{"codec_type":"video","width":64,"height":36,"side_data_list":[
           {"side_data_type":"Display Matrix","rotation":180}]}]})",
       {64, 36, {30, 1}, Ticks(0), std::nullopt, false}},
      {"a rotation that is not the display matrix's",
       R"({"streams":[{"codec_type":"video","width":64,"height":36,"side_data_list":[
           {"side_data_type":"Spherical Mapping","rotation":90}]}]})",
       {64, 36, {30, 1}, Ticks(0), std::nullopt, false}},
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
  EXPECT_EQ(logged_runs(log),
            (std::vector<std::vector<std::string>>{
                {"-v", "error", "-format_whitelist", std::string(kVideoFormats),
                 "-protocol_whitelist", "file", "-max_pixels", "35651584", "-show_format",
                 "-show_streams", "-print_format", "json", clip.native()}}));

  // ffprobe's reason names the file, whether or not ffprobe did.
  write_stand_in(ffprobe, {},
                 "printf '[gif @ 0x55d0] Picture size 65535x65535 is invalid\\n' >&2; exit 1");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::process("ffprobe failed: " + clip.string() +
                                ": Picture size 65535x65535 is invalid"));
  write_stand_in(ffprobe, {},
                 "printf '[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5613886d0180] moov atom not found\\n"
                 "%s: Invalid data found when processing input\\n' \"${13}\" >&2; exit 1");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::process("ffprobe failed: moov atom not found\n" + clip.string() +
                                ": Invalid data found when processing input"));
  // A frame over the largest a video may have stops the decoder: the size is told.
  write_stand_in(ffprobe, {},
                 "printf '[h264 @ 0x55] [IMGUTILS @ 0x7f] Picture size 4368x8192 exceeds specified "
                 "max pixel count 35651584, see the documentation\\n[h264 @ 0x55] no frame!\\n' "
                 ">&2; exit 1");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::process(too_large_text(clip, 4368, 8192)));
  // ffprobe exits with success and no size when the frame's own header is larger than the file's.
  write_stand_in(ffprobe, {},
                 "printf '[vp9 @ 0x55] [IMGUTILS @ 0x7f] Picture size 8192x8192 exceeds specified "
                 "max pixel count 35651584, see the documentation\n' >&2\n"
                 R"(echo '{"streams":[{"codec_type":"video","width":0,"height":0}]}')");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::process(too_large_text(clip, 8192, 8192)));
  write_stand_in(ffprobe, {}, R"(echo '{"streams":[{"codec_type":"audio"}]}')");
  EXPECT_EQ(probe_video(ffprobe, clip).error(),
            MediaError::parse(clip.string() + ": No video stream found"));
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

// The largest frames an H.264 analysis copy holds: 8192 pixels a side and 139,264 macroblocks.
TEST(ProbeVideo, FrameBoundsAndTheRefusalOfLargerFrames) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    bool fits;
  } cases[] = {
      {1920, 1080, true},   {7680, 4320, true}, {8192, 4352, true},    {4352, 8192, true},
      {8192, 4353, false},  {8193, 16, false},  {16, 8193, false},     {8192, 8192, false},
      {12000, 3000, false}, {0, 0, true},       {65535, 65535, false}, {5968, 5968, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fits_video_bounds(c.width, c.height), c.fits) << c.width << "x" << c.height;
  }
  EXPECT_EQ(too_large_text("/v/a b.mp4", 8192, 8192),
            "/v/a b.mp4 has frames of 8192 × 8192 pixels, larger than Kestrova plays: a video "
            "imports with frames of at most 8192 pixels a side and 139,264 blocks of 16 × 16 "
            "pixels (as 7680 × 4320 or 8192 × 4352). Scale it down to import it.");
  EXPECT_EQ(refused_frame_size("[h264 @ 0x1] [IMGUTILS @ 0x2] Picture size 4368x8192 exceeds "
                               "specified max pixel count 35651584, see the documentation\n"),
            std::pair(4368u, 8192u));
  EXPECT_EQ(refused_frame_size("[gif @ 0x1] Picture size 65535x65535 is invalid\n"), std::nullopt);
  EXPECT_EQ(refused_frame_size("Picture size 12x exceeds specified max pixel count"), std::nullopt);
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
    EXPECT_EQ(logged_runs(log),
              (std::vector<std::vector<std::string>>{
                  {"-v", "error", "-format_whitelist", std::string(kVideoFormats),
                   "-protocol_whitelist", "file", "-max_pixels", "35651584", "-nofind_stream_info",
                   "-show_format", "-show_streams", "-print_format", "json", c.file.native()}}));
  }
}

// Playlists and lists of files, whatever their names, are read no further than their own headers:
// the video they name (outside the folder, as an absolute path, a file:// address or a relative
// path) is never opened, and neither is a FIFO they name. ffmpeg refuses them as well.
TEST(ProbeHeaders, FilesThatNameOtherFilesAreNotOpened) {
  test::TempDir dir;
  fs::create_directories(dir / "other");
  fs::create_directories(dir / "project");
  const fs::path secret = dir / "other/private.ts";
  fs::copy_file(test::transport_stream_clip(), secret);
  const fs::path fifo = dir / "other/live.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto hls = [](const std::string& entry) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
  };
  const struct {
    const char* name;
    std::string text;
    const char* format;
  } cases[] = {
      {"match.mp4", hls(secret.native()), "hls"},
      {"match.m3u8", hls("file://" + secret.native()), "hls"},
      {"relative.mov", hls("../other/private.ts"), "hls"},
      {"live.mp4", hls(fifo.native()), "hls"},
      {"list.mkv", "ffconcat version 1.0\nfile " + secret.native() + "\n", "concat"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.write("project/" + std::string(c.name), c.text);
    const auto before = std::chrono::steady_clock::now();
    const auto headers = probe_headers("ffprobe", file);
    ASSERT_TRUE(headers.has_value()) << c.name << ": " << headers.error().text();
    EXPECT_EQ(headers->format->format_name, c.format) << c.name;
    EXPECT_EQ(headers->streams, std::nullopt) << c.name;
    EXPECT_TRUE(lists_other_files(*headers)) << c.name;
    EXPECT_FALSE(is_video_format(*headers)) << c.name;
    EXPECT_FALSE(is_single_picture(*headers)) << c.name;
    EXPECT_EQ(probe_video("ffprobe", file).error(),
              MediaError::process("ffprobe failed: " + file.string() + " is not a video file (" +
                                  c.format + " format)"))
        << c.name;
    EXPECT_FALSE(count_video_frames("ffprobe", file, 2).has_value()) << c.name;

    std::atomic<bool> cancel = false;
    const fs::path copy = dir / "project/copy.mp4";
    const auto made = make_analysis_copy("ffmpeg", file, copy,
                                         {.width = 64, .height = 48, .fps = {25, 1}}, cancel, {});
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error(),
              MediaError::process("ffmpeg analysis copy exited with status 1: " + file.string() +
                                  " is not a video file (" + c.format + " format)"));
    EXPECT_FALSE(fs::exists(copy)) << c.name;
    EXPECT_FALSE(generate_thumbnail("ffmpeg", file, dir / "project/thumb.png", Ticks(0))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)) << c.name;
  }
}

// Headers of formats outside the video containers: pictures, playlists and others told apart.
TEST(ProbeHeaders, FormatsOutsideTheVideoContainers) {
  const auto headers = [](const char* format) {
    FfprobeOutput out;
    out.format = FfprobeFormat{format, std::nullopt};
    return out;
  };
  EXPECT_TRUE(is_video_format(headers("mov,mp4,m4a,3gp,3g2,mj2")));
  EXPECT_TRUE(is_video_format(headers("matroska,webm")));
  EXPECT_TRUE(is_video_format(headers("gif")));
  EXPECT_FALSE(is_video_format(headers("hls")));
  EXPECT_FALSE(is_video_format(headers("image2")));
  EXPECT_FALSE(is_video_format(FfprobeOutput{}));
  EXPECT_TRUE(lists_other_files(headers("concat")));
  EXPECT_TRUE(lists_other_files(headers("dash")));
  EXPECT_FALSE(lists_other_files(headers("mpegts")));
}

// The frames of the first video stream, counted from its first packets up to a bound: a picture
// in a video's container holds one.
TEST(ProbeFrames, AStreamOfOneFrameIsTold) {
  const auto made = [](const char* name, std::vector<std::string> args) {
    return test::cached_clip(name, std::move(args));
  };
  const struct {
    fs::path file;
    int frames;
  } cases[] = {
      {made("frames_one.gif", {"-f", "lavfi", "-i", "color=c=red:size=16x16", "-frames:v", "1"}),
       1},
      {made("frames_two.gif", {"-f", "lavfi", "-i", "testsrc=size=16x16:rate=5", "-frames:v", "2"}),
       2},
      {made("frames_one.mp4",
            {"-f", "lavfi", "-i", "color=c=red:size=16x16", "-frames:v", "1", "-c:v", "libx264"}),
       1},
      {made("frames_sound.m4a", {"-f", "lavfi", "-i", "sine=duration=1"}), 0},
      {test::index_clip(), 2},
  };
  for (const auto& c : cases) {
    const auto frames = count_video_frames("ffprobe", c.file, 2);
    ASSERT_TRUE(frames.has_value()) << c.file << ": " << frames.error().text();
    EXPECT_EQ(*frames, c.frames) << c.file;
  }
}

// Streams without an index (raw H.264, HEVC and MPEG-4, animated PNG) are counted whole, packet by
// packet, as a file with an index is; every count stops at its bound.
TEST(ProbeFrames, StreamsWithoutAnIndexAreCountedWholeOrToTheirBound) {
  constexpr int kAll = std::numeric_limits<int>::max();
  const fs::path apng =
      test::cached_clip("frames_300.apng", {"-f", "lavfi", "-i", "testsrc=size=16x16:rate=25",
                                            "-frames:v", "300", "-plays", "0", "-f", "apng"});
  const struct {
    fs::path file;
    int most;
    int frames;
  } cases[] = {
      {test::repeated_stream("frames_5000.h264", "h264", 5), kAll, 5000},
      {test::repeated_stream("frames_5000.hevc", "hevc", 5), kAll, 5000},
      {test::repeated_stream("frames_5000.m4v", "m4v", 5), kAll, 5000},
      {apng, kAll, 300},
      {test::repeated_stream("frames_5000.h264", "h264", 5), 4999, 4999},
      {test::repeated_stream("frames_5000.hevc", "hevc", 5), 2, 2},
      {apng, 2, 2},
      {test::index_clip(), kAll, 90},
  };
  for (const auto& c : cases) {
    const auto frames = count_video_frames("ffprobe", c.file, c.most);
    ASSERT_TRUE(frames.has_value()) << c.file << ": " << frames.error().text();
    EXPECT_EQ(*frames, c.frames) << c.file << " up to " << c.most;
  }
}

// A count that ffprobe does not give is an error naming the file, not a count of none.
TEST(ProbeFrames, OutputWithoutACountIsAnError) {
  test::TempDir dir;
  const fs::path clip = dir.write("clip.mp4", "");
  const struct {
    const char* output;
    std::optional<int> frames;
  } cases[] = {
      {R"({"streams":[{"nb_read_packets":"12"}]})", 12},
      {R"({"programs":[],"streams":[]})", 0},
      {R"({"streams":[{}]})", std::nullopt},
      {R"({"streams":[{"nb_read_packets":"12 frames"}]})", std::nullopt},
      {R"({"streams":[{"nb_read_packets":"-1"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    write_stand_in(dir / "ffprobe", {}, std::string("printf '%s' '") + c.output + "'");
    const auto frames = count_video_frames((dir / "ffprobe").native(), clip, 100);
    if (c.frames) {
      EXPECT_EQ(frames, *c.frames) << c.output;
    } else {
      ASSERT_FALSE(frames.has_value()) << c.output;
      const std::string text = frames.error().text();
      EXPECT_TRUE(text.starts_with("Parse error: ")) << text;
      EXPECT_NE(text.find(clip.string()), std::string::npos) << text;
    }
  }
}

// ffprobe prints a count only at its end: a count is given the time its file's bytes take to read
// at the least speed a disk has, beyond the idle bound, and a quiet run is still stopped.
TEST(ProbeFrames, ACountLastsAsLongAsTheFileTakesToRead) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  write_stand_in(dir / "ffprobe", {}, R"(sleep 2; printf '{"streams":[{"nb_read_packets":"7"}]}')");
  const fs::path small = dir.write("small.h264", "");
  const fs::path large = dir.write("large.h264", "");
  fs::resize_file(large, kCountBytesPerMs * 5'000);  // five seconds of reading
  const RunLimits silence{nullptr, 1s};
  EXPECT_EQ(count_video_frames((dir / "ffprobe").native(), large, 100, silence), 7);
  EXPECT_EQ(count_video_frames((dir / "ffprobe").native(), small, 100, silence).error(),
            MediaError::process("ffprobe was stopped: the frame count of " + small.string() +
                                " made no progress for 1 s"));
}

// An mp4 whose index was to be written at its end, cut before it: said to be an unfinished
// recording. A file that is no recording at all under an mp4 name keeps ffprobe's words.
TEST(ProbeVideo, ARecordingWithoutItsIndexIsSaidToBeUnfinished) {
  test::TempDir dir;
  const fs::path whole = test::cached_clip(
      "probe_index_last.mp4",
      {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=1", "-c:v", "mpeg4"});
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t moov = bytes.rfind("moov");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_GT(moov, bytes.find("mdat"));
  const fs::path cut = dir.write("cut.mp4", bytes.substr(0, moov - 4 - 100));
  EXPECT_EQ(probe_video("ffprobe", cut).error(),
            MediaError::process("ffprobe failed: " + cut.string() +
                                " cannot be read because the recording was not finished: the "
                                "index that a finished recording ends with (its moov atom) is "
                                "missing"));
  const fs::path notes = dir.write("notes.mp4", "these are notes, not a video");
  const auto error = probe_video("ffprobe", notes).error().text();
  EXPECT_EQ(error.find("not finished"), std::string::npos) << error;
  EXPECT_NE(error.find(notes.string() + ": Invalid data"), std::string::npos) << error;
}

// A probe or thumbnail whose tool makes no progress is stopped at its bound, and a cancel ends it
// at once; no child is left and nothing is retried.
TEST(ProbeVideo, AToolThatMakesNoProgressIsStopped) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const fs::path log = dir / "log";
  const std::string hang = "echo $$ > '" + (dir / "pid").native() + "'; exec sleep 600";
  write_stand_in(dir / "ffprobe", log, hang);
  write_stand_in(dir / "ffmpeg", log, hang);
  const fs::path clip = dir.write("clip.mp4", "");
  std::atomic<bool> cancel = true;
  const auto pid_gone = [&] {
    std::string pid;
    std::ifstream(dir / "pid") >> pid;
    return pid.empty() || ::kill(std::stoi(pid), 0) != 0;
  };
  const RunLimits silence{nullptr, 1s};
  EXPECT_EQ(probe_video((dir / "ffprobe").native(), clip, silence).error(),
            MediaError::process("ffprobe was stopped: the probe of " + clip.string() +
                                " made no progress for 1 s"));
  EXPECT_TRUE(pid_gone());
  EXPECT_EQ(count_video_frames((dir / "ffprobe").native(), clip, 2, silence).error(),
            MediaError::process("ffprobe was stopped: the frame count of " + clip.string() +
                                " made no progress for 1 s"));
  EXPECT_EQ(probe_headers((dir / "ffprobe").native(), clip, {&cancel, 0ms}).error(),
            MediaError::cancelled());
  EXPECT_TRUE(pid_gone());
  fs::remove(log);
  EXPECT_EQ(
      generate_thumbnail((dir / "ffmpeg").native(), clip, dir / "t.png", Ticks(0), silence).error(),
      MediaError::process("ffmpeg was stopped: the thumbnail of " + clip.string() +
                          " made no progress for 1 s"));
  EXPECT_TRUE(pid_gone());
  EXPECT_EQ(logged_runs(log).size(), 1u);  // not retried
  EXPECT_EQ(
      generate_thumbnail((dir / "ffmpeg").native(), clip, dir / "t.png", Ticks(0), {&cancel, 0ms})
          .error(),
      MediaError::cancelled());
  EXPECT_LE(logged_runs(log).size(), 2u);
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
    EXPECT_EQ(
        logged_runs(log),
        (std::vector<std::vector<std::string>>{
            {"-nostdin", "-y", "-v", "error", "-ss", "2.000", "-format_whitelist",
             std::string(kVideoFormats), "-protocol_whitelist", "file", "-max_pixels", "35651584",
             "-i", "/v/clip.mp4", "-frames:v", "1", "-vf", "scale=320:-2", out.native()},
            {"-nostdin", "-y", "-v", "error", "-format_whitelist", std::string(kVideoFormats),
             "-protocol_whitelist", "file", "-max_pixels", "35651584", "-i", "/v/clip.mp4",
             "-frames:v", "1", "-vf", "scale=320:-2", out.native()}}));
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
  // (A picture is no video to probe_video: ffprobe is asked directly.)
  Command size("ffprobe");
  size.args({"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0"})
      .arg((dir / "thumb.jpg").native());
  const auto shown = run_output(size);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->out, "320,180\n");
}

}  // namespace
}  // namespace kestrova::media
