#include "media/encoder_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::media {
namespace {

using Args = std::vector<std::string>;

// Up to 1920 × 1080 pixels every encoder keeps its defaults, on any machine.
TEST(EncoderBudget, NothingUpToFullHd) {
  for (const auto encoder : {VideoEncoder::H264, VideoEncoder::Hevc, VideoEncoder::ProRes}) {
    for (const auto& [w, h] : {std::pair{1920u, 1080u}, {1080u, 1920u}, {1440u, 1440u}, {2u, 2u}}) {
      for (const unsigned cores : {0u, 1u, 2u, 8u, 64u, 1024u}) {
        EXPECT_EQ(encoder_budget(encoder, w, h, cores), EncoderBudget{})
            << static_cast<int>(encoder) << " " << w << "x" << h << " on " << cores;
      }
    }
  }
}

// Above it the threads and the look-ahead are bounded by the frame's size, whatever the number of
// cores (0: unknown); fewer cores keep the encoder's own smaller choice.
TEST(EncoderBudget, BoundedThreadsAndLookAheadAbove) {
  struct Case {
    VideoEncoder encoder;
    std::uint32_t width, height;
    unsigned cores;
    Args encoder_options;
    Args decoder_options;
  };
  const std::vector<Case> cases{
      // x264: one and a half threads a core by itself.
      {VideoEncoder::H264,
       1920,
       1082,
       8,
       {"-threads", "6", "-rc-lookahead", "10"},
       {"-threads", "4"}},
      {VideoEncoder::H264,
       3840,
       2160,
       1,
       {"-threads", "1", "-rc-lookahead", "10"},
       {"-threads", "1"}},
      {VideoEncoder::H264,
       3840,
       2160,
       2,
       {"-threads", "3", "-rc-lookahead", "10"},
       {"-threads", "3"}},
      {VideoEncoder::H264,
       3840,
       2160,
       8,
       {"-threads", "6", "-rc-lookahead", "10"},
       {"-threads", "4"}},
      {VideoEncoder::H264,
       3840,
       2160,
       64,
       {"-threads", "6", "-rc-lookahead", "10"},
       {"-threads", "4"}},
      {VideoEncoder::H264,
       3840,
       2160,
       0,
       {"-threads", "6", "-rc-lookahead", "10"},
       {"-threads", "4"}},
      {VideoEncoder::H264,
       8192,
       2048,
       64,
       {"-threads", "6", "-rc-lookahead", "10"},
       {"-threads", "3"}},
      {VideoEncoder::H264,
       7680,
       4320,
       1,
       {"-threads", "1", "-rc-lookahead", "5"},
       {"-threads", "1"}},
      {VideoEncoder::H264,
       7680,
       4320,
       2,
       {"-threads", "3", "-rc-lookahead", "5"},
       {"-threads", "2"}},
      {VideoEncoder::H264,
       5968,
       5968,
       8,
       {"-threads", "4", "-rc-lookahead", "5"},
       {"-threads", "2"}},
      {VideoEncoder::H264,
       4352,
       8192,
       64,
       {"-threads", "4", "-rc-lookahead", "5"},
       {"-threads", "2"}},
      {VideoEncoder::H264,
       8192,
       4352,
       1024,
       {"-threads", "4", "-rc-lookahead", "5"},
       {"-threads", "2"}},
      // x265: frame threads by the number of cores, a worker per core.
      {VideoEncoder::Hevc,
       3840,
       2160,
       2,
       {"-x265-params", "pools=2:frame-threads=1:rc-lookahead=5"},
       {"-threads", "3"}},
      {VideoEncoder::Hevc,
       3840,
       2160,
       64,
       {"-x265-params", "pools=8:frame-threads=2:rc-lookahead=5"},
       {"-threads", "4"}},
      {VideoEncoder::Hevc,
       5968,
       5968,
       64,
       {"-x265-params", "pools=8:frame-threads=1:rc-lookahead=5"},
       {"-threads", "2"}},
      // prores_ks: a frame thread per core by itself.
      {VideoEncoder::ProRes, 3840, 2160, 2, {"-threads", "2"}, {"-threads", "3"}},
      {VideoEncoder::ProRes, 8192, 8192, 64, {"-threads", "8"}, {"-threads", "2"}},
      {VideoEncoder::ProRes, 8192, 8192, 0, {"-threads", "8"}, {"-threads", "2"}},
  };
  for (const auto& c : cases) {
    const EncoderBudget got = encoder_budget(c.encoder, c.width, c.height, c.cores);
    const std::string name = std::to_string(static_cast<int>(c.encoder)) + " " +
                             std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                             std::to_string(c.cores);
    EXPECT_EQ(got.encoder, c.encoder_options) << name;
    EXPECT_EQ(got.decoder, c.decoder_options) << name;
  }
}

// The frame reader's run and a run that reads raw frames beside a second input: nothing up to
// 1920 × 1080; above it the reader's decoder as the analysis copy's and one raw-frame thread, and
// the piped frames two queued and one arena for every thread.
TEST(EncoderBudget, FrameReaderAndPipedFrames) {
  struct Case {
    std::uint32_t width, height;
    unsigned cores;
    Args decoder;
    Args raw_frames;
    Args queue;
  };
  const std::vector<Case> cases{
      {1920, 1080, 64, {}, {}, {}},
      {1080, 1920, 8, {}, {}, {}},
      {1920, 1082, 8, {"-threads", "4"}, {"-threads", "1"}, {"-thread_queue_size", "2"}},
      {3840, 2160, 2, {"-threads", "3"}, {"-threads", "1"}, {"-thread_queue_size", "2"}},
      {3840, 2160, 64, {"-threads", "4"}, {"-threads", "1"}, {"-thread_queue_size", "2"}},
      {7680, 4320, 1, {"-threads", "1"}, {"-threads", "1"}, {"-thread_queue_size", "2"}},
      {7680, 4320, 8, {"-threads", "2"}, {"-threads", "1"}, {"-thread_queue_size", "2"}},
      {8192, 8192, 0, {"-threads", "2"}, {"-threads", "1"}, {"-thread_queue_size", "2"}},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.width) + "x" + std::to_string(c.height) + " on " + std::to_string(c.cores);
    const EncoderBudget reader = frame_reader_budget(c.width, c.height, c.cores);
    EXPECT_EQ(reader.decoder, c.decoder) << name;
    EXPECT_EQ(reader.encoder, c.raw_frames) << name;
    const PipedFramesBudget piped = piped_frames_budget(c.width, c.height);
    EXPECT_EQ(piped.input, c.queue) << name;
    if (c.queue.empty()) {
      EXPECT_TRUE(piped.environment.empty()) << name;
    } else {
      EXPECT_EQ(piped.environment,
                (std::vector<std::pair<std::string, std::string>>{{"MALLOC_ARENA_MAX", "1"}}))
          << name;
    }
  }
}

}  // namespace
}  // namespace kestrova::media
