// Following the camera and the players through a camera shot: pitch shots with their per-frame
// camera transforms, the lookup of the shot holding a time, player tracks linked from a click or
// built from observations, and the person boxes of a drawn frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "project/json.hpp"
#include "project/pitch.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

struct BallTrack;
struct PlayerTrack;

// Row-major 2×3 affine matrix [m0 … m5] carrying a point (x, y) of a shot's reference frame to the
// pixels of its own frame: (m0·x + m1·y + m2, m3·x + m4·y + m5). Same type as ball_look::Affine;
// ball_look::inverse undoes it.
using CameraTransform = std::array<float, 6>;

PixelPoint apply_camera(const CameraTransform& m, PixelPoint p);

// The feet of the person nearest a reference point, with their distance in metres.
struct NearestFeet {
  PixelPoint feet;  // reference pixels
  float metres = 0.0f;
};

// One camera shot that the ball scan went through.
struct PitchShot {
  Ticks start;
  FrameRate fps;
  ShotScale scale;                      // in reference-frame pixels
  std::vector<CameraTransform> camera;  // one per frame; its length is the frame count
  PersonBoxFrames people;               // frame pixels; may be shorter than camera
  std::vector<std::uint64_t> crop_frames;
  bool people_coverage_known = false;

  bool operator==(const PitchShot&) const = default;

  // to_frame(t) − to_frame(start), when it lies within 0 … camera length − 1.
  std::optional<std::int64_t> index(Ticks t) const;
  std::optional<CameraTransform> camera_at(Ticks t) const;

  // The person of frame i whose feet, with the camera undone, lie nearest r (reference pixels)
  // and within 1.5 m of it; of equal distances the earlier box.
  std::optional<NearestFeet> nearest_feet(std::int64_t i, PixelPoint r) const;
  // Links the person nearest p (pixels of the frame at t) and follows them through the whole
  // shot, frame by frame, within 1.5 m of where they were last seen.
  std::optional<PlayerTrack> link_player(Ticks t, PixelPoint p) const;
};

// The shot that holds t in a list sorted by start: the last one starting at or before t, when t
// lies within its frames (an earlier shot is never tried). The list may come from a file in any
// order: the search stays in bounds, though its answer is then arbitrary.
const PitchShot* shot_at(std::span<const PitchShot> shots, Ticks t);

struct FootSample {
  PixelPoint reference;           // smoothed feet position
  PixelPoint label_reference;     // reference followed through a critically damped spring
  std::optional<PixelPoint> raw;  // this frame's observation

  bool operator==(const FootSample&) const = default;
};

// What a player track answers for a time.
struct PlayerPosition {
  PixelPoint position;
  PixelPoint label;
  float confidence = 0.0f;  // 1 while seen or seen at most 0.5 s ago, 0 after 0.8 s unseen
  bool estimated = false;   // the frame itself has no observation

  bool operator==(const PlayerPosition&) const = default;
};

// One player's smoothed feet in every frame of a shot, in its reference pixels.
struct PlayerTrack {
  Uuid id;
  Ticks start;  // time of frame 0
  FrameRate fps;
  std::vector<FootSample> feet;  // frame 0 first

  bool operator==(const PlayerTrack&) const = default;

  // One entry per frame from start; none when no entry holds a point. Every track gets a new
  // random id.
  static std::optional<PlayerTrack> from_observations(
      Ticks start, FrameRate fps, std::vector<std::optional<PixelPoint>> observations);

  std::optional<PlayerPosition> at(Ticks t) const;
};

// The person boxes (frame pixels) of the frame at t, from the latest ball track of the clip whose
// shot holding t has boxes for that frame; empty when none has. Tracks converted from the older
// form ("legacy-template") are skipped.
std::span<const PersonBox> scene_people(std::span<const BallTrack> tracks, const Uuid& clip,
                                        Ticks t);

json::Status from_json(const json::Value& v, PitchShot& out);
json::Value to_json(const PitchShot& shot);
json::Status from_json(const json::Value& v, FootSample& out);
json::Value to_json(const FootSample& sample);
json::Status from_json(const json::Value& v, PlayerTrack& out);
json::Value to_json(const PlayerTrack& track);

}  // namespace kestrova::project
