#include "media/ball/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

namespace kestrova::media::ball {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

std::optional<std::string> Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != 32) {
    ok_ = false;
    return std::nullopt;
  }
  ok_ = false;  // a finished context takes no more input
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

std::expected<std::string, MediaError> sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  if (auto hex = sha.hex()) return *std::move(hex);
  return std::unexpected(MediaError::process("SHA-256 digest failed"));
}

namespace {

// What identifies a file's bytes without reading them.
struct FileState {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;

  auto operator<=>(const FileState&) const = default;
};

std::expected<FileState, project::IoError> file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(project::IoError::from_errno("stat " + path.string()));
  }
  return FileState{path.string(), static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::expected<std::string, project::IoError> read_digest(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(project::IoError::from_errno("open " + path.string()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Sha256 sha;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(project::IoError::from_errno("read " + path.string()));
    }
    if (n == 0) break;
    sha.update(chunk.data(), static_cast<std::size_t>(n));
  }
  if (auto hex = sha.hex()) return *std::move(hex);
  return std::unexpected(
      project::IoError{std::make_error_code(std::errc::not_enough_memory), "SHA-256"});
}

}  // namespace

std::expected<std::string, project::IoError> file_digest(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<FileState, std::string> known;
  auto before = file_state(path);
  if (!before) return std::unexpected(std::move(before.error()));
  {
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(*before); it != known.end()) return it->second;
  }
  auto digest = read_digest(path);
  if (!digest) return digest;
  // A file that changed while it was read is hashed again next time.
  if (auto after = file_state(path); after && *after == *before) {
    const std::lock_guard lock(mutex);
    known.insert_or_assign(std::move(*before), *digest);
  }
  return digest;
}

}  // namespace kestrova::media::ball
