#include "tools/fuzz/bounded_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::fuzz {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Touches every page, so that the allocation is not left unmapped or folded away.
std::string allocate(std::uint64_t bytes) {
  std::vector<char> block(bytes);
  std::memset(block.data(), 1, block.size());
  return "held " + std::to_string(block.size() / kMiB) + " MiB" +
         (block[bytes / 2] == 1 ? "" : "?");
}

TEST(BoundedRun, EachKindOfFaultIsAFinding) {
  const RunLimits limits{64 * kMiB, std::chrono::milliseconds(2000)};
  const struct {
    const char* name;
    std::function<std::string()> work;
    Finding finding;
  } cases[] = {
      {"allocation over the bound", [] { return allocate(256 * kMiB); }, Finding::AllocationFailed},
      {"an allocation failure the work swallows",
       [] {
         try {
           return allocate(256 * kMiB);
         } catch (const std::bad_alloc&) {
           return std::string("not decoded");
         }
       },
       Finding::AllocationFailed},
      {"OpenCV's failure text", [] { return std::string("Failed to allocate 1073741824 bytes"); },
       Finding::AllocationFailed},
      {"a library's warning on stderr",
       [] {
         std::fputs("libpng warning: tEXt: Out of memory\n", stderr);
         return std::string("not decoded");
       },
       Finding::AllocationFailed},
      {"another exception", []() -> std::string { throw std::runtime_error("odd"); },
       Finding::Threw},
      {"a crash", []() -> std::string { std::abort(); }, Finding::Signal},
      {"a hang",
       [] {
         std::this_thread::sleep_for(std::chrono::seconds(30));
         return std::string();
       },
       Finding::TimedOut},
      {"an exit inside the work", []() -> std::string { std::exit(1); }, Finding::ExitedEarly},
      {"a sound run", [] { return std::string("decoded 3 × 4"); }, Finding::None},
  };
  for (const auto& c : cases) {
    const RunResult run = run_bounded(c.work, limits);
    EXPECT_EQ(finding_name(run.finding), finding_name(c.finding)) << c.name << ": " << run.text;
  }
}

// The growth is measured from the fork, whatever this process held before: 48 MiB within a bound
// of 64 MiB is no finding and reads as at least 48 MiB; a peak over the bound under a looser
// address-space limit (a time-out measures it from /proc) is a finding.
TEST(BoundedRun, MeasuresThePeakFromTheFork) {
  std::vector<char> held(128 * kMiB, 1);
  const RunResult sound =
      run_bounded([] { return allocate(48 * kMiB); }, {64 * kMiB, std::chrono::milliseconds(5000)});
  EXPECT_EQ(sound.finding, Finding::None) << sound.text;
  ASSERT_TRUE(sound.growth.has_value());
  EXPECT_GE(*sound.growth, 48 * kMiB);
  EXPECT_LT(*sound.growth, 64 * kMiB);
  EXPECT_EQ(sound.text, "held 48 MiB");

  const RunResult hung = run_bounded(
      [] {
        std::vector<char> block(96 * kMiB, 1);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return std::to_string(block[0]);
      },
      {128 * kMiB, std::chrono::milliseconds(500)});
  EXPECT_EQ(hung.finding, Finding::TimedOut);
  ASSERT_TRUE(hung.growth.has_value());
  EXPECT_GE(*hung.growth, 96 * kMiB);
  EXPECT_GT(held[0], 0);
}

TEST(BoundedRun, NamesAllocationFailures) {
  for (const char* text :
       {"Failed to allocate 1073741824 bytes", "std::bad_alloc", "Insufficient memory (case 4)",
        "VP8_STATUS_OUT_OF_MEMORY", "TIFFReadTile: No space for tile buffer"}) {
    EXPECT_TRUE(names_allocation_failure(text)) << text;
  }
  for (const char* text : {"not a readable image", "decoded 8192 × 8192", "memory"}) {
    EXPECT_FALSE(names_allocation_failure(text)) << text;
  }
}

}  // namespace
}  // namespace kestrova::fuzz
