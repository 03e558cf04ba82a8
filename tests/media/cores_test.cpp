#include "media/cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/analysis.hpp"
#include "media/decoder.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The processors this process may run on.
std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  }
  return out;
}

// The "-threads" values of a logged run, in order.
Args thread_counts(const Args& run) {
  Args out;
  for (auto it = run.begin(); it != run.end(); ++it) {
    if (*it == "-threads" && it + 1 != run.end()) out.push_back(*(it + 1));
  }
  return out;
}

// Pinned to one or two cores of a larger machine, the count is the mask's, and the threads the
// analysis copy (its decoder, then x264) and the frame reader (its decoder, then its raw frames)
// start on a 3840 × 2160 clip follow it: x264 and the decoders start one and a half and one more
// per core by themselves.
TEST(UsableCores, CountTheAffinityMaskNotTheProcessors) {
  const std::vector<int> allowed = allowed_processors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(usable_cores(), allowed.size());

  test::TempDir dir;
  const fs::path log = dir / "log";
  test::write_stand_in(dir / "ffmpeg", log, "");
  const fs::path input = dir.write("big.mov", "");
  const struct {
    unsigned cores;
    Args copy_threads;
    Args reader_threads;
  } cases[] = {
      {1, {"1", "1"}, {"1", "1"}},
      {2, {"3", "3"}, {"3", "1"}},
  };
  for (const auto& c : cases) {
    if (allowed.size() < c.cores) continue;
    fs::remove(log);
    unsigned counted = 0;
    // On a thread of its own, so that the test's own thread keeps its mask.
    std::thread pinned([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (unsigned i = 0; i < c.cores; ++i) CPU_SET(allowed[i], &set);
      if (::sched_setaffinity(0, sizeof(set), &set) != 0) return;
      counted = usable_cores();
      std::atomic<bool> cancel = false;
      (void)make_analysis_copy((dir / "ffmpeg").native(), input, dir / "copy.mp4",
                               VideoProbe{3840, 2160, {25, 1}, project::Ticks(90'000)}, cancel, {});
      auto reader =
          SequentialFrameReader::open((dir / "ffmpeg").native(), input, {25, 1}, 0, 1, 3840, 2160);
      std::vector<std::uint8_t> frame;
      if (reader) (void)reader->read_frame_or_eof(frame);
    });
    pinned.join();
    EXPECT_EQ(counted, c.cores);
    const auto runs = test::logged_runs(log);
    ASSERT_EQ(runs.size(), 2u) << c.cores;
    EXPECT_EQ(thread_counts(runs[0]), c.copy_threads) << c.cores;
    EXPECT_EQ(thread_counts(runs[1]), c.reader_threads) << c.cores;
  }
}

}  // namespace
}  // namespace kestrova::media
