#include "app/panels/arrow_controls.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "project/motion_drawing.hpp"
#include "tests/support/clip_25fps.hpp"

namespace kestrova::app::arrow_controls {
namespace {

using project::ArrowEndpoint;
using project::BallSample;
using project::BallStatus;
using project::BallTrack;
using project::Drawing;
using project::Ticks;

constexpr std::int64_t F = test::kFrame25;
const project::Uuid kClip = project::Uuid::new_v4();

project::MediaAsset video(std::int64_t frames = 1000) {
  project::MediaAsset clip = test::clip_25fps(kClip);
  clip.duration = Ticks(frames * F);
  return clip;
}

// A ball seen in every frame from 0 to 99, Estimated in frame 40.
BallTrack rolling_ball(std::string model = "detector") {
  BallTrack track = BallTrack::make(kClip, {Ticks(0), Ticks(100 * F)});
  for (int i = 0; i < 100; ++i) {
    track.samples.push_back(BallSample{Ticks(i * F),
                                       {static_cast<float>(i) / 100.0f, 0.5f},
                                       i == 40 ? BallStatus::Estimated : BallStatus::Seen,
                                       1.0f,
                                       std::nullopt,
                                       std::nullopt});
  }
  track.model = std::move(model);
  return track;
}

// A pass over frames 0 to `frames`.
Drawing pass(std::int64_t frames = 100) {
  Drawing d;
  d.id = project::Uuid::new_v4();
  d.clip_id = kClip;
  d.duration = Ticks(frames * F);
  d.kind.value = project::DrawingKind::PassArrow{{0.2f, 0.4f}, {0.7f, 0.6f}, std::nullopt};
  return d;
}

project::EndpointAnchor on_ball(const BallTrack& track, std::int64_t frame) {
  return {project::EndpointAnchor::Ball{track.id, Ticks(frame * F), {0.1f, 0.5f}}};
}

struct Scene {
  project::MediaAsset clip = video();
  std::vector<BallTrack> tracks;
  std::optional<Ticks> time = Ticks(10 * F + 7);
  bool job = false;

  AttachmentInput input() const { return {clip, tracks, std::nullopt, time, job}; }
};

TEST(ArrowAttachment, HintFollowsTheOrderOfItsReasons) {
  const BallTrack ball = rolling_ball();
  struct Case {
    const char* label;
    project::MediaKind kind;
    std::vector<BallTrack> tracks;
    std::optional<std::int64_t> frame;
    bool job;
    bool tail_on_ball;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"still image",
       project::MediaKind::Image,
       {ball},
       10,
       true,
       false,
       "Tracking is available on video clips."},
      {"running job",
       project::MediaKind::Video,
       {ball},
       10,
       true,
       false,
       "Finish or cancel tracking to change attachments."},
      {"no frame time",
       project::MediaKind::Video,
       {ball},
       std::nullopt,
       false,
       false,
       "Move to a frame where this arrow is visible."},
      {"after the arrow",
       project::MediaKind::Video,
       {ball},
       201,
       false,
       false,
       "Move to a frame where this arrow is visible."},
      {"ball candidate", project::MediaKind::Video, {ball}, 10, false, false, std::nullopt},
      {"end on a ball, no candidate",
       project::MediaKind::Video,
       {ball},
       150,
       false,
       true,
       std::nullopt},
      {"no ball track",
       project::MediaKind::Video,
       {},
       10,
       false,
       false,
       "Use the Ball tool to track the ball in this clip."},
      {"legacy track only",
       project::MediaKind::Video,
       {rolling_ball("legacy-template")},
       10,
       false,
       false,
       "Use the Ball tool to track the ball in this clip."},
      {"tracked ball elsewhere",
       project::MediaKind::Video,
       {ball},
       150,
       false,
       false,
       "Move to a frame with a tracked ball to attach it."},
  };
  for (const Case& c : cases) {
    Scene s;
    s.clip.kind = c.kind;
    s.tracks = c.tracks;
    s.time = c.frame ? std::optional(Ticks(*c.frame * F)) : std::nullopt;
    s.job = c.job;
    Drawing d = pass(200);
    if (c.tail_on_ball)
      d.arrow_tracking = project::ArrowTracking{false, on_ball(ball, 5), {}, {}, {}};
    EXPECT_EQ(attachment_view(d, s.input()).hint, c.want) << c.label;
  }
}

TEST(ArrowAttachment, EndpointStatuses) {
  const BallTrack ball = rolling_ball();
  struct Case {
    const char* label;
    project::ArrowTracking tracking;
    std::optional<std::int64_t> frame;
    std::optional<std::string_view> start;
    std::optional<std::string_view> end;
  };
  const project::PointTrack lost{{{Ticks(0), {0, 0}}}, Ticks(20 * F)};
  const Case cases[] = {
      {"seen", {false, on_ball(ball, 5), {}, {}, {}}, 10, "Ball seen", std::nullopt},
      {"estimated", {false, on_ball(ball, 5), {}, {}, {}}, 40, "Ball estimated", std::nullopt},
      {"no sample",
       {false, on_ball(ball, 5), {}, {}, {}},
       150,
       "Ball unavailable · arrow hidden",
       std::nullopt},
      {"no frame time",
       {false, on_ball(ball, 5), {}, {}, {}},
       std::nullopt,
       "Ball unavailable · arrow hidden",
       std::nullopt},
      {"carried by the start",
       {true, on_ball(ball, 5), {}, {}, {}},
       10,
       "Ball seen",
       "Moves with start"},
      {"carried by the end",
       {true, {}, on_ball(ball, 5), {}, {}},
       10,
       "Moves with end",
       "Ball seen"},
      {"point lost", {false, {}, {}, {}, lost}, 30, std::nullopt, "Point lost"},
      {"point not lost yet", {false, {}, {}, {}, lost}, 19, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Scene s;
    s.tracks = {ball};
    s.time = c.frame ? std::optional(Ticks(*c.frame * F)) : std::nullopt;
    Drawing d = pass(200);
    d.arrow_tracking = c.tracking;
    const AttachmentView v = attachment_view(d, s.input());
    EXPECT_EQ(v.ends[0].status, c.start) << c.label;
    EXPECT_EQ(v.ends[1].status, c.end) << c.label;
  }
}

TEST(ArrowAttachment, BallRefusesTheBallTheOtherEndFollows) {
  Scene s;
  s.tracks = {rolling_ball()};
  Drawing d = pass();
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, s.tracks[0], s.clip, *s.time));
  const AttachmentView v = attachment_view(d, s.input());
  EXPECT_EQ(v.ends[0].ball, (ButtonView{true, true, "Attach this endpoint to the tracked ball."}));
  EXPECT_EQ(v.ends[1].ball,
            (ButtonView{false, false, "The other endpoint already follows this ball."}));
  EXPECT_FALSE(v.ends[0].fixed.selected);
  EXPECT_TRUE(v.ends[1].fixed.selected);
  const Drawing kept = d;
  EXPECT_EQ(click_attachment(d, s.input(), AttachmentClick::Ball, ArrowEndpoint::Tip),
            ClickOutcome{});
  EXPECT_EQ(d, kept);

  s.tracks.clear();
  EXPECT_EQ(attachment_view(pass(), s.input()).ends[1].ball.hover,
            "Choose a frame with a tracked ball.");
}

TEST(ArrowAttachment, MoveWithBallRowNamesTheBallEnd) {
  const BallTrack a = rolling_ball();
  const BallTrack b = rolling_ball();
  struct Case {
    const char* label;
    project::ArrowTracking tracking;
    std::string_view first;
    ButtonView whole;
  };
  const Case cases[] = {
      {"start on the ball",
       {false, on_ball(a, 5), {}, {}, {}},
       "Start only",
       {false, true, "Carry the arrow with the ball, keeping its length, direction and curve."}},
      {"end on the ball",
       {false, {}, on_ball(a, 5), {}, {}},
       "End only",
       {false, true, "Carry the arrow with the ball, keeping its length, direction and curve."}},
      {"both ends on balls",
       {false, on_ball(a, 5), on_ball(b, 5), {}, {}},
       "Both ends",
       {false, false, "This arrow has other motion. Its endpoints follow their own tracks."}},
      {"other end on a point track",
       {false, on_ball(a, 5), {}, {}, project::PointTrack{{{Ticks(0), {0, 0}}}, std::nullopt}},
       "Start only",
       {false, false, "This arrow has other motion. Its endpoints follow their own tracks."}},
  };
  for (const Case& c : cases) {
    Scene s;
    s.tracks = {a, b};
    Drawing d = pass();
    d.arrow_tracking = c.tracking;
    const AttachmentView v = attachment_view(d, s.input());
    ASSERT_TRUE(v.move_with_ball) << c.label;
    EXPECT_EQ(v.move_with_ball->first_label, c.first) << c.label;
    EXPECT_TRUE(v.move_with_ball->first.selected) << c.label;
    EXPECT_EQ(v.move_with_ball->whole, c.whole) << c.label;
    EXPECT_FALSE(v.track_both) << c.label;
  }
  // Without a ball sample at the frame the whole arrow cannot be carried.
  Scene s;
  s.tracks = {a};
  s.time = Ticks(150 * F);
  Drawing d = pass(200);
  d.arrow_tracking = project::ArrowTracking{false, on_ball(a, 5), {}, {}, {}};
  EXPECT_EQ(attachment_view(d, s.input()).move_with_ball->whole.hover,
            "Choose a frame where the attached ball is visible.");
}

TEST(ArrowAttachment, TrackingNeedsALaterFrameOfTheArrowAndTheClip) {
  struct Case {
    const char* label;
    std::int64_t clip_frames;
    std::int64_t arrow_frames;
    std::int64_t frame;
    bool can_track;
  };
  const Case cases[] = {
      {"inside", 1000, 100, 98, true},
      {"one before the arrow's last frame", 1000, 100, 99, true},
      {"the arrow's last frame", 1000, 100, 100, false},
      {"the clip's last frame", 50, 100, 49, false},
      {"before the clip's last frame", 50, 100, 48, true},
  };
  for (const Case& c : cases) {
    Scene s;
    s.clip = video(c.clip_frames);
    s.time = Ticks(c.frame * F);
    Drawing d = pass(c.arrow_frames);
    const AttachmentView v = attachment_view(d, s.input());
    EXPECT_EQ(v.ends[0].track_point.enabled, c.can_track) << c.label;
    EXPECT_EQ(v.ends[1].track_point.enabled, c.can_track) << c.label;
    ASSERT_TRUE(v.track_both) << c.label;
    EXPECT_EQ(v.track_both->enabled, c.can_track) << c.label;
    if (!c.can_track) {
      EXPECT_EQ(v.ends[0].track_point.hover,
                "Choose an earlier frame in the arrow's duration to track forward.")
          << c.label;
    }
  }
}

TEST(ArrowAttachment, TrackingClicksRequestTheirEndpoints) {
  Scene s;
  Drawing d = pass();
  const Drawing kept = d;
  EXPECT_EQ(click_attachment(d, s.input(), AttachmentClick::TrackPoint, ArrowEndpoint::Tail).track,
            EndpointIndices{0});
  EXPECT_EQ(click_attachment(d, s.input(), AttachmentClick::TrackPoint, ArrowEndpoint::Tip).track,
            EndpointIndices{1});
  EXPECT_EQ(click_attachment(d, s.input(), AttachmentClick::TrackBoth).track,
            (EndpointIndices{0, 1}));
  EXPECT_EQ(d, kept);
  s.job = true;
  EXPECT_EQ(click_attachment(d, s.input(), AttachmentClick::TrackBoth), ClickOutcome{});
  s.job = false;
  s.time.reset();
  const AttachmentView v = attachment_view(d, s.input());
  EXPECT_FALSE(v.ends[0].fixed.enabled);
  EXPECT_FALSE(v.ends[0].ball.enabled);
  EXPECT_FALSE(v.ends[0].track_point.enabled);
  EXPECT_EQ(click_attachment(d, s.input(), AttachmentClick::TrackPoint, ArrowEndpoint::Tail),
            ClickOutcome{});
}

TEST(ArrowAttachment, BallOnACarriedArrowFirstStopsCarryingIt) {
  Scene s;
  const BallTrack a = rolling_ball();
  const BallTrack b = rolling_ball();  // newer: the candidate
  s.tracks = {a, b};
  Drawing d = pass();
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tail, a, s.clip, *s.time));
  ASSERT_TRUE(d.set_moves_with_ball(ArrowEndpoint::Tail, true, s.clip, s.tracks, *s.time));
  const ClickOutcome out =
      click_attachment(d, s.input(), AttachmentClick::Ball, ArrowEndpoint::Tip);
  EXPECT_TRUE(out.changed);
  EXPECT_FALSE(d.arrow_tracking->move_with_ball);
  EXPECT_EQ(std::get<project::EndpointAnchor::Ball>(d.arrow_tracking->tip_anchor->value).track_id,
            b.id);
}

TEST(ArrowAttachment, MoveWithBallButtonsSwitchTheCarry) {
  Scene s;
  s.tracks = {rolling_ball()};
  Drawing d = pass();
  ASSERT_TRUE(d.attach_ball(ArrowEndpoint::Tip, s.tracks[0], s.clip, *s.time));
  EXPECT_FALSE(click_attachment(d, s.input(), AttachmentClick::MoveEndOnly).changed);
  EXPECT_TRUE(click_attachment(d, s.input(), AttachmentClick::WholeArrow).changed);
  EXPECT_TRUE(d.arrow_tracking->move_with_ball);
  EXPECT_TRUE(attachment_view(d, s.input()).move_with_ball->whole.selected);
  EXPECT_FALSE(click_attachment(d, s.input(), AttachmentClick::WholeArrow).changed);
  EXPECT_TRUE(click_attachment(d, s.input(), AttachmentClick::MoveEndOnly).changed);
  EXPECT_FALSE(d.arrow_tracking->move_with_ball);
  // "Fixed" on the bound end puts it where the ball was and stops it moving.
  EXPECT_TRUE(click_attachment(d, s.input(), AttachmentClick::Fixed, ArrowEndpoint::Tip).changed);
  EXPECT_TRUE(attachment_view(d, s.input()).ends[1].fixed.selected);
  EXPECT_FALSE(click_attachment(d, s.input(), AttachmentClick::Fixed, ArrowEndpoint::Tip).changed);
}

TEST(ArrowAppearance, PaletteMatchesAllFourChannels) {
  EXPECT_EQ(palette_index({255, 77, 148, 255}), 4u);
  EXPECT_EQ(palette_index({255, 77, 148, 254}), std::nullopt);
}

// ---- Pitch motion ----

project::MotionDrawing motion(project::MotionProfile profile) {
  project::MotionDrawing m;
  m.from = {project::MotionAnchor::Pitch{}};
  m.to = {project::MotionAnchor::Player{}};
  m.profile = profile;
  return m;
}

Drawing pitch_arrow(std::int32_t z,
                    project::MotionProfile profile = {project::MotionProfile::GroundPass{}}) {
  Drawing d = pass();
  d.z_order = z;
  d.style.motion = motion(profile);
  return d;
}

TEST(PitchMotion, ProfilePairsStayWithinPassOrRun) {
  using P = project::MotionProfile;
  struct Case {
    P profile;
    std::array<std::string_view, 2> labels;
    std::size_t selected;
    P second;  // after choosing the second button
  };
  const Case cases[] = {
      {{P::GroundPass{}}, {"Ground pass", "Lofted pass"}, 0, {P::LoftedPass{}}},
      {{P::LoftedPass{}}, {"Ground pass", "Lofted pass"}, 1, {P::LoftedPass{}}},
      {{P::Run{false}}, {"Sprint", "Jog"}, 0, {P::Run{true}}},
      {{P::Run{true}}, {"Sprint", "Jog"}, 1, {P::Run{true}}},
  };
  for (const Case& c : cases) {
    Drawing d = pitch_arrow(0, c.profile);
    const auto v = pitch_motion_view(d, {}, true);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->profiles, c.labels) << name_of(c.profile);
    EXPECT_EQ(v->profile, c.selected) << name_of(c.profile);
    EXPECT_EQ(choose_profile(d, 1), c.selected == 0);
    EXPECT_EQ(d.style.motion->profile, c.second);
  }
  EXPECT_EQ(pitch_motion_view(pitch_arrow(0), {}, true)->route, "Pitch  →  Player’s feet");
  EXPECT_EQ(pitch_motion_view(pass(), {}, true), std::nullopt);
}

TEST(PitchMotion, PreviousArrowByLowerSignedZThenLaterInTheList) {
  Drawing self = pitch_arrow(-1);
  Drawing below = pitch_arrow(-5);
  Drawing tie_first = pitch_arrow(-3);
  Drawing tie_second = pitch_arrow(-3);
  Drawing no_motion = pass();
  no_motion.z_order = -2;
  Drawing other_time = pitch_arrow(-2);
  other_time.start = Ticks(F);
  Drawing above = pitch_arrow(7);
  const std::vector<Drawing> drawings{below,      tie_first, tie_second, no_motion,
                                      other_time, above,     self};
  const Drawing* previous = previous_arrow(self, drawings);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->id, tie_second.id);
  EXPECT_EQ(previous_arrow(below, drawings), nullptr);
  EXPECT_EQ(pitch_motion_view(below, drawings, true)->previous, nullptr);
}

TEST(PitchMotion, TimedToMeetStoresThePreviousArrow) {
  Drawing d = pitch_arrow(2);
  const project::Uuid previous = project::Uuid::new_v4();
  EXPECT_FALSE(choose_start_rule(d, 0, previous));
  EXPECT_TRUE(choose_start_rule(d, 2, previous));
  EXPECT_EQ(d.style.motion->start,
            (project::MotionStart{project::MotionStart::MeetWith{previous}}));
  EXPECT_EQ(pitch_motion_view(d, {}, true)->start_rule, 2u);
  EXPECT_TRUE(choose_start_rule(d, 1, previous));
  EXPECT_EQ(d.style.motion->start, (project::MotionStart{project::MotionStart::WithPrevious{}}));
}

TEST(PitchMotion, TrackButtonsFollowTheFlag) {
  const auto on = pitch_motion_view(pitch_arrow(0), {}, true);
  EXPECT_EQ(
      on->track_start,
      (ButtonView{false, true, "Follow the image point at the arrow’s start from this frame"}));
  EXPECT_EQ(on->track_end,
            (ButtonView{false, true, "Follow the image point at the arrow’s end from this frame"}));
  const auto off = pitch_motion_view(pitch_arrow(0), {}, false);
  EXPECT_EQ(off->track_start,
            (ButtonView{false, false, "Choose a video frame before the end of this drawing."}));
  EXPECT_FALSE(off->track_end.enabled);
}

}  // namespace
}  // namespace kestrova::app::arrow_controls
