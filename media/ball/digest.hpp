// SHA-256 digests that name cache files and identify model files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/error.hpp"
#include "project/atomic_file.hpp"

struct evp_md_ctx_st;

namespace kestrova::media::ball {

// An incremental SHA-256 digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest as 64 lower-case hexadecimal digits; none when OpenSSL failed at any step.
  std::optional<std::string> hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool ok_ = false;
};

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits; fails only when OpenSSL
// cannot compute the digest.
std::expected<std::string, MediaError> sha256_hex(std::string_view bytes);

// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits. A file is read once per run
// of the program: the digest is remembered by path, size and modification time, so a file that
// is replaced or touched is read again.
std::expected<std::string, project::IoError> file_digest(const std::filesystem::path& path);

}  // namespace kestrova::media::ball
