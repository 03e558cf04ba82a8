#include "media/ball/people_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "media/ball/backend_error.hpp"
#include "media/ball/cache_file.hpp"
#include "media/ball/digest.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace json = project::json;
namespace fs = std::filesystem;

namespace {

// 5: the key names the digest of the people model file in use (4 named a fixed digest, so its
// folders may hold results of any model).
constexpr int kKeyVersion = 5;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// A signed 64-bit decimal: an optional sign, then digits only, without overflow.
std::optional<std::int64_t> parse_frame(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1)
      return std::nullopt;
  }
  if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
  if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// "first-end" of a range file's stem.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_stem(std::string_view stem) {
  const auto hyphen = stem.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  const auto first = parse_frame(stem.substr(0, hyphen));
  const auto end = parse_frame(stem.substr(hyphen + 1));
  if (!first || !end) return std::nullopt;
  return std::pair{*first, *end};
}

std::int64_t shot_end(std::int64_t start, std::uint64_t count) {
  return project::sat_add(start, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     count, std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

json::Status from_json(const json::Value& v, Measured& out) {
  Measured m;
  json::Fields f(v, "Measured", {"boxes", "shirts", "pending_refinement"});
  f.req("boxes", m.boxes).req("shirts", m.shirts).opt("pending_refinement", m.pending_refinement);
  if (!f.ok()) return f.status();
  out = std::move(m);
  return {};
}

json::Value to_json(const Measured& measured) {
  return json::ObjectBuilder()
      .field("boxes", measured.boxes)
      .field("shirts", measured.shirts)
      .field("pending_refinement", measured.pending_refinement);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string people_cache_key(const project::MediaAsset& media, std::uint64_t size,
                             unsigned __int128 modified_ns, std::string_view model_digest) {
  const std::string& path = media.analysis_path ? *media.analysis_path : media.original_path;
  return fmt::format(
      "[{},{},{},{},{},{},{},{},{},{}]", kKeyVersion, json::quote(media.id.to_string()),
      json::quote(path), size, project::decimal_text(modified_ns), media.width, media.height,
      json::write(project::to_json(media.fps)), media.duration.value, json::quote(model_digest));
}

std::expected<Cache, MediaError> Cache::open(const project::ProjectFolder& project,
                                             const project::MediaAsset& media,
                                             const fs::path& model) {
  const fs::path file =
      project.resolve_rel(media.analysis_path ? *media.analysis_path : media.original_path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    return std::unexpected(MediaError::io(project::IoError::from_errno("stat " + file.string())));
  }
  unsigned __int128 modified = 0;
  if (st.st_mtim.tv_sec >= 0) {
    modified = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  }
  auto model_digest = file_digest(model);
  if (!model_digest) return std::unexpected(MediaError::io(std::move(model_digest.error())));
  const std::string key =
      people_cache_key(media, static_cast<std::uint64_t>(st.st_size), modified, *model_digest);
  Sha256 digest;
  digest.update(key);
  const auto hex = digest.hex();
  if (!hex) return std::unexpected(backend_error(std::string_view("SHA-256 digest failed")));
  return Cache(project.media_dir() / ".explain-cache" /
               fmt::format("{}-{}", media.id.to_string(), *hex));
}

std::expected<FileLock, MediaError> Cache::lock(std::string_view name,
                                                const std::atomic<bool>& cancel) const {
  if (auto made = project::create_dirs(folder_); !made) {
    return std::unexpected(MediaError::io(made.error()));
  }
  const fs::path path = folder_ / name;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(MediaError::io(project::IoError::from_errno("open " + path.string())));
  }
  FileLock file(fd);
  for (;;) {
    if (cancel.load()) return std::unexpected(MediaError::cancelled());
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return file;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return std::unexpected(MediaError::io(project::IoError::from_errno("lock " + path.string())));
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

std::expected<std::vector<Cache::Range>, MediaError> Cache::ranges(std::string_view kind) const {
  return catch_backend([&]() -> std::expected<std::vector<Range>, MediaError> {
    const fs::path dir = folder_ / kind;
    std::vector<Range> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return out;
      return std::unexpected(MediaError::io(ec, "list " + dir.string()));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      if (path.extension() != ".json") continue;
      const auto range = parse_stem(path.stem().native());
      if (!range) continue;
      out.push_back({range->first, range->second, path});
    }
    if (ec) return std::unexpected(MediaError::io(ec, "list " + dir.string()));
    std::ranges::stable_sort(out, [](const Range& a, const Range& b) {
      return std::pair(a.first, a.end) < std::pair(b.first, b.end);
    });
    return out;
  });
}

std::expected<std::optional<project::ExplainAnalysis>, MediaError> Cache::containing(
    std::string_view kind, std::int64_t frame) const {
  auto listed = ranges(kind);
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const Range& r : *listed) {
    if (!(r.first <= frame && frame < r.end)) continue;
    auto read = cache_file::read_entry<project::ExplainAnalysis>(r.path, cancel_);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) return read;
  }
  return std::optional<project::ExplainAnalysis>();
}

std::expected<std::vector<project::ExplainAnalysis>, MediaError> Cache::related(
    std::string_view kind, std::int64_t first, std::int64_t end) const {
  auto listed = ranges(kind);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<project::ExplainAnalysis> out;
  for (const Range& r : *listed) {
    if (!(r.first < end && first < r.end)) continue;
    auto read = cache_file::read_entry<project::ExplainAnalysis>(r.path, cancel_);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) out.push_back(std::move(**read));
  }
  return out;
}

std::expected<std::optional<project::ExplainAnalysis>, MediaError> Cache::completed_at(
    std::int64_t frame) const {
  auto found = containing("shots", frame);
  if (!found || !*found) return found;
  for (project::ExplainShot& shot : (*found)->shots) {
    const std::int64_t start = shot.start.to_frame(shot.fps);
    auto pivots = related("pivots", start, shot_end(start, shot.frame_count));
    if (!pivots) return std::unexpected(std::move(pivots.error()));
    for (const auto& pivot : *pivots) {
      for (const auto& frozen : pivot.shots) shot.keep_frozen_observations(frozen);
    }
  }
  return found;
}

std::expected<std::vector<project::ShirtSample>, MediaError> Cache::prior_samples() const {
  auto listed = ranges("shots");
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<project::ShirtSample> out;
  for (const Range& r : *listed) {
    auto read = cache_file::read_entry<std::vector<project::ShirtSample>>(
        range_path("shirts", r.first, r.end), cancel_);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) out.insert(out.end(), (*read)->begin(), (*read)->end());
  }
  return out;
}

fs::path Cache::range_path(std::string_view kind, std::int64_t first, std::int64_t end) const {
  return folder_ / kind / fmt::format("{}-{}.json", first, end);
}

std::expected<void, MediaError> Cache::store_samples(
    std::int64_t first, std::int64_t end, const std::vector<project::ShirtSample>& samples) const {
  return cache_file::write(range_path("shirts", first, end), samples);
}

std::expected<void, MediaError> Cache::store(std::string_view kind, std::int64_t first,
                                             std::int64_t end,
                                             const project::ExplainAnalysis& analysis) const {
  return cache_file::write(range_path(kind, first, end), analysis);
}

std::expected<void, MediaError> Cache::store_kits(const project::KitPair& kits) const {
  return cache_file::write(folder_ / "kits.json", kits);
}

std::expected<void, MediaError> Cache::store_frame(std::int64_t frame,
                                                   const Measured& measured) const {
  return cache_file::write(folder_ / "frames" / fmt::format("{}.json", frame), measured);
}

std::expected<std::optional<project::KitPair>, MediaError> Cache::kits() const {
  return cache_file::read<project::KitPair>(folder_ / "kits.json", cancel_);
}

std::expected<std::optional<Measured>, MediaError> Cache::frame(std::int64_t frame) const {
  return cache_file::read<Measured>(folder_ / "frames" / fmt::format("{}.json", frame), cancel_);
}

std::expected<std::optional<project::ExplainAnalysis>, MediaError> load_cached(
    const project::ProjectFolder& project, const project::MediaAsset& media, const fs::path& model,
    project::Ticks time, const std::atomic<bool>& cancel) {
  auto cache = Cache::open(project, media, model);
  if (!cache) return std::unexpected(std::move(cache.error()));
  cache->stop_reads_on(cancel);
  return cache->completed_at(time.to_frame(media.fps));
}

}  // namespace kestrova::media::ball
