// How many threads, and how many frames of look-ahead, the ffmpeg encoders of the export and of the
// analysis copy get. Each frame an encoder or a decoder works on, or looks ahead to, is a whole
// frame in memory, and their defaults grow with the number of cores: on large frames they alone
// can take many gigabytes. Above 1920 × 1080 pixels the choice here keeps one ffmpeg run (the
// decoder of a compressed input included) within about 1.2 GB at 3840 × 2160 and 3.5 GB at the
// largest frames the export and the analysis copy take, on any number of cores; up to 1920 × 1080
// the encoders keep their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::media {

// The encoders: libx264, libx265 and prores_ks.
enum class VideoEncoder : std::uint8_t { H264, Hevc, ProRes };

// Extra ffmpeg options of one run; both are empty up to 1920 × 1080 pixels.
struct EncoderBudget {
  // Before the "-i" of a compressed input (the analysis copy's source): its decoder's threads.
  std::vector<std::string> decoder;
  // After the encoder's own options.
  std::vector<std::string> encoder;

  bool operator==(const EncoderBudget&) const = default;
};

// The options for encoding frames of `width` × `height` with `encoder` on a machine with `cores`
// cores (std::thread::hardware_concurrency; 0 when unknown). A machine with few cores keeps the
// thread counts the encoders would choose themselves, when they are smaller.
EncoderBudget encoder_budget(VideoEncoder encoder, std::uint32_t width, std::uint32_t height,
                             unsigned cores);

}  // namespace kestrova::media
