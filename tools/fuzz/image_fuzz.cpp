// kestrova-image-fuzz: the picture reader as the program uses it (header check, budget, decoder
// and conversion to RGBA) on fuzzed bytes.
//
//   kestrova-image-fuzz --seeds DIR   writes small sound pictures of every format read and the
//                                     hostile ones of the tests into DIR, as a starting corpus
//   kestrova-image-fuzz FILE...       decodes each file once and prints the outcome
//   afl-fuzz -i DIR -o OUT -m 3072 -- kestrova-image-fuzz @@   (built with afl-g++)
//   kestrova-image-fuzz --mutate DIR SECONDS OUT
//                                     mutates the files of DIR in this process for SECONDS (a
//                                     driver without coverage, thousands of runs a second) and
//                                     keeps what it finds in OUT
//
// Run under an address-space limit (afl-fuzz -m, prlimit --as). Findings abort the process, so
// that afl-fuzz keeps them as crashes: a picture the decoder could not allocate ("out of memory"
// under the limit), one the decoder library's own size limit refused (the header check let a size
// over the budget through), and one decoded at another size than its header declared.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "media/image.hpp"
#include "tests/support/hostile_pictures.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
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
      {"colour.bmp", &colour, {}},
      {"alpha.bmp", &alpha, {}},
      {"lossy.webp", &colour, {cv::IMWRITE_WEBP_QUALITY, 80}},
      {"lossless.webp", &alpha, {cv::IMWRITE_WEBP_QUALITY, 101}},
      {"colour.tiff", &colour, {}},
      {"deep.tiff", &deep, {}},
      {"binary.ppm", &colour, {}},
      {"ascii.ppm", &colour, {cv::IMWRITE_PXM_BINARY, 0}},
      {"deep.pgm", &deep, {}},
      {"bitmap.pbm", &deep, {}},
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
  return 0;
}

// A finding: see the top of this file.
bool suspicious(const std::expected<kestrova::media::DecodedImage, std::string>& image) {
  if (image) return false;
  const std::string& why = image.error();
  return why.find("out of memory") != std::string::npos ||
         why.find("CV_IO_MAX_IMAGE") != std::string::npos ||
         why.find("but the picture holds") != std::string::npos;
}

// The input being decoded, written out by the crash handler.
const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;
int g_crash_fd = -1;

void on_crash(int signal) {
  if (g_crash_fd >= 0 && g_current != nullptr) {
    (void)::write(g_crash_fd, g_current, g_current_size);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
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

int run_mutations(const fs::path& dir, double seconds, const fs::path& out) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) {
    std::cerr << "no seeds in " << dir << '\n';
    return 1;
  }
  fs::create_directories(out);
  g_crash_fd = ::open((out / "crash").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::signal(signal, on_crash);
  std::mt19937_64 rng(std::random_device{}());
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0, decoded = 0, findings = 0, slow = 0;
  std::map<std::string, std::uint64_t> reasons;
  std::vector<std::uint8_t> input;
  auto report_at = start + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() >= report_at) {
      report_at += std::chrono::minutes(1);
      std::cout << fmt::format("{} runs, {} decoded, {} findings, {} over 2 s", runs, decoded,
                               findings, slow)
                << std::endl;
    }
    input = seeds[rng() % seeds.size()];
    mutate(input, seeds, rng);
    g_current = input.data();
    g_current_size = input.size();
    const auto before = std::chrono::steady_clock::now();
    const auto image = kestrova::media::decode_image(input);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    ++runs;
    if (image) {
      ++decoded;
      // Sound results become seeds in their turn, as coverage would keep them.
      if (seeds.size() < 4096 && rng() % 64 == 0) seeds.push_back(input);
    } else {
      const std::string& why = image.error();
      ++reasons[why.substr(0, why.find_first_of("0123456789"))];
    }
    const bool found = suspicious(image);
    if (found || took > 2.0) {
      const std::string name = fmt::format("{}-{}", found ? "finding" : "slow", runs);
      write_file(out / name, input);
      found ? ++findings : ++slow;
      std::cerr << name << ": " << (image ? "decoded" : image.error()) << " in " << took << " s\n";
    }
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << fmt::format("{} runs in {:.0f} s ({:.0f}/s), {} decoded, {} findings, {} over 2 s\n",
                           runs, took, runs / took, decoded, findings, slow);
  for (const auto& [why, n] : reasons) std::cout << fmt::format("{:>10}  {}\n", n, why);
  return findings == 0 ? 0 : 2;
}

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  // The decoder library is linked eagerly here and reads its limits before main: set them, then
  // start again so that it reads them (the programs load it lazily, after main has set them).
  if (std::getenv("KESTROVA_FUZZ_LIMITS_SET") == nullptr) {
    kestrova::media::set_image_decoder_limits();
    ::setenv("KESTROVA_FUZZ_LIMITS_SET", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--seeds") return write_seeds(argv[2]);
  if (argc == 5 && std::string_view(argv[1]) == "--mutate") {
    return run_mutations(argv[2], std::atof(argv[3]), argv[4]);
  }
  for (int i = 1; i < argc; ++i) {
    const auto image = kestrova::media::decode_image(read_file(argv[i]));
    if (image) {
      std::printf("%s: %u x %u\n", argv[i], image->original_width, image->original_height);
    } else {
      std::printf("%s: %s\n", argv[i], image.error().c_str());
    }
    std::fflush(stdout);
    if (suspicious(image)) std::abort();
  }
  return 0;
}
