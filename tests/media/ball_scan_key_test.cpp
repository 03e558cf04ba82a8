#include "media/ball/scan_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ball_support.hpp"
#include "match_fixture.hpp"
#include "media/ball/frames.hpp"
#include "project/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media::ball {
namespace {

namespace fs = std::filesystem;

BallDetector open(TileInference layout, std::optional<WholeFrameRequest> request = std::nullopt) {
  auto detector = test::open_detector(layout, std::move(request));
  EXPECT_TRUE(detector.has_value()) << detector.error().text();
  return std::move(*detector);
}

BallDetector& single() {
  static BallDetector detector = open(TileInference::Single);
  return detector;
}

WholeFrameRequest whole(TileInference layout, bool with_nano, std::uint32_t width = 640,
                        std::uint32_t height = 360) {
  WholeFrameRequest request;
  request.model =
      test::model_path(layout == TileInference::WholeSmall ? "yolox_s.onnx" : "yolox_tiny.onnx");
  request.width = width;
  request.height = height;
  request.layout = layout;
  if (with_nano) request.nano = test::model_path("yolox_nano.onnx");
  return request;
}

// A file of `size` bytes modified at `seconds` + `nanos` after the epoch.
void make_file(const fs::path& path, std::uint64_t size, time_t seconds, long nanos) {
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, size);
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TrackRequest request_for(const fs::path& video, ScanMode mode = ScanMode::Guided) {
  TrackRequest request;
  request.ffmpeg = "ffmpeg";
  request.video = video;
  request.width = 640;
  request.height = 360;
  request.frame_rate = {25, 1};
  request.first_frame = 10;
  request.last_frame = 19;
  request.seed = {project::Ticks{90000}, {0.5f, 0.25f}};
  request.mode = mode;
  return request;
}

std::string revision(const TrackRequest& request, const BallDetector& detector) {
  auto key = video_scan_key(request, detector);
  EXPECT_TRUE(key.has_value()) << key.error().text();
  return key ? key->source_revision : std::string();
}

TEST(BallScanKey, TheRevisionNamesFileDetectorAndMode) {
  test::TempDir dir;
  make_file(dir / "clip.mp4", 1234567, 1700000000, 500000000);
  const std::string base = "raw-bgr:Cpu:Single:1234567:1700000000500000000";
  EXPECT_EQ(revision(request_for(dir / "clip.mp4"), single()),
            base + ":guided-v1:90000:1056964608:1048576000");
  struct Case {
    ScanMode mode;
    std::string tail;
  };
  const std::string seed = ":90000:1056964608:1048576000";
  for (const auto& c : {Case{ScanMode::Full, ""}, Case{ScanMode::FullPipelined, ""},
                        Case{ScanMode::GuidedConservative, ":guided-grid-v1" + seed},
                        Case{ScanMode::GuidedPipelined, ":guided-center-recovery-v1" + seed},
                        Case{ScanMode::WholeShotSkip, ":WholeShotSkip" + seed},
                        Case{ScanMode::WholeAlternateFastIo, ":WholeAlternateFastIo" + seed},
                        Case{ScanMode::FullFastIo, ":compact-camera"}}) {
    EXPECT_EQ(revision(request_for(dir / "clip.mp4", c.mode), single()), base + c.tail)
        << scan_mode_name(c.mode);
  }
  // Touching the file gives another key.
  const auto before = video_scan_key(request_for(dir / "clip.mp4"), single());
  make_file(dir / "clip.mp4", 1234567, 1700000001, 0);
  const auto after = video_scan_key(request_for(dir / "clip.mp4"), single());
  ASSERT_TRUE(before && after);
  EXPECT_NE(*before, *after);
  EXPECT_TRUE(
      after->source_revision.starts_with("raw-bgr:Cpu:Single:1234567:1700000001000000000:"));
}

TEST(BallScanKey, WholeFrameLayoutsAndRescueEnterTheRevision) {
  test::TempDir dir;
  make_file(dir / "clip.mp4", 10, 5, 0);
  const auto request = request_for(dir / "clip.mp4", ScanMode::Full);
  BallDetector tiny =
      open(TileInference::WholeTiny, whole(TileInference::WholeTiny, false, 64, 64));
  BallDetector small =
      open(TileInference::WholeSmall, whole(TileInference::WholeSmall, false, 64, 64));
  EXPECT_EQ(revision(request, tiny), "raw-bgr:Cpu:WholeTiny:10:5000000000:single-refine");
  EXPECT_EQ(revision(request, small), "raw-bgr:Cpu:WholeSmall:10:5000000000");
  single().rescue = Rescue::On;
  EXPECT_EQ(revision(request, single()), "raw-bgr:Cpu:Single:10:5000000000:nano-rescue");
  single().rescue = Rescue::Undecided;
}

TEST(BallScanKey, WindowsAndTheirErrors) {
  test::TempDir dir;
  make_file(dir / "clip.mp4", 10, 5, 0);
  using Window = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    std::int64_t first;
    std::int64_t last;
    Window shared;
    std::string result;  // "first/count" or the error
  };
  const std::vector<Case> cases = {
      {10, 19, std::nullopt, "10/10"},
      {10, 19, Window{{0, 99}}, "0/100"},
      {10, 19, Window{{12, 99}},
       "Process error: The shared ball scan does not cover the track window"},
      {10, 19, Window{{0, 18}},
       "Process error: The shared ball scan does not cover the track window"},
      {20, 19, std::nullopt, "Process error: The ball track window is empty"},
      {-1, 19, std::nullopt, "Process error: The ball track window is empty"},
  };
  for (const auto& c : cases) {
    auto request = request_for(dir / "clip.mp4");
    request.first_frame = c.first;
    request.last_frame = c.last;
    request.scan_window = c.shared;
    const auto key = video_scan_key(request, single());
    EXPECT_EQ(key ? std::to_string(key->first_frame) + "/" + std::to_string(key->count)
                  : key.error().text(),
              c.result);
  }
  // The file is looked at first.
  auto missing = request_for(dir / "missing.mp4");
  missing.first_frame = 20;
  const auto key = video_scan_key(missing, single());
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().name(), "Io");
}

TEST(BallScanKey, TheDeviceKeyNamesMachineAndSetup) {
  ScanKey key;
  key.dims = {1920, 1080};
  key.fps = {30, 1};
  key.model_hash = "abc";
  EXPECT_EQ(
      device_key(single(), key),
      "device-v3:Cpu:(1920, 1080):FrameRate { num: 30, den: 1 }:abc:" + machine_description());
  const std::string& machine = machine_description();
  // Either the fallback or two lines, model then processor, each ended.
  if (machine != "x86_64") {
    EXPECT_EQ(std::ranges::count(machine, '\n'), 2);
    EXPECT_EQ(machine.back(), '\n');
  }
  EXPECT_EQ(&machine, &machine_description());
}

// The device route is settled on the small fixture clip with a detector that has the nano model.
class BallDeviceRoute : public ::testing::Test {
 protected:
  BallDeviceRoute() : cache(dir / "media/.ball-cache") {}

  TrackRequest fixture_request() {
    const auto& fixture = test::small_match_fixture();
    TrackRequest request = request_for(fixture.analysis, ScanMode::Full);
    request.first_frame = 0;
    request.last_frame = 4;
    return request;
  }
  BallDetector ladder() { return open(TileInference::Ladder, whole(TileInference::Ladder, true)); }
  fs::path route_file(const BallDetector& detector) {
    auto key = video_scan_key(fixture_request(), detector);
    EXPECT_TRUE(key.has_value());
    return cache.device_route_path(device_key(detector, *key)).value();
  }

  test::TempDir dir;
  BallCache cache;
  std::atomic<bool> cancel{false};
};

TEST_F(BallDeviceRoute, SampledOnceThenReused) {
  BallDetector first = ladder();
  const fs::path file = route_file(first);
  auto key = configured_scan_key(fixture_request(), first, cache, cancel);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  EXPECT_EQ(first.rescue, Rescue::On);
  EXPECT_TRUE(key->source_revision.ends_with(":nano-rescue:single-refine")) << key->source_revision;
  EXPECT_EQ(project::read_file(file).value(), "true");
  EXPECT_EQ(file.filename().string().size(), std::string("device-.json").size() + 64);

  // A later run finds the route and decodes nothing (its ffmpeg could not even start).
  BallDetector second = ladder();
  auto request = fixture_request();
  request.ffmpeg = (dir / "no-ffmpeg").string();
  auto again = configured_scan_key(request, second, cache, cancel);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(*again, *key);
  EXPECT_EQ(second.rescue, Rescue::On);
}

TEST_F(BallDeviceRoute, StoredFalseAlsoTurnsRescueOn) {
  BallDetector detector = ladder();
  const fs::path file = route_file(detector);
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "false";
  auto request = fixture_request();
  request.ffmpeg = (dir / "no-ffmpeg").string();
  ASSERT_TRUE(configured_scan_key(request, detector, cache, cancel).has_value());
  EXPECT_EQ(detector.rescue, Rescue::On);
  EXPECT_EQ(project::read_file(file).value(), "false");
}

TEST_F(BallDeviceRoute, AnUnreadableRouteIsSampledAgain) {
  BallDetector detector = ladder();
  const fs::path file = route_file(detector);
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "not json";
  auto key = configured_scan_key(fixture_request(), detector, cache, cancel);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  EXPECT_EQ(detector.rescue, Rescue::On);
  EXPECT_EQ(project::read_file(file).value(), "true");
}

TEST_F(BallDeviceRoute, NoRouteWithoutNanoModelOrAfterCancel) {
  BallDetector without_nano =
      open(TileInference::WholeTiny, whole(TileInference::WholeTiny, false));
  auto plain = configured_scan_key(fixture_request(), without_nano, cache, cancel);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(without_nano.rescue, Rescue::Undecided);
  EXPECT_EQ(plain->source_revision.find("nano-rescue"), std::string::npos);
  EXPECT_FALSE(fs::exists(cache.folder()));

  BallDetector detector = ladder();
  cancel = true;
  const auto cancelled = configured_scan_key(fixture_request(), detector, cache, cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_EQ(detector.rescue, Rescue::Undecided);
  EXPECT_FALSE(fs::exists(route_file(detector)));

  // A failing sample leaves nothing behind either.
  cancel = false;
  auto request = fixture_request();
  request.ffmpeg = (dir / "no-ffmpeg").string();
  EXPECT_FALSE(configured_scan_key(request, detector, cache, cancel).has_value());
  EXPECT_EQ(detector.rescue, Rescue::Undecided);
  EXPECT_FALSE(fs::exists(cache.folder()));
}

}  // namespace
}  // namespace kestrova::media::ball
