// How many threads, and how many frames of look-ahead, the ffmpeg runs of the export (its encoder
// and its frame reader) and of the analysis copy get, and how many raw frames they may queue. Each
// frame an encoder or a decoder works on, looks ahead to or queues is a whole frame in memory, and
// their defaults grow with the number of cores: on large frames they alone can take many
// gigabytes. Above 1920 × 1080 pixels the choice here keeps the export's encoder and the analysis
// copy (the decoder of a compressed input, and the clip's sound, included) within about 1.2 GB at
// 3840 × 2160 and 3.5 GB at the largest frames they take, and the frame reader within a few
// hundred megabytes, on any number of cores; up to 1920 × 1080 every run keeps ffmpeg's defaults.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// The options for encoding frames of `width` × `height` with `encoder` where `cores` cores are
// usable (usable_cores(); 0 when unknown). Few cores keep the thread counts the encoders would
// choose themselves on them, when they are smaller.
EncoderBudget encoder_budget(VideoEncoder encoder, std::uint32_t width, std::uint32_t height,
                             unsigned cores);

// The frame reader's run, which decodes an H.264 clip into raw frames of `width` × `height` on a
// pipe: its decoder's threads as the analysis copy's, and one thread for the raw frames (ffmpeg
// gives them a frame thread a core, each holding a whole frame and its copy).
EncoderBudget frame_reader_budget(std::uint32_t width, std::uint32_t height, unsigned cores);

// A run that reads raw frames of `width` × `height` from a pipe beside a second input (the export's
// encoder with the clip's sound). ffmpeg then reads each input on a thread of its own through a
// queue of packets, a whole frame each, and the C library serves that thread from an arena of its
// own, which keeps the frames freed into it (up to 32 MiB each) for reuse: together about a dozen
// frames more than with one input. Both empty up to 1920 × 1080 pixels.
struct PipedFramesBudget {
  // Before the raw frames' "-i": their queue.
  std::vector<std::string> input;
  // Set in the run's environment: one arena for every thread.
  std::vector<std::pair<std::string, std::string>> environment;

  bool operator==(const PipedFramesBudget&) const = default;
};
PipedFramesBudget piped_frames_budget(std::uint32_t width, std::uint32_t height);

}  // namespace kestrova::media
