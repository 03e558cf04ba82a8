#include "project/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrova::project {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that an error of the close (a delayed write error) is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

constexpr std::size_t kPiece = 8 << 20;

// Writes all of `bytes` or fails with errno set.
bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

IoStatus copy_new_file(const fs::path& source, const fs::path& target,
                       const std::function<bool()>& stop) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return std::unexpected(IoError::from_errno("open " + source.string()));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) {
    return std::unexpected(IoError::from_errno("stat " + source.string()));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        IoError{std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument),
                "open " + source.string()});
  }
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return std::unexpected(IoError::from_errno("create " + target.string()));
  const auto write_error = [&] { return IoError::from_errno("write " + target.string()); };

  // The kernel copies without a round trip through this process where the file systems allow it.
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (stop && stop()) {
      return std::unexpected(
          IoError{std::make_error_code(std::errc::operation_canceled), "copy " + source.string()});
    }
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kPiece, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        return std::unexpected(
            IoError::from_errno("copy " + source.string() + " to " + target.string()));
      }
      in_kernel = false;
    }
    if (buffer.empty()) buffer.resize(kPiece);
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno("read " + source.string()));
    }
    if (n == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return std::unexpected(write_error());
    }
  }
  if (out.close() != 0) return std::unexpected(write_error());
  return {};
}

}  // namespace kestrova::project
