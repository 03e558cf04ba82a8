// What the index of an ISO media file (MP4, QuickTime, 3GP) claims, read from its boxes before any
// tool opens the file: a tool that opens such a file makes an entry for every sample its index
// lists, whether the file holds those samples or not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::media {

struct IndexClaim {
  std::uint64_t samples = 0;     // listed by the tracks' sample tables and the fragments' runs
  std::uint64_t file_bytes = 0;  // the file's size

  bool operator==(const IndexClaim&) const = default;
};

// The samples the index of `file` lists; none when the file does not begin as an ISO media file.
// Only box headers and the fields that count samples are read, a bounded number of them whatever
// the file holds. Tracks of sound whose table counts single sound samples (uncompressed or
// QuickTime's older sound), which tools read a chunk at a time, are not counted.
std::optional<IndexClaim> claimed_samples(const std::filesystem::path& file);

// Whether `claim` lists more samples than the file can hold: each takes at least a byte.
bool claims_more_than_it_holds(const IndexClaim& claim);

// "{file} cannot be imported: its index lists …": the refusal of such a file.
std::string overfull_index_text(const std::filesystem::path& file, const IndexClaim& claim);

}  // namespace kestrova::media
