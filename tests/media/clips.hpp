// Tiny clips made with the real ffmpeg from its lavfi sources, cached in the build tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

// 320×180 at 30000/1001, 90 frames (about 3 s) with B-frames and a long GOP, and a 440 Hz tone.
// Frame n shows n in binary: eight columns of 40 pixels, column c white when bit c is set, else
// black.
const std::filesystem::path& index_clip();
// The same picture and tone over 240 frames (about 8 s), with a key frame every 60 frames.
const std::filesystem::path& long_index_clip();

// Two seconds of 64×36 at 25/1 in an MPEG transport stream: the kind of file a playlist names.
const std::filesystem::path& transport_stream_clip();

// A clip made once by ffmpeg with `arguments` (everything between "-y" and the output file) and
// kept under `name` in the build tree; a test fails when ffmpeg does.
std::filesystem::path cached_clip(const std::string& name,
                                  const std::vector<std::string>& arguments);

// A raw stream (H.264, HEVC or MPEG-4, as `format` names ffmpeg's muxer) of `copies` × 1000 frames
// of 16×16 at 25/1: ffmpeg's stream of 1000 frames, one key frame and its headers first, written
// `copies` times over, so that a stream of millions of frames takes seconds to make. Kept under
// `name` in the build tree.
std::filesystem::path repeated_stream(const std::string& name, const std::string& format,
                                      int copies);

// The frame number a decoded RGBA or RGB frame of the index clip shows (at full size).
int shown_index(const std::vector<std::uint8_t>& frame, int width, int height, int bytes_per_pixel);

}  // namespace kestrova::test
