// Video export: one clip over a range of its edited timeline, every overlay burnt in, rendered
// headless and piped as raw RGBA into an ffmpeg encoder together with the re-timed audio. The
// encoder writes a hidden temporary file beside the target; only a complete encode is given the
// target name, and never over a file that is there.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/pending.hpp"
#include "project/ball.hpp"
#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/model.hpp"
#include "project/storage.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"

namespace kestrova::exporter {

enum class ExportPreset : std::uint8_t { YouTube, Vertical, Square, Master };
enum class ExportQuality : std::uint8_t { Good, High, Best };
enum class ExportCodec : std::uint8_t { H264, Hevc, ProRes };

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const OutputSize&) const = default;
};

// Below 3 becomes 2, anything else is rounded down to even.
std::uint32_t make_even(std::uint32_t side);
// The output size of a preset for a clip of this size.
OutputSize dimensions(ExportPreset preset, std::uint32_t clip_width, std::uint32_t clip_height);
// `wanted` when the compositor renders it and the codec's largest level holds it at `fps`;
// otherwise the largest even size within both in the shape of `wanted`. ProRes has no level: only
// the compositor's side limit holds it.
OutputSize encodable_size(OutputSize wanted, ExportCodec codec, project::FrameRate fps);
// The codec an export encodes with: ProRes for Master, else the one chosen.
ExportCodec encoded_codec(ExportPreset preset, ExportCodec chosen);
// The size an export encodes at `fps`: the preset's, or the clip's made even with
// `match_source_resolution` on YouTube, brought within encodable_size.
OutputSize output_size(ExportPreset preset, bool match_source_resolution, ExportCodec chosen,
                       project::FrameRate fps, std::uint32_t clip_width, std::uint32_t clip_height);
// The layout the compositor lays the video out in.
project::OutputAspect output_layout(ExportPreset preset);
// 0.13, 0.22 or 0.35.
double bits_per_pixel(ExportQuality quality);

// W × H × F × bits per pixel (× 0.7 for HEVC), rounded half away from zero, at least 256,000.
std::uint64_t video_bitrate(OutputSize size, project::FrameRate fps, ExportQuality quality,
                            ExportCodec codec);
// Appends "-b:v" and the bitrate.
void set_video_rate(std::vector<std::string>& arguments, OutputSize size, project::FrameRate fps,
                    ExportQuality quality, ExportCodec codec);

// The audio filter graph of a range timeline whose first source time is `s0`, padded or cut to
// `total_seconds`; input 1 is the media file opened at s0.
std::string audio_filter(const project::ClipTimeline& range, project::Ticks s0,
                         double total_seconds);

// What the encoder command line is made of.
struct EncoderPlan {
  OutputSize size;
  project::FrameRate fps;
  ExportCodec codec = ExportCodec::H264;
  ExportQuality quality = ExportQuality::High;
  // With audio: the media file and the filter graph; s0 is where the range begins.
  std::optional<std::filesystem::path> audio_source;
  std::string audio_graph;
  project::Ticks s0;
  // The usable cores: the encoder's threads on frames above 1920 × 1080 follow them, bounded.
  unsigned cores = 0;
};

// The encoder's arguments (after the program) up to, not including, the output path.
std::vector<std::string> encoder_arguments(const EncoderPlan& plan);
// Variables set in the encoder's environment (on large frames with sound).
std::vector<std::pair<std::string, std::string>> encoder_environment(const EncoderPlan& plan);

struct ExportRequest {
  project::MediaAsset clip;
  project::ProjectFolder project_folder;
  std::vector<project::TimelineSegment> segments;
  std::vector<project::Drawing> drawings;
  std::vector<project::BallTrack> ball_tracks;
  std::vector<project::ExplainEvent> explain_events;
  std::shared_ptr<const project::ExplainAnalysis> explain_analysis;
  std::filesystem::path output;
  project::TimeRange range;  // source times
  std::optional<project::FrameRate> fps;
  bool match_source_resolution = false;
  ExportCodec codec = ExportCodec::H264;
  ExportQuality quality = ExportQuality::High;
  ExportPreset preset = ExportPreset::YouTube;
};

struct ExportError {
  enum class Kind : std::uint8_t { Io, Media, Render, Encoder, Cancelled };
  Kind kind = Kind::Encoder;
  std::string detail;  // the payload's own text; empty for Cancelled

  bool operator==(const ExportError&) const = default;

  // "I/O error: {}", "Media error: {}", "Render error: {}", "Encoder error: {}" or
  // "Export cancelled".
  std::string text() const;
};

// Receives a status text and a fraction from 0 to 1, on the export's thread.
using ExportProgress = std::function<void(std::string_view text, float fraction)>;

// The progress a frame loop reports after output frame k of n (counting from 0), if any.
std::optional<std::pair<std::string, float>> frame_progress(std::uint64_t k, std::uint64_t n);

// Exports the request's range of its clip into request.output; the path on success.
std::expected<std::filesystem::path, ExportError> export_clip(const std::string& ffmpeg,
                                                              const ExportRequest& request,
                                                              const std::atomic<bool>& cancel,
                                                              const ExportProgress& progress,
                                                              const LinkFn& link = {});

}  // namespace kestrova::exporter
