// The ball track of a clip as the project holds it: samples with status, anchors, cut times, the
// solver's path data (camera shots, per-sample camera transforms, touches, passes) and the ball
// events derived from it, with the time lookups the overlays, drawings and jobs use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "project/ball_look.hpp"
#include "project/follow.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"
#include "project/vec2_norm.hpp"

namespace kestrova::project {

// How a sample's position was obtained.
enum class BallStatus : std::uint8_t {
  Seen = 0,       // detected in that frame
  Estimated = 1,  // filled in by the solver (short gaps), and every converted legacy sample
  Uncertain = 2,  // interpolated across a long gap
};

// One tracked frame.
struct BallSample {
  Ticks time;  // start of the sample's frame
  Vec2Norm pos;
  BallStatus status = BallStatus::Seen;
  float score = 0.0f;
  // The position in its camera shot's reference coordinates (pixels), camera motion taken out.
  std::optional<PixelPoint> ref;
  // Apparent ball size in source frame pixels.
  std::optional<float> size;

  bool operator==(const BallSample&) const = default;
};

// A user-given ball position.
struct BallAnchor {
  Ticks time;
  Vec2Norm pos;

  bool operator==(const BallAnchor&) const = default;
};

// A person involved in a ball event.
struct BallActor {
  Ticks at;         // time of the ball sample at which the person was found
  PixelPoint feet;  // the person's feet in the shot's reference coordinates

  bool operator==(const BallActor&) const = default;
};

// The variants of BallEventKind (outside it for the reason given at camera_layout in model.hpp).
namespace ball_event_kind {
// The leg coincides with a stored pass.
struct Pass {
  std::optional<BallActor> passer;    // nearest person at the leg's first sample
  std::optional<BallActor> receiver;  // nearest person at the leg's last sample

  bool operator==(const Pass&) const = default;
};
// One linked player stayed within 2 m of the ball over the whole leg.
struct Carry {
  BallActor player;  // nearest person at the leg's middle sample

  bool operator==(const Carry&) const = default;
};
struct Loose {
  bool operator==(const Loose&) const = default;
};
}  // namespace ball_event_kind

struct BallEventKind {
  using Pass = ball_event_kind::Pass;
  using Carry = ball_event_kind::Carry;
  using Loose = ball_event_kind::Loose;

  std::variant<Pass, Carry, Loose> value;

  bool operator==(const BallEventKind&) const = default;
};

// "Pass", "Carry" or "Loose".
std::string_view name_of(const BallEventKind& kind);

// One leg of the ball path between two samples of one camera shot.
struct BallEvent {
  Ticks start;  // time of the leg's first sample
  Ticks end;    // time of the leg's last sample
  BallEventKind kind;

  bool operator==(const BallEvent&) const = default;
};

// The path data that comes from the solver, with the events derived from it.
struct BallPathMetadata {
  std::vector<BallEvent> events;        // in shot order, and in time order within a shot
  std::vector<PitchShot> shots;         // ascending by start
  std::vector<CameraTransform> camera;  // one per sample: reference coordinates to frame pixels
  std::vector<Ticks> touches;           // ascending
  std::vector<std::pair<Ticks, Ticks>> passes;  // (start, end), ascending by start, then end

  bool operator==(const BallPathMetadata&) const = default;
};

// What the path solver hands over.
struct BallPath {
  std::vector<PitchShot> shots;
  std::vector<BallSample> samples;
  std::vector<CameraTransform> camera;
  std::vector<Ticks> touches;
  std::vector<std::pair<Ticks, Ticks>> passes;

  bool operator==(const BallPath&) const = default;

  // Appends the other path's five lists to the ends of these, in their order, without shifting,
  // sorting or merging anything.
  void append(BallPath&& other);
};

// One section of the legacy stored form; exists only while a file is read.
struct LegacySection {
  Vec2Norm seed;
  PointTrack samples;  // offsets from the seed

  bool operator==(const LegacySection&) const = default;
};

// The model text of a track converted from the legacy form.
inline constexpr std::string_view kLegacyTemplateModel = "legacy-template";

// The lookups rely on samples, anchors, cut times and touches ascending by time, shots ascending by
// start and camera parallel to samples; they never read outside the lists when that does not hold.
// Optional read-only references are pointers into the track (nullptr: none).
struct BallTrack {
  Uuid id;
  Uuid clip_id;
  TimeRange range;  // a time t is inside when start <= t < end
  std::vector<BallAnchor> anchors;
  std::vector<BallSample> samples;
  std::vector<Ticks> cut_times;  // each cut starts a new camera shot
  BallPathMetadata metadata;
  BallPreset preset = BallPreset::Broadcast;
  bool pass_lines = true;
  bool ball_movement = true;
  bool trail = true;
  bool marker = true;
  std::string model;  // detector model identity; kLegacyTemplateModel for converted tracks

  bool operator==(const BallTrack&) const = default;

  // An empty track with a new random id, preset Broadcast and all four look flags set.
  static BallTrack make(Uuid clip_id, TimeRange range);

  // Replaces the samples and the path data (events start empty) and derives events for all shots.
  void set_path(BallPath&& path);
  // Appends the path's lists and derives events for the appended shots only.
  void append_path(BallPath&& path);

  // The sample within one tick of t; one at t or t+1 wins over one at t-1.
  const BallSample* sample_at(Ticks t) const;
  std::optional<Vec2Norm> position_at(Ticks t) const;
  // The camera transform of the first sample with the time that sample_at finds.
  std::optional<CameraTransform> camera_at(Ticks t) const;
  // The last cut at or before t, else the start of the range.
  Ticks shot_start(Ticks t) const;
  // The last shot starting at or before t, when t lies within its frames.
  const PitchShot* pitch_shot(Ticks t) const;
  // The run of samples ending with the one exactly at t that are not Uncertain, have a ref point,
  // lie at or after both `from` and the shot start of t, and follow one another with gaps of at
  // most one frame plus 2 ticks. Empty when the sample at t does not qualify.
  std::span<const BallSample> observed_leg(Ticks from, Ticks t, FrameRate fps) const;
  // Drops the anchors and samples at or after the anchor's time, then appends the anchor and the
  // samples. The path data is left alone.
  void replace_from(BallAnchor anchor, std::vector<BallSample>&& replacement);

  // Ball events (ball_events.cpp).

  // Derives the events of shots from_shot onwards and appends them. Removes nothing; a from_shot at
  // or past the number of shots derives nothing.
  void update_events(std::size_t from_shot);
  // The Carry event that covers t, when a pitch shot covers t.
  const BallEvent* metric_carry_at(Ticks t) const;
  // The events the ball movement overlay draws at t: those ended at most 2.4 s before t that start
  // before t, at or after the start of the pitch shot covering t and at or after the shot start of
  // t. Empty when no pitch shot covers t.
  std::vector<const BallEvent*> movement_events(Ticks t) const;

  // Ball overlays (ball_overlay.cpp). Each appends its drawings with progress 1.

  // The drawings of the sample within one tick of t: the camera look when the sample has a ref
  // point and a camera transform, else the screen look; nothing for an Uncertain sample when
  // `hide_uncertain` is set.
  void append_overlays(const MediaAsset& clip, Ticks t, bool hide_uncertain, RenderList& out) const;
  // At most one Overlay drawing under the players: the recent passes and the running carry of the
  // pitch shot, in metres on the ground.
  void movement_overlay(const BallSample& sample, const MediaAsset& clip, RenderList& out) const;
  // At most one Overlay drawing in frame pixels: stored pass lines outside the pitch shots, the
  // trail, and the marker with its touch ripples (drawn in the foreground).
  void styled_overlay(const BallSample& sample, const MediaAsset& clip, RenderList& out) const;
};

// JSON forms. A track is one object; its path metadata ("events", "shots", "camera", "touches",
// "passes") is written flat among the track's own keys, each only when not empty, and read back
// from the keys the track does not know. A track in the older sectioned form ("sections") is
// converted on reading and gets the model kLegacyTemplateModel. Floats that are not finite need
// the writer's NonFinite::Repair to keep a written track readable.
std::string_view name_of(BallStatus status);
json::Status from_json(const json::Value& v, BallStatus& out);
json::Value to_json(BallStatus status);
json::Status from_json(const json::Value& v, BallSample& out);
json::Value to_json(const BallSample& sample);
json::Status from_json(const json::Value& v, BallAnchor& out);
json::Value to_json(const BallAnchor& anchor);
json::Status from_json(const json::Value& v, BallActor& out);
json::Value to_json(const BallActor& actor);
json::Status from_json(const json::Value& v, BallEventKind& out);
json::Value to_json(const BallEventKind& kind);
json::Status from_json(const json::Value& v, BallEvent& out);
json::Value to_json(const BallEvent& event);
// Read only: the legacy form is never written.
json::Status from_json(const json::Value& v, LegacySection& out);
json::Status from_json(const json::Value& v, BallTrack& out);
json::Value to_json(const BallTrack& track);

}  // namespace kestrova::project
