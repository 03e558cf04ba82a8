// The left media panel: what it lists of the project's media, as a plain function here;
// show_left_media_panel (a KestrovaApp operation, media_panel.cpp) only draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "project/model.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

// One asset as the panel lists it.
struct MediaEntry {
  project::Uuid id;
  std::string name;
  // A clip card's line under its name, "{source} · {mm:ss} · {status}"; empty for a still, which
  // shows its name alone.
  std::string detail;
  // A clip whose import runs: its progress bar and Cancel button.
  std::optional<float> progress;
  // A clip or still whose import failed: the reason, in the error colour under its name.
  std::optional<std::string> error;

  bool operator==(const MediaEntry&) const = default;
};

// The "CLIPS" cards (video assets) and the "IMAGES" rows (stills), each in project order.
struct MediaListing {
  std::vector<MediaEntry> clips;
  std::vector<MediaEntry> images;
};
MediaListing media_listing(const std::vector<project::MediaAsset>& media);

}  // namespace kestrova::app
