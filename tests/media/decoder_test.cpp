#include "media/decoder.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clips.hpp"
#include "media/cores.hpp"
#include "media/encoder_budget.hpp"
#include "media/probe.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using project::FrameRate;
using test::logged_runs;
using test::write_stand_in;

const FrameRate kNtsc{30000, 1001};

TEST(FrameReader, StartTimeTexts) {
  EXPECT_EQ(frame_start_text(0, {25, 1}), "0.000000");
  EXPECT_EQ(frame_start_text(50, {25, 1}), "2.000000");
  EXPECT_EQ(frame_start_text(1001, kNtsc), "33.400033");
  EXPECT_EQ(frame_start_text(47, kNtsc), "1.568233");
}

TEST(FrameReader, CommandLineAndFrameSizes) {
  test::TempDir dir;
  write_stand_in(dir / "ffmpeg", dir / "log", "");
  const fs::path clip = dir.write("clip.mp4", "");
  struct Case {
    RawPixelFormat format;
    const char* name;
    std::uint64_t size;
    std::uint32_t threads = 0;
  };
  for (const auto& c : {Case{RawPixelFormat::Rgba, "rgba", 3'686'400},
                        Case{RawPixelFormat::Rgb24, "rgb24", 2'764'800},
                        Case{RawPixelFormat::Bgr24, "bgr24", 2'764'800},
                        Case{RawPixelFormat::Rgb24, "rgb24", 2'764'800, 1}}) {
    auto reader = SequentialFrameReader::open_with_format((dir / "ffmpeg").native(), clip, {25, 1},
                                                          50, 3, 1280, 720, c.format, c.threads);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->frame_size(), c.size);
    EXPECT_EQ(reader->width(), 1280u);
    EXPECT_EQ(reader->height(), 720u);
    std::vector<std::uint8_t> buffer(7);
    EXPECT_EQ(reader->read_frame_or_eof(buffer), false);
    EXPECT_EQ(buffer.size(), c.size);
    const auto runs = logged_runs(dir / "log");
    std::vector<std::string> expected = {"-nostdin", "-v", "error"};
    if (c.threads != 0) expected.insert(expected.end(), {"-threads", std::to_string(c.threads)});
    expected.insert(expected.end(),
                    {"-ss", "2.000000", "-format_whitelist", std::string(kVideoFormats),
                     "-protocol_whitelist", "file", "-i", clip.native(), "-frames:v", "3", "-vf",
                     "scale=1280:720", "-f", "rawvideo", "-pix_fmt", c.name, "pipe:1"});
    EXPECT_EQ(runs.back(), expected) << c.name << " " << c.threads;
  }
}

// Above 1920 × 1080 the decoder gets its bounded threads unless the caller chose them, and the raw
// frames one thread, whatever the caller chose.
TEST(FrameReader, LargeFramesBoundTheDecodersAndTheRawFramesThreads) {
  test::TempDir dir;
  write_stand_in(dir / "ffmpeg", dir / "log", "");
  const fs::path clip = dir.write("clip.mp4", "");
  struct Case {
    std::uint32_t width, height;
    std::uint32_t threads;
  };
  for (const auto& c : {Case{3840, 2160, 0}, Case{5120, 2880, 0}, Case{3840, 2160, 1}}) {
    auto reader =
        SequentialFrameReader::open_with_format((dir / "ffmpeg").native(), clip, {25, 1}, 0, 3,
                                                c.width, c.height, RawPixelFormat::Rgba, c.threads);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(reader->read_frame_or_eof(buffer), false);
    const std::string size = fmt::format("{}:{}", c.width, c.height);
    const auto decoder = c.threads != 0
                             ? std::vector<std::string>{"-threads", std::to_string(c.threads)}
                             : frame_reader_budget(c.width, c.height, usable_cores()).decoder;
    ASSERT_FALSE(decoder.empty());
    std::vector<std::string> expected = {"-nostdin", "-v", "error"};
    expected.insert(expected.end(), decoder.begin(), decoder.end());
    expected.insert(
        expected.end(),
        {"-ss", "0.000000", "-format_whitelist", std::string(kVideoFormats), "-protocol_whitelist",
         "file", "-i", clip.native(), "-frames:v", "3", "-vf", "scale=" + size, "-threads", "1",
         "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    EXPECT_EQ(logged_runs(dir / "log").back(), expected) << size << " " << c.threads;
  }
}

// Stand-in decoders for a 2×2 RGBA run (16-byte frames).
TEST(FrameReader, EndsOfARun) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> reads;  // "frame", "end", or an error text
  };
  const Case cases[] = {
      {"two frames, success", "head -c 32 /dev/zero", {"frame", "frame", "end", "end"}},
      {"failure at a frame boundary",
       "head -c 16 /dev/zero; exit 3",
       {"frame", "Process error: Video frame decoder exited with exit status: 3",
        "Process error: Video frame decoder exited with exit status: 3"}},
      {"truncated frame",
       "head -c 20 /dev/zero",
       {"frame", "I/O error: read video frame: failed to fill whole buffer"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    write_stand_in(dir / "ffmpeg", {}, c.body);
    const fs::path clip = dir.write("v.mp4", "");
    auto reader = SequentialFrameReader::open((dir / "ffmpeg").native(), clip, {25, 1}, 0, 2, 2, 2);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::string> reads;
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const auto r = reader->read_frame_or_eof(buffer);
      reads.push_back(!r ? r.error().text() : (*r ? "frame" : "end"));
    }
    EXPECT_EQ(reads, c.reads) << c.name;

    auto again = SequentialFrameReader::open((dir / "ffmpeg").native(), clip, {25, 1}, 0, 2, 2, 2);
    ASSERT_TRUE(again.has_value());
    int frames = 0;
    while (again->next_frame(buffer)) ++frames;
    EXPECT_EQ(frames, c.reads[1] == "frame" ? 2 : 1) << c.name;
    EXPECT_FALSE(again->next_frame(buffer));
  }
}

TEST(FrameReader, StartFailures) {
  test::TempDir dir;
  const fs::path clip = dir.write("v.mp4", "not a video");
  EXPECT_EQ(SequentialFrameReader::open("/nowhere/ffmpeg", clip, {25, 1}, 0, 1, 2, 2).error(),
            MediaError::process("Failed to open export reader: could not start ffmpeg "
                                "(/nowhere/ffmpeg): No such file or directory"));
  // A missing or unreadable input is named before any decoder starts.
  for (const fs::path& input : {fs::path("/nowhere/clip.mp4"), dir.path()}) {
    const auto missing = SequentialFrameReader::open("/nowhere/ffmpeg", input, {25, 1}, 0, 1, 2, 2);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(),
              "I/O error: open " + input.string() + ": " +
                  (input == dir.path() ? "Is a directory" : "No such file or directory"));
  }
  // Neither a file that is no video nor a playlist naming one gives a frame.
  const fs::path playlist =
      dir.write("list.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" +
                                test::transport_stream_clip().native() + "\n#EXT-X-ENDLIST\n");
  for (const fs::path& input : {clip, playlist}) {
    auto reader = SequentialFrameReader::open("ffmpeg", input, {25, 1}, 0, 1, 2, 2);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint8_t> buffer;
    const auto r = reader->read_frame_or_eof(buffer);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_TRUE(r.error().text().starts_with(
        "Process error: Video frame decoder exited with exit status: "))
        << r.error().text();
  }
}

TEST(FrameReader, RealClipSeeksToTheExactFrameAndStopsAtTheCount) {
  for (const auto format : {RawPixelFormat::Rgba, RawPixelFormat::Rgb24}) {
    auto reader = SequentialFrameReader::open_with_format("ffmpeg", test::index_clip(), kNtsc, 47,
                                                          5, 320, 180, format);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint8_t> frame;
    std::vector<int> shown;
    for (;;) {
      const auto r = reader->read_frame_or_eof(frame);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (!*r) break;
      shown.push_back(
          test::shown_index(frame, 320, 180, static_cast<int>(bytes_per_pixel(format))));
    }
    EXPECT_EQ(shown, (std::vector<int>{47, 48, 49, 50, 51}));
  }
  // A run past the clip's end ends early and cleanly.
  auto tail = SequentialFrameReader::open("ffmpeg", test::index_clip(), kNtsc, 88, 10, 320, 180);
  ASSERT_TRUE(tail.has_value());
  std::vector<std::uint8_t> frame;
  int frames = 0;
  while (tail->next_frame(frame)) ++frames;
  EXPECT_EQ(frames, 2);
}

TEST(FrameReader, DroppingTheReaderMidRunLeavesNoDecoder) {
  pid_t pid;
  {
    auto reader = SequentialFrameReader::open("ffmpeg", test::index_clip(), kNtsc, 0, 90, 320, 180);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(reader->next_frame(frame));
    pid = reader->child_pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
}

}  // namespace
}  // namespace kestrova::media
