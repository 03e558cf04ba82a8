#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "media/ball/cache.hpp"
#include "media/ball/cache_file.hpp"
#include "media/ball/explain.hpp"
#include "media/ball/scan.hpp"
#include "media/ball/track.hpp"
#include "media/process.hpp"
#include "project/json.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace kestrova::media::ball {
namespace {

namespace fs = std::filesystem;
namespace json = project::json;
using test::TempDir;
using ::testing::HasSubstr;

constexpr std::string_view kUnreadable = "Ignoring an unreadable ball cache";

using kestrova::test::WarningLog;

ScanKey sample_key() {
  ScanKey key;
  key.clip_id = *project::Uuid::parse("6935c071-120a-4afd-8cba-d654787fba0e");
  key.model_hash = "fc50a94bd80f3f06a1cd8d0d55b944a637719dcd8e56ee9c804bb41b1ee18f26";
  key.first_frame = 100;
  key.count = 4;
  key.dims = {1920, 1080};
  key.fps = {25, 1};
  key.source_revision = "cpu:tiles:1234:1700000000000000000:Full";
  return key;
}

Detection detection(double x, double y, double score = 0.8) {
  return {{x, y}, 14.0, score};
}

CameraStep pan_step(double tx, bool cut = false) {
  return {cut ? Affine::identity() : Affine::translation(tx, 0.0), cut};
}

// A usable scan of the sample key with every member filled.
BallScan full_scan() {
  BallScan scan;
  scan.key = sample_key();
  scan.base = {{detection(812.5, 433.0)},
               {},
               {detection(820.0, 430.0), detection(5.0, 6.0, 0.1)},
               {detection(830.25, 428.0)}};
  scan.pruned = {101};
  scan.camera = {pan_step(0.0, true), pan_step(-2.0), pan_step(-2.0), pan_step(0.0, true)};
  scan.people = project::PersonBoxFrames{
      {{{400.0f, 700.0f}, 30.0f, 90.0f, 0.9f}}, {}, {}, {{{410.0f, 705.0f}, 31.0f, 91.0f, 0.8f}}};
  scan.crop_frames = {2};
  scan.people_coverage_known = true;
  scan.pitch_scales = {{0, 3, {0.1216f, 33.9f, 0.4f}, 12}};
  return scan;
}

std::string file_text(const fs::path& path) {
  auto text = project::read_file(path);
  return text ? *text : std::string();
}

std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// Cache files

TEST(BallCacheFile, MissingFilesAreSilentMisses) {
  TempDir dir;
  WarningLog log;
  for (const fs::path& path : {dir / "nope.json", dir / "no/such/folder/x.json"}) {
    auto got = cache_file::read<bool>(path);
    ASSERT_TRUE(got) << path;
    EXPECT_FALSE(*got) << path;
  }
  // A folder on the way that is a file is just as missing.
  dir.write("plain", "x");
  auto got = cache_file::read<bool>(dir / "plain/x.json");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(log.warnings().empty());
}

TEST(BallCacheFile, DamagedFilesAreOneWarningAndAMiss) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"trailing text", "true x"},
      {"second value", "true true"},
      {"not json", "{\"detections\":"},
      {"duplicate member", R"({"detections":[],"detections":[]})"},
      {"null float", R"({"detections":[[0,{"pos":[1.0,2.0],"width":3.0,"score":null}]]})"},
      {"negative index", R"({"detections":[[-1,{"pos":[1.0,2.0],"width":3.0,"score":0.5}]]})"},
      {"missing member", R"({"detects":[]})"},
      {"too deep", std::string(200, '[') + std::string(200, ']')},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WarningLog log;
    const auto path = dir.write(c.name + ".json", c.text);
    auto got = cache_file::read<Refinement>(path);
    ASSERT_TRUE(got) << c.name;
    EXPECT_FALSE(*got) << c.name;
    const auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_THAT(warnings[0], HasSubstr(kUnreadable)) << c.name;
    EXPECT_THAT(warnings[0], HasSubstr(json::quote(path.string()))) << c.name;
    // The file is left where it is.
    EXPECT_TRUE(fs::exists(path)) << c.name;
  }
  // White space after the value is fine, and so are members the reader does not know.
  WarningLog log;
  const auto fine = dir.write("fine.json", " {\"later\":[1,{}],\"detections\":[]} \n\t");
  auto got = cache_file::read<Refinement>(fine);
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE(log.warnings().empty());
}

// Makes something other than a regular cache file of a readable size at a path.
struct NotACacheFile {
  std::string name;
  std::function<bool(const fs::path&)> make;
};

std::vector<NotACacheFile> not_cache_files() {
  return {
      {"link to /dev/zero",
       [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"socket",
       [](const fs::path& p) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (p.native().size() >= sizeof address.sun_path) return false;
         p.native().copy(address.sun_path, p.native().size());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound =
             fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) ::close(fd);
         return bound;
       }},
      // Sparse: it takes no room on the disk, but reading it would take more than the bound.
      {"file over the bound",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         const bool sized =
             fd >= 0 && ::ftruncate(fd, static_cast<off_t>(cache_file::kMaxFileBytes + 1)) == 0;
         if (fd >= 0) ::close(fd);
         return sized;
       }},
  };
}

TEST(BallCacheFile, WhatIsNotARegularFileOfABoundedSizeIsAMissAtOnce) {
  for (const NotACacheFile& c : not_cache_files()) {
    TempDir dir;
    const fs::path path = dir / "scan.json";
    ASSERT_TRUE(c.make(path)) << c.name << ": " << std::strerror(errno);
    // In a child with little memory to spare and a deadline, so that reading without a bound or
    // waiting for a writer fails the test instead of holding it up.
    const auto status = test::run_in_limited_child(
        [&] {
          try {
            WarningLog log;
            const auto got = cache_file::read<BallScan>(path);
            if (!got || *got) return 1;
            const auto warnings = log.warnings();
            if (warnings.size() != 1 || warnings[0].find(kUnreadable) == std::string::npos ||
                warnings[0].find(json::quote(path.string())) == std::string::npos) {
              return 2;
            }
            return 0;
          } catch (...) {
            return 3;  // out of memory
          }
        },
        std::uint64_t{64} << 20, std::chrono::seconds(20));
    EXPECT_EQ(status, 0) << c.name;
    // It is left as it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << c.name;
  }
}

TEST(BallCacheFile, OtherOpenFailuresAreErrors) {
  TempDir dir;
  fs::create_symlink("loop.json", dir / "loop.json");
  auto got = cache_file::read<bool>(dir / "loop.json");
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().source(), nullptr);
  EXPECT_EQ(got.error().source()->code, std::errc::too_many_symbolic_link_levels);
}

TEST(BallCacheFile, WritingCreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/value.json";
  ASSERT_TRUE(cache_file::write(target, std::vector<int>{1, 2, 3}));
  EXPECT_EQ(file_text(target), "[1,2,3]");
  // Replacing goes through a new temporary file and one rename.
  ASSERT_TRUE(cache_file::write(target, std::vector<int>{4}));
  EXPECT_EQ(file_text(target), "[4]");
  // A name without an extension works the same way.
  ASSERT_TRUE(cache_file::write(dir / "a/route", true));
  EXPECT_EQ(file_text(dir / "a/route"), "true");
  EXPECT_TRUE(temporary_files(dir / "a/b/c").empty());
  EXPECT_TRUE(temporary_files(dir / "a").empty());
}

TEST(BallCacheFile, FailedWritesKeepTheOldTargetAndRemoveTheirTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "scan.json";
  ASSERT_TRUE(cache_file::write(target, std::string("old")));

  // A folder that cannot be made (a file stands where it should be).
  dir.write("file", "x");
  auto blocked = cache_file::write(dir / "file/sub/scan.json", true);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(std::holds_alternative<MediaError::Io>(blocked.error().value));

  // A write that the file-size limit refuses midway (this works for root as well).
  {
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto refused = cache_file::write(target, std::string(10'000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().source(), nullptr);
    EXPECT_EQ(refused.error().source()->code, std::errc::file_too_large);
  }

  // A rename that cannot replace what is there (a folder with content under the target name).
  fs::create_directories(dir / "taken.json/inside");
  auto renamed = cache_file::write(dir / "taken.json", true);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(fs::is_directory(dir / "taken.json/inside"));

  EXPECT_EQ(file_text(target), "\"old\"");
  EXPECT_TRUE(temporary_files(dir.path()).empty());
}

TEST(BallCacheFile, FloatsKeepTheirWidthAndLayout) {
  TempDir dir;
  // 32-bit values are written at their own width, 64-bit ones at theirs.
  const project::ShotCalibration calibration{0, 40, {0.1216f, 22.6f, 0.4f}, 7};
  ASSERT_TRUE(cache_file::write(dir / "c.json", calibration));
  EXPECT_EQ(file_text(dir / "c.json"),
            R"({"start_frame":0,"end_frame":40,"scale":{"a":0.1216,"b":22.6,"tilt":0.4},)"
            R"("observations":7})");
  // The plain range ends at a decimal exponent of 12 for 32-bit floats and 15 for 64-bit ones,
  // and begins at -6 and -5.
  ASSERT_TRUE(cache_file::write(dir / "f.json", std::vector<float>{1500.0f, 0.00012f, 1e12f, 1e13f,
                                                                   1e-6f, 1e-7f, -0.0f, 0.1f}));
  EXPECT_EQ(file_text(dir / "f.json"),
            "[1500.0,0.00012,1000000000000.0,1e+13,0.000001,1e-7,-0.0,0.1]");
  ASSERT_TRUE(
      cache_file::write(dir / "g.json", std::vector<double>{1e15, 1e16, 1e-5, 1e-6, 0.1, 433.0}));
  EXPECT_EQ(file_text(dir / "g.json"), "[1000000000000000.0,1e+16,0.00001,1e-6,0.1,433.0]");
  const Detection d{{812.5, 1e16}, 2.5e-7, 0.1};
  ASSERT_TRUE(cache_file::write(dir / "d.json", d));
  EXPECT_EQ(file_text(dir / "d.json"), R"({"pos":[812.5,1e+16],"width":2.5e-7,"score":0.1})");

  // Many random bit patterns survive a write and a read unchanged.
  std::mt19937 random(20240501);
  project::PersonBoxFrames boxes(1);
  std::vector<Detection> detections;
  for (int i = 0; i < 5000; ++i) {
    auto f = [&] {
      float v;
      do v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
      while (!std::isfinite(v));
      return v;
    };
    auto g = [&] {
      double v;
      do v = std::bit_cast<double>((std::uint64_t{random()} << 32) | random());
      while (!std::isfinite(v));
      return v;
    };
    boxes[0].push_back({{f(), f()}, f(), f(), f()});
    detections.push_back({{g(), g()}, g(), g()});
  }
  ASSERT_TRUE(cache_file::write(dir / "boxes.json", boxes));
  ASSERT_TRUE(cache_file::write(dir / "detections.json", detections));
  auto boxes_back = cache_file::read<project::PersonBoxFrames>(dir / "boxes.json");
  auto detections_back = cache_file::read<std::vector<Detection>>(dir / "detections.json");
  ASSERT_TRUE(boxes_back && *boxes_back);
  ASSERT_TRUE(detections_back && *detections_back);
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (std::size_t i = 0; i < boxes[0].size(); ++i) {
    const auto& a = boxes[0][i];
    const auto& b = (**boxes_back)[0][i];
    ASSERT_EQ(bits(a.feet.x), bits(b.feet.x));
    ASSERT_EQ(bits(a.feet.y), bits(b.feet.y));
    ASSERT_EQ(bits(a.width), bits(b.width));
    ASSERT_EQ(bits(a.height), bits(b.height));
    ASSERT_EQ(bits(a.score), bits(b.score));
  }
  EXPECT_EQ(**detections_back, detections);

  // A value that is not finite is written as null, and such a file no longer reads.
  WarningLog log;
  ASSERT_TRUE(cache_file::write(dir / "nan.json", Detection{{1.0, 2.0}, 3.0, std::nan("")}));
  EXPECT_EQ(file_text(dir / "nan.json"), R"({"pos":[1.0,2.0],"width":3.0,"score":null})");
  auto nan_back = cache_file::read<Detection>(dir / "nan.json");
  ASSERT_TRUE(nan_back);
  EXPECT_FALSE(*nan_back);
  EXPECT_EQ(log.warnings().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Naming

TEST(BallCacheNames, KeyTextAndFileName) {
  ScanKey key = sample_key();
  key.count = 250;
  const SeedPoint seed{120, {812.5, 433.0}};
  EXPECT_EQ(cache_key_text(key, seed),
            R"([2,{"clip_id":"6935c071-120a-4afd-8cba-d654787fba0e",)"
            R"("model_hash":"fc50a94bd80f3f06a1cd8d0d55b944a637719dcd8e56ee9c804bb41b1ee18f26",)"
            R"("first_frame":100,"count":250,"dims":[1920,1080],"fps":{"num":25,"den":1},)"
            R"("source_revision":"cpu:tiles:1234:1700000000000000000:Full"},)"
            R"({"frame":120,"click":[812.5,433.0]}])");
  EXPECT_THAT(cache_key_text(key, std::nullopt), ::testing::EndsWith("},null]"));

  // The digest in the name is the SHA-256 of exactly these bytes.
  TempDir dir;
  const BallCache cache(dir.path());
  const auto text_file = dir.write("key.txt", cache_key_text(key, seed));
  auto sum = run_output(Command("sha256sum").arg(text_file.string()));
  ASSERT_TRUE(sum && sum->status.success());
  const std::string expected_hex = sum->out.substr(0, 64);
  auto path = cache.path(key, seed);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir.path());
  EXPECT_EQ(path->filename().string(),
            "6935c071-120a-4afd-8cba-d654787fba0e-100-250-" + expected_hex + ".json");
}

TEST(BallCacheNames, EveryKeyFieldAndTheSeedChangeTheName) {
  const BallCache cache("/cache");
  const ScanKey key = sample_key();
  const SeedPoint seed{101, {812.5, 433.0}};
  std::vector<std::pair<std::string, std::string>> names;
  const auto name = [&](std::string what, const ScanKey& k, std::optional<SeedPoint> s) {
    names.emplace_back(std::move(what), cache.path(k, s)->filename().string());
  };
  name("scan", key, std::nullopt);
  name("refinement", key, seed);
  name("other click", key, SeedPoint{101, {812.5, 433.5}});
  name("other seed frame", key, SeedPoint{102, {812.5, 433.0}});
  const std::vector<std::function<void(ScanKey&)>> changes = {
      [](ScanKey& k) { k.clip_id = project::Uuid::nil(); },
      [](ScanKey& k) { k.model_hash += "0"; },
      [](ScanKey& k) { k.first_frame = -100; },
      [](ScanKey& k) { k.count = 5; },
      [](ScanKey& k) {
        k.dims = {1080, 1920};
      },
      [](ScanKey& k) {
        k.fps = {50, 2};
      },
      [](ScanKey& k) { k.source_revision += ":whole-shot"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ScanKey changed = key;
    changes[i](changed);
    name("field " + std::to_string(i), changed, std::nullopt);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      EXPECT_NE(names[i].second, names[j].second) << names[i].first << " / " << names[j].first;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scans and refinements

TEST(BallCacheScans, StoreThenLoadReturnsTheSameScan) {
  TempDir dir;
  const BallCache cache(dir / ".ball-cache");
  const BallScan scan = full_scan();
  ASSERT_TRUE(cache.store(scan));
  auto loaded = cache.load(scan.key);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, scan);
  // No refinement of the same key finds the scan file.
  auto refinement = cache.load_refinement(scan.key, SeedPoint{100, {812.5, 433.0}});
  ASSERT_TRUE(refinement);
  EXPECT_FALSE(*refinement);
}

TEST(BallCacheScans, EmptyMembersAreLeftOutAndReadBackEqual) {
  TempDir dir;
  const BallCache cache(dir.path());
  BallScan scan;
  scan.key = sample_key();
  scan.key.count = 2;
  scan.base = {{}, {detection(1.0, 2.0)}};
  scan.camera = {pan_step(0.0, true), pan_step(1.5)};
  ASSERT_TRUE(cache.store(scan));
  const auto path = *cache.path(scan.key, std::nullopt);
  const auto doc = json::parse(file_text(path));
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& member : doc->members()) keys.push_back(member.first);
  EXPECT_THAT(keys, ::testing::ElementsAre("key", "base", "camera"));
  auto loaded = cache.load(scan.key);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, scan);

  // A null "people" reads as absent, and so does the array form of the whole scan.
  BallScan with_people = scan;
  with_people.people = project::PersonBoxFrames(2);
  json::Value edited = to_json(with_people);
  for (auto& member : edited.members()) {
    if (member.first == "people") member.second = json::Value();
  }
  dir.write(path.filename().string(), json::write(edited));
  loaded = cache.load(scan.key);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, scan);
  const std::string key_text = json::write(to_json(scan.key));
  dir.write(path.filename().string(),
            "[" + key_text +
                R"(,[[],[[[1.0,2.0],14.0,0.8]]],[],[{"from_previous":[[1,0,0],[0,1,0]],)"
                R"("cut":true},[[[1,0,1.5],[0,1,0]],false]]])");
  loaded = cache.load(scan.key);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, scan);
}

TEST(BallCacheScans, UnusableScansAreSilentMisses) {
  struct Case {
    std::string name;
    std::function<void(BallScan&)> damage;
    bool usable;
  };
  const Case cases[] = {
      {"unchanged", [](BallScan&) {}, true},
      {"no people", [](BallScan& s) { s.people.reset(); }, true},
      {"any pruned values",
       [](BallScan& s) {
         s.pruned = {-5, 1'000'000, 3};
       },
       true},
      {"base one short", [](BallScan& s) { s.base.pop_back(); }, false},
      {"camera one short", [](BallScan& s) { s.camera.pop_back(); }, false},
      {"camera one long", [](BallScan& s) { s.camera.push_back(pan_step(0.0)); }, false},
      {"people one short", [](BallScan& s) { s.people->pop_back(); }, false},
      {"people empty", [](BallScan& s) { s.people->clear(); }, false},
      {"crop frames repeated",
       [](BallScan& s) {
         s.crop_frames = {3, 3};
       },
       false},
      {"crop frames descending",
       [](BallScan& s) {
         s.crop_frames = {2, 1};
       },
       false},
      {"crop frame at count",
       [](BallScan& s) {
         s.crop_frames = {1, 4};
       },
       false},
      {"another key", [](BallScan& s) { s.key.source_revision = "other"; }, false},
  };
  TempDir dir;
  const BallCache cache(dir.path());
  const ScanKey key = sample_key();
  const fs::path name = *cache.path(key, std::nullopt);
  for (const auto& c : cases) {
    WarningLog log;
    BallScan scan = full_scan();
    c.damage(scan);
    // Written under the sample key's name whatever key it holds, as a copied file would be.
    ASSERT_TRUE(cache_file::write(name, scan)) << c.name;
    auto loaded = cache.load(key);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(loaded->has_value(), c.usable) << c.name;
    EXPECT_TRUE(log.warnings().empty()) << c.name;
    EXPECT_TRUE(fs::exists(name)) << c.name;
  }
}

TEST(BallCacheScans, RefinementsAreStoredPerSeedAndCheckedAgainstTheWindow) {
  TempDir dir;
  const BallCache cache(dir.path());
  const ScanKey key = sample_key();
  const SeedPoint seed{101, {812.5, 433.0}};
  const RefinedDetections refined = {{3, detection(1.0, 2.0)}, {0, detection(3.0, 4.0)}};
  ASSERT_TRUE(cache.store_refinement(key, seed, refined));
  EXPECT_EQ(file_text(*cache.path(key, seed)),
            R"({"detections":[[3,{"pos":[1.0,2.0],"width":14.0,"score":0.8}],)"
            R"([0,{"pos":[3.0,4.0],"width":14.0,"score":0.8}]]})");
  auto loaded = cache.load_refinement(key, seed);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, refined);

  // Another click is another file.
  auto other = cache.load_refinement(key, SeedPoint{101, {812.5, 434.0}});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  // An index at the window's length is a miss; an empty list is a hit.
  ASSERT_TRUE(cache.store_refinement(key, seed, {{4, detection(1.0, 2.0)}}));
  loaded = cache.load_refinement(key, seed);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  ASSERT_TRUE(cache.store_refinement(key, seed, {}));
  loaded = cache.load_refinement(key, seed);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->empty());
}

TEST(BallCacheScans, HeadersReadOnlyTheKey) {
  TempDir dir;
  const BallCache cache(dir.path());
  const BallScan scan = full_scan();
  ASSERT_TRUE(cache.store(scan));
  ASSERT_TRUE(cache.store_refinement(scan.key, SeedPoint{100, {1.0, 2.0}}, {}));
  auto scan_header = cache_file::read<Header>(*cache.path(scan.key, std::nullopt));
  ASSERT_TRUE(scan_header && *scan_header);
  EXPECT_EQ((*scan_header)->key, scan.key);
  auto refinement_header =
      cache_file::read<Header>(*cache.path(scan.key, SeedPoint{100, {1.0, 2.0}}));
  ASSERT_TRUE(refinement_header && *refinement_header);
  EXPECT_FALSE((*refinement_header)->key);
  const auto null_key = dir.write("null.json", R"({"key":null,"base":[[{"odd":true}]]})");
  auto null_header = cache_file::read<Header>(null_key);
  ASSERT_TRUE(null_header && *null_header);
  EXPECT_FALSE((*null_header)->key);
}

// ---------------------------------------------------------------------------------------------
// Shots from a scan

// A 120-frame scan from frame 1000 at 25/1 that pans 10 pixels per frame, with cuts at 40 and 90.
BallScan three_shot_scan(std::uint32_t height = 1080) {
  BallScan scan;
  scan.key = sample_key();
  scan.key.first_frame = 1000;
  scan.key.count = 120;
  scan.key.dims = {1920, height};
  for (std::size_t i = 0; i < 120; ++i) {
    scan.base.push_back({});
    scan.camera.push_back(pan_step(10.0, i == 40 || i == 90));
  }
  scan.camera[0].cut = true;  // changes nothing
  return scan;
}

// Eight people per frame standing on the line height = a·row + b.
std::vector<project::PersonBox> people_on_line(float a, float b) {
  std::vector<project::PersonBox> boxes;
  for (int k = 0; k < 8; ++k) {
    const float row = 400.0f + 80.0f * static_cast<float>(k);
    const float h = a * row + b;
    boxes.push_back({{100.0f + 200.0f * static_cast<float>(k), row}, h / 3.0f, h, 0.9f});
  }
  return boxes;
}

TEST(BallScanShots, CutsSplitTheWindowIntoShots) {
  BallScan scan = three_shot_scan();
  scan.people = project::PersonBoxFrames(120);
  for (std::size_t i = 0; i < 40; ++i) (*scan.people)[i] = people_on_line(0.1f, 20.0f);
  for (std::size_t i = 90; i < 120; ++i) (*scan.people)[i] = people_on_line(0.2f, 10.0f);
  scan.calibrate_shots();
  // The middle shot has nobody, so it gets no calibration.
  ASSERT_EQ(scan.pitch_scales.size(), 2u);
  EXPECT_EQ(scan.pitch_scales[0].start_frame, 0u);
  EXPECT_EQ(scan.pitch_scales[0].end_frame, 40u);
  EXPECT_NEAR(scan.pitch_scales[0].scale.a, 0.1f, 1e-4f);
  EXPECT_NEAR(scan.pitch_scales[0].scale.b, 20.0f, 1e-2f);
  EXPECT_EQ(scan.pitch_scales[1].start_frame, 90u);
  EXPECT_EQ(scan.pitch_scales[1].end_frame, 120u);
  EXPECT_NEAR(scan.pitch_scales[1].scale.a, 0.2f, 1e-4f);

  const auto shots = scan.pitch_shots();
  ASSERT_EQ(shots.size(), 3u);
  const std::size_t starts[] = {0, 40, 90};
  const std::size_t lengths[] = {40, 50, 30};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(shots[k].camera.size(), lengths[k]);
    EXPECT_EQ(shots[k].people.size(), lengths[k]);
    EXPECT_EQ(shots[k].fps, scan.key.fps);
    EXPECT_EQ(shots[k].start,
              project::Ticks::from_frame(1000 + static_cast<std::int64_t>(starts[k]), {25, 1}));
  }
  EXPECT_EQ(shots[1].start, project::Ticks(3'744'000));
  EXPECT_EQ(shots[0].scale, scan.pitch_scales[0].scale);
  EXPECT_EQ(shots[1].scale, (project::ShotScale{0.1216f, 33.9f, 0.4f}));
  EXPECT_EQ(shots[2].scale, scan.pitch_scales[1].scale);
  // The reference coordinates are those of the scan's first frame and run on across cuts: the pan
  // adds 10 pixels a frame except on the cut frames.
  EXPECT_EQ(shots[0].camera[39][2], 390.0f);
  EXPECT_EQ(shots[1].camera[0][2], 390.0f);
  EXPECT_EQ(shots[1].camera[1][2], 400.0f);
  EXPECT_EQ(shots[2].camera[0][2], (89 - 1) * 10.0f);
  EXPECT_EQ(shots[1].people[0], std::vector<project::PersonBox>{});
  EXPECT_EQ(shots[2].people[5], people_on_line(0.2f, 10.0f));

  const auto shorter = three_shot_scan(720).pitch_shots();
  EXPECT_EQ(shorter[1].scale.b, (720.0f * 33.9f) / 1080.0f);
  EXPECT_FLOAT_EQ(shorter[1].scale.b, 22.6f);
}

TEST(BallScanShots, CropAndPrunedFramesMergeIntoEachShot) {
  BallScan scan = three_shot_scan();
  scan.crop_frames = {5, 45};
  scan.pruned = {1044, 1000, -3, 5'000};
  auto shots = scan.pitch_shots();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].crop_frames, (std::vector<std::uint64_t>{0, 5}));
  EXPECT_EQ(shots[1].crop_frames, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_TRUE(shots[2].crop_frames.empty());
  for (const auto& shot : shots) EXPECT_TRUE(shot.people_coverage_known);
  EXPECT_TRUE(shots[0].people.empty());
  scan.pruned.push_back(1045);
  EXPECT_EQ(scan.pitch_shots()[1].crop_frames, (std::vector<std::uint64_t>{4, 5}));
  scan.crop_frames.clear();
  EXPECT_FALSE(scan.pitch_shots()[1].people_coverage_known);

  scan.crop_frames = {3, 7, 12};
  EXPECT_EQ(scan.crops_in(5, 12), (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(scan.crops_in(0, 0).empty());
}

TEST(BallScanShots, CandidateSetsAndTheirBounds) {
  BallScan scan = three_shot_scan();
  scan.base[3] = {detection(50.0, 60.0)};
  auto at_first = candidate_set(scan, 1000);
  ASSERT_TRUE(at_first);
  EXPECT_EQ(at_first->second, 0u);
  EXPECT_EQ(at_first->first.frames[3][0].stable[0], 50.0 - 30.0);
  auto at_last = candidate_set(scan, 1119);
  ASSERT_TRUE(at_last);
  EXPECT_EQ(at_last->second, 119u);
  for (const std::int64_t frame :
       {std::int64_t{999}, std::int64_t{1120}, std::numeric_limits<std::int64_t>::min()}) {
    auto outside = candidate_set(scan, frame);
    ASSERT_FALSE(outside) << frame;
    EXPECT_EQ(outside.error(), MediaError::process("Click is outside the ball scan")) << frame;
  }
  scan.key.first_frame = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(candidate_set(scan, 5));

  BallScan degenerate = three_shot_scan();
  degenerate.camera[7].from_previous = Affine{{0, 0, 0, 0, 0, 0}};
  auto bad = candidate_set(degenerate, 1000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), MediaError::process("Invalid cached camera transforms"));
  EXPECT_TRUE(degenerate.pitch_shots().empty());

  // A refined detection from a file for a frame beyond the set changes nothing.
  auto& candidates = at_first->first;
  EXPECT_FALSE(candidates.add(120, detection(1.0, 1.0)));
  EXPECT_TRUE(candidates.add(119, detection(1.0, 1.0)));
  EXPECT_EQ(candidates.frames[119].size(), 1u);
}

TEST(BallScanShots, SavedShotsComeFromTheNewestTrackFirst) {
  const auto clip = *project::Uuid::parse("6935c071-120a-4afd-8cba-d654787fba0e");
  const auto shot = [](std::int64_t start, std::size_t frames) {
    project::PitchShot s;
    s.start = project::Ticks(start);
    s.fps = {25, 1};
    s.camera.assign(frames, project::CameraTransform{1, 0, 0, 0, 1, 0});
    return s;
  };
  const auto track = [&](project::Uuid on, std::vector<project::PitchShot> shots) {
    auto t = project::BallTrack::make(on, {project::Ticks(0), project::Ticks(90'000)});
    t.model = "digest";
    t.metadata.shots = std::move(shots);
    return t;
  };
  std::vector<project::BallTrack> tracks = {
      track(clip, {shot(1, 3), shot(2, 0), shot(3, 2)}),  // A; its empty shot is left out
      track(project::Uuid::new_v4(), {shot(4, 1)}),       // another clip
      track(clip, {shot(5, 1)}),                          // legacy, below
      track(clip, {shot(6, 1)}),                          // B
      track(clip, {shot(7, 1), shot(8, 1)}),              // C
  };
  tracks[2].model = std::string(project::kLegacyTemplateModel);
  std::vector<std::int64_t> starts;
  for (const auto& s : explain::saved_shots(tracks, clip)) starts.push_back(s.start.value);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{7, 8, 6, 1, 3}));
}

// ---------------------------------------------------------------------------------------------
// Seeds and bounds

TEST(BallTrackRecords, VideoSeedAndRefinementBounds) {
  const ScanKey key = sample_key();
  const project::BallAnchor click{
      project::Ticks::from_frame(76, {25, 1}),
      {static_cast<float>(736.5 / 1920.0), static_cast<float>(373.8 / 1080.0)}};
  const SeedPoint seed = video_seed(click, key);
  EXPECT_EQ(seed.frame, 76);
  EXPECT_EQ(seed.click[0], static_cast<double>(click.pos.x) * 1920.0);
  EXPECT_EQ(seed.click[1], static_cast<double>(click.pos.y) * 1080.0);
  EXPECT_NEAR(seed.click[1], 373.8, 1e-4);

  using Bounds = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(refinement_bounds({5, 90}, 100), (Bounds{0, 99}));
  EXPECT_EQ(refinement_bounds({20, 40}, 100), (Bounds{8, 52}));
  EXPECT_EQ(refinement_bounds({0, 0}, 1), (Bounds{0, 0}));
  EXPECT_EQ(refinement_bounds({12, std::numeric_limits<std::size_t>::max()},
                              std::numeric_limits<std::size_t>::max()),
            (Bounds{0, std::numeric_limits<std::size_t>::max() - 1}));
}

}  // namespace
}  // namespace kestrova::media::ball
