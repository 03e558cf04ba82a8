// The bytes of a picture, read where they are needed: from a file a piece at a time, so that a
// picture file is never held whole, or from bytes already in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kestrova::media {

class PictureSource {
 public:
  // The bytes as they stand; they must outlive the source.
  static PictureSource of_bytes(std::span<const std::uint8_t> bytes);
  // A regular file, opened without waiting: a FIFO or device is refused with its path ("not a
  // regular file"), as is a file that cannot be opened.
  static std::expected<PictureSource, std::string> open_file(const std::filesystem::path& path);

  PictureSource(PictureSource&&) noexcept;
  PictureSource& operator=(PictureSource&&) noexcept;
  ~PictureSource();

  std::uint64_t size() const { return size_; }
  // Copies out.size() bytes from `at`; false when they are not all there or reading fails (the
  // reason is then in error()).
  // Small reads from a file are served from a piece read ahead, so that a walk over many short
  // chunks costs no more calls than the file has pieces.
  bool read(std::uint64_t at, std::span<std::uint8_t> out) const;
  // Why the last read failed; empty when it only ran past the end.
  const std::string& error() const;

 private:
  struct State;
  PictureSource();
  std::span<const std::uint8_t> bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::media
