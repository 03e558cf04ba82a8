#include "project/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kestrova::project {

namespace {

constexpr std::string_view kProjectFile = "project.json";
constexpr std::string_view kSaveTempPrefix = ".project-";
constexpr std::string_view kSaveTempSuffix = ".tmp";

// ".project-{uuid}.tmp" with the lower-case hyphenated UUID that a save draws.
bool is_save_temporary(std::string_view name) {
  if (!name.starts_with(kSaveTempPrefix) || !name.ends_with(kSaveTempSuffix)) return false;
  const std::string_view middle = name.substr(
      kSaveTempPrefix.size(), name.size() - kSaveTempPrefix.size() - kSaveTempSuffix.size());
  const auto id = Uuid::parse(middle);
  return id && id->to_string() == middle;
}

// The uuid of a media file named as an import names it: "{uuid}_orig.*", "{uuid}_analysis.*"
// (with the partial files of a download or conversion) or "{uuid}_thumb.png".
std::optional<Uuid> import_media_owner(std::string_view name) {
  constexpr std::size_t kUuidText = 36;
  if (name.size() <= kUuidText) return std::nullopt;
  const std::string_view rest = name.substr(kUuidText);
  if (!rest.starts_with("_orig.") && !rest.starts_with("_analysis.") && rest != "_thumb.png") {
    return std::nullopt;
  }
  const std::string_view text = name.substr(0, kUuidText);
  const auto id = Uuid::parse(text);
  if (!id || id->to_string() != text) return std::nullopt;
  return id;
}

class StorageIoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.project.storage"; }
  std::string message(int code) const override {
    switch (static_cast<StorageIoKind>(code)) {
      case StorageIoKind::NotUtf8:
        return "stream did not contain valid UTF-8";
      case StorageIoKind::NoHardLinks:
        return "the file system of the project folder does not support hard links, which "
               "creating a project file needs";
    }
    return "unknown I/O error";
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<StorageIoKind>(code)) {
      case StorageIoKind::NotUtf8:
        return std::errc::illegal_byte_sequence;
      case StorageIoKind::NoHardLinks:
        return std::errc::operation_not_supported;
    }
    return {code, *this};
  }
};

// Well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i < len) return false;
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Parses the text of a file whose bytes were read: not UTF-8 is an I/O error, anything the JSON
// layer rejects a JSON error.
template <class T>
StorageResult<T> parse_file(const std::filesystem::path& path, std::string_view text) {
  if (!is_utf8(text)) {
    return std::unexpected(StorageError::io(
        IoError{make_error_code(StorageIoKind::NotUtf8), "read " + path.string()}));
  }
  auto value = json::read_text<T>(text);
  if (!value) return std::unexpected(StorageError::serialization(std::move(value.error())));
  return std::move(*value);
}

StorageResult<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                 const AtomicWrite& how) {
  if (auto written = write_file_atomic(target, bytes, how); !written) {
    return std::unexpected(StorageError::io(std::move(written.error())));
  }
  return {};
}

// A file system without hard links refuses the final link with EPERM (or EOPNOTSUPP); the
// temporary file is ours, so no other rule of link(2) can be the reason.
IoError explain_link_failure(IoError e) {
  const bool link_refused =
      e.context.starts_with("link ") &&
      (e.is(std::errc::operation_not_permitted) || e.is(std::errc::operation_not_supported));
  if (link_refused) e.code = make_error_code(StorageIoKind::NoHardLinks);
  return e;
}

}  // namespace

const std::error_category& storage_io_category() {
  static const StorageIoCategory category;
  return category;
}

std::error_code make_error_code(StorageIoKind kind) {
  return {static_cast<int>(kind), storage_io_category()};
}

// ---------------------------------------------------------------------------------------------
// Errors

bool StorageError::is_not_found() const {
  const IoError* e = io_cause();
  return e != nullptr && e->is(std::errc::no_such_file_or_directory);
}

std::string_view StorageError::name() const {
  return value.index() == 0 ? "Io" : "Json";
}

std::string StorageError::text() const {
  if (const IoError* e = io_cause()) return "I/O error: " + e->describe();
  return "JSON serialization error: " + json_cause()->text();
}

std::string StorageError::debug() const {
  if (const IoError* e = io_cause()) {
    return fmt::format("Io({} ({}), {})", json::quote(e->text()), e->code.value(),
                       json::quote(e->context));
  }
  return "Json(" + json::quote(json_cause()->text()) + ")";
}

const IoError* StorageError::io_cause() const {
  const auto* io = std::get_if<Io>(&value);
  return io ? &io->error : nullptr;
}

const json::Error* StorageError::json_cause() const {
  const auto* j = std::get_if<Json>(&value);
  return j ? &j->error : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The project folder

std::string project_file_text(const Project& project) {
  return json::write(to_json(project), {json::Layout::Pretty, json::NonFinite::Repair});
}

StorageResult<OpenedProject> ProjectFolder::create_new(std::filesystem::path root,
                                                       std::string name) {
  OpenedProject opened{ProjectFolder{std::move(root)}, Project::make(std::move(name))};
  if (auto made = opened.folder.ensure_dirs(); !made) return std::unexpected(made.error());
  const std::string bytes = project_file_text(opened.project);
  const AtomicWrite how{
      .temp = TempName::around_uuid(std::string(kSaveTempPrefix), std::string(kSaveTempSuffix)),
      .commit = Commit::NoReplace,
      .sync = true};
  if (auto written = write_file_atomic(opened.folder.project_file(), bytes, how); !written) {
    return std::unexpected(StorageError::io(explain_link_failure(std::move(written.error()))));
  }
  return opened;
}

StorageResult<OpenedProject> ProjectFolder::open_or_create(std::filesystem::path root,
                                                           std::string name) {
  auto loaded = load(root);
  if (!loaded && loaded.error().is_not_found()) return create_new(std::move(root), std::move(name));
  return loaded;
}

StorageResult<OpenedProject> ProjectFolder::load(std::filesystem::path root) {
  ProjectFolder folder{std::move(root)};
  const std::filesystem::path file = folder.project_file();
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(StorageError::io(std::move(bytes.error())));
  auto project = parse_file<Project>(file, *bytes);
  if (!project) return std::unexpected(std::move(project.error()));
  return OpenedProject{std::move(folder), std::move(*project)};
}

StorageResult<void> ProjectFolder::save_atomic(const Project& project) const {
  if (auto made = ensure_dirs(); !made) return made;
  const AtomicWrite how{
      .temp = TempName::around_uuid(std::string(kSaveTempPrefix), std::string(kSaveTempSuffix)),
      .commit = Commit::Replace,
      .sync = true};
  return write_atomic(project_file(), project_file_text(project), how);
}

std::size_t ProjectFolder::remove_stale_temporaries(std::filesystem::file_time_type now,
                                                    std::chrono::seconds min_age) const {
  const std::size_t removed = remove_old_files(root, is_save_temporary, now, min_age);
  if (removed > 0) {
    spdlog::info("Removed {} stale temporary file(s) from {}", removed, root.string());
  }
  return removed;
}

std::size_t ProjectFolder::remove_stale_media(const Project& project,
                                              std::filesystem::file_time_type now,
                                              std::chrono::seconds min_age) const {
  namespace fs = std::filesystem;
  const fs::path media = media_dir();
  // What the clips name, by name in the media folder and by the file each path leads to, so that
  // "./media/x", "media//x", an absolute spelling or a link all keep x.
  const fs::path media_normal = media.lexically_normal();
  std::set<std::string> named;
  std::set<std::pair<dev_t, ino_t>> named_files;
  for (const MediaAsset& clip : project.media) {
    for (const std::string* rel :
         {&clip.original_path, clip.analysis_path ? &*clip.analysis_path : nullptr,
          clip.thumbnail_path ? &*clip.thumbnail_path : nullptr}) {
      if (rel == nullptr) continue;
      const fs::path path = resolve_rel(*rel);
      const fs::path normal = path.lexically_normal();
      if (normal.parent_path() == media_normal) named.insert(normal.filename().string());
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) named_files.emplace(st.st_dev, st.st_ino);
    }
  }
  const auto unowned = [&](const std::string& name) {
    const auto owner = import_media_owner(name);
    return owner &&
           std::ranges::none_of(project.media,
                                [&](const MediaAsset& c) { return c.id == *owner; }) &&
           !named.contains(name);
  };

  // The folder is opened once, never through a link, and every name is looked at and removed
  // relative to it, so nothing outside it can be reached.
  const int dir = ::open(media.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!unowned(name)) continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (named_files.contains({st.st_dev, st.st_ino})) continue;
    const auto written = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec))));
    if (now - written <= min_age) continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed;
    } else {
      spdlog::warn("Could not remove the old file {}: {}", (media / name).string(),
                   std::generic_category().message(errno));
    }
  }
  ::closedir(listing);
  if (removed > 0) {
    spdlog::info("Removed {} left-over media file(s) from {}", removed, media.string());
  }
  return removed;
}

StorageResult<void> ProjectFolder::ensure_dirs() const {
  for (const std::filesystem::path& dir : {root, media_dir(), root / "recordings"}) {
    if (auto made = create_dirs(dir); !made) {
      return std::unexpected(StorageError::io(std::move(made.error())));
    }
  }
  return {};
}

std::filesystem::path ProjectFolder::resolve_rel(std::string_view rel) const {
  return root / std::filesystem::path(rel);
}

std::optional<std::filesystem::path> ProjectFolder::resolve_owned(std::string_view rel) const {
  const std::filesystem::path relative(rel);
  if (relative.empty() || relative.has_root_path()) return std::nullopt;
  if (std::ranges::any_of(relative,
                          [](const std::filesystem::path& part) { return part == ".."; })) {
    return std::nullopt;
  }
  const std::filesystem::path joined = root / relative;
  // Symbolic links inside the folder may still lead out of it.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path target = std::filesystem::weakly_canonical(joined, ec);
  if (ec) return std::nullopt;
  const auto [rest, _] = std::ranges::mismatch(base, target);
  if (rest != base.end() || target == base) return std::nullopt;
  return joined;
}

std::filesystem::path ProjectFolder::media_dir() const {
  return root / "media";
}

std::filesystem::path ProjectFolder::project_file() const {
  return root / kProjectFile;
}

// ---------------------------------------------------------------------------------------------
// Single track files

StorageResult<void> write_ball_track_file(const std::filesystem::path& path,
                                          const BallTrack& track) {
  const std::string bytes =
      json::write(to_json(track), {json::Layout::Compact, json::NonFinite::Repair});
  return write_atomic(path, bytes, {.temp = TempName::around_uuid(".track-", ".tmp")});
}

StorageResult<BallTrack> read_ball_track_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(StorageError::io(std::move(bytes.error())));
  return parse_file<BallTrack>(path, *bytes);
}

}  // namespace kestrova::project
