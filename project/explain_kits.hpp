// Team evidence from shirt colours: the torso colour of a person box (weighted 8-bit CIE Lab
// codes), the plausibility of a box as a standing player, the wide-view test, the fitting of two
// kit colours and the classification of a shirt against them. A player's kit votes and median
// shirt (ExplainPlayer, explain_tracks.hpp) are defined here too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/follow.hpp"
#include "project/pitch.hpp"

namespace kestrova::project {

// The shirts of one frame's boxes, in box order.
using FrameShirts = std::vector<std::optional<ShirtSample>>;

// sRGB-decoded linear value of each 8-bit code; built once, on first use.
const std::array<float, 256>& linear_rgb();

// One entry per box: the median colour of the box's torso (44 % of its width around the feet, 52 %
// to 82 % of its height above them), grass left out. `frame` is tightly packed 8-bit RGB, rows of
// width × 3 bytes; a shorter buffer gives no sample for any box.
FrameShirts sample_shirts(std::span<const std::uint8_t> frame, std::uint32_t width,
                          std::uint32_t height, std::span<const PersonBox> boxes);

// A box tall and narrow enough, of a standing person's height at its feet row, and low enough in
// the frame.
bool plausible_person(const PersonBox& box, const ShotScale& scale, std::uint32_t frame_height);

// Many small people: at least 6 boxes whose median height is at most 300 pixels.
bool wide(std::span<const PersonBox> boxes);

// The shirts of confident plausible players in the wide frames of the shots: `shirts[s][f]` holds
// sample_shirts of `shots[s].people[f]`.
std::vector<ShirtSample> kit_samples(std::span<const PitchShot> shots,
                                     std::span<const std::vector<FrameShirts>> shirts,
                                     std::uint32_t frame_height);

// Two kit colours by two-centre clustering from deterministic seeds; kit A has the larger
// component 1.
std::optional<KitPair> fit_kit_samples(std::span<const ShirtSample> samples);
// 43 clustering rounds from `centres`, updated in place; none when the centres meet or a group
// empties.
std::optional<KitPair> converge_kits(std::span<const ShirtSample> samples, KitPair& centres);
// The best of the fitted pair and the pairs seeded from the 20th and 80th percentiles of each
// component, by the spread of the closest 80 % of the samples.
std::optional<KitPair> fit_on_demand_kit_samples(std::span<const ShirtSample> samples);

struct ShirtClass {
  ExplainTeam team = ExplainTeam::Unknown;
  float confidence = 0.0f;

  bool operator==(const ShirtClass&) const = default;
};

// A or B when the shirt lies within 0.8 kit separations of its nearer kit, Other otherwise;
// Unknown without a shirt or kits, or with coincident kits.
ShirtClass classify_shirt(const std::optional<ShirtSample>& shirt,
                          const std::optional<KitPair>& kits);

}  // namespace kestrova::project
