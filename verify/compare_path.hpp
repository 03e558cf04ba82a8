// What path cleaning does to the fixture's solved ball paths: the accuracy clicks solved again from
// a stored scan and its refinements, scored raw and cleaned against the labels, with jitter, the
// shift of the detected samples, the cleaning time and the labels either path misses.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "project/model.hpp"

namespace kestrova::app {

// `scan_file` is a stored scan of the fixture's frames 0 … 374; its folder holds the refinements.
// Writes a JSON array with one object per click and has no verdict. Decodes no video, runs no
// detector and changes no cache file; nothing is written when a step fails.
std::expected<void, std::string> compare_path(const project::MediaAsset& fixture,
                                              const std::filesystem::path& labels,
                                              const std::filesystem::path& scan_file,
                                              const std::filesystem::path& report);

}  // namespace kestrova::app
