// The "export" gesture of the Explain verification: a freeze saved in a project without ball
// tracks or Explain events is exported through the application's own export, and the encoded
// freeze frame must show the automatic Explain rings: on the pixels the rings change, it must lie
// closer to a render with rings than to one without. The first run on an empty people cache writes
// "cold.mp4", later ones "cached.mp4", each with its JSON report beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include "project/model.hpp"
#include "project/time.hpp"
#include "render/compositor.hpp"

namespace kestrova::app {
struct KestrovaApp;
}

namespace kestrova::app::explain_verification::export_check {

// The export's range around the stop: one frame either side, kept inside 0 … duration.
project::TimeRange export_range(project::Ticks stop, project::FrameRate fps,
                                project::Ticks duration);

// The comparison of the encoded freeze frame with the renders without and with the rings.
struct RingComparison {
  std::uint64_t inspected = 0;    // pixels where a channel of the two renders differs by 32 or more
  std::uint64_t plain_error = 0;  // sum of |plain − encoded| over R, G, B of inspected pixels
  std::uint64_t preview_error = 0;  // the same against the render with rings

  // At least 100 pixels inspected and the encoded frame strictly closer to the rings.
  bool passes() const;
};
// Over the positions (4 bytes each) present in all three images.
RingComparison compare_rings(std::span<const std::uint8_t> plain,
                             std::span<const std::uint8_t> preview,
                             std::span<const std::uint8_t> encoded);

// How long the export may run before it is cancelled.
inline constexpr std::chrono::seconds kExportLimit{600};

// Exports around the stop and checks the encoded freeze; the report goes to `out` and beside the
// video. Once `stopped` is set the export is cancelled and no report is written.
std::expected<void, std::string> verify(KestrovaApp& app, const project::MediaAsset& clip,
                                        project::Ticks stop, const std::filesystem::path& output,
                                        render::Compositor& compositor, std::ostream& out,
                                        const std::atomic<bool>& stopped);

}  // namespace kestrova::app::explain_verification::export_check
