// Reading a large cache file costs little more than the file, a read beyond the memory left is a
// miss rather than a failure, and a cancel ends a read wherever it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/ball/cache_file.hpp"
#include "media/ball/scan.hpp"
#include "project/json.hpp"
#include "tests/support/large_cache.hpp"
#include "tests/support/limited_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace kestrova::media::ball {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::string_view kUnreadable = "Ignoring an unreadable ball cache";
constexpr std::uint64_t kFrames = 18000;  // a 32 MB scan file

ScanKey key_of(std::uint64_t count) {
  ScanKey key;
  key.clip_id = *project::Uuid::parse("6935c071-120a-4afd-8cba-d654787fba0e");
  key.model_hash = "fc50a94bd80f3f06a1cd8d0d55b944a637719dcd8e56ee9c804bb41b1ee18f26";
  key.first_frame = 0;
  key.count = count;
  key.dims = {1920, 1080};
  key.fps = {25, 1};
  key.source_revision = "cpu:tiles:1234:1700000000000000000:Full";
  return key;
}

// The files of the tests below, made once: a scan with 12 candidates and 20 people in each of its
// frames, and texts that are no scan but would take a tree of values far beyond their size.
struct Files {
  TempDir dir;
  fs::path scan = dir.write("scan.json", test::large_scan_text(key_of(kFrames), 12, 20));
  fs::path zeros = dir.write("zeros.json", test::zeros_text(8'000'000));
  fs::path zero_frames = dir.write(
      "zero-frames.json", "{\"key\":" + test::compact(to_json(key_of(kFrames))) +
                              ",\"base\":" + test::zeros_text(8'000'000) + ",\"camera\":[]}");
  std::uint64_t scan_bytes = fs::file_size(scan);
  // A sparse file of 6 GiB, within the bound of what is read.
  fs::path sparse = [this] {
    const fs::path path = dir / "sparse.json";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t{6} << 30), 0);
    ::close(fd);
    return path;
  }();
};

const Files& files() {
  static const Files made;
  return made;
}

// What a read in the child gave: 0 a scan of every frame, 1 a miss with one warning naming the
// file, 2 anything else, 3 an exception (out of memory).
int read_in_child(const fs::path& path) {
  try {
    test::WarningLog log;
    const auto got = cache_file::read<BallScan>(path);
    if (!got) return 2;
    if (*got) return (*got)->base.size() == kFrames && (*got)->usable_for((*got)->key) ? 0 : 2;
    const auto warnings = log.warnings();
    return warnings.size() == 1 && warnings[0].find(kUnreadable) != std::string::npos &&
                   warnings[0].find(path.filename().string()) != std::string::npos
               ? 1
               : 2;
  } catch (...) {
    return 3;
  }
}

TEST(BallCacheMemory, LargeFilesAreReadInLittleMoreThanTheirSize) {
  const Files& f = files();
  ASSERT_GT(f.scan_bytes, std::uint64_t{30} << 20);
  struct Case {
    const char* name;
    fs::path path;
    int expected;
  };
  // A tree of every value would take 18 (the scan) to 75 times (the zeros) these files; the reader
  // takes about 1.4 times, and the headroom leaves room for the allocator's own reservations.
  const Case cases[] = {
      {"a scan", f.scan, 0},
      {"an array of zeros", f.zeros, 1},
      {"a scan whose frames are zeros", f.zero_frames, 1},
  };
  for (const Case& c : cases) {
    const auto status = test::run_in_limited_child([&] { return read_in_child(c.path); },
                                                   6 * f.scan_bytes, std::chrono::seconds(60));
    EXPECT_EQ(status, c.expected) << c.name;
  }
}

TEST(BallCacheMemory, AReadBeyondTheMemoryLeftIsAMissWithAWarning) {
  const Files& f = files();
  const auto status = test::run_in_limited_child(
      [&] {
        try {
          test::WarningLog log;
          const auto got = cache_file::read<BallScan>(f.sparse);
          const auto warnings = log.warnings();
          return got && !*got && warnings.size() == 1 &&
                         warnings[0].find("out of memory") != std::string::npos &&
                         warnings[0].find(f.sparse.filename().string()) != std::string::npos
                     ? 0
                     : 1;
        } catch (...) {
          return 2;
        }
      },
      std::uint64_t{256} << 20, std::chrono::seconds(60));
  EXPECT_EQ(status, 0);
}

TEST(BallCacheMemory, ACancelEndsTheReadWhereverItIs) {
  const Files& f = files();
  const std::atomic<bool> set{true};
  for (const fs::path& path : {f.scan, f.zeros, f.sparse}) {
    const auto got = cache_file::read<BallScan>(path, &set);
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().is_cancelled()) << path;
  }

  // Set while the sparse file is being read.
  std::atomic<bool> later{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = true;
  });
  const auto got = cache_file::read<BallScan>(f.sparse, &later);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_cancelled());
}

}  // namespace
}  // namespace kestrova::media::ball
