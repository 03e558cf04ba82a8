#include "app/explain/explain_data.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/explain_shots.hpp"

namespace kestrova::app {
namespace {

using project::ExplainAnalysis;
using project::Ticks;
using project::Uuid;
using test::shot_of;

using namespace std::chrono_literals;

project::MediaAsset clip_of(std::uint32_t w = 4, std::uint32_t h = 2) {
  project::MediaAsset clip;
  clip.id = Uuid::new_v4();
  clip.kind = project::MediaKind::Video;
  clip.width = w;
  clip.height = h;
  clip.fps = {25, 1};
  clip.duration = Ticks(900'000);
  clip.status = {project::MediaStatus::Ready{}};
  return clip;
}

ExplainAnalysis analysis_of(std::int64_t start_frame, std::uint64_t frames) {
  ExplainAnalysis a;
  a.shots.push_back(shot_of(start_frame, frames));
  return a;
}

Ticks frame(std::int64_t n) {
  return Ticks::from_frame(n, {25, 1});
}

// A scan the test drives: each scan waits until released (or cancelled), then sends what the test
// queued and returns the result.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> started = 0;
  int released = 0;
  std::atomic<int> saw_cancel = 0;
  std::vector<std::optional<std::vector<std::uint8_t>>> frames;
  std::vector<ExplainAnalysis> partials;
  std::optional<std::expected<ExplainAnalysis, media::MediaError>> result;
  bool throw_instead = false;

  void release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return started >= n; });
  }
};

ExplainBackend scripted(std::shared_ptr<Script> script) {
  ExplainBackend backend = ExplainBackend::real();
  backend.load_cached = [](const project::ProjectFolder&, const project::MediaAsset&,
                           const std::filesystem::path&, Ticks, const std::atomic<bool>&) {
    return std::expected<std::optional<ExplainAnalysis>, media::MediaError>(std::nullopt);
  };
  backend.assets = [] {
    return std::expected<std::pair<std::filesystem::path, std::filesystem::path>,
                         media::MediaError>(std::pair{"model", "runtime"});
  };
  backend.warm = [](const std::filesystem::path&, const std::filesystem::path&, std::uint32_t,
                    std::uint32_t) {};
  backend.scan = [script](const media::ball::PeopleScanRequest& request,
                          const std::atomic<bool>& cancel,
                          const media::ball::PeopleCallback& callback)
      -> std::expected<ExplainAnalysis, media::MediaError> {
    std::unique_lock lock(script->mutex);
    const int me = script->started++;
    script->frames.push_back(request.frame);
    script->changed.notify_all();
    while (script->released <= me && !cancel.load()) script->changed.wait_for(lock, 2ms);
    if (cancel.load()) {
      ++script->saw_cancel;
      return std::unexpected(media::MediaError::cancelled());
    }
    for (const ExplainAnalysis& p : script->partials) {
      callback({media::ball::PeopleUpdate::Partial{p}});
    }
    callback({media::ball::PeopleUpdate::Progress{120}});
    if (script->throw_instead) throw std::runtime_error("scan blew up");
    return script->result.value_or(ExplainAnalysis{});
  };
  return backend;
}

// Collects until the condition holds or five seconds pass.
template <class F>
bool collect_until(ExplainData& data, F done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    data.collect();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

struct Fixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ExplainData data{scripted(script)};
  project::MediaAsset clip = clip_of();
  project::ProjectFolder folder{"/nonexistent"};

  void request(Ticks t, const std::optional<DisplayedFrame>& shown = std::nullopt) {
    data.request(clip, t, {}, folder, "ffmpeg", shown, RepaintHandle());
  }
};

TEST(ExplainData, OneJobPerClipAndTimeAndTheNextFrameReplacesIt) {
  Fixture f;
  f.request(frame(10));
  ASSERT_TRUE(f.script->wait_started(1));
  f.request(frame(10));
  ASSERT_NE(f.data.job(), nullptr);
  EXPECT_EQ(f.data.job()->time, frame(10));
  f.request(frame(11));
  ASSERT_TRUE(f.script->wait_started(2));
  EXPECT_EQ(f.data.job()->time, frame(11));
  // The replaced job saw its cancel flag; nothing it sent is read.
  ASSERT_TRUE(collect_until(f.data, [&] { return f.script->saw_cancel == 1; }));
  EXPECT_EQ(f.script->started, 2);
  EXPECT_FALSE(f.data.error(f.clip.id));
}

TEST(ExplainData, PartialResultsAreReadyButOnlyTheFinalOneIsComplete) {
  Fixture f;
  f.script->partials.push_back(analysis_of(5, 3));
  f.script->result = analysis_of(0, 20);
  f.request(frame(10));
  ASSERT_TRUE(f.script->wait_started(1));
  EXPECT_EQ(f.data.ready(f.clip.id), nullptr);
  f.script->release();
  ASSERT_TRUE(collect_until(f.data, [&] { return f.data.job() == nullptr; }));
  ASSERT_NE(f.data.ready(f.clip.id), nullptr);
  EXPECT_TRUE(f.data.complete(f.clip.id, frame(0)));
  EXPECT_TRUE(f.data.complete(f.clip.id, frame(19)));
  EXPECT_FALSE(f.data.complete(f.clip.id, frame(20)));
  EXPECT_EQ(f.data.ready(f.clip.id)->shots.size(), 1u);
  // A covered time starts nothing.
  f.request(frame(12));
  EXPECT_EQ(f.data.job(), nullptr);
}

TEST(ExplainData, PartialsAloneLeaveTheTimeIncomplete) {
  Fixture f;
  f.script->partials.push_back(analysis_of(5, 10));
  f.script->result = std::unexpected(media::MediaError::process("no frames"));
  f.request(frame(10));
  f.script->release();
  ASSERT_TRUE(collect_until(f.data, [&] { return f.data.job() == nullptr; }));
  EXPECT_NE(f.data.ready(f.clip.id), nullptr);
  EXPECT_FALSE(f.data.complete(f.clip.id, frame(10)));
  EXPECT_EQ(f.data.error(f.clip.id), "Process error: no frames");
}

TEST(ExplainData, AFailedTimeIsNotRetriedUntilItsErrorIsCleared) {
  Fixture f;
  f.script->result = std::unexpected(media::MediaError::process("boom"));
  f.request(frame(10));
  f.script->release();
  ASSERT_TRUE(collect_until(f.data, [&] { return f.data.job() == nullptr; }));
  ASSERT_TRUE(f.data.error(f.clip.id));
  f.request(frame(10));
  EXPECT_EQ(f.data.job(), nullptr);
  // cancel clears the error only.
  f.data.cancel(f.clip.id);
  EXPECT_FALSE(f.data.error(f.clip.id));
  f.request(frame(10));
  ASSERT_NE(f.data.job(), nullptr);
  f.script->release();
  ASSERT_TRUE(collect_until(f.data, [&] { return f.data.job() == nullptr; }));
  // Another time clears the error and starts a job.
  f.request(frame(11));
  EXPECT_FALSE(f.data.error(f.clip.id));
  EXPECT_NE(f.data.job(), nullptr);
}

TEST(ExplainData, AWorkerExceptionAndAWorkerThatNeverReportsBecomeErrors) {
  {
    Fixture f;
    f.script->throw_instead = true;
    f.request(frame(10));
    f.script->release();
    ASSERT_TRUE(collect_until(f.data, [&] { return f.data.job() == nullptr; }));
    EXPECT_EQ(f.data.error(f.clip.id), "scan blew up");
  }
  {
    // A thread that drops its work ends without a final update.
    auto script = std::make_shared<Script>();
    ExplainBackend backend = scripted(script);
    backend.spawn = [](const std::string&, std::function<void()>) {
      return std::expected<std::thread, std::string>(std::thread([] {}));
    };
    ExplainData data(backend);
    const auto clip = clip_of();
    data.request(clip, frame(3), {}, project::ProjectFolder{"/x"}, "ffmpeg", std::nullopt, {});
    ASSERT_TRUE(collect_until(data, [&] { return data.job() == nullptr; }));
    EXPECT_EQ(data.error(clip.id), "Player preparation stopped unexpectedly.");
  }
  {
    auto script = std::make_shared<Script>();
    ExplainBackend backend = scripted(script);
    backend.spawn = [](const std::string&, std::function<void()>) {
      return std::expected<std::thread, std::string>(
          std::unexpected(std::string("Resource temporarily unavailable")));
    };
    ExplainData data(backend);
    const auto clip = clip_of();
    data.request(clip, frame(3), {}, project::ProjectFolder{"/x"}, "ffmpeg", std::nullopt, {});
    EXPECT_EQ(data.job(), nullptr);
    EXPECT_EQ(data.error(clip.id), "Resource temporarily unavailable");
  }
}

TEST(ExplainData, AStoredAnalysisAnswersWithoutAScan) {
  auto script = std::make_shared<Script>();
  ExplainBackend backend = scripted(script);
  backend.load_cached = [](const project::ProjectFolder&, const project::MediaAsset&,
                           const std::filesystem::path&, Ticks, const std::atomic<bool>&) {
    return std::expected<std::optional<ExplainAnalysis>, media::MediaError>(analysis_of(0, 50));
  };
  ExplainData data(backend);
  const auto clip = clip_of();
  data.request(clip, frame(3), {}, project::ProjectFolder{"/x"}, "ffmpeg", std::nullopt, {});
  ASSERT_TRUE(collect_until(data, [&] { return data.job() == nullptr; }));
  EXPECT_TRUE(data.complete(clip.id, frame(49)));
  EXPECT_EQ(script->started, 0);
}

TEST(ExplainData, TheSeedFrameRules) {
  // 4 x 2 pixels, each RGBA pixel (i, 10 + i, 20 + i, 255).
  std::vector<std::uint8_t> pixels;
  for (std::uint8_t i = 0; i < 8; ++i) {
    pixels.insert(pixels.end(),
                  {i, static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(20 + i), 255});
  }
  const std::vector<std::uint8_t> short_pixels(pixels.begin(), pixels.end() - 1);
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> bgr;
  for (std::uint8_t i = 0; i < 8; ++i) {
    rgb.insert(rgb.end(),
               {i, static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(20 + i)});
    bgr.insert(bgr.end(),
               {static_cast<std::uint8_t>(20 + i), static_cast<std::uint8_t>(10 + i), i});
  }
  const auto rgba = media::PixelFormat::Rgba8;
  const auto bgra = media::PixelFormat::Bgra8;
  const struct {
    const char* name;
    DisplayedFrame shown;
    std::optional<std::vector<std::uint8_t>> expected;
  } cases[] = {
      {"same frame", {frame(10), pixels, 4, 2, rgba}, rgb},
      {"later in the same frame", {frame(10) + Ticks(100), pixels, 4, 2, rgba}, rgb},
      {"BGRA", {frame(10), pixels, 4, 2, bgra}, bgr},
      {"no time", {std::nullopt, pixels, 4, 2, rgba}, std::nullopt},
      {"other frame", {frame(11), pixels, 4, 2, rgba}, std::nullopt},
      {"other size", {frame(10), pixels, 2, 4, rgba}, std::nullopt},
      {"short", {frame(10), short_pixels, 4, 2, rgba}, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.request(frame(10), c.shown);
    ASSERT_TRUE(f.script->wait_started(1)) << c.name;
    std::lock_guard lock(f.script->mutex);
    EXPECT_EQ(f.script->frames.at(0), c.expected) << c.name;
  }
}

TEST(ExplainData, CoveredRangesNeverOverlapAndOldSnapshotsStay) {
  ExplainData::Entry entry;
  const SharedAnalysis empty = entry.analysis;
  entry.apply(analysis_of(0, 10), true);
  EXPECT_TRUE(empty->shots.empty());  // the holder of the old reference keeps its snapshot
  const SharedAnalysis first = entry.analysis;
  entry.apply(analysis_of(20, 10), true);
  ASSERT_EQ(entry.covered.size(), 2u);
  EXPECT_EQ(first->shots.size(), 1u);
  // A shot over both replaces them with one range.
  entry.apply(analysis_of(5, 20), true);
  ASSERT_EQ(entry.covered.size(), 1u);
  EXPECT_EQ(entry.covered[0].start, frame(5));
  EXPECT_EQ(entry.covered[0].end, frame(25));
  EXPECT_EQ(entry.analysis->shots.size(), 1u);
  // Sole holder: changed in place.
  const auto* before = entry.analysis.get();
  entry.apply(analysis_of(40, 5), false);
  EXPECT_EQ(entry.analysis.get(), before);
  EXPECT_EQ(entry.covered.size(), 1u);
}

TEST(ExplainData, DroppingDuringAScanWaitsForTheWorkerToSeeCancel) {
  auto script = std::make_shared<Script>();
  {
    ExplainData data(scripted(script));
    data.request(clip_of(), frame(3), {}, project::ProjectFolder{"/x"}, "ffmpeg", std::nullopt, {});
    ASSERT_TRUE(script->wait_started(1));
  }
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->saw_cancel, 1);
}

TEST(ExplainData, OneWarmUpPerFrameSize) {
  auto warmed = std::make_shared<std::atomic<int>>(0);
  ExplainBackend backend = scripted(std::make_shared<Script>());
  backend.warm = [warmed](const std::filesystem::path&, const std::filesystem::path&, std::uint32_t,
                          std::uint32_t) { ++*warmed; };
  {
    ExplainData data(backend);
    data.prewarm(clip_of(1280, 720));
    data.prewarm(clip_of(1280, 720));
    data.prewarm(clip_of(1920, 1080));
    data.prewarm(clip_of(1920, 1080));
  }
  EXPECT_EQ(warmed->load(), 2);
}

TEST(ExplainData, CancelDropsOnlyItsClipsJobAndKeepsTheAnalysis) {
  Fixture f;
  f.data.merge_final(f.clip.id, analysis_of(0, 5));
  f.request(frame(10));
  ASSERT_NE(f.data.job(), nullptr);
  f.data.cancel(Uuid::new_v4());
  EXPECT_NE(f.data.job(), nullptr);
  f.data.cancel(f.clip.id);
  EXPECT_EQ(f.data.job(), nullptr);
  EXPECT_NE(f.data.ready(f.clip.id), nullptr);
  f.data.reset_for_project(Uuid::new_v4());
  EXPECT_EQ(f.data.ready(f.clip.id), nullptr);
}

}  // namespace
}  // namespace kestrova::app
