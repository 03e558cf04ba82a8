#include "media/picture_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrova::media {

namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

constexpr std::size_t kReadAhead = 64 * 1024;

}  // namespace

struct PictureSource::State {
  std::string error;
  std::vector<std::uint8_t> ahead;  // the file's bytes from ahead_at
  std::uint64_t ahead_at = 0;
};

PictureSource::PictureSource() : state_(std::make_unique<State>()) {}

PictureSource PictureSource::of_bytes(std::span<const std::uint8_t> bytes) {
  PictureSource source;
  source.bytes_ = bytes;
  source.size_ = bytes.size();
  return source;
}

std::expected<PictureSource, std::string> PictureSource::open_file(
    const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO without a writer is refused instead of waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), system_text(errno)));
  PictureSource source;
  source.fd_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(), system_text(errno)));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  source.size_ = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return source;
}

PictureSource::PictureSource(PictureSource&& other) noexcept
    : bytes_(other.bytes_),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      state_(std::exchange(other.state_, std::make_unique<State>())) {}

PictureSource& PictureSource::operator=(PictureSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    bytes_ = other.bytes_;
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    std::swap(state_, other.state_);
  }
  return *this;
}

PictureSource::~PictureSource() {
  if (fd_ >= 0) ::close(fd_);
}

const std::string& PictureSource::error() const {
  return state_->error;
}

bool PictureSource::read(std::uint64_t at, std::span<std::uint8_t> out) const {
  if (at > size_ || out.size() > size_ - at) return false;
  if (fd_ < 0) {
    std::memcpy(out.data(), bytes_.data() + at, out.size());
    return true;
  }
  State& state = *state_;
  auto from_file = [&](std::uint64_t from, std::uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, into + done, count - done, static_cast<off_t>(from + done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        state.error = "the file ended before its size";
        return false;
      } else if (errno != EINTR) {
        state.error = "the file could not be read: " + system_text(errno);
        return false;
      }
    }
    return true;
  };
  if (out.size() > kReadAhead / 4) return from_file(at, out.data(), out.size());
  const bool held = at >= state.ahead_at && out.size() <= state.ahead.size() &&
                    at - state.ahead_at <= state.ahead.size() - out.size();
  if (!held) {
    state.ahead.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, size_ - at)));
    state.ahead_at = at;
    if (!from_file(at, state.ahead.data(), state.ahead.size())) {
      state.ahead.clear();
      return false;
    }
  }
  std::memcpy(out.data(), state.ahead.data() + (at - state.ahead_at), out.size());
  return true;
}

}  // namespace kestrova::media
