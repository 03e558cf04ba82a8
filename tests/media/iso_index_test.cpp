#include "media/iso_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clips.hpp"
#include "media/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;

std::string be32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 3; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v);
  return out;
}

// A box of `type` around `body`.
std::string box(const char* type, const std::string& body) {
  return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// A full box's version and flags (zero) and then `fields`.
std::string full(std::vector<std::uint32_t> fields) {
  std::string out = be32(0);
  for (const std::uint32_t f : fields) out += be32(f);
  return out;
}

// A track of `handler` whose sample table lists `samples` of one size, in a run of `duration`
// each.
std::string track(const char* handler, std::uint32_t samples, std::uint32_t duration) {
  const std::string stbl =
      box("stbl", box("stts", full({1, samples, duration})) + box("stsz", full({1, samples})));
  return box("trak", box("mdia", box("hdlr", full({0}) + handler + std::string(12, '\0')) +
                                     box("minf", stbl)));
}

// The packets ffprobe reads from the streams of `file` that `streams` selects ("v", "a").
std::uint64_t packets(const fs::path& file, const char* streams) {
  Command command("ffprobe");
  command.args({"-v", "error", "-count_packets", "-select_streams", streams, "-show_entries",
                "stream=nb_read_packets", "-of", "csv=p=0"});
  command.arg(file.native());
  const auto out = run_output(command);
  EXPECT_TRUE(out && out->status.success()) << file;
  std::uint64_t sum = 0;
  std::istringstream lines(out ? out->out : "");
  for (std::uint64_t n = 0; lines >> n;) sum += n;
  return sum;
}

const std::string kFtyp = box("ftyp", "isom" + be32(512) + "isomiso2");

// Files made by ffmpeg list each frame and each packet of sound; sound counted by single samples
// (PCM in QuickTime) is read a chunk at a time and not counted; other files list nothing.
TEST(IndexClaim, FilesMadeByFfmpegListTheirFramesAndSoundPackets) {
  const std::vector<std::string> two_seconds = {
      "-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=2",
      "-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000"};
  const auto made = [&](const char* name, std::vector<std::string> more) {
    std::vector<std::string> arguments = two_seconds;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return test::cached_clip(name, arguments);
  };
  const struct {
    fs::path file;
    bool indexed;
    bool sound_counted;
  } cases[] = {
      {made("claims.mov", {"-c:v", "mpeg4", "-c:a", "aac"}), true, true},
      {made("claims_front.mp4", {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}),
       true, true},
      {made("claims_fragments.mp4", {"-c:v", "libx264", "-g", "10", "-c:a", "aac", "-movflags",
                                     "+frag_keyframe+empty_moov"}),
       true, true},
      {made("claims_pcm.mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}), true, false},
      {made("claims.mkv", {"-c:v", "mpeg4", "-c:a", "aac"}), false, false},
      {test::repeated_stream("frames_5000.h264", "h264", 5), false, false},
  };
  for (const auto& c : cases) {
    const auto claim = claimed_samples(c.file);
    ASSERT_EQ(claim.has_value(), c.indexed) << c.file;
    if (!claim) continue;
    const std::uint64_t frames = packets(c.file, "v");
    EXPECT_EQ(frames, 50u) << c.file;
    EXPECT_EQ(claim->samples, frames + (c.sound_counted ? packets(c.file, "a") : 0)) << c.file;
    EXPECT_EQ(claim->file_bytes, fs::file_size(c.file)) << c.file;
    EXPECT_FALSE(claims_more_than_it_holds(*claim)) << c.file;
  }
}

// Boxes as a hostile or damaged file may hold them: read within the file and within their
// parents, and counted only where the count lies inside its box.
TEST(IndexClaim, BoxesAreReadWithinTheFileWhateverTheySay) {
  const std::string video = track("vide", 7, 512);
  const std::string huge = track("vide", 4'000'000'000u, 1);
  const std::string fragment =
      box("moof", box("mfhd", full({1})) + box("traf", box("trun", full({3'000'000}))));
  const std::string sixty_four_bit = be32(1) + "moov" + be32(0) + be32(0xffff'0000u) + video;
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> samples;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"text", "these are notes, not a video", std::nullopt},
      {"no ftyp", box("moov", video), 7},
      {"two tracks", kFtyp + box("moov", video + video), 14},
      {"huge table", kFtyp + box("moov", huge), 4'000'000'000u},
      {"fragments", kFtyp + box("moov", video) + fragment + fragment, 6'000'007},
      {"single sound samples", kFtyp + box("moov", track("soun", 4'000'000'000u, 1)), 0},
      {"packets of sound", kFtyp + box("moov", track("soun", 90, 1024)), 90},
      {"to the end", kFtyp + be32(0) + "moov" + video, 7},
      {"64-bit size past the end", kFtyp + sixty_four_bit, 7},
      {"size inside its header", kFtyp + be32(4) + "moov" + video, 0},
      {"child larger than parent", kFtyp + be32(16) + "moov" + video, 0},
      {"table cut short", kFtyp + box("moov", video).substr(0, 8 + video.size() - 2), 0},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path file = dir.write("file.mp4", c.bytes);
    const auto claim = claimed_samples(file);
    ASSERT_EQ(claim.has_value(), c.samples.has_value()) << c.name;
    if (!claim) continue;
    EXPECT_EQ(claim->samples, *c.samples) << c.name;
    EXPECT_EQ(claim->file_bytes, c.bytes.size()) << c.name;
  }
  EXPECT_FALSE(claimed_samples(dir.path()).has_value());
  EXPECT_FALSE(claimed_samples(dir / "missing.mp4").has_value());
}

TEST(IndexClaim, MoreSamplesThanBytesIsMoreThanTheFileHolds) {
  EXPECT_FALSE(claims_more_than_it_holds({100, 100}));
  EXPECT_TRUE(claims_more_than_it_holds({101, 100}));
  EXPECT_FALSE(claims_more_than_it_holds({0, 0}));
  EXPECT_EQ(overfull_index_text("/videos/match.mov", {89'000'000, 7083}),
            "/videos/match.mov cannot be imported: its index lists 89000000 samples (frames and "
            "pieces of sound), but the file holds only 7083 bytes, fewer than a byte for each. The "
            "file is damaged.");
}

}  // namespace
}  // namespace kestrova::media
