// Scans of the 1280 x 720 fixture variant through the stand-in model: heavy (many frames decoded
// and detected), run one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "media/ball/digest.hpp"
#include "media/ball/people.hpp"
#include "media/deps.hpp"
#include "project/atomic_file.hpp"
#include "project/json.hpp"
#include "project/storage.hpp"
#include "tests/media/ball_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::test {
namespace {

namespace ball = media::ball;
namespace fs = std::filesystem;
using project::Ticks;

constexpr project::FrameRate k25{25, 1};

// An update as text: "partial FIRST COUNT" or "progress N".
std::string describe(const ball::PeopleUpdate& u) {
  if (const auto* p = std::get_if<ball::PeopleUpdate::Partial>(&u.value)) {
    const auto& shot = p->analysis.shots.at(0);
    return "partial " + std::to_string(shot.start.to_frame(shot.fps)) + " " +
           std::to_string(shot.frame_count);
  }
  return "progress " + std::to_string(std::get<ball::PeopleUpdate::Progress>(u.value).frames);
}

// A private copy of a fixture variant's project (media files linked), so that every test starts
// with an empty people cache.
struct ScanProject {
  TempDir dir;
  MatchFixture fixture;
  ball::PeopleScanRequest request;

  explicit ScanProject(const std::vector<std::string>& variant) {
    auto made = match_fixture_variant(variant);
    if (!made) {
      ADD_FAILURE() << made.error();
      return;
    }
    fixture = *made;
    fs::create_directories(dir / "project/media");
    fs::copy_file(fixture.project / "project.json", dir / "project/project.json");
    for (const auto& entry : fs::directory_iterator(fixture.project / "media")) {
      if (entry.is_regular_file()) {
        fs::create_hard_link(entry.path(), dir / "project/media" / entry.path().filename());
      }
    }
    auto opened = project::ProjectFolder::load(dir / "project");
    if (!opened) {
      ADD_FAILURE() << opened.error().text();
      return;
    }
    request.project = opened->folder;
    request.media = *opened->project.active_clip();
    request.ffmpeg = media::DepsStatus::detect().ffmpeg_path();
    request.model = model_path("yolox_s.onnx");
    request.runtime_library = ort_library();
  }

  ball::PeopleScanRequest at(std::int64_t frame) const {
    auto r = request;
    r.time = Ticks::from_frame(frame, k25);
    return r;
  }
  fs::path cache_dir() const {
    auto cache = ball::Cache::open(request.project, request.media, request.model);
    return cache ? cache->folder() : fs::path();
  }
  // Every file of the cache with its modification time.
  std::map<fs::path, fs::file_time_type> files() const {
    std::map<fs::path, fs::file_time_type> out;
    for (const auto& e : fs::recursive_directory_iterator(cache_dir())) {
      if (e.is_regular_file()) out[e.path()] = e.last_write_time();
    }
    return out;
  }
  std::size_t count(std::string_view kind) const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache_dir() / kind)) ++n;
    return n;
  }
};

struct Scan {
  std::expected<project::ExplainAnalysis, media::MediaError> result =
      std::unexpected(media::MediaError::cancelled());
  std::vector<std::string> updates;
};

Scan scan(const ball::PeopleScanRequest& request, const std::atomic<bool>& cancel) {
  Scan s;
  s.result = ball::scan_shot(request, cancel,
                             [&](ball::PeopleUpdate u) { s.updates.push_back(describe(u)); });
  return s;
}

const std::vector<std::string> kVariant = {"--size", "1280x720", "--frames",
                                           "200",    "--cuts",   "90,121"};

// The cache folder as text: "PATH SHA256" for every file but the lock files, one a line, in path
// order (byte order, as `LC_ALL=C sort` gives it).
std::string cache_listing(const fs::path& cache) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(cache)) {
    if (!e.is_regular_file() || e.path().extension() == ".lock") continue;
    std::string digest = "unreadable";
    if (const auto bytes = project::read_file(e.path())) {
      if (auto d = ball::sha256_hex(*bytes)) digest = std::move(*d);
    }
    files[fs::relative(e.path(), cache).string()] = std::move(digest);
  }
  std::string out;
  for (const auto& [path, digest] : files) out += path + " " + digest + "\n";
  return out;
}

// What a scan stores (every frame's measurement, the pivot analysis, the kits, the shirt samples
// and the finished shot), recorded from the scan that read its frames and stepped its camera
// estimators on the scanning thread itself, one frame after the other: reading ahead on the
// wings' threads, starting the readers early and measuring forward frames ahead of their turns
// must leave the same bytes. Around frame 100 the walk reaches both cuts in the same turn
// (without and with the pivot frame handed in, as the Explain view does); around frame 118 the
// forward wing meets its cut after three frames and the backward wing reads four blocks.
TEST(PeopleScanHeavy, TheStoredResultsAreThoseOfTheScanThatReadOnItsOwnThread) {
  struct Case {
    std::int64_t pivot;
    bool frame_given;
    const char* digest;
  };
  for (const Case& c :
       {Case{100, false, "76dea8150c31a13ad7a29900e4bc411e96eea04d922a3383d954d032a5c3cead"},
        Case{100, true, "76dea8150c31a13ad7a29900e4bc411e96eea04d922a3383d954d032a5c3cead"},
        Case{118, true, "a2ffc5d60ee033ec2ba55eeb6f8684558265a10aec525aab376adb4a1f2f43f0"}}) {
    ScanProject p(kVariant);
    auto request = p.at(c.pivot);
    if (c.frame_given) {
      auto reader = ball::people_reader(request, c.pivot, 1);
      ASSERT_TRUE(reader) << reader.error().text();
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(reader->next_frame(bytes));
      request.frame = std::move(bytes);
    }
    const std::atomic<bool> idle{false};
    const Scan first = scan(request, idle);
    ASSERT_TRUE(first.result) << first.result.error().text();
    const std::string listing = cache_listing(p.cache_dir());
    const auto digest = ball::sha256_hex(listing);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, c.digest) << "pivot " << c.pivot << (c.frame_given ? " given" : "") << "\n"
                                 << listing;
  }
}

TEST(PeopleScanHeavy, WalksOutToTheCutsAndAnswersLaterRequestsFromTheCache) {
  ScanProject p(kVariant);
  const std::atomic<bool> idle{false};
  const Scan first = scan(p.at(100), idle);
  ASSERT_TRUE(first.result) << first.result.error().text();

  std::vector<std::string> expected = {"partial 100 1"};
  for (int n = 3; n <= 9; n += 2) expected.push_back("progress " + std::to_string(n));
  expected.push_back("partial 95 11");
  for (int n = 11; n <= 21; n += 2) expected.push_back("progress " + std::to_string(n));
  expected.push_back("partial 90 22");
  for (int n = 22; n <= 31; ++n) expected.push_back("progress " + std::to_string(n));
  expected.push_back("progress 31");
  EXPECT_EQ(first.updates, expected);

  const auto& shot = first.result->shots.at(0);
  EXPECT_EQ(shot.start, Ticks::from_frame(90, k25));
  EXPECT_EQ(shot.frame_count, 31u);
  const fs::path cache = p.cache_dir();
  for (const char* file : {"pivots/100-101.json", "shots/90-121.json", "shirts/90-121.json",
                           "kits.json", "complete.lock"}) {
    EXPECT_TRUE(fs::exists(cache / file)) << file;
  }
  EXPECT_EQ(p.count("frames"), 31u);
  for (std::int64_t f = 90; f <= 120; ++f) {
    auto m = ball::Cache(cache).frame(f);
    ASSERT_TRUE(m && *m) << f;
    EXPECT_FALSE((*m)->pending_refinement) << f;
  }

  // Any time inside the finished shot: no update, nothing decoded or written.
  const auto before = p.files();
  auto no_video = p.at(115);
  no_video.ffmpeg = "/nonexistent/ffmpeg";
  const Scan again = scan(no_video, idle);
  ASSERT_TRUE(again.result) << again.result.error().text();
  EXPECT_TRUE(again.updates.empty());
  EXPECT_EQ(*again.result, *first.result);
  EXPECT_EQ(p.files(), before);

  // The red and blue players of the pivot frame are found and sorted into two teams.
  const auto text = project::read_file(p.fixture.dir / "people.json");
  ASSERT_TRUE(text);
  const auto truth = project::json::parse(*text);
  ASSERT_TRUE(truth);
  const auto* people = truth->find("people")->find("100");
  ASSERT_NE(people, nullptr);
  std::map<std::string, std::map<project::ExplainTeam, int>> teams;
  int matched = 0;
  int drawn = 0;
  const Ticks pivot = Ticks::from_frame(100, k25);
  for (const auto& person : people->items()) {
    const std::string kit = person.find("kit")->string();
    if (kit == "referee") continue;
    ++drawn;
    double x = 0, y = 0, h = 0;
    ASSERT_TRUE(project::json::from_json(person.find("feet")->items()[0], x));
    ASSERT_TRUE(project::json::from_json(person.find("feet")->items()[1], y));
    ASSERT_TRUE(project::json::from_json(*person.find("height"), h));
    for (const auto& player : shot.tracks) {
      const auto box = player.box_at(pivot);
      if (!box || std::hypot(box->feet.x - x, box->feet.y - y) > 0.3 * h) continue;
      ++matched;
      ++teams[kit][player.team_at(pivot)];
      break;
    }
  }
  EXPECT_GE(matched, drawn - 1);
  const auto leading = [&](const std::string& kit) {
    project::ExplainTeam best = project::ExplainTeam::Unknown;
    int n = 0, all = 0;
    for (const auto& [team, votes] : teams[kit]) {
      all += votes;
      if (votes > n) {
        best = team;
        n = votes;
      }
    }
    EXPECT_GE(n * 5, all * 4) << kit;
    return best;
  };
  const auto red = leading("red");
  const auto blue = leading("blue");
  EXPECT_TRUE(red == project::ExplainTeam::A || red == project::ExplainTeam::B);
  EXPECT_TRUE(blue == project::ExplainTeam::A || blue == project::ExplainTeam::B);
  EXPECT_NE(red, blue);
}

// A user drops another model file over the one in the tree: the next scan of a time the first
// scan finished does not serve the first model's results but measures the shot again, in a
// folder of its own, and the first folder stays untouched.
TEST(PeopleScanHeavy, AnotherModelFileInTheTreeIsNotServedTheFirstModelsCache) {
  ScanProject p(kVariant);
  const fs::path model = p.dir / "models/yolox_s.onnx";
  fs::create_directories(model.parent_path());
  fs::copy_file(model_path("yolox_s.onnx"), model);
  p.request.model = model;
  const std::atomic<bool> idle{false};
  const Scan first = scan(p.at(100), idle);
  ASSERT_TRUE(first.result) << first.result.error().text();
  const fs::path first_cache = p.cache_dir();
  const auto first_files = p.files();

  // Another valid model of the same layout, copied over the first one.
  fs::copy_file(model_path("yolox_nano.onnx"), model, fs::copy_options::overwrite_existing);
  const Scan second = scan(p.at(115), idle);
  ASSERT_TRUE(second.result) << second.result.error().text();
  EXPECT_NE(p.cache_dir(), first_cache);
  EXPECT_FALSE(second.updates.empty()) << "the finished shot of the first model was served";
  EXPECT_EQ(p.count("frames"), 31u);
  EXPECT_TRUE(fs::exists(p.cache_dir() / "shots/90-121.json"));
  std::map<fs::path, fs::file_time_type> kept;
  for (const auto& e : fs::recursive_directory_iterator(first_cache)) {
    if (e.is_regular_file()) kept[e.path()] = e.last_write_time();
  }
  EXPECT_EQ(kept, first_files);
}

TEST(PeopleScanHeavy, ConcurrentScansOfOneShotShareTheirFrames) {
  ScanProject p(kVariant);
  const std::atomic<bool> idle{false};
  Scan a;
  Scan b;
  {
    std::jthread one([&] { a = scan(p.at(95), idle); });
    std::jthread two([&] { b = scan(p.at(110), idle); });
  }
  ASSERT_TRUE(a.result) << a.result.error().text();
  ASSERT_TRUE(b.result) << b.result.error().text();
  for (const Scan* s : {&a, &b}) {
    ASSERT_FALSE(s->updates.empty());
    EXPECT_EQ(s->updates.front().substr(0, 8), "partial ");
    EXPECT_EQ(s->result->shots.at(0).start, Ticks::from_frame(90, k25));
    EXPECT_EQ(s->result->shots.at(0).frame_count, 31u);
  }
  EXPECT_EQ(p.count("frames"), 31u);
  EXPECT_EQ(p.count("shots"), 1u);
  EXPECT_EQ(p.count("pivots"), 2u);
}

TEST(PeopleScanHeavy, CancelWhileWaitingForTheCompletionLock) {
  ScanProject p(kVariant);
  const ball::Cache cache(p.cache_dir());
  const std::atomic<bool> idle{false};
  auto held = cache.lock("complete.lock", idle);
  ASSERT_TRUE(held);
  std::atomic<bool> cancel{false};
  Scan s;
  s.result = ball::scan_shot(p.at(100), cancel, [&](ball::PeopleUpdate u) {
    s.updates.push_back(describe(u));
    cancel = true;  // now it waits for the lock
  });
  ASSERT_FALSE(s.result);
  EXPECT_TRUE(s.result.error().is_cancelled());
  EXPECT_EQ(s.updates, std::vector<std::string>{"partial 100 1"});
  EXPECT_TRUE(fs::exists(p.cache_dir() / "pivots/100-101.json"));
  EXPECT_EQ(p.count("frames"), 1u);
  EXPECT_FALSE(fs::exists(p.cache_dir() / "shots"));

  // The stored pivot is handed over first by the next scan, and no new pivot file is written; a
  // pivot frame of the wrong size then ends the scan.
  *held = ball::FileLock(-1);
  const auto pivot_file = p.cache_dir() / "pivots/100-101.json";
  const auto written = fs::last_write_time(pivot_file);
  auto wrong_frame = p.at(100);
  wrong_frame.frame = std::vector<std::uint8_t>(12, 0);
  const Scan bad = scan(wrong_frame, idle);
  ASSERT_FALSE(bad.result);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Process>(bad.result.error().value));
  EXPECT_EQ(bad.updates, std::vector<std::string>{"partial 100 1"});
  EXPECT_EQ(fs::last_write_time(pivot_file), written);
}

TEST(PeopleScanHeavy, PivotZeroAOneFrameShotAndTheLastFrame) {
  ScanProject p({"--size", "1280x720", "--frames", "30", "--cuts", "12,13"});
  const std::atomic<bool> idle{false};
  const Scan start = scan(p.at(-5), idle);
  ASSERT_TRUE(start.result) << start.result.error().text();
  std::vector<std::string> expected = {"partial 0 1"};
  for (int n = 2; n <= 10; ++n) expected.push_back("progress " + std::to_string(n));
  expected.push_back("partial 0 11");
  expected.push_back("progress 11");
  expected.push_back("progress 12");
  expected.push_back("progress 12");
  EXPECT_EQ(start.updates, expected);
  EXPECT_EQ(start.result->shots.at(0).frame_count, 12u);

  const Scan single = scan(p.at(12), idle);
  ASSERT_TRUE(single.result) << single.result.error().text();
  EXPECT_EQ(single.updates, (std::vector<std::string>{"partial 12 1", "progress 1"}));
  EXPECT_EQ(single.result->shots.at(0).frame_count, 1u);
  EXPECT_TRUE(fs::exists(p.cache_dir() / "shots/12-13.json"));

  // At or beyond the end: the last frame is the pivot.
  const Scan end = scan(p.at(500), idle);
  ASSERT_TRUE(end.result) << end.result.error().text();
  EXPECT_EQ(end.result->shots.at(0).start, Ticks::from_frame(13, k25));
  EXPECT_EQ(end.result->shots.at(0).frame_count, 17u);
}

}  // namespace
}  // namespace kestrova::test
