// Ball events: each camera shot's ball path divided into pass, carry and loose legs between
// touches, with the nearest people as passer, receiver or carrier. The derivation and the queries
// over the event list are members of BallTrack (ball.hpp); this module adds the nearest-person
// search they rest on.
#pragma once

#include <optional>

#include "project/ball.hpp"
#include "project/follow.hpp"
#include "project/pitch.hpp"

namespace kestrova::project::ball_events {

// Metres within which a carry's player must stay.
inline constexpr float kCarryDistance = 2.0f;
// Player-track confidence that a carry must exceed at every sample.
inline constexpr float kCarryConfidence = 0.5f;
// How long after its end a leg still counts for the movement overlay (2.4 s).
inline constexpr Ticks kMovementLinger{216'000};

struct ClosestPerson {
  BallActor actor;        // at the sample's time, feet in reference coordinates
  PixelPoint frame_feet;  // the same feet in frame pixels
  float distance = 0.0f;  // metres from the sample's ref point
};

// The person of the sample's frame whose feet lie nearest the sample's ref point, without a
// distance limit; none without a ref point, outside the shot's frames, without an invertible camera
// transform or without person boxes in that frame.
std::optional<ClosestPerson> closest_person(const PitchShot& shot, const BallSample& sample);

}  // namespace kestrova::project::ball_events
