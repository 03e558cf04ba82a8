// Memory and time to load the largest cache files this program writes for a match: the ball scan
// of the whole match, the people analysis of one uncut shot as long as the match (the people cache
// and the Explain data cache read it), each loaded by the cache reader and, for comparison, the
// way they were loaded before: the whole file parsed into a tree of values, then read.
//
//   kestrova_cache_memory [frames] [tree-frames...]
//
// frames: the match's frames (default 135000, 90 minutes at 25 fps). The tree load runs at each of
// the smaller frame counts given (default 1/64, 1/16 and 1/4 of frames) under an address-space cap
// of 8 GiB, since at full size it needs tens of gigabytes. Every load runs in a child process of
// its own; its peak is that child's peak resident memory above what it had at the start.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media/ball/cache_file.hpp"
#include "media/ball/scan.hpp"
#include "project/atomic_file.hpp"
#include "project/explain_tracks.hpp"
#include "project/json.hpp"
#include "tests/support/large_cache.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = kestrova::project::json;
namespace ball = kestrova::media::ball;
namespace project = kestrova::project;

constexpr std::uint64_t kTreeCap = std::uint64_t{8} << 30;
constexpr std::size_t kPlayers = 25;

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

ball::ScanKey key_of(std::uint64_t frames) {
  ball::ScanKey key;
  key.clip_id = *project::Uuid::parse("6935c071-120a-4afd-8cba-d654787fba0e");
  key.model_hash = "fc50a94bd80f3f06a1cd8d0d55b944a637719dcd8e56ee9c804bb41b1ee18f26";
  key.count = frames;
  key.dims = {1920, 1080};
  key.fps = {25, 1};
  key.source_revision = "cpu:tiles:1234:1700000000000000000:Full";
  return key;
}

// One shot of `frames` frames with every player seen in every frame, written a player at a time
// with the cache writer's own forms (the writer's tree of the whole shot would not fit).
std::string shot_text(std::uint64_t frames) {
  project::ExplainShot shot;
  shot.fps = {25, 1};
  shot.scale = {0.1216f, 33.9f, 0.4f};
  shot.frame_count = frames;
  shot.box_count = frames * kPlayers;
  for (std::uint64_t f = 0; f < frames; ++f) {
    const float x = static_cast<float>(f % 97);
    shot.camera.push_back({1.0f, 0.0213f, -3.127f * x, -0.0213f, 1.0f, 0.517f * x});
    shot.wide_frames.push_back(f % 3 == 0);
  }
  std::string players = "[";
  for (std::size_t p = 0; p < kPlayers; ++p) {
    project::ExplainPlayer player;
    player.id = project::Uuid::new_v4();
    player.path.id = player.id;
    player.path.fps = shot.fps;
    player.votes = {static_cast<std::uint32_t>(frames), 3, 1};
    const float base = 101.37f + 61.9f * static_cast<float>(p);
    for (std::uint64_t f = 0; f < frames; ++f) {
      const float wobble = static_cast<float>(f % 53) * 0.731f;
      const project::PixelPoint feet{base + wobble, 702.113f - wobble};
      player.path.feet.push_back({feet, {feet.x + 0.137f, feet.y - 0.219f}, feet});
      project::ExplainObservation seen;
      seen.frame = f;
      seen.bounds = {feet, 31.0718f, 88.9214f, 0.8812f};
      seen.shirt = project::ShirtSample{52.317f, 11.204f + wobble, -37.118f};
      seen.raw_team = project::ExplainTeam::A;
      seen.confidence = 0.7419f;
      player.observations.push_back(seen);
    }
    players += (p > 0 ? "," : "") + kestrova::test::compact(to_json(player));
  }
  players += "]";
  // The shot's own members with the players spliced in where its writer puts them.
  const std::string empty = kestrova::test::compact(to_json(shot));
  const std::string marker = "\"tracks\":[]";
  const auto at = empty.find(marker);
  const std::string whole =
      empty.substr(0, at) + "\"tracks\":" + players + empty.substr(at + marker.size());
  return "{\"kits\":[[61.2,12.5,-40.1],[48.9,-3.2,30.7]],\"shots\":[" + whole + "]}";
}

struct Load {
  double peak_mb = 0.0;
  double seconds = 0.0;
  bool ok = false;
};

// Runs `load` in a child (capped at `cap` bytes of address space when not 0) and reports its peak
// memory above its start and its time; not ok when it failed or ran out of memory.
Load measured(const std::function<bool()>& load, std::uint64_t cap) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (cap > 0) {
      const rlimit as{cap, cap};
      ::setrlimit(RLIMIT_AS, &as);
    }
    const std::uint64_t start = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    try {
      ok = load();
    } catch (...) {
      ok = false;
    }
    Load out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.peak_mb = static_cast<double>(status_kib("VmHWM:") - start) / 1024.0;
    out.ok = ok;
    (void)!::write(pipe_fds[1], &out, sizeof out);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Load out;
  if (::read(pipe_fds[0], &out, sizeof out) != sizeof out) out = {};
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

template <class T>
bool tree_load(const fs::path& path) {
  auto text = project::read_file(path);
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc) return false;
  text->clear();
  text->shrink_to_fit();
  return json::read<T>(*doc).has_value();
}

template <class T>
bool reader_load(const fs::path& path) {
  auto got = ball::cache_file::read<T>(path);
  return got && *got;
}

struct Kind {
  const char* name;
  const char* stem;
  std::function<std::string(std::uint64_t)> make;
  std::function<bool(const fs::path&)> tree;
  std::function<bool(const fs::path&)> reader;
};

void row(const char* name, std::uint64_t frames, std::uint64_t bytes, const char* how,
         const Load& load) {
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (!load.ok) {
    std::printf("%-12s %8llu %9.1f  %-6s  failed (out of memory under the cap) after %.1f s\n",
                name, static_cast<unsigned long long>(frames), mb, how, load.seconds);
    return;
  }
  std::printf("%-12s %8llu %9.1f  %-6s %10.1f %7.1f %8.2f\n", name,
              static_cast<unsigned long long>(frames), mb, how, load.peak_mb, load.peak_mb / mb,
              load.seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t frames = 135000;
  std::vector<std::uint64_t> tree_frames;
  if (argc > 1) frames = std::stoull(argv[1]);
  for (int i = 2; i < argc; ++i) tree_frames.push_back(std::stoull(argv[i]));
  if (tree_frames.empty()) tree_frames = {frames / 64, frames / 16, frames / 4};

  const fs::path dir = fs::path(KESTROVA_BENCH_CACHE_DIR);
  fs::create_directories(dir);
  const Kind kinds[] = {
      {"ball scan", "scan",
       [](std::uint64_t n) { return kestrova::test::large_scan_text(key_of(n), 12, 30); },
       tree_load<ball::BallScan>, reader_load<ball::BallScan>},
      {"people shot", "shot", shot_text, tree_load<project::ExplainAnalysis>,
       reader_load<project::ExplainAnalysis>},
  };

  std::printf("%-12s %8s %9s  %-6s %10s %7s %8s\n", "cache", "frames", "file MB", "load", "peak MB",
              "x file", "seconds");
  for (const Kind& kind : kinds) {
    std::vector<std::uint64_t> sizes = tree_frames;
    sizes.push_back(frames);
    for (const std::uint64_t n : sizes) {
      const fs::path path = dir / fmt::format("{}-{}.json", kind.stem, n);
      if (!fs::exists(path)) {
        // Made in a child, so that the loads below start from a small process.
        measured(
            [&] {
              const std::string text = kind.make(n);
              std::ofstream(path, std::ios::binary)
                  .write(text.data(), static_cast<std::streamsize>(text.size()));
              return true;
            },
            0);
      }
      const std::uint64_t bytes = fs::file_size(path);
      if (n != frames)
        row(kind.name, n, bytes, "tree", measured([&] { return kind.tree(path); }, kTreeCap));
      row(kind.name, n, bytes, "reader", measured([&] { return kind.reader(path); }, 0));
    }
  }
  return 0;
}
