// Constants of the drawings the stage tools make.
#pragma once

#include "project/model.hpp"
#include "project/time.hpp"

namespace kestrova::app {

inline constexpr project::Ticks kNewDrawingDuration{360'000};
inline constexpr project::Ticks kZoomDuration{270'000};
inline constexpr float kBallSnapDistance = 14.0f;  // screen points
inline constexpr float kSpotlightRadiusX = 0.045f;
inline constexpr float kSpotlightRadiusY = 0.02f;
inline constexpr float kSpotlightMinRadius = 0.02f;
inline constexpr float kSpotlightMaxRadius = 0.25f;
inline constexpr float kSpotlightAspect = 0.45f;
inline constexpr float kPenMinStep = 0.004f;
inline constexpr float kZoneCloseDistance = 0.025f;
inline constexpr float kTextSize = 0.044f;
inline constexpr float kZoomScale = 1.75f;
inline constexpr project::ColorRgba kRunColor{61, 214, 245, 255};
inline constexpr project::ColorRgba kTextColor{255, 255, 255, 255};

// The arrow's tail is anchored to the ball of that track.
inline bool tail_on_track(const project::Drawing& d, const project::Uuid& track) {
  if (!d.arrow_tracking || !d.arrow_tracking->tail_anchor) return false;
  const auto* ball =
      std::get_if<project::EndpointAnchor::Ball>(&d.arrow_tracking->tail_anchor->value);
  return ball && ball->track_id == track;
}

}  // namespace kestrova::app
