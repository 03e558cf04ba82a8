#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "media/ball/cache_file.hpp"
#include "media/ball/people_cache.hpp"
#include "media/process.hpp"
#include "project/explain_tracks.hpp"
#include "tests/support/large_cache.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace kestrova::test {
namespace {

const std::atomic<bool> kNotCancelled{false};

namespace ball = media::ball;
namespace fs = std::filesystem;
using project::ExplainAnalysis;
using project::ExplainShot;

constexpr std::string_view kClip = "6935c071-120a-4afd-8cba-d654787fba0e";

project::MediaAsset media_record() {
  project::MediaAsset m;
  m.id = *project::Uuid::parse(kClip);
  m.original_path = "media/match-source.mkv";
  m.analysis_path = "media/match.mp4";
  m.width = 1280;
  m.height = 720;
  m.fps = {25, 1};
  m.duration = project::Ticks(720000);
  return m;
}

// A media file of `size` bytes modified at the given time.
void write_media(const fs::path& path, std::size_t size, std::int64_t sec, long nsec) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An analysis whose one shot starts at `frame` (25 fps) and holds `count` frames.
ExplainAnalysis analysis(std::int64_t frame, std::uint64_t count) {
  ExplainAnalysis a;
  ExplainShot shot;
  shot.start = project::Ticks::from_frame(frame, {25, 1});
  shot.fps = {25, 1};
  shot.frame_count = count;
  a.shots.push_back(shot);
  return a;
}

struct PeopleCacheTest : ::testing::Test {
  TempDir dir;
  project::ProjectFolder folder{dir.path()};
  project::MediaAsset media = media_record();

  fs::path model = dir / "models/people.onnx";

  void SetUp() override {
    write_media(dir / "media/match.mp4", 123456, 1700000000, 123456789);
    fs::create_directories(model.parent_path());
    std::ofstream(model, std::ios::binary) << "stand-in people model";
  }

  ball::Cache open() {
    auto cache = ball::Cache::open(folder, media, model);
    EXPECT_TRUE(cache) << cache.error().text();
    return cache ? *cache : ball::Cache(dir.path());
  }
};

TEST_F(PeopleCacheTest, FolderNameIsTheDigestOfTheKeyText) {
  // printf '%s' 'stand-in people model' | sha256sum
  constexpr std::string_view kModel =
      "5ca759add9035863ce303f5877da6752e179b21a4ff09a99cb134189b91d2287";
  EXPECT_EQ(ball::people_cache_key(media, 123456, 1700000000123456789, kModel),
            R"([5,"6935c071-120a-4afd-8cba-d654787fba0e","media/match.mp4",123456,)"
            R"(1700000000123456789,1280,720,{"num":25,"den":1},720000,)"
            R"("5ca759add9035863ce303f5877da6752e179b21a4ff09a99cb134189b91d2287"])");
  // printf '%s' KEY | sha256sum, with the digest of the model file in the key.
  EXPECT_EQ(open().folder(),
            dir / "media/.explain-cache" /
                "6935c071-120a-4afd-8cba-d654787fba0e-"
                "79f0b700ecdbdd7040683035ae383d95a1ab0a1654b9f8ef759112770a1c1d56");
  EXPECT_FALSE(fs::exists(dir / "media/.explain-cache"));

  // Times before 1970 count as 0; the source path stands in without an analysis copy.
  auto source_only = media;
  source_only.analysis_path.reset();
  EXPECT_NE(
      ball::people_cache_key(source_only, 1, 0, kModel).find("\"media/match-source.mkv\",1,0,"),
      std::string::npos);
}

TEST_F(PeopleCacheTest, WhatTheResultsDependOnGivesANewFolder) {
  const fs::path base = open().folder();
  auto other_rate = media;
  other_rate.fps = {30, 1};
  auto other = ball::Cache::open(folder, other_rate, model);
  ASSERT_TRUE(other);
  EXPECT_NE(other->folder(), base);
  write_media(dir / "media/match.mp4", 123456, 1700000001, 0);
  EXPECT_NE(open().folder(), base);

  auto missing = media;
  missing.analysis_path = "media/none.mp4";
  const auto failed = ball::Cache::open(folder, missing, model);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Io>(failed.error().value));
}

// A model dropped into place of another (same path) is a new folder, so a scan never serves the
// results of the model it replaced; putting the first model back finds its folder again. A model
// that cannot be read is an I/O error, never a folder.
TEST_F(PeopleCacheTest, TheModelFileInUseNamesTheFolder) {
  const fs::path first = open().folder();
  ASSERT_TRUE(open().store("shots", 10, 20, analysis(10, 10)));
  const project::Ticks t = project::Ticks::from_frame(15, {25, 1});

  std::ofstream(model, std::ios::binary | std::ios::trunc)
      << "the real people model, a different size";
  const fs::path second = open().folder();
  EXPECT_NE(second, first);
  const auto after_swap = ball::load_cached(folder, media, model, t, kNotCancelled);
  ASSERT_TRUE(after_swap);
  EXPECT_FALSE(*after_swap) << "the replaced model's shot was served";

  std::ofstream(model, std::ios::binary | std::ios::trunc) << "stand-in people model";
  EXPECT_EQ(open().folder(), first);
  const auto back = ball::load_cached(folder, media, model, t, kNotCancelled);
  ASSERT_TRUE(back && *back);

  const auto unreadable = ball::Cache::open(folder, media, dir / "models/none.onnx");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Io>(unreadable.error().value));
}

TEST_F(PeopleCacheTest, RangesAcceptOnlyNumberPairs) {
  const auto cache = open();
  ASSERT_TRUE(cache.ranges("shots"));
  EXPECT_TRUE(cache.ranges("shots")->empty());
  fs::create_directories(cache.folder() / "shots");
  for (const char* name :
       {"12-40.json", "12--3.json", "-3-4.json", "a-b.json", "12.json", "5-9.json", "05-9.json",
        "+7-8.json", "1-2.JSON", "1-2.json.tmp", "99999999999999999999-1.json"}) {
    std::ofstream(cache.folder() / "shots" / name) << "{}";
  }
  const auto ranges = cache.ranges("shots");
  ASSERT_TRUE(ranges);
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& r : *ranges) pairs.emplace_back(r.first, r.end);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                       {5, 9}, {5, 9}, {7, 8}, {12, -3}, {12, 40}}));
}

TEST_F(PeopleCacheTest, ContainingAndRelatedWalkTheRangesInOrder) {
  const auto cache = open();
  ASSERT_TRUE(cache.store("shots", 10, 40, analysis(10, 30)));
  ASSERT_TRUE(cache.store("shots", 0, 100, analysis(0, 100)));
  auto found = cache.containing("shots", 20);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->shots[0].frame_count, 100u);
  // Unreadable: the next range that holds the frame answers.
  std::ofstream(cache.folder() / "shots" / "0-100.json") << "{\"kits\":";
  found = cache.containing("shots", 20);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->shots[0].frame_count, 30u);
  EXPECT_FALSE(*cache.containing("shots", 100));

  for (const auto& [a, b] : {std::pair{39, 40}, {40, 41}, {9, 10}, {10, 11}}) {
    ASSERT_TRUE(cache.store("pivots", a, b, analysis(a, 1)));
  }
  const auto related = cache.related("pivots", 10, 40);
  ASSERT_TRUE(related);
  ASSERT_EQ(related->size(), 2u);
  EXPECT_EQ((*related)[0].shots[0].start, project::Ticks::from_frame(10, {25, 1}));
  EXPECT_EQ((*related)[1].shots[0].start, project::Ticks::from_frame(39, {25, 1}));
}

// Ranges read before the one that answers: 16 MB of zeros (a tree of values would take over a
// gigabyte) and a file that cannot be opened. Each is skipped with a warning naming it.
TEST_F(PeopleCacheTest, UnusableRangesArePassedOverAndACancelEndsTheWalk) {
  const auto cache = open();
  ASSERT_TRUE(cache.store("shots", 10, 40, analysis(10, 30)));
  const fs::path big = cache.folder() / "shots" / "0-100.json";
  const fs::path loop = cache.folder() / "shots" / "5-50.json";
  std::ofstream(big, std::ios::binary) << zeros_text(8'000'000);
  fs::create_symlink(loop.filename(), loop);
  const project::Ticks t = project::Ticks::from_frame(20, {25, 1});

  const auto status = run_in_limited_child(
      [&] {
        try {
          WarningLog log;
          const auto found = ball::load_cached(folder, media, model, t, kNotCancelled);
          if (!found || !*found || (*found)->shots[0].frame_count != 30u) return 1;
          const auto warnings = log.warnings();
          if (warnings.size() != 2 || warnings[0].find("0-100.json") == std::string::npos ||
              warnings[1].find("5-50.json") == std::string::npos) {
            return 2;
          }
          return 0;
        } catch (...) {
          return 3;  // out of memory
        }
      },
      std::uint64_t{128} << 20, std::chrono::seconds(60));
  EXPECT_EQ(status, 0);

  const std::atomic<bool> cancel{true};
  const auto cancelled = ball::load_cached(folder, media, model, t, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST_F(PeopleCacheTest, RecordsRoundTripAndDamageReadsAsMissing) {
  const auto cache = open();
  EXPECT_FALSE(*cache.kits());
  EXPECT_FALSE(*cache.frame(3));
  const ball::Measured m{{{{1.5f, 2}, 3, 4, 0.5f}}, {project::ShirtSample{1, 2, 3}}, true};
  ASSERT_TRUE(cache.store_frame(3, m));
  EXPECT_EQ(*cache.frame(3), m);
  const project::KitPair kits{{{1, 2, 3}, {4, 5, 6}}};
  ASSERT_TRUE(cache.store_kits(kits));
  EXPECT_EQ(*cache.kits(), kits);

  struct Case {
    const char* text;
    std::optional<ball::Measured> read;
  };
  const std::vector<Case> cases = {
      {R"({"boxes":[],"shirts":[]})", ball::Measured{}},
      {R"([[],[null],false])", ball::Measured{{}, {std::nullopt}, false}},
      {R"([[],[],true])", ball::Measured{{}, {}, true}},
      {R"({"boxes":[],"shirts":[],"other":1})", ball::Measured{}},
      {R"({"boxes":[]})", std::nullopt},
      {R"({"boxes":[],"shirts":[],"shirts":[]})", std::nullopt},
      {R"({"boxes":[{"feet":[null,1],"width":1,"height":1,"score":1}],"shirts":[]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::ofstream(cache.folder() / "frames" / "7.json", std::ios::trunc) << c.text;
    const auto read = cache.frame(7);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.read) << c.text;
  }
  // A damaged file is left in place for the next write to replace.
  EXPECT_TRUE(fs::exists(cache.folder() / "frames" / "7.json"));
}

TEST_F(PeopleCacheTest, PriorSamplesFollowTheShotNames) {
  const auto cache = open();
  ASSERT_TRUE(cache.store_samples(50, 60, {{1, 1, 1}}));  // no shot: never read
  ASSERT_TRUE(cache.store_samples(0, 10, {{2, 2, 2}, {3, 3, 3}}));
  ASSERT_TRUE(cache.store_samples(10, 20, {{4, 4, 4}}));
  ASSERT_TRUE(cache.store("shots", 10, 20, analysis(10, 10)));
  ASSERT_TRUE(cache.store("shots", 0, 10, analysis(0, 10)));
  ASSERT_TRUE(cache.store("shots", 20, 30, analysis(20, 10)));  // no samples
  const auto samples = cache.prior_samples();
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, (std::vector<project::ShirtSample>{{2, 2, 2}, {3, 3, 3}, {4, 4, 4}}));
}

TEST_F(PeopleCacheTest, LoadCachedCreatesNothingAndFindsFinishedShots) {
  const auto none = ball::load_cached(folder, media, model, project::Ticks::from_frame(15, {25, 1}),
                                      kNotCancelled);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(dir / "media/.explain-cache"));
  ASSERT_TRUE(open().store("shots", 10, 20, analysis(10, 10)));
  const auto found = ball::load_cached(folder, media, model,
                                       project::Ticks::from_frame(15, {25, 1}), kNotCancelled);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->shots[0].frame_count, 10u);
}

TEST_F(PeopleCacheTest, AnUnwritableFolderIsAnIoError) {
  const auto cache = open();
  // A file where the cache folder's parent belongs.
  std::ofstream(dir / "media/.explain-cache") << "not a folder";
  const std::atomic<bool> idle{false};
  const auto stored = cache.store_frame(1, {});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Io>(stored.error().value));
  const auto locked = cache.lock("complete.lock", idle);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Io>(locked.error().value));
  const auto listed = cache.ranges("shots");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(std::holds_alternative<media::MediaError::Io>(listed.error().value));
}

TEST_F(PeopleCacheTest, APresetCancelReturnsCancelledButMakesTheFile) {
  const auto cache = open();
  const std::atomic<bool> cancel{true};
  const auto locked = cache.lock("complete.lock", cancel);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is_cancelled());
  EXPECT_TRUE(fs::exists(cache.folder() / "complete.lock"));
}

TEST_F(PeopleCacheTest, LocksExcludeOtherThreadsUntilReleased) {
  const auto cache = open();
  const std::atomic<bool> idle{false};
  auto held = cache.lock("stripe-3.lock", idle);
  ASSERT_TRUE(held);
  std::atomic<bool> taken{false};
  std::chrono::steady_clock::time_point released;
  std::chrono::steady_clock::time_point got;
  std::jthread other([&] {
    auto lock = cache.lock("stripe-3.lock", idle);
    got = std::chrono::steady_clock::now();
    taken = lock.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(taken);
  released = std::chrono::steady_clock::now();
  *held = ball::FileLock(-1);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_LT(got - released, std::chrono::milliseconds(500));
  // A waiter gives up when cancelled.
  auto again = cache.lock("stripe-3.lock", idle);
  ASSERT_TRUE(again);
  std::atomic<bool> cancel{false};
  std::jthread waiter([&] {
    const auto r = cache.lock("stripe-3.lock", cancel);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_TRUE(r.error().is_cancelled());
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  cancel = true;
}

TEST_F(PeopleCacheTest, LocksExcludeOtherProcesses) {
  const auto cache = open();
  const std::atomic<bool> idle{false};
  ASSERT_TRUE(cache.lock("complete.lock", idle));  // made, then released
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = (cache.folder() / "complete.lock").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    const timespec pause{0, 300'000'000};
    ::nanosleep(&pause, nullptr);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto started = std::chrono::steady_clock::now();
  auto lock = cache.lock("complete.lock", idle);
  EXPECT_TRUE(lock);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(PeopleCacheTest, AChildStartedWhileLockedDoesNotKeepTheLock) {
  const auto cache = open();
  const std::atomic<bool> idle{false};
  auto held = cache.lock("stripe-0.lock", idle);
  ASSERT_TRUE(held);
  media::Command sleeper("sleep");
  sleeper.arg("5");
  auto child = media::Child::spawn(sleeper);
  ASSERT_TRUE(child);
  *held = ball::FileLock(-1);
  // The child still runs (for seconds); the lock must be free all the same. The kernel lets a
  // spawning parent go on before the new program's close-on-exec descriptors are closed, so the
  // child may hold the lock for an instant after the spawn returns.
  const int fd = ::open((cache.folder() / "stripe-0.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int locked = -1;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(locked, 0);
  ::close(fd);
}

}  // namespace
}  // namespace kestrova::test
