// The synthetic match fixture that tools/fixture/make_match_fixture generates into the build tree:
// the full-size clip of the verification modes, the small one for unit tests, and variants with
// other parameters made on demand (and kept, keyed by their arguments, for the next run).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

struct MatchFixture {
  std::filesystem::path dir;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t frames = 0;
  std::vector<std::int64_t> cuts;     // frames that start a new shot
  std::vector<std::int64_t> touches;  // frames where the ball changes direction or speed
  std::vector<std::pair<std::int64_t, std::int64_t>> occlusions;  // [first, last]: ball hidden
  std::filesystem::path analysis;                                 // the clip's analysis copy
  std::filesystem::path labels;                                   // labels.json
  std::filesystem::path project;                                  // the fixture project folder
  std::filesystem::path legacy_project;
  // The project with one 2 s freeze hold of freeze_frame and no ball track or Explain event.
  std::filesystem::path freeze_project;
  std::int64_t freeze_frame = 0;
  // Made by the build's own Kestrova for the full-size fixture only (kestrova_full_scan_fixture):
  // the project with a completed full-scan track.
  std::filesystem::path full_scan_project;
};

// Reads a generated fixture's description; an error text when it is missing or malformed.
std::expected<MatchFixture, std::string> load_match_fixture(const std::filesystem::path& dir);

// The fixtures the build generates. A test fails (and gets an empty fixture) when one is missing.
const MatchFixture& full_match_fixture();
const MatchFixture& small_match_fixture();

// The fixture of the generator's arguments (after OUT_DIR), e.g. {"--small", "--cuts", "40"}.
std::expected<MatchFixture, std::string> match_fixture_variant(
    const std::vector<std::string>& arguments);

// The ball centre of every labelled frame.
std::map<std::int64_t, std::array<double, 2>> read_labels(const std::filesystem::path& path);

}  // namespace kestrova::test
