#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "export/export.hpp"
#include "media/decoder.hpp"
#include "media/process.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::exporter {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::uint32_t kW = 640;
constexpr std::uint32_t kH = 360;
constexpr int kFrames = 125;

std::expected<fs::path, ExportError> export_of(const ExportRequest& request) {
  const std::atomic<bool> cancel{false};
  return export_clip("ffmpeg", request, cancel, {});
}

std::string tool_output(std::initializer_list<std::string_view> args) {
  media::Command command("ffmpeg");
  command.args(args);
  auto done = media::run_output(command);
  EXPECT_TRUE(done && done->status.success()) << (done ? done->err : done.error().message());
  return done ? done->out : std::string();
}

// Every frame of an export as RGBA.
std::vector<std::vector<std::uint8_t>> frames_of(const fs::path& file) {
  auto reader = media::SequentialFrameReader::open("ffmpeg", file, {25, 1}, 0, kFrames, kW, kH);
  EXPECT_TRUE(reader);
  std::vector<std::vector<std::uint8_t>> frames;
  if (!reader) return frames;
  std::vector<std::uint8_t> buffer;
  while (reader->next_frame(buffer)) frames.push_back(buffer);
  return frames;
}

std::array<int, 3> pixel(const std::vector<std::uint8_t>& frame, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
  return {frame[i], frame[i + 1], frame[i + 2]};
}

TEST(ExportHeavy, MasterProResOfTheFixtureHoldsZonesAndSilence) {
  TempDir dir;
  const auto out = dir / "fixture.mov";
  const auto done = export_of(test::fixture_request(test::kExportVideoId, out));
  ASSERT_TRUE(done) << done.error().text();

  media::Command probe("ffprobe");
  probe
      .args({"-v", "error", "-show_entries",
             "stream=codec_name,profile,pix_fmt,width,height,nb_frames,sample_rate,channels",
             "-show_entries", "format=duration", "-of", "compact"})
      .arg(out.string());
  const auto probed = media::run_output(probe);
  ASSERT_TRUE(probed && probed->status.success());
  EXPECT_NE(probed->out.find("codec_name=prores|profile=Standard|width=640|height=360|pix_fmt="
                             "yuv422p10le"),
            std::string::npos)
      << probed->out;
  EXPECT_NE(probed->out.find("nb_frames=125"), std::string::npos) << probed->out;
  EXPECT_NE(probed->out.find("codec_name=pcm_s16le"), std::string::npos) << probed->out;
  EXPECT_NE(probed->out.find("sample_rate=48000|channels=2"), std::string::npos) << probed->out;
  EXPECT_NE(probed->out.find("duration=5.000000"), std::string::npos) << probed->out;

  // The hold shows source frame 25 from output frame 25 to 50.
  std::vector<std::string> hashes;
  std::istringstream lines(
      tool_output({"-v", "error", "-i", out.c_str(), "-map", "0:v:0", "-f", "framemd5", "-"}));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  ASSERT_EQ(hashes.size(), static_cast<std::size_t>(kFrames));
  for (int k = 26; k <= 50; ++k) EXPECT_EQ(hashes[k], hashes[25]) << k;
  EXPECT_NE(hashes[24], hashes[25]);
  EXPECT_NE(hashes[51], hashes[50]);

  // The hold is silent; the tone plays around it.
  const std::string pcm =
      tool_output({"-v", "error", "-i", out.c_str(), "-map", "0:a:0", "-f", "s16le", "-"});
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  const auto peak = [&](double from, double to) {
    int p = 0;
    for (auto i = static_cast<std::size_t>(from * 48000) * 2;
         i < static_cast<std::size_t>(to * 48000) * 2 && i < samples.size(); ++i) {
      p = std::max(p, std::abs(static_cast<int>(samples[i])));
    }
    return p;
  };
  EXPECT_EQ(samples.size(), 5u * 48000u * 2u);
  EXPECT_LT(peak(1.02, 1.98), 2);
  EXPECT_GT(peak(0.2, 0.8), 1000);
  EXPECT_GT(peak(2.2, 4.8), 1000);

  // Magenta over the whole clip, cyan from output frame 100 on.
  const auto frames = frames_of(out);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  const auto near = [](std::array<int, 3> p, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(p[c] - want[c]) > 24) return false;
    }
    return true;
  };
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_TRUE(near(pixel(frames[k], 160, 90), {255, 0, 255})) << k;
    EXPECT_EQ(near(pixel(frames[k], 480, 270), {0, 255, 255}), k >= 100) << k;
  }
}

TEST(ExportHeavy, ExplainRingsOnlyNearThePlayersDuringTheHold) {
  TempDir dir;
  const auto plain = dir / "plain.mov";
  const auto explained = dir / "explained.mov";
  ASSERT_TRUE(export_of(test::fixture_request(test::kExportVideoId, plain)));
  auto request = test::fixture_request(test::kExportVideoId, explained);
  request.explain_analysis = test::fixture_analysis();
  ASSERT_TRUE(export_of(request));

  const auto a = frames_of(plain);
  const auto b = frames_of(explained);
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(b.size(), a.size());
  for (int k = 0; k < kFrames; ++k) {
    int changed = 0;
    int far = 0;
    int near = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::size_t i = (y * kW + x) * 4;
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[k][i + c] - b[k][i + c]));
        if (d <= 12) continue;
        ++changed;
        // The encoder quantises whole 16-line slices, so a faint ring can shift other pixels of
        // its rows a little.
        const bool by_player = y >= 272 && y < 320;
        const bool at_ring = std::abs(static_cast<int>(y) - 300) <= 8 &&
                             (std::abs(static_cast<int>(x) - 160) <= 16 ||
                              std::abs(static_cast<int>(x) - 480) <= 16);
        if (at_ring) ++near;
        if (!by_player) {
          if (far == 0) ADD_FAILURE() << "frame " << k << " differs at " << x << "," << y;
          ++far;
        }
      }
    }
    EXPECT_EQ(far, 0) << k;
    if (k >= 25 && k < 50) {
      EXPECT_GT(near, 10) << k;
    } else if (k < 25 || k >= 60) {
      EXPECT_EQ(changed, 0) << k;
    }
  }
}

TEST(ExportHeavy, AVideoEndingEarlyLeavesNothing) {
  TempDir dir;
  auto request = test::fixture_request(test::kExportVideoId, dir / "long.mov");
  request.clip.duration = project::Ticks::seconds(6);
  request.range.end = request.clip.duration;
  // The whole (longer) clip plays, with the fixture's freeze.
  std::erase_if(request.segments, [](const auto& s) { return !s.is_freeze; });
  const auto done = export_of(request);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Encoder error: Could not decode source frame 100");
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kestrova::exporter
