#include "media/iso_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "media/text.hpp"

namespace kestrova::media {

namespace fs = std::filesystem;

namespace {

// However many boxes a file holds, no more headers than this are read (a second's work at most).
constexpr int kMaxBoxes = 1 << 20;

// The types a file may begin with, as ISO media files and QuickTime files without "ftyp" do.
constexpr std::string_view kFirstBoxes[] = {"ftyp", "styp", "moov", "mdat",
                                            "free", "skip", "wide", "pnot"};

struct Box {
  std::array<char, 4> name{};
  std::uint64_t body = 0;  // where its contents begin, after its header
  std::uint64_t end = 0;   // where it ends, within its parent
  std::uint64_t next = 0;  // where the next box would begin (may lie past the parent's end)

  std::string_view type() const { return {name.data(), name.size()}; }
};

// Reads box headers and big-endian fields of an open file, no further than its size and no more
// boxes than kMaxBoxes.
class BoxReader {
 public:
  BoxReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  bool read(std::uint64_t at, unsigned char* out, std::size_t count) const {
    if (at > size_ || count > size_ - at) return false;
    while (count > 0) {
      const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      at += static_cast<std::uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The 32-bit field at `at`, when it lies before `end`.
  std::optional<std::uint32_t> u32(std::uint64_t at, std::uint64_t end) const {
    unsigned char bytes[4];
    if (at > end || end - at < 4 || !read(at, bytes, 4)) return std::nullopt;
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
  }

  // The box that begins at `at` inside a parent ending at `end`; none when its header does not
  // fit or cannot be a box's, or when the budget of boxes is spent.
  std::optional<Box> box(std::uint64_t at, std::uint64_t end) {
    if (boxes_left_ == 0 || at > end || end - at < 8) return std::nullopt;
    --boxes_left_;
    const auto size32 = u32(at, end);
    Box box;
    if (!size32 || !read(at + 4, reinterpret_cast<unsigned char*>(box.name.data()), 4))
      return std::nullopt;
    std::uint64_t size = *size32;
    std::uint64_t header = 8;
    if (size == 1) {  // a 64-bit size follows the type
      const auto high = u32(at + 8, end);
      const auto low = u32(at + 12, end);
      if (!high || !low) return std::nullopt;
      size = std::uint64_t{*high} << 32 | *low;
      header = 16;
    } else if (size == 0) {  // to the end of its parent
      size = end - at;
    }
    if (size < header) return std::nullopt;
    box.body = at + header;
    box.next = size > UINT64_MAX - at ? UINT64_MAX : at + size;
    box.end = std::min(box.next, end);
    return box;
  }

  // Calls `visit` with each box inside [begin, end), in order.
  template <class Visit>
  void children(std::uint64_t begin, std::uint64_t end, Visit&& visit) {
    for (std::uint64_t at = begin; at < end;) {
      const auto child = box(at, end);
      if (!child) return;
      visit(*child);
      at = child->next;
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
  int boxes_left_ = kMaxBoxes;
};

// The samples a track ("trak") lists in its sample table.
std::uint64_t track_samples(BoxReader& reader, const Box& trak) {
  std::uint64_t samples = 0;
  bool sound = false;
  bool single_sound_samples = false;
  reader.children(trak.body, trak.end, [&](const Box& mdia) {
    if (mdia.type() != "mdia") return;
    reader.children(mdia.body, mdia.end, [&](const Box& part) {
      // hdlr: version and flags, the component type (QuickTime), then the handler's type.
      if (part.type() == "hdlr")
        sound = reader.u32(part.body + 8, part.end) == 0x736f756eu;  // soun
      if (part.type() != "minf") return;
      reader.children(part.body, part.end, [&](const Box& stbl) {
        if (stbl.type() != "stbl") return;
        reader.children(stbl.body, stbl.end, [&](const Box& table) {
          // stsz and stz2: version and flags, a sample size (or the size of its fields), then the
          // number of samples.
          if (table.type() == "stsz" || table.type() == "stz2")
            samples += reader.u32(table.body + 8, table.end).value_or(0);
          // stts: version and flags, the number of runs, then runs of (samples, duration each).
          if (table.type() == "stts") {
            single_sound_samples = reader.u32(table.body + 4, table.end) == 1u &&
                                   reader.u32(table.body + 12, table.end) == 1u;
          }
        });
      });
    });
  });
  return sound && single_sound_samples ? 0 : samples;
}

// The samples a movie fragment ("moof") lists in its track runs.
std::uint64_t fragment_samples(BoxReader& reader, const Box& moof) {
  std::uint64_t samples = 0;
  reader.children(moof.body, moof.end, [&](const Box& traf) {
    if (traf.type() != "traf") return;
    reader.children(traf.body, traf.end, [&](const Box& trun) {
      // trun: version and flags, then the number of samples.
      if (trun.type() == "trun") samples += reader.u32(trun.body + 4, trun.end).value_or(0);
    });
  });
  return samples;
}

}  // namespace

std::optional<IndexClaim> claimed_samples(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  IndexClaim claim{0, static_cast<std::uint64_t>(info.st_size)};
  BoxReader reader(fd, claim.file_bytes);
  const auto first = reader.box(0, claim.file_bytes);
  if (!first || std::ranges::find(kFirstBoxes, first->type()) == std::end(kFirstBoxes)) {
    ::close(fd);
    return std::nullopt;
  }
  reader.children(0, claim.file_bytes, [&](const Box& top) {
    if (top.type() == "moov") {
      reader.children(top.body, top.end, [&](const Box& trak) {
        if (trak.type() == "trak") claim.samples += track_samples(reader, trak);
      });
    } else if (top.type() == "moof") {
      claim.samples += fragment_samples(reader, top);
    }
  });
  ::close(fd);
  return claim;
}

bool claims_more_than_it_holds(const IndexClaim& claim) {
  return claim.samples > claim.file_bytes;
}

std::string overfull_index_text(const fs::path& file, const IndexClaim& claim) {
  return fmt::format(
      "{} cannot be imported: its index lists {} samples (frames and pieces of sound), but the "
      "file holds only {} bytes, fewer than a byte for each. The file is damaged.",
      utf8_lossy(file.native()), claim.samples, claim.file_bytes);
}

}  // namespace kestrova::media
