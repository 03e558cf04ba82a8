#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "export/export.hpp"
#include "media/cores.hpp"
#include "media/decoder.hpp"
#include "media/encoder_budget.hpp"
#include "media/process.hpp"
#include "project/model.hpp"
#include "project/timeline.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/media/clips.hpp"
#include "tests/support/children.hpp"
#include "tests/support/made_pictures.hpp"
#include "tests/support/stand_in.hpp"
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
std::vector<std::vector<std::uint8_t>> frames_of(const fs::path& file, int count = kFrames) {
  auto reader = media::SequentialFrameReader::open("ffmpeg", file, {25, 1}, 0, count, kW, kH);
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

// The fixture clip's 100 frames (4 s) at normal speed, without drawings or a freeze.
ExportRequest plain_request(const fs::path& output) {
  auto request = test::fixture_request(test::kExportVideoId, output);
  request.drawings.clear();
  const project::Uuid clip = request.clip.id;
  request.segments = {{project::Uuid::new_v4(), clip, project::Ticks(0), request.clip.duration,
                       project::Ticks(0), project::PlaybackSpeed::Normal, false}};
  return request;
}

// Mean absolute difference of two RGBA frames over every third pixel of every third row.
double difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < kH; y += 3) {
    for (std::uint32_t x = 0; x < kW; x += 3) {
      const std::size_t i = (y * kW + x) * 4;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i + c]) - int(b[i + c]));
      n += 3;
    }
  }
  return sum / static_cast<double>(n);
}

// Half speed over source 0–1 s, normal over 1–2 s and double over 2–4 s, encoded for real: every
// output frame shows the source frame its span maps it to (compared with the plain export, in
// which output frame j is source frame j), and the sound lasts exactly as long as the picture.
TEST(ExportHeavy, SpeedChangesShowTheSourceFramesTheirSpansMapTo) {
  TempDir dir;
  const auto plain = dir / "plain.mov";
  ASSERT_TRUE(export_of(plain_request(plain)));
  auto request = plain_request(dir / "speeds.mov");
  const project::Uuid clip = request.clip.id;
  using project::PlaybackSpeed;
  using project::Ticks;
  request.segments = {
      {project::Uuid::new_v4(), clip, Ticks::seconds(0), Ticks::seconds(1), Ticks::seconds(0),
       PlaybackSpeed::Half, false},
      {project::Uuid::new_v4(), clip, Ticks::seconds(1), Ticks::seconds(2), Ticks::seconds(2),
       PlaybackSpeed::Normal, false},
      {project::Uuid::new_v4(), clip, Ticks::seconds(2), Ticks::seconds(4), Ticks::seconds(3),
       PlaybackSpeed::Double, false},
  };
  const auto done = export_of(request);
  ASSERT_TRUE(done) << done.error().text();

  const auto source = frames_of(plain, 100);
  const auto shown = frames_of(*done, 100);
  ASSERT_EQ(source.size(), 100u);
  ASSERT_EQ(shown.size(), 100u);
  const auto expected = [](int k) { return k < 50 ? k / 2 : k < 75 ? k - 25 : 50 + 2 * (k - 75); };
  for (int k = 0; k < 100; ++k) {
    const int want = expected(k);
    int best = -1;
    double least = 1e9;
    for (int j = std::max(want - 3, 0); j <= std::min(want + 3, 99); ++j) {
      const double d = difference(shown[k], source[j]);
      if (d < least) {
        least = d;
        best = j;
      }
    }
    EXPECT_EQ(best, want) << "output frame " << k;
    EXPECT_LT(least, 2.0) << "output frame " << k;
  }

  const std::string pcm =
      tool_output({"-v", "error", "-i", done->c_str(), "-map", "0:a:0", "-f", "s16le", "-"});
  EXPECT_EQ(pcm.size() / 2, 4u * 48000u * 2u);
}

// A zoom region (scale 2 around (0.3, 0.3), shown whole from the first frame) magnifies the
// encoded picture: output pixel p shows the plain picture at (p − ½) ÷ 2 + (0.3, 0.3).
TEST(ExportHeavy, AZoomRegionMagnifiesThePictureAroundItsCentre) {
  TempDir dir;
  const auto plain = dir / "plain.mov";
  ASSERT_TRUE(export_of(plain_request(plain)));
  auto request = plain_request(dir / "zoom.mov");
  project::Drawing zoom;
  zoom.id = project::Uuid::new_v4();
  zoom.clip_id = request.clip.id;
  zoom.start = project::Ticks(0);
  zoom.duration = request.clip.duration;
  zoom.kind.value = project::DrawingKind::ZoomRegion{{0.3f, 0.3f}, 2.0f};
  request.drawings = {zoom};
  const auto done = export_of(request);
  ASSERT_TRUE(done) << done.error().text();

  const auto source = frames_of(plain, 100);
  const auto zoomed = frames_of(*done, 100);
  ASSERT_EQ(source.size(), 100u);
  ASSERT_EQ(zoomed.size(), 100u);
  for (const int k : {0, 40, 99}) {
    SCOPED_TRACE(k);
    double mapped = 0.0;
    double unmapped = 0.0;
    int n = 0;
    for (std::uint32_t y = 12; y < kH - 12; y += 6) {
      for (std::uint32_t x = 12; x < kW - 12; x += 6) {
        const double u = ((x + 0.5) / kW - 0.5) / 2.0 + 0.3;
        const double v = ((y + 0.5) / kH - 0.5) / 2.0 + 0.3;
        const int sx = std::clamp(static_cast<int>(std::lround(u * kW - 0.5)), 0, int(kW) - 1);
        const int sy = std::clamp(static_cast<int>(std::lround(v * kH - 0.5)), 0, int(kH) - 1);
        const auto got = pixel(zoomed[k], static_cast<int>(x), static_cast<int>(y));
        const auto there = pixel(source[k], sx, sy);
        const auto here = pixel(source[k], static_cast<int>(x), static_cast<int>(y));
        for (int c = 0; c < 3; ++c) {
          mapped += std::abs(got[c] - there[c]);
          unmapped += std::abs(got[c] - here[c]);
        }
        n += 3;
      }
    }
    mapped /= n;
    unmapped /= n;
    EXPECT_LT(mapped, 12.0);
    EXPECT_GT(unmapped, 3.0 * mapped);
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

// A picture wider, or larger, than the compositor renders or H.264 plays exports with the source
// resolution matched (or as Master) at the largest size within both, in the picture's shape: its
// left half red and its right half blue fill the frame edge to edge. Its encoder runs with the
// threads and look-ahead bounded for that size on this machine.
TEST(ExportHeavy, LargePicturesExportAtTheLargestSizeThatRendersAndPlays) {
  const struct {
    const char* name;
    int width, height;
    ExportPreset preset;
    const char* codec;
    media::VideoEncoder encoder;
    std::uint32_t out_width, out_height;
  } cases[] = {
      {"a 12000 x 3000 panorama", 12000, 3000, ExportPreset::YouTube, "h264",
       media::VideoEncoder::H264, 8192, 2048},
      {"an 8192 x 8192 picture", 8192, 8192, ExportPreset::YouTube, "h264",
       media::VideoEncoder::H264, 5968, 5968},
      {"a 12000 x 3000 panorama as Master", 12000, 3000, ExportPreset::Master, "prores",
       media::VideoEncoder::ProRes, 8192, 2048},
  };
  for (const auto& c : cases) {
    TempDir dir;
    cv::Mat picture(c.height, c.width, CV_8UC3, cv::Scalar(255, 0, 0));
    picture(cv::Rect(0, 0, c.width / 2, c.height)).setTo(cv::Scalar(0, 0, 255));
    test::made_by_opencv(dir, "wide.png", picture);
    picture.release();

    auto request = test::fixture_request(test::kExportImageId, dir / "wide.mov");
    request.project_folder.root = dir.path();
    request.clip.original_path = "wide.png";
    request.clip.analysis_path.reset();
    request.clip.width = static_cast<std::uint32_t>(c.width);
    request.clip.height = static_cast<std::uint32_t>(c.height);
    request.clip.fps = {30, 1};
    request.drawings.clear();
    request.range = {project::Ticks(0), project::Ticks::from_frame(2, {30, 1})};
    request.preset = c.preset;
    request.codec = ExportCodec::H264;
    request.match_source_resolution = true;
    // The real ffmpeg, its arguments logged.
    test::write_stand_in(dir / "ffmpeg", dir / "log", "exec ffmpeg \"$@\"");
    const std::atomic<bool> cancel{false};
    const auto done = export_clip((dir / "ffmpeg").native(), request, cancel, {});
    ASSERT_TRUE(done) << c.name << ": " << done.error().text();
    const auto runs = test::logged_runs(dir / "log");
    ASSERT_EQ(runs.size(), 1u) << c.name;
    const auto bounded =
        media::encoder_budget(c.encoder, c.out_width, c.out_height, media::usable_cores()).encoder;
    ASSERT_FALSE(bounded.empty()) << c.name;
    EXPECT_NE(std::ranges::search(runs[0], bounded).begin(), runs[0].end()) << c.name;

    media::Command probe("ffprobe");
    probe
        .args({"-v", "error", "-show_entries", "stream=codec_name,width,height,level,nb_frames",
               "-of", "default=noprint_wrappers=1"})
        .arg(done->string());
    const auto probed = media::run_output(probe);
    ASSERT_TRUE(probed && probed->status.success()) << c.name;
    EXPECT_NE(probed->out.find(fmt::format("codec_name={}\nwidth={}\nheight={}\n", c.codec,
                                           c.out_width, c.out_height)),
              std::string::npos)
        << c.name << "\n"
        << probed->out;
    EXPECT_NE(probed->out.find("nb_frames=2"), std::string::npos) << c.name << "\n" << probed->out;
    if (std::string_view(c.codec) == "h264") {
      const auto at = probed->out.find("level=");
      ASSERT_NE(at, std::string::npos) << probed->out;
      EXPECT_LE(std::stoi(probed->out.substr(at + 6)), 62) << c.name << ": H.264 level 6.2";
    }

    std::vector<std::uint8_t> frame;
    {
      auto reader = media::SequentialFrameReader::open("ffmpeg", *done, {30, 1}, 0, 1, c.out_width,
                                                       c.out_height);
      ASSERT_TRUE(reader) << c.name;
      ASSERT_TRUE(reader->next_frame(frame)) << c.name;
    }
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::size_t i = (static_cast<std::size_t>(y) * c.out_width + x) * 4;
      return std::array<int, 3>{frame[i], frame[i + 1], frame[i + 2]};
    };
    const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
      for (int i = 0; i < 3; ++i) {
        if (std::abs(got[i] - want[i]) > 24) return false;
      }
      return true;
    };
    const std::uint32_t w = c.out_width, h = c.out_height;
    for (const auto& [x, y] : {std::pair{4u, 4u}, {4u, h - 5}, {w / 2 - 8, h / 2}}) {
      EXPECT_TRUE(near(at(x, y), {255, 0, 0})) << c.name << " at " << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{w - 5, 4u}, {w - 5, h - 5}, {w / 2 + 8, h / 2}}) {
      EXPECT_TRUE(near(at(x, y), {0, 0, 255})) << c.name << " at " << x << "," << y;
    }
    EXPECT_TRUE(test::no_children_left()) << c.name;
  }
}

// What a process's children and the process itself take while it runs, read from /proc every
// 10 ms: each ffmpeg child's peak resident size, arguments and environment, and the peak of the
// whole (the process and its children at once).
class TreeMemory {
 public:
  struct Child {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::uint64_t peak = 0;
  };

  TreeMemory() : sampler_([this] { sample_until_stopped(); }) {}
  ~TreeMemory() { stop(); }

  void stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  std::uint64_t whole_peak() const { return whole_peak_; }
  // The ffmpeg child whose arguments hold `argument`, or null.
  const Child* child_with(std::string_view argument) const {
    for (const auto& [pid, child] : children_) {
      if (std::ranges::find(child.arguments, argument) != child.arguments.end()) return &child;
    }
    return nullptr;
  }

 private:
  static std::vector<std::string> nul_separated(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    for (std::string item; std::getline(in, item, '\0');) out.push_back(item);
    return out;
  }
  // VmRSS and VmHWM in bytes.
  static std::pair<std::uint64_t, std::uint64_t> resident(const fs::path& proc) {
    std::ifstream in(proc / "status");
    std::uint64_t rss = 0, hwm = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmRSS:")) rss = std::stoull(line.substr(6)) * 1024;
      if (line.starts_with("VmHWM:")) hwm = std::stoull(line.substr(6)) * 1024;
    }
    return {rss, hwm};
  }

  void sample_until_stopped() {
    while (!stop_) {
      std::uint64_t whole = resident("/proc/self").first;
      for (const pid_t pid : test::children_of(::getpid())) {
        const fs::path proc = fs::path("/proc") / std::to_string(pid);
        auto arguments = nul_separated(proc / "cmdline");
        // Before its exec a child is a copy of this process.
        if (arguments.empty() || fs::path(arguments[0]).filename() != "ffmpeg") continue;
        const auto [rss, hwm] = resident(proc);
        whole += rss;
        Child& child = children_[pid];
        if (child.arguments.empty()) {
          child.arguments = std::move(arguments);
          child.environment = nul_separated(proc / "environ");
        }
        child.peak = std::max(child.peak, hwm);
      }
      whole_peak_ = std::max(whole_peak_, whole);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::map<pid_t, Child> children_;
  std::uint64_t whole_peak_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread sampler_;
};

// Two seconds of a 3840 × 2160 clip with AAC sound, exported at its size with the sheet's other
// defaults. The options bounded for its frames reach the real ffmpeg runs: the encoder's queue of
// raw frames and its environment beside the clip it reads for the sound, and the frame reader's
// threads. The file holds every frame and the sound, and the peaks stay within generous bounds:
// the encoder near the 1.2 GB it takes without sound, the reader a few frames, the whole export
// within 2.5 GB. Before the bounds the encoder took 1.6–1.7 GiB, the reader 0.6–1.1
// and the whole 2.7–3.2.
TEST(ExportHeavy, AUhdClipWithSoundExportsWithinItsMemory) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint32_t kWidth = 3840;
  constexpr std::uint32_t kHeight = 2160;
  constexpr int kClipFrames = 60;
  const fs::path clip = test::cached_clip(
      "uhd_sound_3840x2160_30.mp4",
      {"-f",        "lavfi",     "-i",       "testsrc2=size=3840x2160:rate=30",
       "-f",        "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
       "-t",        "2",         "-c:v",     "libx264",
       "-preset",   "ultrafast", "-g",       "15",
       "-bf",       "0",         "-pix_fmt", "yuv420p",
       "-threads",  "4",         "-c:a",     "aac",
       "-movflags", "+faststart"});

  TempDir dir;
  auto request = plain_request(dir / "uhd.mp4");
  request.project_folder.root = clip.parent_path();
  request.clip.original_path = clip.filename().string();
  request.clip.analysis_path = request.clip.original_path;
  request.clip.width = kWidth;
  request.clip.height = kHeight;
  request.clip.fps = {30, 1};
  request.clip.duration = project::Ticks::seconds(2);
  request.clip.has_audio = true;
  request.segments = {{project::Uuid::new_v4(), request.clip.id, project::Ticks(0),
                       request.clip.duration, project::Ticks(0), project::PlaybackSpeed::Normal,
                       false}};
  request.range = {project::Ticks(0), request.clip.duration};
  request.preset = ExportPreset::YouTube;
  request.codec = ExportCodec::H264;
  request.quality = ExportQuality::High;
  request.match_source_resolution = true;

  TreeMemory memory;
  const auto done = export_of(request);
  memory.stop();
  ASSERT_TRUE(done) << done.error().text();

  const auto* encoder = memory.child_with("pipe:0");
  const auto* reader = memory.child_with("pipe:1");
  ASSERT_TRUE(encoder && reader);
  const auto holds = [](const std::vector<std::string>& all, std::vector<std::string> part) {
    return std::ranges::search(all, part).begin() != all.end();
  };
  const auto queue = media::piped_frames_budget(kWidth, kHeight);
  auto queued = queue.input;
  queued.insert(queued.end(), {"-i", "pipe:0"});
  EXPECT_TRUE(holds(encoder->arguments, queued));
  for (const auto& [name, value] : queue.environment) {
    EXPECT_NE(std::ranges::find(encoder->environment, name + "=" + value),
              encoder->environment.end())
        << name;
  }
  const auto bounded = media::frame_reader_budget(kWidth, kHeight, media::usable_cores());
  EXPECT_TRUE(holds(reader->arguments, bounded.decoder));
  EXPECT_TRUE(holds(reader->arguments, bounded.encoder));

  media::Command probe("ffprobe");
  probe
      .args({"-v", "error", "-show_entries", "stream=codec_name,width,height,nb_frames", "-of",
             "compact"})
      .arg(done->string());
  const auto probed = media::run_output(probe);
  ASSERT_TRUE(probed && probed->status.success());
  EXPECT_NE(probed->out.find(fmt::format("codec_name=h264|width={}|height={}|nb_frames={}", kWidth,
                                         kHeight, kClipFrames)),
            std::string::npos)
      << probed->out;
  EXPECT_NE(probed->out.find("codec_name=aac"), std::string::npos) << probed->out;

  fmt::print("peaks: encoder {} MiB, reader {} MiB, whole {} MiB\n", encoder->peak / kMiB,
             reader->peak / kMiB, memory.whole_peak() / kMiB);
  EXPECT_LE(encoder->peak, 1450 * kMiB) << encoder->peak / kMiB << " MiB";
  EXPECT_LE(reader->peak, 512 * kMiB) << reader->peak / kMiB << " MiB";
  EXPECT_LE(memory.whole_peak(), 2'500'000'000u) << memory.whole_peak() / kMiB << " MiB";
  EXPECT_TRUE(test::no_children_left());
}

}  // namespace
}  // namespace kestrova::exporter
