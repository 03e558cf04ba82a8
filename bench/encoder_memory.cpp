// The memory and time of the export's encoder (without and with the clip's sound), of the export's
// frame reader and of the analysis copy, beside plain ffmpeg with its default threads, look-ahead
// and queues (same codec and rate settings) on the same frames, in one timed run that prints a
// table with the ratios:
//   kestrova_encoder_memory [NAME_PART]   (only the cases whose name holds NAME_PART)
// The export's encoder gets a few distinct raw RGBA frames over and over from a file cached in the
// build tree, with the sound of a generated two-second clip cached there too; the frame reader
// decodes that clip to RGBA at its size, and the analysis copy re-encodes it. Each run is in a
// process of its own (this program again) that holds at most one frame, so that the peak resident
// size of its children (getrusage) is the ffmpeg run's own.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "export/export.hpp"
#include "export/frame_streams.hpp"
#include "media/analysis.hpp"
#include "media/cores.hpp"
#include "media/decoder.hpp"
#include "media/encoder_budget.hpp"
#include "media/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = kestrova::media;
namespace exporter = kestrova::exporter;
using kestrova::project::FrameRate;
using kestrova::project::Ticks;

constexpr FrameRate kRate{30, 1};
constexpr int kDistinctFrames = 4;

struct Case {
  std::string_view kind;  // "export", "export+sound", "reader" or "copy"
  exporter::ExportCodec codec;
  std::uint32_t width, height;
  int frames;  // two seconds, fewer where a run would take minutes
};

const std::vector<Case>& cases() {
  using C = exporter::ExportCodec;
  static const std::vector<Case> all{
      {"export", C::H264, 1920, 1080, 60},       {"export", C::H264, 3840, 2160, 60},
      {"export", C::H264, 7680, 4320, 60},       {"export", C::H264, 5968, 5968, 60},
      {"export", C::H264, 8192, 2048, 60},       {"export", C::Hevc, 3840, 2160, 30},
      {"export", C::ProRes, 3840, 2160, 30},     {"export", C::ProRes, 8192, 2048, 30},
      {"export+sound", C::H264, 1920, 1080, 60}, {"export+sound", C::H264, 3840, 2160, 60},
      {"export+sound", C::H264, 7680, 4320, 60}, {"reader", C::H264, 1920, 1080, 60},
      {"reader", C::H264, 3840, 2160, 60},       {"reader", C::H264, 7680, 4320, 60},
      {"copy", C::H264, 1920, 1080, 60},         {"copy", C::H264, 3840, 2160, 60},
      {"copy", C::H264, 7680, 4320, 60},         {"copy", C::H264, 8192, 4352, 60},
  };
  return all;
}

std::string_view codec_name(exporter::ExportCodec codec) {
  switch (codec) {
    case exporter::ExportCodec::H264:
      return "h264";
    case exporter::ExportCodec::Hevc:
      return "hevc";
    case exporter::ExportCodec::ProRes:
      return "prores";
  }
  return "";
}

media::VideoEncoder video_encoder(exporter::ExportCodec codec) {
  switch (codec) {
    case exporter::ExportCodec::H264:
      return media::VideoEncoder::H264;
    case exporter::ExportCodec::Hevc:
      return media::VideoEncoder::Hevc;
    case exporter::ExportCodec::ProRes:
      return media::VideoEncoder::ProRes;
  }
  return media::VideoEncoder::H264;
}

fs::path cache_dir() {
  return fs::path(KESTROVA_BENCH_CLIP_DIR) / "encoder_memory";
}

bool run_ffmpeg(std::vector<std::string> arguments) {
  media::Command command("ffmpeg");
  command.arguments = std::move(arguments);
  const auto done = media::run_output(command);
  if (!done || !done->status.success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", done ? done->err.c_str() : "not started");
    return false;
  }
  return true;
}

// Made once, under a temporary name renamed into place.
fs::path cached(const std::string& name, const std::vector<std::string>& arguments) {
  const fs::path target = cache_dir() / name;
  if (fs::exists(target)) return target;
  fs::create_directories(cache_dir());
  const fs::path part = cache_dir() / (name + ".part");
  std::vector<std::string> full{"-nostdin", "-v", "error", "-y"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  full.push_back(part.native());
  if (!run_ffmpeg(full)) std::exit(1);
  fs::rename(part, target);
  return target;
}

fs::path raw_frames(std::uint32_t w, std::uint32_t h) {
  return cached(fmt::format("frames_{}x{}.rgba", w, h),
                {"-f", "lavfi", "-i", fmt::format("testsrc2=size={}x{}:rate=30", w, h), "-frames:v",
                 std::to_string(kDistinctFrames), "-f", "rawvideo", "-pix_fmt", "rgba"});
}

fs::path clip(std::uint32_t w, std::uint32_t h) {
  return cached(fmt::format("clip_{}x{}.mp4", w, h),
                {"-f",       "lavfi",    "-i",   fmt::format("testsrc2=size={}x{}:rate=30", w, h),
                 "-f",       "lavfi",    "-i",   "sine=frequency=440:sample_rate=48000",
                 "-t",       "2",        "-c:v", "libx264",
                 "-preset",  "veryfast", "-crf", "20",
                 "-pix_fmt", "yuv420p",  "-c:a", "aac",
                 "-f",       "mp4"});
}

fs::path input_of(const Case& c) {
  if (c.kind == "export+sound") (void)clip(c.width, c.height);
  return c.kind.starts_with("export") ? raw_frames(c.width, c.height) : clip(c.width, c.height);
}

// `arguments` without the first run of `part` in it.
std::vector<std::string> without(std::vector<std::string> arguments,
                                 const std::vector<std::string>& part) {
  if (part.empty()) return arguments;
  const auto found = std::ranges::search(arguments, part);
  if (found.empty()) {
    std::fprintf(stderr, "the bounded options are missing from the command line\n");
    std::exit(1);
  }
  arguments.erase(found.begin(), found.end());
  return arguments;
}

// The export's encoder (or plain ffmpeg) fed `frames` frames from the raw file, a mebibyte at a
// time, with the cached clip's sound over their length for "export+sound".
bool encode_frames(const Case& c, bool plain, const fs::path& out) {
  exporter::EncoderPlan plan;
  plan.size = {c.width, c.height};
  plan.fps = kRate;
  plan.codec = c.codec;
  plan.quality = exporter::ExportQuality::High;
  plan.cores = media::usable_cores();
  if (c.kind == "export+sound") {
    const Ticks length = Ticks::from_frame(c.frames, kRate);
    plan.audio_source = clip(c.width, c.height);
    plan.audio_graph = exporter::audio_filter(
        kestrova::project::ClipTimeline{{{Ticks(0), length, Ticks(0), length,
                                          kestrova::project::PlaybackSpeed::Normal, false}}},
        Ticks(0), static_cast<double>(c.frames) / kRate.as_f64());
  }
  media::Command command("ffmpeg");
  command.arguments = exporter::encoder_arguments(plan);
  command.environment = exporter::encoder_environment(plan);
  if (plain) {
    command.arguments = without(
        command.arguments,
        media::encoder_budget(video_encoder(c.codec), c.width, c.height, plan.cores).encoder);
    if (plan.audio_source) {
      command.arguments =
          without(command.arguments, media::piped_frames_budget(c.width, c.height).input);
    }
    command.environment.clear();
  }
  command.arguments.insert(command.arguments.begin(), "-nostdin");
  command.arg(out.native());
  command.in = media::Stdio::Pipe;
  command.err = media::Stdio::Pipe;

  const fs::path raw = raw_frames(c.width, c.height);
  const int file = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  auto child = media::Child::spawn(command);
  if (!child) return false;
  media::UniqueFd in = std::move(child->stdin_pipe());
  ::fcntl(in.get(), F_SETPIPE_SZ, 1 << 20);
  const std::size_t frame_bytes = std::size_t{c.width} * c.height * 4;
  std::vector<char> buffer(1 << 20);
  bool fed = true;
  for (int k = 0; k < c.frames && fed; ++k) {
    const auto start = static_cast<off_t>((k % kDistinctFrames) * frame_bytes);
    for (std::size_t done = 0; done < frame_bytes && fed;) {
      const ssize_t n = ::pread(file, buffer.data(), std::min(buffer.size(), frame_bytes - done),
                                start + static_cast<off_t>(done));
      fed = n > 0 && !exporter::write_all(
                         in.get(), std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                             static_cast<std::size_t>(n)));
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }
  ::close(file);
  in.reset();
  const auto status = child->wait();
  if (!status || !status->success()) {
    std::fprintf(stderr, "%s\n", child->take_stderr().c_str());
    return false;
  }
  return fed;
}

// The export's frame reader (or plain ffmpeg with the same options) on every frame of the cached
// clip, as RGBA at its size.
bool read_frames(const Case& c, bool plain) {
  const fs::path input = clip(c.width, c.height);
  std::vector<std::uint8_t> frame;
  int read = 0;
  if (!plain) {
    auto reader = media::SequentialFrameReader::open(
        "ffmpeg", input, kRate, 0, static_cast<std::uint64_t>(c.frames), c.width, c.height);
    if (!reader) return false;
    while (reader->next_frame(frame)) ++read;
    return read == c.frames;
  }
  media::Command command("ffmpeg");
  command.args({"-nostdin", "-v", "error", "-ss", media::frame_start_text(0, kRate), "-i"})
      .arg(input.native())
      .args({"-frames:v", std::to_string(c.frames), "-vf",
             fmt::format("scale={}:{}", c.width, c.height), "-f", "rawvideo", "-pix_fmt", "rgba",
             "pipe:1"});
  command.out = media::Stdio::Pipe;
  auto child = media::Child::spawn(command);
  if (!child) return false;
  media::UniqueFd out = std::move(child->stdout_pipe());
  ::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);
  frame.resize(std::size_t{c.width} * c.height * 4);
  for (std::size_t filled = 0;;) {
    const ssize_t n = ::read(out.get(), frame.data() + filled, frame.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled == frame.size()) {
      filled = 0;
      ++read;
    }
  }
  const auto status = child->wait();
  return status && status->success() && read == c.frames;
}

// The analysis copy (or plain ffmpeg with the same settings) of the cached clip.
bool copy_clip(const Case& c, bool plain, const fs::path& out) {
  const fs::path input = clip(c.width, c.height);
  if (!plain) {
    const std::atomic<bool> cancel{false};
    const auto made = media::make_analysis_copy(
        "ffmpeg", input, out, media::VideoProbe{c.width, c.height, kRate, Ticks::seconds(2)},
        cancel, {}, std::chrono::milliseconds(0));
    if (!made) std::fprintf(stderr, "%s\n", made.error().text().c_str());
    return made.has_value();
  }
  return run_ffmpeg({"-nostdin",  "-y",
                     "-v",        "error",
                     "-i",        input.native(),
                     "-map",      "0:v:0",
                     "-map",      "0:a:0?",
                     "-fps_mode", "cfr",
                     "-r",        media::rate_text(kRate),
                     "-g",        std::to_string(media::keyframe_interval(kRate)),
                     "-bf",       "0",
                     "-pix_fmt",  "yuv420p",
                     "-c:v",      "libx264",
                     "-crf",      "16",
                     "-preset",   "veryfast",
                     "-c:a",      "aac",
                     "-b:a",      "192k",
                     "-movflags", "+faststart",
                     out.native()});
}

std::string case_name(const Case& c) {
  return fmt::format("{} {} {}x{}", c.kind, codec_name(c.codec), c.width, c.height);
}

// One encode in this process: prints the children's peak resident size in KiB and the seconds.
int measure(std::size_t index, bool plain) {
  const Case& c = cases().at(index);
  // Made by the caller, so that making it is no child of this process; read once into the page
  // cache before the clock starts.
  const fs::path input = input_of(c);
  if (const int file = ::open(input.c_str(), O_RDONLY | O_CLOEXEC); file >= 0) {
    std::vector<char> buffer(1 << 20);
    while (::read(file, buffer.data(), buffer.size()) > 0) {
    }
    ::close(file);
  }
  const fs::path out =
      cache_dir() / fmt::format("out-{}.{}", ::getpid(),
                                c.codec == exporter::ExportCodec::ProRes ? "mov" : "mp4");
  const auto start = std::chrono::steady_clock::now();
  const bool done = c.kind.starts_with("export") ? encode_frames(c, plain, out)
                    : c.kind == "reader"         ? read_frames(c, plain)
                                                 : copy_clip(c, plain, out);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ignored;
  fs::remove(out, ignored);
  if (!done) return 1;
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("%ld %.3f\n", usage.ru_maxrss, seconds);
  return 0;
}

struct Figures {
  double gib = 0;
  double seconds = 0;
};

std::optional<Figures> measured_once(std::size_t index, bool plain) {
  media::Command self(fs::read_symlink("/proc/self/exe").native());
  self.args({"--measure", plain ? "plain" : "ours"}).arg(std::to_string(index));
  self.err = media::Stdio::Inherit;
  const auto done = media::run_output(self);
  long kib = 0;
  Figures f;
  if (!done || !done->status.success() ||
      std::sscanf(done->out.c_str(), "%ld %lf", &kib, &f.seconds) != 2) {
    return std::nullopt;
  }
  f.gib = static_cast<double>(kib) / (1024.0 * 1024.0);
  return f;
}

// The first three fields of /proc/loadavg.
std::string load_average() {
  char text[128] = "";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
    std::fclose(f);
  }
  std::string load(text);
  std::size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) {
    end = load.find(' ', end + (field > 0 ? 1 : 0));
  }
  return load.substr(0, end);
}

// Runs shorter than 10 s move by tens of per cent from run to run on a shared machine: they run
// three times, and give the median time and the largest memory.
std::optional<Figures> measured(std::size_t index, bool plain) {
  auto first = measured_once(index, plain);
  if (!first || first->seconds >= 10.0) return first;
  std::vector<Figures> runs{*first};
  for (int more = 0; more < 2; ++more) {
    const auto run = measured_once(index, plain);
    if (!run) return std::nullopt;
    runs.push_back(*run);
  }
  std::ranges::sort(runs, {}, &Figures::seconds);
  return Figures{std::ranges::max(runs, {}, &Figures::gib).gib, runs[1].seconds};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--measure") {
    return measure(std::stoul(argv[3]), std::string_view(argv[2]) == "plain");
  }
  const std::string_view only = argc > 1 ? argv[1] : "";
  std::printf(
      "peak resident size of the whole ffmpeg run (GiB) and its time (s): ours, with the\n");
  std::printf(
      "threads, look-ahead and queues bounded, beside plain ffmpeg with its defaults on the\n");
  std::printf("same frames; %u usable cores, load %s\n", media::usable_cores(),
              load_average().c_str());
  std::printf("%-28s %6s %8s %10s %9s %8s %8s %10s\n", "case", "frames", "ours GiB", "ffmpeg GiB",
              "mem ratio", "ours s", "ffmpeg s", "time ratio");
  int failed = 0;
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    const std::string name = case_name(c);
    if (name.find(only) == std::string::npos) continue;
    (void)input_of(c);
    const auto ours = measured(i, false);
    const auto plain = measured(i, true);
    if (!ours || !plain) {
      std::printf("%-28s failed\n", name.c_str());
      ++failed;
      continue;
    }
    std::printf("%-28s %6d %8.2f %10.2f %9.2f %8.1f %8.1f %10.2f\n", name.c_str(), c.frames,
                ours->gib, plain->gib, ours->gib / plain->gib, ours->seconds, plain->seconds,
                ours->seconds / plain->seconds);
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}
