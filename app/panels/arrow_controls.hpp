// The inspector's controls of a selected pass or run arrow: the attachment of each end (fixed, on
// the tracked ball or on a tracked image point), carrying the arrow with the ball and its look;
// or, for an animated pitch arrow, its motion profile, order of play and image-point tracking.
// Each frame a plain view is computed first and a click is applied to the drawing copy by a plain
// function; `show` and `show_pitch_motion` only draw them.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/jobs/job_starts.hpp"
#include "project/ball.hpp"
#include "project/model.hpp"

namespace kestrova::app::arrow_controls {

struct ButtonView {
  bool selected = false;
  bool enabled = false;
  std::string_view hover;  // the text for the enabled or the disabled button

  bool operator==(const ButtonView&) const = default;
};

// What the attachment controls are given besides the drawing.
struct AttachmentInput {
  const project::MediaAsset& clip;
  std::span<const project::BallTrack> tracks;
  std::optional<project::Uuid> selected_ball_track;
  std::optional<project::Ticks> frame_time;  // of the frame the player shows
  bool tracking_job = false;                 // a tracking job runs
};

struct EndpointView {
  std::string_view title;                  // "Start" or "End"
  std::optional<std::string_view> status;  // shown after the title
  ButtonView fixed;
  ButtonView ball;
  ButtonView track_point;
};

// The "Move with ball" row, shown while an end is on a ball.
struct MoveWithBallView {
  project::ArrowEndpoint ball_end = project::ArrowEndpoint::Tail;
  std::string_view first_label;  // "Both ends", "Start only" or "End only"
  ButtonView first;
  ButtonView whole;  // "Whole arrow"
};

struct AttachmentView {
  std::optional<project::Ticks> t0;  // start of the shown frame
  bool in_range = false;
  bool can_edit = false;
  bool ball_samples = true;
  bool can_track = false;
  const project::BallTrack* candidate = nullptr;  // the ball an end would attach to at t0
  std::array<EndpointView, 2> ends;               // start, end
  std::optional<MoveWithBallView> move_with_ball;
  std::optional<ButtonView> track_both;  // when no end is on a ball
  std::optional<std::string_view> hint;
};

AttachmentView attachment_view(const project::Drawing& drawing, const AttachmentInput& input);

enum class AttachmentClick : std::uint8_t {
  Fixed,
  Ball,
  TrackPoint,
  MoveEndOnly,  // the first "Move with ball" button
  WholeArrow,
  TrackBoth,
};

struct ClickOutcome {
  bool changed = false;  // the drawing copy changed
  std::optional<EndpointIndices> track;

  bool operator==(const ClickOutcome&) const = default;
};

// A click on a button of the attachment controls (`end` names the row for Fixed, Ball and
// TrackPoint). A button that is disabled in the view does nothing.
ClickOutcome click_attachment(project::Drawing& drawing, const AttachmentInput& input,
                              AttachmentClick click,
                              project::ArrowEndpoint end = project::ArrowEndpoint::Tail);

// The palette entry equal to the colour in all four channels.
std::optional<std::size_t> palette_index(const project::ColorRgba& color);

struct PitchMotionView {
  std::string route;  // "{from}  →  {to}"
  std::array<std::string_view, 2> profiles;
  std::size_t profile = 0;                     // the selected one of the two
  const project::Drawing* previous = nullptr;  // the arrow played before this one
  std::size_t start_rule = 0;                  // index into kStartRules
  ButtonView track_start;
  ButtonView track_end;
};

inline constexpr std::array<std::string_view, 3> kStartRules{"After previous", "With previous",
                                                             "Timed to meet"};

// None when the drawing has no motion.
std::optional<PitchMotionView> pitch_motion_view(const project::Drawing& drawing,
                                                 std::span<const project::Drawing> drawings,
                                                 bool allow_tracking);
// The motion arrow drawn just before this one at the same moment of the same clip: a lower
// z-order, the highest such, the later in the list on a tie.
const project::Drawing* previous_arrow(const project::Drawing& drawing,
                                       std::span<const project::Drawing> drawings);
// Chooses one of the two profiles of the drawing's kind of motion; true when it changed.
bool choose_profile(project::Drawing& drawing, std::size_t index);
// Chooses a start rule (an index into kStartRules); "Timed to meet" meets `previous`.
bool choose_start_rule(project::Drawing& drawing, std::size_t index, const project::Uuid& previous);

// The drawing code. Both edit the copy in place and return the endpoints to track; `changed` is
// set when a control reported a change or an operation changed the copy.
std::optional<EndpointIndices> show(project::Drawing& drawing, const AttachmentInput& input,
                                    bool& changed);
std::optional<EndpointIndices> show_pitch_motion(project::Drawing& drawing,
                                                 std::span<const project::Drawing> drawings,
                                                 bool allow_tracking, bool& changed);

// Drawing helpers shared with the inspector: a hover text that also shows on a disabled item (none
// when empty), SameLine when an item `width` wide still fits after the last one, and a selectable.
void hover_text(std::string_view text);
void same_line_if_fits(float width);
// A selectable as wide as its text; a disabled one never reports a click.
bool selectable(const char* label, bool selected, bool enabled = true);

}  // namespace kestrova::app::arrow_controls
