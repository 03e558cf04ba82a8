#include "media/encoder_budget.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kestrova::media {

namespace {

// The most each run may use, for frames of up to `max_pixels`. A frame thread or a look-ahead frame
// holds about 10 and 3 bytes a pixel in x264, a decoder frame thread about 2, and the rest of a run
// about 45 (x265 about 100) whatever they are. Measured with ffmpeg 5.1, x264 164 and x265 3.5 on
// 8 cores, where the defaults take 2.3 GiB (x264) and 1.7 GiB (x265) at 3840 × 2160 and 9 GiB
// (x264) at 5968 × 5968: with these limits the export and the analysis copy take at most 1.2 GiB
// at 3840 × 2160 and 3 GiB at 5968 × 5968 and 8192 × 4352. x265 takes 3.8 GiB at 5968 × 5968 even
// with one frame thread; less would need fewer reference or B-frames.
struct Limits {
  std::uint64_t max_pixels;
  unsigned h264_threads;    // x264's frame threads
  unsigned h264_lookahead;  // never above the analysis copy's preset's own (10)
  unsigned hevc_frame_threads;
  unsigned hevc_pool;  // x265's worker threads
  unsigned hevc_lookahead;
  unsigned prores_threads;   // prores_ks's frame threads
  unsigned decoder_threads;  // frame threads of the analysis copy's source decoder
};

constexpr std::uint64_t kFullHd = 1920ull * 1080;

constexpr std::array<Limits, 3> kLimits{{
    // 3840 × 2160 and 4096 × 2160 with room to spare.
    {4096ull * 2304, 6, 10, 2, 8, 5, 8, 4},
    // 8192 × 2048 and 5120 × 2880.
    {8192ull * 2176, 6, 10, 2, 8, 5, 8, 3},
    // Up to the largest: 8192 × 4352 for the analysis copy, 8192 × 8192 for ProRes.
    {~0ull, 4, 5, 1, 8, 5, 8, 2},
}};

// The threads x264 starts by itself: one and a half per core.
unsigned x264_default_threads(unsigned cores) {
  return std::max(1u, cores * 3 / 2);
}

// The frame threads x265 starts by itself, as far as they matter here: one below 4 cores, two or
// more from 4 on.
unsigned x265_default_frame_threads(unsigned cores) {
  return cores >= 4 ? 2 : 1;
}

// The frame threads ffmpeg gives a decoder by itself.
unsigned decoder_default_threads(unsigned cores) {
  return cores > 1 ? std::min(cores + 1, 16u) : 1u;
}

}  // namespace

EncoderBudget encoder_budget(VideoEncoder encoder, std::uint32_t width, std::uint32_t height,
                             unsigned cores) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels <= kFullHd) return {};
  const Limits& limits =
      *std::ranges::find_if(kLimits, [&](const Limits& l) { return pixels <= l.max_pixels; });
  // At most what the encoder would start by itself; with the number of cores unknown, the limit.
  const auto bounded = [&](unsigned limit, unsigned by_default) {
    return cores == 0 ? limit : std::min(limit, by_default);
  };
  const auto number = [](unsigned n) { return fmt::format("{}", n); };

  EncoderBudget budget;
  switch (encoder) {
    case VideoEncoder::H264:
      budget.encoder = {"-threads",
                        number(bounded(limits.h264_threads, x264_default_threads(cores))),
                        "-rc-lookahead", number(limits.h264_lookahead)};
      break;
    case VideoEncoder::Hevc:
      budget.encoder = {
          "-x265-params",
          fmt::format("pools={}:frame-threads={}:rc-lookahead={}", bounded(limits.hevc_pool, cores),
                      bounded(limits.hevc_frame_threads, x265_default_frame_threads(cores)),
                      limits.hevc_lookahead)};
      break;
    case VideoEncoder::ProRes:
      budget.encoder = {"-threads", number(bounded(limits.prores_threads, std::max(cores, 1u)))};
      break;
  }
  budget.decoder = {"-threads",
                    number(bounded(limits.decoder_threads, decoder_default_threads(cores)))};
  return budget;
}

EncoderBudget frame_reader_budget(std::uint32_t width, std::uint32_t height, unsigned cores) {
  EncoderBudget budget = encoder_budget(VideoEncoder::H264, width, height, cores);
  if (budget.decoder.empty()) return {};
  budget.encoder = {"-threads", "1"};
  return budget;
}

PipedFramesBudget piped_frames_budget(std::uint32_t width, std::uint32_t height) {
  if (std::uint64_t{width} * height <= kFullHd) return {};
  // Two frames queued while another is read; every thread served from one arena, as with a single
  // input. (Mapping each frame on its own instead returns it too, but doubles the encoder's time:
  // every unmapping stops all its threads.)
  return {{"-thread_queue_size", "2"}, {{"MALLOC_ARENA_MAX", "1"}}};
}

}  // namespace kestrova::media
