// kestrova-image-fuzz: a picture decoder on fuzzed bytes, each input in a child process whose
// address space may grow by no more than a bound (bounded_run.hpp). A finding is an allocation
// that failed, a crash or kill, a time-out, or a peak above the bound.
//
//   kestrova-image-fuzz [OPTIONS] FILE...    decodes each file in its own child and prints the
//                                            outcome; the first finding aborts the process, so
//                                            that afl-fuzz keeps the input as a crash
//   kestrova-image-fuzz [OPTIONS] --mutate DIR SECONDS OUT
//                                            mutates the files of DIR for SECONDS (a driver without
//                                            coverage) and keeps each finding in OUT
//   kestrova-image-fuzz --seeds DIR          writes small sound stills (PNG, JPEG, WebP) and
//                                            hostile pictures into DIR, as a starting corpus
//   kestrova-image-fuzz --limits-env         prints the environment that sets the decoder
//                                            library's own limits (see main)
// OPTIONS:
//   --target ours|reduced|opencv
//                          the program's reader at full size (decode_image, the default) or
//                          reduced to a thumbnail (decode_image_reduced), or OpenCV's
//                          cv::imdecode(IMREAD_UNCHANGED) with no header check before it
//   --bound SIZE           the growth allowed, in bytes or with K, M or G (MiB); 832M by default
//   --timeout MS           the time one input may take; 5000 by default
//   --keep-going           files: go on after a finding and exit with status 3 if there was one
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "media/image.hpp"
#include "tests/support/hostile_pictures.hpp"
#include "tools/fuzz/bounded_run.hpp"

namespace {

namespace fs = std::filesystem;
using kestrova::fuzz::Finding;
using kestrova::fuzz::RunLimits;
using kestrova::fuzz::RunResult;

enum class Target { Ours, Reduced, OpenCv };

std::optional<Target> parse_target(std::string_view name) {
  if (name == "ours") return Target::Ours;
  if (name == "reduced") return Target::Reduced;
  if (name == "opencv") return Target::OpenCv;
  return std::nullopt;
}

// Runs in the child: decodes `bytes` and says what came of it.
std::string decode_with(Target target, std::span<const std::uint8_t> bytes) {
  // Sequential, as a decoder thread of the program is, and without worker threads' stacks.
  cv::setNumThreads(0);
  switch (target) {
    case Target::Ours: {
      const auto image = kestrova::media::decode_image(bytes);
      if (!image) return image.error();
      return fmt::format("decoded {} × {}", image->original_width, image->original_height);
    }
    case Target::Reduced: {
      const auto image =
          kestrova::media::decode_image_reduced(bytes, kestrova::media::kThumbnailSide);
      if (!image) return image.error();
      return fmt::format("decoded {} × {} as {} × {}", image->original_width,
                         image->original_height, image->width, image->height);
    }
    case Target::OpenCv: {
      const cv::Mat input(1, static_cast<int>(bytes.size()), CV_8U,
                          const_cast<std::uint8_t*>(bytes.data()));
      try {
        const cv::Mat decoded = cv::imdecode(input, cv::IMREAD_UNCHANGED);
        if (decoded.empty()) return "not decoded";
        return fmt::format("decoded {} × {}, {} channels of depth {}", decoded.cols, decoded.rows,
                           decoded.channels(), decoded.depth());
      } catch (const cv::Exception& e) {
        return std::string("decoder failed: ") + e.what();
      }
    }
  }
  return "no such target";
}

std::string describe(const RunResult& run) {
  std::string text = run.text;
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  const std::string growth =
      run.growth ? fmt::format("{:.1f} MiB", static_cast<double>(*run.growth) / (1 << 20)) : "?";
  if (run.finding == Finding::None) {
    return fmt::format("{} (grew {}, {:.2f} s)", text, growth, run.seconds);
  }
  const std::string status = run.finding == Finding::Signal        ? fmt::format(" {}", run.status)
                             : run.finding == Finding::ExitedEarly ? fmt::format(" {}", run.status)
                                                                   : "";
  return fmt::format("finding {}{}: {} (grew {}, {:.2f} s)",
                     kestrova::fuzz::finding_name(run.finding), status, text, growth, run.seconds);
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 1 × 1 PNG with compressed text chunks of both kinds and a private chunk before its image data:
// the structure that text bombs repeat.
std::vector<std::uint8_t> text_chunks_png() {
  using namespace kestrova::test::hostile_detail;
  std::vector<std::uint8_t> zeros(4096, 0);
  uLongf packed_size = compressBound(zeros.size());
  std::vector<std::uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, zeros.data(), zeros.size(), 9);
  packed.resize(packed_size);
  auto b = png_start(1, 1);
  for (const std::string_view type : {"zTXt", "iTXt"}) {
    std::vector<std::uint8_t> data;
    put(data, std::string_view("Comment\0", 8));
    put(data, type == "iTXt" ? std::string_view("\1\0\0\0", 4) : std::string_view("\0", 1));
    data.insert(data.end(), packed.begin(), packed.end());
    png_chunk(b, type, data);
  }
  png_chunk(b, "prVt", text("private"));
  png_one_pixel(b);
  png_chunk(b, "IEND", {});
  return b;
}

// A progressive JPEG whose last scan is repeated `extra` times: near and past the scan limit.
std::vector<std::uint8_t> many_scans_jpeg(const cv::Mat& image, int extra) {
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  }
  const std::vector<std::uint8_t> scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last),
                                       jpeg.end() - 2);
  std::vector<std::uint8_t> b(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < extra; ++i) b.insert(b.end(), scan.begin(), scan.end());
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

int write_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  cv::Mat colour(9, 13, CV_8UC3);
  cv::randu(colour, 0, 255);
  cv::Mat alpha(9, 13, CV_8UC4);
  cv::randu(alpha, 0, 255);
  cv::Mat deep(9, 13, CV_16UC1);
  cv::randu(deep, 0, 65535);
  const struct {
    const char* name;
    const cv::Mat* image;
    std::vector<int> params;
  } seeds[] = {
      {"colour.png", &colour, {}},
      {"alpha.png", &alpha, {}},
      {"deep.png", &deep, {}},
      {"baseline.jpg", &colour, {}},
      {"progressive.jpg", &colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {"lossy.webp", &colour, {cv::IMWRITE_WEBP_QUALITY, 80}},
      {"lossless.webp", &alpha, {cv::IMWRITE_WEBP_QUALITY, 101}},
  };
  for (const auto& seed : seeds) {
    std::vector<std::uint8_t> bytes;
    const std::string ext = fs::path(seed.name).extension().string();
    if (!cv::imencode(ext, *seed.image, bytes, seed.params)) {
      std::cerr << "could not encode " << seed.name << '\n';
      return 1;
    }
    write_file(dir / seed.name, bytes);
  }
  for (const auto& hostile : kestrova::test::hostile_pictures()) {
    write_file(dir / ("hostile-" + hostile.name), hostile.bytes);
  }
  write_file(dir / "text-chunks.png", text_chunks_png());
  write_file(dir / "scans-90.jpg", many_scans_jpeg(colour, 90));
  write_file(dir / "hostile-scans-101.jpg", many_scans_jpeg(colour, 101));
  return 0;
}

// One random change of the kinds that reach header fields: bit flips, interesting values over 1,
// 2 or 4 bytes, byte runs copied, inserted or removed, and a piece of another seed spliced in.
void mutate(std::vector<std::uint8_t>& b, const std::vector<std::vector<std::uint8_t>>& seeds,
            std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static constexpr std::uint32_t kInteresting[] = {
      0,      1,      2,       0x7F,       0x80,       0xFF,       0x100, 0x7FFF, 0x8000, 0xFFFF,
      0x2001, 0x2000, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 8193,  60000,  16383,  4096};
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    if (b.empty()) b.push_back(0);
    switch (pick(8)) {
      case 0:
        b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        b[pick(b.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2:
      case 3: {
        const std::uint32_t v = kInteresting[pick(std::size(kInteresting))];
        const std::size_t width = std::size_t{1} << pick(3);
        const std::size_t at = pick(b.size());
        const bool big = pick(2) == 0;
        for (std::size_t i = 0; i < width && at + i < b.size(); ++i) {
          const std::size_t shift = 8 * (big ? width - 1 - i : i);
          b[at + i] = static_cast<std::uint8_t>(shift < 32 ? v >> shift : 0);
        }
        break;
      }
      case 4: {
        const std::size_t at = pick(b.size());
        const std::size_t n = std::min<std::size_t>(1 + pick(16), b.size() - at);
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {
        const std::size_t at = pick(b.size() + 1);
        const std::size_t from = pick(b.size());
        const std::size_t n = std::min<std::size_t>(1 + pick(16), b.size() - from);
        std::vector<std::uint8_t> run(b.begin() + static_cast<std::ptrdiff_t>(from),
                                      b.begin() + static_cast<std::ptrdiff_t>(from + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        break;
      }
      case 6: {
        const std::size_t at = pick(b.size() + 1);
        static constexpr std::string_view kTokens[] = {" ",  "\n", "\r",   "#",        "\t",
                                                       "\v", "0",  "\xff", "\xff\xc0", "\xff\xd8"};
        const std::string_view token = kTokens[pick(std::size(kTokens))];
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), token.begin(), token.end());
        break;
      }
      default: {
        const auto& other = seeds[pick(seeds.size())];
        if (other.empty()) break;
        const std::size_t cut = pick(b.size());
        const std::size_t from = pick(other.size());
        b.resize(cut);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  if (b.size() > 1 << 16) b.resize(1 << 16);
}

int run_mutations(Target target, const RunLimits& limits, const fs::path& dir, double seconds,
                  const fs::path& out) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) seeds.push_back(read_file(entry.path()));
  }
  if (seeds.empty()) {
    std::cerr << "no seeds in " << dir << '\n';
    return 1;
  }
  fs::create_directories(out);
  std::mt19937_64 rng(std::random_device{}());
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0, decoded = 0, findings = 0, largest_growth = 0;
  std::map<std::string, std::uint64_t> outcomes;
  std::vector<std::uint8_t> input;
  auto report_at = start + std::chrono::minutes(1);
  const auto progress = [&] {
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return fmt::format(
        "{} runs in {:.0f} s ({:.0f}/s), {} decoded, {} findings, largest growth "
        "{:.1f} MiB",
        runs, took, runs / took, decoded, findings,
        static_cast<double>(largest_growth) / (1 << 20));
  };
  while (std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() >= report_at) {
      report_at += std::chrono::minutes(1);
      std::cout << progress() << std::endl;
    }
    input = seeds[rng() % seeds.size()];
    mutate(input, seeds, rng);
    const RunResult run =
        kestrova::fuzz::run_bounded([&] { return decode_with(target, input); }, limits);
    ++runs;
    if (run.growth) largest_growth = std::max(largest_growth, *run.growth);
    const bool sound = run.finding == Finding::None && run.text.starts_with("decoded");
    if (sound) {
      ++decoded;
      // Sound results become seeds in their turn, as coverage would keep them.
      if (seeds.size() < 4096 && rng() % 64 == 0) seeds.push_back(input);
    }
    if (run.finding == Finding::None) {
      const std::string first = run.text.substr(0, run.text.find('\n'));
      ++outcomes[sound ? "decoded" : first.substr(0, first.find_first_of("0123456789"))];
      continue;
    }
    ++findings;
    ++outcomes[fmt::format("finding {}", kestrova::fuzz::finding_name(run.finding))];
    const std::string name = fmt::format("{}-{}", kestrova::fuzz::finding_name(run.finding), runs);
    write_file(out / name, input);
    std::cerr << name << ": " << describe(run) << '\n';
  }
  std::cout << progress() << '\n';
  for (const auto& [what, n] : outcomes) std::cout << fmt::format("{:>10}  {}\n", n, what);
  return findings == 0 ? 0 : 2;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value == 0) return std::nullopt;
  const std::string_view unit(end, text.data() + text.size());
  if (unit.empty()) return value;
  const int shift = unit.starts_with('K')   ? 10
                    : unit.starts_with('M') ? 20
                    : unit.starts_with('G') ? 30
                                            : -1;
  if (shift < 0) return std::nullopt;
  return value << shift;
}

int usage() {
  std::cerr
      << "usage: kestrova-image-fuzz [--target ours|reduced|opencv] [--bound SIZE] [--timeout MS] "
         "[--keep-going] (FILE... | --mutate DIR SECONDS OUT) | --seeds DIR | "
         "--limits-env\n";
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  // The decoder library is linked eagerly here and reads its limits before main: set them, then
  // start again so that it reads them (the programs load it lazily, after main has set them).
  // Under afl-fuzz, whose fork server runs before main, the environment must hold them already:
  // campaign.sh sets them from --limits-env.
  if (std::getenv("KESTROVA_FUZZ_LIMITS_SET") == nullptr) {
    if (std::getenv("__AFL_SHM_ID") != nullptr) {
      std::cerr << "set the environment from kestrova-image-fuzz --limits-env first\n";
      return 1;
    }
    kestrova::media::set_image_decoder_limits();
    ::setenv("KESTROVA_FUZZ_LIMITS_SET", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Target target = Target::Ours;
  RunLimits limits;
  bool keep_going = false;
  while (!args.empty() && args.front().starts_with("--")) {
    const std::string_view option = args.front();
    if (option == "--seeds" && args.size() == 2) return write_seeds(fs::path(args[1]));
    if (option == "--limits-env" && args.size() == 1) {
      for (const char* name : {"OPENCV_IO_MAX_IMAGE_PIXELS", "OPENCV_IO_MAX_IMAGE_WIDTH",
                               "OPENCV_IO_MAX_IMAGE_HEIGHT", "KESTROVA_FUZZ_LIMITS_SET"}) {
        if (const char* value = std::getenv(name)) std::cout << name << '=' << value << '\n';
      }
      return 0;
    }
    if (option == "--mutate" && args.size() == 4) {
      return run_mutations(target, limits, fs::path(args[1]), std::atof(args[2].data()),
                           fs::path(args[3]));
    }
    if (option == "--keep-going") {
      keep_going = true;
      args.erase(args.begin());
      continue;
    }
    if (args.size() < 2) return usage();
    const std::string_view value = args[1];
    if (option == "--target") {
      const auto parsed = parse_target(value);
      if (!parsed) return usage();
      target = *parsed;
    } else if (option == "--bound") {
      const auto parsed = parse_size(value);
      if (!parsed) return usage();
      limits.bound = *parsed;
    } else if (option == "--timeout") {
      const auto parsed = parse_size(value);
      if (!parsed) return usage();
      limits.timeout = std::chrono::milliseconds(*parsed);
    } else {
      return usage();
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  int findings = 0;
  for (const std::string_view file : args) {
    const std::vector<std::uint8_t> bytes = read_file(fs::path(file));
    const RunResult run =
        kestrova::fuzz::run_bounded([&] { return decode_with(target, bytes); }, limits);
    std::printf("%.*s: %s\n", static_cast<int>(file.size()), file.data(), describe(run).c_str());
    std::fflush(stdout);
    if (run.finding == Finding::None) continue;
    if (!keep_going) std::abort();
    ++findings;
  }
  // Without the libraries' teardown, which takes longer than a run under afl-fuzz.
  std::fflush(nullptr);
  ::_exit(findings == 0 ? 0 : 3);
}
