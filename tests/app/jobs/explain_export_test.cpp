// The people preparation of an export: which times it prepares, and how cached and scanned shots,
// cancellation and failures end up in the request.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/jobs/explain_export.hpp"

namespace kestrova::app::test {
namespace {

using project::ExplainKind;
using project::Ticks;

constexpr project::FrameRate kFps{25, 1};

Ticks frame(std::int64_t n) {
  return Ticks::from_frame(n, kFps);
}

project::MediaAsset clip() {
  project::MediaAsset c;
  c.id = project::Uuid::new_v4();
  c.kind = project::MediaKind::Video;
  c.original_path = "media/clip.mp4";
  c.width = 64;
  c.height = 36;
  c.fps = kFps;
  c.duration = Ticks::seconds(20);
  c.status = {project::MediaStatus::Ready{}};
  return c;
}

// A 2 s hold of the frame at `source`, as the freeze button stores it on an unedited clip.
project::TimelineSegment freeze_at(const project::MediaAsset& c, Ticks source) {
  return {project::Uuid::new_v4(),        c.id, source, source + Ticks::seconds(2), source,
          project::PlaybackSpeed::Normal, true};
}

project::ExplainEvent event(const project::MediaAsset& c, Ticks stop, Ticks at, ExplainKind kind) {
  return project::ExplainEvent::make(c.id, stop, stop, at, std::move(kind));
}

exporter::ExportRequest request(Ticks start, Ticks end) {
  exporter::ExportRequest r;
  r.clip = clip();
  r.range = {start, end};
  return r;
}

project::ExplainShot shot(std::int64_t first, std::uint64_t count) {
  project::ExplainShot s;
  s.start = frame(first);
  s.fps = kFps;
  s.frame_count = count;
  return s;
}

project::KitPair kits(float red) {
  return {project::ShirtSample{red, 0.0f, 0.0f}, project::ShirtSample{0.0f, 0.0f, 1.0f}};
}

TEST(ExplainExportTimes, FreezesAndStopsInsideTheRange) {
  const Ticks s4 = Ticks::seconds(4);
  const Ticks lead{27'000};
  const struct {
    const char* name;
    Ticks start;
    Ticks end;
    std::vector<Ticks> freezes;  // held source times
    // Events: stop and action time (output) and kind.
    std::vector<std::tuple<Ticks, Ticks, ExplainKind>> events;
    std::vector<Ticks> expected;
  } cases[] = {
      {"nothing but corrections",
       Ticks(0),
       Ticks::seconds(20),
       {},
       {{s4, s4, ExplainKind{ExplainKind::Fix{}}}, {s4, s4, ExplainKind{ExplainKind::Kit{}}}},
       {}},
      {"a freeze inside the range", Ticks(0), Ticks::seconds(20), {s4}, {}, {s4}},
      {"switched off at the freeze's start",
       Ticks(0),
       Ticks::seconds(20),
       {s4},
       {{s4, s4, ExplainKind{ExplainKind::Enabled{false}}}},
       {}},
      {"switched off later in the hold",
       Ticks(0),
       Ticks::seconds(20),
       {s4},
       {{s4, s4 + Ticks(3600), ExplainKind{ExplainKind::Enabled{false}}}},
       {s4}},
      {"switched on at the freeze's start",
       Ticks(0),
       Ticks::seconds(20),
       {s4},
       {{s4, s4, ExplainKind{ExplainKind::Enabled{true}}}},
       {s4}},
      {"held 0.3 s before the range", s4 + lead, Ticks::seconds(20), {s4}, {}, {s4}},
      {"held more than 0.3 s before the range",
       s4 + lead + Ticks(1),
       Ticks::seconds(20),
       {s4},
       {},
       {}},
      {"held at the range's end", Ticks(0), s4, {s4}, {}, {}},
      {"held just before the range's end", Ticks(0), s4 + Ticks(1), {s4}, {}, {s4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.start, c.end);
    for (const Ticks f : c.freezes) r.segments.push_back(freeze_at(r.clip, f));
    for (const auto& [stop, at, kind] : c.events)
      r.explain_events.push_back(event(r.clip, stop, at, kind));
    EXPECT_EQ(explain_export::preparation_times(r), c.expected);
  }
}

TEST(ExplainExportTimes, StopsMapThroughTheTimelineAndRepeatsCollapse) {
  auto r = request(Ticks(0), Ticks::seconds(10));
  // A hold at 4 s: output 4 … 6 s shows source 4 s, output t ≥ 6 s shows source t − 2 s.
  r.segments.push_back(freeze_at(r.clip, Ticks::seconds(4)));
  const project::Uuid player = project::Uuid::new_v4();
  r.explain_events = {
      event(r.clip, Ticks::seconds(5), Ticks::seconds(5), ExplainKind{ExplainKind::Pick{player}}),
      event(r.clip, Ticks::seconds(9), Ticks::seconds(9), ExplainKind{ExplainKind::Enabled{true}}),
      event(r.clip, Ticks::seconds(9), Ticks::seconds(9), ExplainKind{ExplainKind::Clear{}}),
      event(r.clip, Ticks::seconds(13), Ticks::seconds(13), ExplainKind{ExplainKind::Clear{}}),
      event(r.clip, Ticks::seconds(2), Ticks::seconds(2), ExplainKind{ExplainKind::Fix{}}),
  };
  // The stop at 13 s shows source 11 s, past the range's end.
  EXPECT_EQ(explain_export::preparation_times(r),
            (std::vector<Ticks>{Ticks::seconds(4), Ticks::seconds(7)}));
}

// A people source that records what it is asked and answers from tables.
struct FakeSource {
  std::map<std::int64_t, project::ExplainAnalysis> cached;   // by frame of the asked time
  std::map<std::int64_t, project::ExplainAnalysis> scanned;  // by frame of the scanned time
  std::vector<Ticks> scans;
  std::optional<media::MediaError> scan_error;
  std::optional<media::MediaError> assets_error;
  std::atomic<bool>* cancel_during_scan = nullptr;

  explain_export::PeopleSource source() {
    explain_export::PeopleSource s;
    s.load_cached = [this](const project::ProjectFolder&, const project::MediaAsset&,
                           const std::filesystem::path& model, Ticks t, const std::atomic<bool>&)
        -> std::expected<std::optional<project::ExplainAnalysis>, media::MediaError> {
      EXPECT_EQ(model, "model.onnx");
      const auto it = cached.find(t.to_frame(kFps));
      if (it == cached.end()) return std::nullopt;
      return it->second;
    };
    s.assets = [this]() -> std::expected<BundledAssets, media::MediaError> {
      if (assets_error) return std::unexpected(*assets_error);
      return BundledAssets{"model.onnx", "runtime.so"};
    };
    s.scan = [this](const media::ball::PeopleScanRequest& request, const std::atomic<bool>& flag,
                    const media::ball::PeopleCallback& callback)
        -> std::expected<project::ExplainAnalysis, media::MediaError> {
      scans.push_back(request.time);
      EXPECT_EQ(request.model, "model.onnx");
      EXPECT_FALSE(request.frame.has_value());
      callback({media::ball::PeopleUpdate::Progress{7}});
      callback({media::ball::PeopleUpdate::Partial{}});
      if (cancel_during_scan != nullptr) {
        cancel_during_scan->store(true);
        EXPECT_TRUE(flag.load());
        return std::unexpected(media::MediaError::cancelled());
      }
      if (scan_error) return std::unexpected(*scan_error);
      return scanned.at(request.time.to_frame(kFps));
    };
    return s;
  }
};

std::vector<std::string> progress_texts(media::Receiver<ExportMsg>& rx) {
  std::vector<std::string> texts;
  while (auto m = rx.try_recv()) {
    const auto* p = std::get_if<ExportMsg::Progress>(&m->value);
    if (p == nullptr) continue;
    EXPECT_EQ(p->fraction, 0.0f);
    texts.push_back(p->text);
  }
  return texts;
}

class ExplainExportPrepare : public ::testing::Test {
 protected:
  ExplainExportPrepare() {
    auto [t, r] = media::unbounded_channel<ExportMsg>();
    tx = std::move(t);
    rx = std::move(r);
  }
  media::Sender<ExportMsg> tx;
  media::Receiver<ExportMsg> rx;
  std::atomic<bool> cancel{false};
  FakeSource fake;
};

TEST_F(ExplainExportPrepare, NothingToPrepareLeavesTheRequestAlone) {
  auto r = request(Ticks(0), Ticks::seconds(20));
  r.explain_events.push_back(
      event(r.clip, Ticks::seconds(3), Ticks::seconds(3), ExplainKind{ExplainKind::Kit{}}));
  const auto earlier = std::make_shared<const project::ExplainAnalysis>();
  r.explain_analysis = earlier;
  ASSERT_TRUE(explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source()).has_value());
  EXPECT_EQ(r.explain_analysis, earlier);
  EXPECT_TRUE(fake.scans.empty());
  EXPECT_TRUE(progress_texts(rx).empty());
}

TEST_F(ExplainExportPrepare, TwoStopsInOneShotScanOnce) {
  auto r = request(Ticks(0), Ticks::seconds(20));
  // Stops at frames 100 and 120; the scan of frame 100 covers frames 90 … 139.
  r.explain_events = {
      event(r.clip, frame(100), frame(100), ExplainKind{ExplainKind::Enabled{true}}),
      event(r.clip, frame(120), frame(120), ExplainKind{ExplainKind::Enabled{true}}),
  };
  project::ExplainAnalysis a;
  a.shots.push_back(shot(90, 50));
  fake.scanned[100] = a;
  ASSERT_TRUE(explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source()).has_value());
  EXPECT_EQ(fake.scans, std::vector<Ticks>{frame(100)});
  ASSERT_TRUE(r.explain_analysis);
  ASSERT_EQ(r.explain_analysis->shots.size(), 1u);
  EXPECT_EQ(r.explain_analysis->shots[0].start, frame(90));
  EXPECT_EQ(progress_texts(rx),
            (std::vector<std::string>{"Preparing players at 00:04",
                                      "Preparing players at 00:04 · 7 frames"}));
}

TEST_F(ExplainExportPrepare, ACachedAndAScannedShotBothLandWithTheLaterKits) {
  auto r = request(Ticks(0), Ticks::seconds(20));
  r.segments.push_back(freeze_at(r.clip, frame(50)));
  // After the hold (2 s = 50 frames), output frame 200 shows source frame 150.
  r.explain_events = {
      event(r.clip, frame(200), frame(200), ExplainKind{ExplainKind::Enabled{true}})};
  // The request's earlier analysis keeps a shot that nothing overlaps.
  project::ExplainAnalysis earlier;
  earlier.shots.push_back(shot(300, 20));
  r.explain_analysis = std::make_shared<const project::ExplainAnalysis>(earlier);
  project::ExplainAnalysis from_cache;
  from_cache.kits = kits(0.1f);
  from_cache.shots.push_back(shot(40, 30));
  fake.cached[50] = from_cache;
  project::ExplainAnalysis from_scan;
  from_scan.kits = kits(0.9f);
  from_scan.shots.push_back(shot(140, 30));
  fake.scanned[150] = from_scan;
  ASSERT_TRUE(explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source()).has_value());
  EXPECT_EQ(fake.scans, std::vector<Ticks>{frame(150)});
  ASSERT_TRUE(r.explain_analysis);
  ASSERT_EQ(r.explain_analysis->shots.size(), 3u);
  EXPECT_EQ(r.explain_analysis->shots[0].start, frame(40));
  EXPECT_EQ(r.explain_analysis->shots[1].start, frame(140));
  EXPECT_EQ(r.explain_analysis->shots[2].start, frame(300));
  EXPECT_EQ(r.explain_analysis->kits, kits(0.9f));
}

TEST_F(ExplainExportPrepare, FailuresEndTheStepAndTakeTheAnalysis) {
  const auto fresh = [] {
    auto r = request(Ticks(0), Ticks::seconds(20));
    r.segments.push_back(freeze_at(r.clip, frame(50)));
    r.explain_analysis = std::make_shared<const project::ExplainAnalysis>();
    return r;
  };
  {
    SCOPED_TRACE("cancelled while scanning");
    auto r = fresh();
    fake.cancel_during_scan = &cancel;
    const auto done = explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "Export cancelled");
    EXPECT_FALSE(r.explain_analysis);
    fake.cancel_during_scan = nullptr;
  }
  {
    SCOPED_TRACE("cancelled before the first time");
    auto r = fresh();
    fake.scans.clear();
    const auto done = explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, exporter::ExportError::Kind::Cancelled);
    EXPECT_TRUE(fake.scans.empty());
    cancel.store(false);
  }
  {
    SCOPED_TRACE("the scan fails");
    auto r = fresh();
    fake.scan_error = media::MediaError::process("no frames");
    const auto done = explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "Media error: Process error: no frames");
    EXPECT_FALSE(r.explain_analysis);
    fake.scan_error.reset();
  }
  {
    SCOPED_TRACE("outside the application tree");
    auto r = fresh();
    fake.assets_error = media::MediaError::process("Ball model is missing at m");
    const auto done = explain_export::prepare(r, "ffmpeg", cancel, tx, fake.source());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "Media error: Process error: Ball model is missing at m");
  }
}

}  // namespace
}  // namespace kestrova::app::test
