#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export/export.hpp"

namespace kestrova::exporter {
namespace {

using project::ClipTimeline;
using project::FrameRate;
using project::PlaybackSpeed;
using project::Ticks;
using project::TimelineSpan;

TEST(ExportSize, PresetsAndEvenSides) {
  struct Case {
    ExportPreset preset;
    std::uint32_t w, h;
    OutputSize expected;
  };
  const std::vector<Case> cases{
      {ExportPreset::YouTube, 1280, 720, {1920, 1080}},
      {ExportPreset::Vertical, 1280, 720, {1080, 1920}},
      {ExportPreset::Square, 1280, 720, {1080, 1080}},
      {ExportPreset::Master, 1919, 1081, {1918, 1080}},
      {ExportPreset::Master, 1, 2, {2, 2}},
      {ExportPreset::Master, 3, 5, {2, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dimensions(c.preset, c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
  EXPECT_EQ(output_layout(ExportPreset::Vertical), project::OutputAspect::Portrait9x16);
  EXPECT_EQ(output_layout(ExportPreset::Square), project::OutputAspect::Square1x1);
  EXPECT_EQ(output_layout(ExportPreset::Master), project::OutputAspect::Landscape16x9);
}

// The source resolution matched (or Master) keeps the clip's size made even, unless the
// compositor cannot render it (8192 a side) or the codec's largest level (H.264 and HEVC 6.2) does
// not hold it at the rate: then the largest even size within both, in the clip's shape.
TEST(ExportSize, TheClipsOwnSizeWithinWhatRendersAndPlays) {
  struct Case {
    const char* name;
    ExportPreset preset;
    ExportCodec codec;
    FrameRate fps;
    std::uint32_t w, h;
    OutputSize expected;
  };
  const FrameRate f30{30, 1};
  const std::vector<Case> cases{
      {"a 1080p clip", ExportPreset::YouTube, ExportCodec::H264, f30, 1919, 1081, {1918, 1080}},
      {"8K UHD plays at level 6.2",
       ExportPreset::YouTube,
       ExportCodec::H264,
       f30,
       7680,
       4320,
       {7680, 4320}},
      {"a panorama wider than the compositor",
       ExportPreset::YouTube,
       ExportCodec::H264,
       f30,
       12000,
       3000,
       {8192, 2048}},
      {"a tall one", ExportPreset::YouTube, ExportCodec::Hevc, f30, 3000, 12000, {2048, 8192}},
      {"a square beyond H.264's frame size",
       ExportPreset::YouTube,
       ExportCodec::H264,
       f30,
       8192,
       8192,
       {5968, 5968}},
      {"a square beyond HEVC's picture size",
       ExportPreset::YouTube,
       ExportCodec::Hevc,
       f30,
       8192,
       8192,
       {5968, 5968}},
      {"ProRes holds what the compositor renders",
       ExportPreset::Master,
       ExportCodec::H264,
       f30,
       8192,
       8192,
       {8192, 8192}},
      {"Master of a panorama",
       ExportPreset::Master,
       ExportCodec::H264,
       f30,
       12001,
       3001,
       {8192, 2048}},
      {"a fixed preset stays",
       ExportPreset::Vertical,
       ExportCodec::H264,
       f30,
       12000,
       3000,
       {1080, 1920}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_size(c.preset, true, c.codec, c.fps, c.w, c.h), c.expected) << c.name;
  }
  EXPECT_EQ(output_size(ExportPreset::YouTube, false, ExportCodec::H264, f30, 12000, 3000),
            (OutputSize{1920, 1080}));

  // At high rates the block rate binds: the largest size within it, two pixels more is not.
  for (const FrameRate fps : {FrameRate{240, 1}, FrameRate{240000, 1001}}) {
    const OutputSize got = encodable_size({7680, 4320}, ExportCodec::H264, fps);
    const auto blocks = [](OutputSize s) {
      return std::uint64_t{(s.width + 15) / 16} * ((s.height + 15) / 16);
    };
    EXPECT_LE(blocks(got) * fps.num, 16'711'680ull * fps.den);
    const std::uint32_t wider = got.width + 2;
    const OutputSize bigger{wider, make_even((wider * 4320 + 3840) / 7680)};
    EXPECT_NE(encodable_size(bigger, ExportCodec::H264, fps), bigger);
    EXPECT_EQ(got.width % 2 + got.height % 2, 0u);
    EXPECT_NEAR(static_cast<double>(got.width) / got.height, 16.0 / 9.0, 0.01);
  }
}

TEST(ExportBitrate, FromSizeRateQualityAndCodecWithAFloor) {
  EXPECT_EQ(video_bitrate({1920, 1080}, {25, 1}, ExportQuality::High, ExportCodec::H264),
            11404800u);
  EXPECT_EQ(video_bitrate({1920, 1080}, {25, 1}, ExportQuality::High, ExportCodec::Hevc), 7983360u);
  EXPECT_EQ(video_bitrate({2, 2}, {1, 1}, ExportQuality::Best, ExportCodec::H264), 256000u);
  std::vector<std::string> args;
  set_video_rate(args, {1920, 1080}, {25, 1}, ExportQuality::High, ExportCodec::H264);
  EXPECT_EQ(args, (std::vector<std::string>{"-b:v", "11404800"}));
}

TimelineSpan normal(double out0, double out1, double src0, double src1,
                    PlaybackSpeed speed = PlaybackSpeed::Normal) {
  const auto t = [](double s) { return Ticks(static_cast<std::int64_t>(s * 90000.0)); };
  return {t(out0), t(out1), t(src0), t(src1), speed, false};
}

TimelineSpan hold(double out0, double out1, double src) {
  auto s = normal(out0, out1, src, src);
  s.is_freeze = true;
  return s;
}

TEST(ExportAudioGraph, OneSpanAndASplitWithAFreezeHold) {
  const ClipTimeline one{{normal(0, 10, 10, 20)}};
  EXPECT_EQ(audio_filter(one, Ticks::seconds(10), 10.0),
            "[1:a:0]atrim=start=0.00000000:end=10.00000000,asetpts=PTS-STARTPTS,aformat=sample_"
            "rates=48000:channel_layouts=stereo,apad=whole_dur=10.00000000,atrim=duration=10."
            "00000000[part0];[part0]concat=n=1:v=0:a=1,apad=whole_dur=10.00000000,atrim="
            "duration=10.00000000[audio]");

  const ClipTimeline split{{normal(0, 5, 10, 15), hold(5, 7, 15), normal(7, 12, 15, 20)}};
  EXPECT_EQ(audio_filter(split, Ticks::seconds(10), 12.0),
            "[1:a:0]asplit=2[in0][in1];"
            "[in0]atrim=start=0.00000000:end=5.00000000,asetpts=PTS-STARTPTS,aformat=sample_rates="
            "48000:channel_layouts=stereo,apad=whole_dur=5.00000000,atrim=duration=5.00000000["
            "part0];"
            "anullsrc=r=48000:cl=stereo:d=2.00000000[part1];"
            "[in1]atrim=start=5.00000000:end=10.00000000,asetpts=PTS-STARTPTS,aformat=sample_rates="
            "48000:channel_layouts=stereo,apad=whole_dur=5.00000000,atrim=duration=5.00000000["
            "part2];"
            "[part0][part1][part2]concat=n=3:v=0:a=1,apad=whole_dur=12.00000000,atrim=duration=12."
            "00000000[audio]");
}

TEST(ExportAudioGraph, TempoTextsBySpeed) {
  struct Case {
    PlaybackSpeed speed;
    std::string tempo;
  };
  for (const auto& c : std::vector<Case>{{PlaybackSpeed::Quarter, ",atempo=0.5,atempo=0.5"},
                                         {PlaybackSpeed::Half, ",atempo=0.5"},
                                         {PlaybackSpeed::Normal, ""},
                                         {PlaybackSpeed::Double, ",atempo=2"}}) {
    const ClipTimeline t{{normal(0, 4, 0, 4, c.speed)}};
    const std::string graph = audio_filter(t, Ticks(0), 4.0);
    EXPECT_NE(graph.find("PTS-STARTPTS" + c.tempo + ",aformat"), std::string::npos) << graph;
  }
}

TEST(ExportCommand, ArgumentListsWithoutAudioWithAudioAndProRes) {
  EncoderPlan plan;
  plan.size = {1920, 1080};
  plan.fps = {30000, 1001};
  plan.codec = ExportCodec::H264;
  plan.quality = ExportQuality::Good;
  const std::vector<std::string> head{"-y",         "-v",   "error", "-f",        "rawvideo",
                                      "-pix_fmt",   "rgba", "-s",    "1920x1080", "-r",
                                      "30000/1001", "-i",   "pipe:0"};
  auto expected = head;
  expected.insert(expected.end(), {"-map", "0:v:0", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                   "-b:v", "8078961", "-movflags", "+faststart"});
  EXPECT_EQ(encoder_arguments(plan), expected);

  plan.codec = ExportCodec::Hevc;
  plan.audio_source = "-clip:1.mp4";
  plan.audio_graph = "GRAPH";
  plan.s0 = Ticks(135000);
  expected = head;
  expected.insert(expected.end(),
                  {"-ss",     "1.50000000", "-i",        "./-clip:1.mp4", "-filter_complex",
                   "GRAPH",   "-map",       "0:v:0",     "-map",          "[audio]",
                   "-c:v",    "libx265",    "-tag:v",    "hvc1",          "-pix_fmt",
                   "yuv420p", "-b:v",       "5655273",   "-c:a",          "aac",
                   "-b:a",    "192k",       "-movflags", "+faststart"});
  EXPECT_EQ(encoder_arguments(plan), expected);

  plan.codec = ExportCodec::ProRes;
  expected = head;
  expected.insert(expected.end(),
                  {"-ss", "1.50000000", "-i", "./-clip:1.mp4", "-filter_complex", "GRAPH", "-map",
                   "0:v:0", "-map", "[audio]", "-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt",
                   "yuv422p10le", "-c:a", "pcm_s16le"});
  EXPECT_EQ(encoder_arguments(plan), expected);
}

// Above 1920 × 1080 the encoder's threads and look-ahead are bounded by the frame's size, on any
// number of cores, right after the codec's own options.
TEST(ExportCommand, LargeFramesBoundTheEncodersThreadsAndLookAhead) {
  struct Case {
    ExportCodec codec;
    OutputSize size;
    unsigned cores;
    std::vector<std::string> tail;  // after "-map" "0:v:0"
  };
  const auto rate = [](ExportCodec codec, OutputSize size) {
    return std::to_string(video_bitrate(size, {30, 1}, ExportQuality::Good, codec));
  };
  const std::vector<Case> cases{
      {ExportCodec::H264,
       {7680, 4320},
       64,
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-threads", "4", "-rc-lookahead", "5", "-b:v",
        rate(ExportCodec::H264, {7680, 4320}), "-movflags", "+faststart"}},
      {ExportCodec::H264,
       {3840, 2160},
       2,
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-threads", "3", "-rc-lookahead", "10", "-b:v",
        rate(ExportCodec::H264, {3840, 2160}), "-movflags", "+faststart"}},
      {ExportCodec::Hevc,
       {5968, 5968},
       8,
       {"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-x265-params",
        "pools=8:frame-threads=1:rc-lookahead=5", "-b:v", rate(ExportCodec::Hevc, {5968, 5968}),
        "-movflags", "+faststart"}},
      {ExportCodec::ProRes,
       {8192, 8192},
       64,
       {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-threads", "8"}},
      {ExportCodec::H264,
       {1920, 1080},
       64,
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", rate(ExportCodec::H264, {1920, 1080}),
        "-movflags", "+faststart"}},
  };
  for (const auto& c : cases) {
    EncoderPlan plan;
    plan.size = c.size;
    plan.fps = {30, 1};
    plan.codec = c.codec;
    plan.quality = ExportQuality::Good;
    plan.cores = c.cores;
    const auto args = encoder_arguments(plan);
    const auto map = std::find(args.begin(), args.end(), "0:v:0");
    ASSERT_NE(map, args.end());
    EXPECT_EQ(std::vector<std::string>(map + 1, args.end()), c.tail)
        << c.size.width << "x" << c.size.height << " on " << c.cores;
  }
}

// With sound, above 1920 × 1080 the raw frames read beside the clip queue two frames, and the
// encoder's environment gives its threads one arena; the rest of the command is the
// one without sound plus the sound's options. At 1920 × 1080 nothing is added.
TEST(ExportCommand, LargeFramesWithSoundBoundTheQueuedFrames) {
  struct Case {
    ExportCodec codec;
    OutputSize size;
    unsigned cores;
    bool bounded;
  };
  const std::vector<Case> cases{
      {ExportCodec::H264, {3840, 2160}, 8, true},  {ExportCodec::H264, {7680, 4320}, 2, true},
      {ExportCodec::Hevc, {3840, 2160}, 64, true}, {ExportCodec::ProRes, {8192, 8192}, 8, true},
      {ExportCodec::H264, {1920, 1080}, 8, false}, {ExportCodec::ProRes, {1080, 1920}, 8, false},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                             " codec " + std::to_string(static_cast<int>(c.codec));
    EncoderPlan plan;
    plan.size = c.size;
    plan.fps = {30, 1};
    plan.codec = c.codec;
    plan.quality = ExportQuality::Good;
    plan.cores = c.cores;
    const auto silent = encoder_arguments(plan);
    EXPECT_TRUE(encoder_environment(plan).empty()) << name;
    plan.audio_source = "clip.mp4";
    plan.audio_graph = "GRAPH";
    const auto args = encoder_arguments(plan);

    // The frames' input, then the clip's.
    std::vector<std::string> frames(silent.begin(), silent.begin() + 11);
    if (c.bounded) frames.insert(frames.end(), {"-thread_queue_size", "2"});
    frames.insert(frames.end(), {"-i", "pipe:0", "-ss", "0.00000000", "-i", "clip.mp4",
                                 "-filter_complex", "GRAPH", "-map", "0:v:0", "-map", "[audio]"});
    ASSERT_GE(args.size(), frames.size()) << name;
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + frames.size()), frames) << name;
    // The video's options as without sound, then the sound's.
    auto encoding = std::vector<std::string>(silent.begin() + 15, silent.end());
    if (c.codec == ExportCodec::ProRes) {
      encoding.insert(encoding.end(), {"-c:a", "pcm_s16le"});
    } else {
      encoding.insert(encoding.end() - 2, {"-c:a", "aac", "-b:a", "192k"});
    }
    EXPECT_EQ(std::vector<std::string>(args.begin() + frames.size(), args.end()), encoding) << name;

    const auto environment = encoder_environment(plan);
    if (c.bounded) {
      ASSERT_EQ(environment.size(), 1u) << name;
      EXPECT_EQ(environment[0].first, "MALLOC_ARENA_MAX") << name;
      EXPECT_EQ(environment[0].second, "1") << name;
    } else {
      EXPECT_TRUE(environment.empty()) << name;
    }
  }
}

TEST(ExportProgress, EveryThirdFrameAndTheLast) {
  const auto one = frame_progress(0, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->first, "Encoding frame 1 / 1");
  EXPECT_FLOAT_EQ(one->second, 0.99f);

  std::vector<std::string> texts;
  for (std::uint64_t k = 0; k < 7; ++k) {
    if (const auto p = frame_progress(k, 7)) texts.push_back(p->first);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Encoding frame 1 / 7", "Encoding frame 4 / 7",
                                             "Encoding frame 7 / 7"}));
  EXPECT_FLOAT_EQ(frame_progress(3, 7)->second, 4.0f / 7.0f);
}

TEST(ExportErrorText, EachKind) {
  EXPECT_EQ((ExportError{ExportError::Kind::Io, "x"}).text(), "I/O error: x");
  EXPECT_EQ((ExportError{ExportError::Kind::Media, "x"}).text(), "Media error: x");
  EXPECT_EQ((ExportError{ExportError::Kind::Render, "x"}).text(), "Render error: x");
  EXPECT_EQ((ExportError{ExportError::Kind::Encoder, "x"}).text(), "Encoder error: x");
  EXPECT_EQ((ExportError{ExportError::Kind::Cancelled, ""}).text(), "Export cancelled");
}

}  // namespace
}  // namespace kestrova::exporter
