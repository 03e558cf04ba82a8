// The analysis copy of an imported video: H.264 at the clip's own constant frame rate, a keyframe
// every half second, no B-frames, 8-bit 4:2:0, AAC audio and the index at the front, so that every
// frame decodes from a keyframe at most half a second earlier.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/error.hpp"
#include "media/probe.hpp"
#include "media/process.hpp"
#include "project/time.hpp"

namespace kestrova::media {

// "{num}/{den}" as stored.
std::string rate_text(project::FrameRate fps);
// Frames between keyframes: the rounded rate halved, at least 1.
std::uint32_t keyframe_interval(project::FrameRate fps);
// The clip's length in microseconds for progress, at least 1.
double total_micros(project::Ticks duration);
// The fraction an "out_time_us=" progress line reports, or absent for any other line and for a
// value that cannot be read.
std::optional<float> transcode_progress(std::string_view line, double total_us);

// The copy's length as ffmpeg's "-t" takes it: the clip's duration and one frame more, so that a
// file whose edit list plays its media over and over is copied only for the length it is shown.
// None when the duration is unknown (0).
std::optional<std::string> copy_length_text(project::Ticks duration, project::FrameRate fps);

// The frame size of the analysis copy of frames of `width` × `height`: an odd side gets one
// pixel more, as 4:2:0 needs even sides.
std::pair<std::uint32_t, std::uint32_t> analysis_copy_size(std::uint32_t width,
                                                           std::uint32_t height);

// The options that give the copy's frames analysis_copy_size of `width` × `height`, whatever size
// a frame is decoded at (a stream that changes its size does not change the copy's). Even sides
// are the output size; an odd side grows by one pixel that repeats its neighbour, so that every
// pixel of the picture keeps its place, in a filter that first makes the constant rate `rate`
// (ffmpeg gives the last frame its own length only without a filter of the user's).
std::vector<std::string> analysis_copy_size_options(std::uint32_t width, std::uint32_t height,
                                                    std::string_view rate);

// One run of the analysis copy: what the command line is made from.
struct TranscodePlan {
  double total_us = 1.0;    // the clip's length in microseconds, for progress
  std::string rate;         // rate_text
  std::uint32_t gop = 1;    // keyframe_interval
  std::uint32_t width = 0;  // the clip's frame size, as probed
  std::uint32_t height = 0;
  std::optional<std::string> length;  // copy_length_text
};

// Encodes `input`, the clip `clip` (its frame size, rate and duration as probed), into the
// analysis copy at `output` (replaced when it exists), reporting progress from 0 to 1 and stopping
// when `cancel` is set, or when ffmpeg reports no progress for `idle` (the output is then
// deleted). The copy lasts the clip's duration and a frame at most, and its frames are
// analysis_copy_size of the probed size. A failure names the input and gives ffmpeg's last error
// line; a frame of the input larger than a video may have (which is not decoded) fails it with
// too_large_text.
std::expected<void, MediaError> make_analysis_copy(
    const std::string& ffmpeg, const std::filesystem::path& input,
    const std::filesystem::path& output, const VideoProbe& clip, const std::atomic<bool>& cancel,
    const ProgressFn& progress, std::chrono::milliseconds idle = kTranscodeIdle);

// How many frames the analysis copy at `copy` holds, read from its index with ffprobe (nothing is
// decoded). The copy is written at the constant rate `fps`, so these frames last
// Ticks::from_frame(frames, fps). 0 when it holds no video stream.
std::expected<std::int64_t, MediaError> analysis_copy_frames(
    const std::string& ffprobe, const std::filesystem::path& copy, project::FrameRate fps,
    const RunLimits& limits = {nullptr, kProbeIdle});

// One ffmpeg run of the analysis copy with libx264.
std::expected<void, MediaError> run_transcode(
    const std::string& ffmpeg, const std::filesystem::path& input,
    const std::filesystem::path& output, const TranscodePlan& plan, const std::atomic<bool>& cancel,
    const ProgressFn& progress, std::chrono::milliseconds idle = kTranscodeIdle);

}  // namespace kestrova::media
