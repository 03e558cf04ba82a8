#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/arrow_ball.hpp"
#include "project/ball_look.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "project/motion_drawing.hpp"
#include "tests/support/json_cases.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t S = Ticks::kPerSecond;
constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

const Uuid kId = *Uuid::parse("6f1c2b9a-3d4e-4f50-8a6b-7c8d9e0f1a2b");
const Uuid kClip = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

// ---------------------------------------------------------------------------------------------
// Reading and writing

using test::JsonCase;
using test::kFails;
using test::reread;

#define ID "6f1c2b9a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
#define CLIP "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
#define COLOR R"({"r":255,"g":197,"b":61,"a":255})"
#define STYLE_HEAD \
  R"({"color":)" COLOR R"(,"stroke_width":6.0,"dashed":false,"draw_on_animation":true,)"
#define STYLE_REQUIRED STYLE_HEAD R"("draw_on_duration":40500,"fill_opacity":0.28)"
#define STYLE STYLE_REQUIRED R"(,"glow":false,"spotlight_beam":false,"under_players":false})"
#define STYLE_ALL_ON STYLE_REQUIRED R"(,"glow":true,"spotlight_beam":true,"under_players":true})"
#define SPOT R"({"Spotlight":{"center":{"x":0.5,"y":0.6},"radius_x":0.05,"radius_y":0.03}})"
#define HEAD R"({"id":")" ID R"(","clip_id":")" CLIP R"(","start":90000,"duration":180000,)"
#define DRAWING_WITHOUT_LISTS HEAD R"("kind":)" SPOT R"(,"style":)" STYLE R"(,"z_order":3)"
#define DRAWING DRAWING_WITHOUT_LISTS R"(,"keyframes":[]})"

const JsonCase kJsonCases[] = {
    // Drawings
    {"drawing without keyframes and tracking", reread<Drawing>, DRAWING_WITHOUT_LISTS "}", DRAWING},
    {"drawing with arrow tracking null", reread<Drawing>,
     DRAWING_WITHOUT_LISTS R"(,"arrow_tracking":null})", DRAWING},
    {"drawing with empty arrow tracking", reread<Drawing>,
     DRAWING_WITHOUT_LISTS R"(,"arrow_tracking":{}})",
     DRAWING_WITHOUT_LISTS R"(,"keyframes":[],"arrow_tracking":{}})"},
    {"drawing keys in any order, unknown keys skipped", reread<Drawing>,
     R"({"z_order":3,"style":)" STYLE R"(,"kind":)" SPOT
     R"(,"layer":{"a":[null,{"b":"}"}]},"duration":180000,"start":90000,"clip_id":")" CLIP
     R"(","id":")" ID R"("})",
     DRAWING},
    {"drawing without z_order", reread<Drawing>,
     HEAD R"("kind":)" SPOT R"(,"style":)" STYLE R"(,"keyframes":[]})", kFails},
    {"drawing with keyframes null", reread<Drawing>, DRAWING_WITHOUT_LISTS R"(,"keyframes":null})",
     kFails},
    {"drawing with a key twice", reread<Drawing>, DRAWING_WITHOUT_LISTS R"(,"z_order":4})", kFails},
    {"z_order at the 32-bit limit", reread<Drawing>,
     HEAD R"("kind":)" SPOT R"(,"style":)" STYLE R"(,"z_order":2147483647})",
     HEAD R"("kind":)" SPOT R"(,"style":)" STYLE R"(,"z_order":2147483647,"keyframes":[]})"},
    {"z_order beyond the 32-bit limit", reread<Drawing>,
     HEAD R"("kind":)" SPOT R"(,"style":)" STYLE R"(,"z_order":2147483648})", kFails},
    {"z_order with a fraction", reread<Drawing>,
     HEAD R"("kind":)" SPOT R"(,"style":)" STYLE R"(,"z_order":3.0})", kFails},
    {"start with an exponent", reread<Drawing>,
     R"({"id":")" ID R"(","clip_id":")" CLIP R"(","start":9e4,"duration":0,"kind":)" SPOT
     R"(,"style":)" STYLE R"(,"z_order":3})",
     kFails},
    {"kind as a bare variant name", reread<Drawing>,
     HEAD R"("kind":"Spotlight","style":)" STYLE R"(,"z_order":3})", kFails},
    {"drawing as array without the trailing lists", reread<Drawing>,
     R"([")" ID R"(",")" CLIP R"(",90000,180000,)" SPOT R"(,)" STYLE R"(,3])", DRAWING},
    {"drawing as array without z_order", reread<Drawing>,
     R"([")" ID R"(",")" CLIP R"(",90000,180000,)" SPOT R"(,)" STYLE R"(])", kFails},
    {"drawing as array of ten", reread<Drawing>,
     R"([")" ID R"(",")" CLIP R"(",90000,180000,)" SPOT R"(,)" STYLE R"(,3,[],null,0])", kFails},
    // Styles
    {"style without the three switches", reread<DrawingStyle>, STYLE_REQUIRED "}", STYLE_ALL_ON},
    {"style with motion and follow null", reread<DrawingStyle>,
     STYLE_REQUIRED R"(,"motion":null,"follow":null,"extra":[1]})", STYLE_ALL_ON},
    {"style without fill_opacity", reread<DrawingStyle>, STYLE_HEAD R"("draw_on_duration":40500})",
     kFails},
    {"style with glow null", reread<DrawingStyle>, STYLE_REQUIRED R"(,"glow":null})", kFails},
    {"style with a fractional draw-on duration", reread<DrawingStyle>,
     STYLE_HEAD R"("draw_on_duration":40500.5,"fill_opacity":0.28})", kFails},
    {"style as array of six", reread<DrawingStyle>, R"([)" COLOR R"(,6,false,true,40500,0.28])",
     STYLE_ALL_ON},
    {"style as array of five", reread<DrawingStyle>, R"([)" COLOR R"(,6,false,true,40500])",
     kFails},
    {"style as array of twelve", reread<DrawingStyle>,
     R"([)" COLOR R"(,6,false,true,40500,0.28,true,true,true,null,null,0])", kFails},
    // Kinds
    {"spotlight", reread<DrawingKind>, SPOT, SPOT},
    {"spotlight payload as array", reread<DrawingKind>, R"({"Spotlight":[[0.5,0.6],0.05,0.03]})",
     SPOT},
    {"spotlight payload with unknown key", reread<DrawingKind>,
     R"({"Spotlight":{"radius_y":0.03,"beam":{},"center":{"x":0.5,"y":0.6},"radius_x":0.05}})",
     SPOT},
    {"spotlight payload with a key twice", reread<DrawingKind>,
     R"({"Spotlight":{"center":{"x":0.5,"y":0.6},"radius_x":0.05,"radius_y":0.03,"radius_x":1}})",
     kFails},
    {"spotlight without radius_y", reread<DrawingKind>,
     R"({"Spotlight":{"center":{"x":0.5,"y":0.6},"radius_x":0.05}})", kFails},
    {"arrow without control", reread<DrawingKind>,
     R"({"PassArrow":{"start":{"x":0.1,"y":0.2},"end":{"x":0.3,"y":0.4}}})",
     R"({"PassArrow":{"start":{"x":0.1,"y":0.2},"end":{"x":0.3,"y":0.4},"control":null}})"},
    {"arrow as array without control", reread<DrawingKind>, R"({"RunArrow":[[0.1,0.2],[0.3,0.4]]})",
     R"({"RunArrow":{"start":{"x":0.1,"y":0.2},"end":{"x":0.3,"y":0.4},"control":null}})"},
    {"arrow with control", reread<DrawingKind>,
     R"({"RunArrow":{"start":{"x":0.1,"y":0.2},"end":{"x":0.3,"y":0.4},"control":[0.5,0.5]}})",
     R"({"RunArrow":{"start":{"x":0.1,"y":0.2},"end":{"x":0.3,"y":0.4},)"
     R"("control":{"x":0.5,"y":0.5}}})"},
    {"arrow without end", reread<DrawingKind>, R"({"PassArrow":{"start":{"x":0.1,"y":0.2}}})",
     kFails},
    {"text label", reread<DrawingKind>,
     R"({"TextLabel":{"pos":{"x":0.1,"y":0.9},"text":"Kanté – 7","font_size_norm":0.04}})",
     R"({"TextLabel":{"pos":{"x":0.1,"y":0.9},"text":"Kanté – 7","font_size_norm":0.04}})"},
    {"text label with a number as text", reread<DrawingKind>,
     R"({"TextLabel":{"pos":{"x":0.1,"y":0.9},"text":7,"font_size_norm":0.04}})", kFails},
    {"zone of no points", reread<DrawingKind>, R"({"ShadedZone":{"points":[]}})",
     R"({"ShadedZone":{"points":[]}})"},
    {"overlay", reread<DrawingKind>,
     R"({"Overlay":{"shapes":[{"points":[[0.5,1.5]],"width":0,"color":)" COLOR
     R"(,"glow":null,"foreground":true}]}})",
     R"({"Overlay":{"shapes":[{"points":[{"x":0.5,"y":1.5}],"width":0.0,"color":)" COLOR
     R"(,"glow":null,"foreground":true}]}})"},
    {"kind tagged with null", reread<DrawingKind>, R"({"ZoomRegion":null})", kFails},
    {"kind with two variant keys", reread<DrawingKind>,
     R"({"PlayerLine":{"start":[0,0],"end":[1,1]},"FreehandPen":{"points":[]}})", kFails},
    {"kind with no key", reread<DrawingKind>, "{}", kFails},
    {"kind naming no variant", reread<DrawingKind>, R"({"Circle":{"center":[0,0]}})", kFails},
    {"kind name in lower case", reread<DrawingKind>, R"({"freehandPen":{"points":[]}})", kFails},
};

class DrawingJson : public testing::TestWithParam<JsonCase> {};

TEST_P(DrawingJson, ReadsOrFailsAndWritesCanonically) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(c.reread(c.input), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Forms, DrawingJson, testing::ValuesIn(kJsonCases), test::json_case_name);

PlayerTrack player_track(float x) {
  PlayerTrack track;
  track.id = kId;
  track.start = Ticks(4 * S);
  track.fps = FrameRate::make(30000, 1001);
  track.feet = {{{x, 400.0f}, {x, 395.5f}, PixelPoint{x, 401.25f}},
                {{x + 3.0f, 402.0f}, {x + 1.0f, 396.0f}, std::nullopt}};
  return track;
}

DrawingStyle full_style() {
  DrawingStyle style;
  style.color = {12, 34, 56, 200};
  style.stroke_width = 4.5f;
  style.dashed = true;
  style.draw_on_animation = true;
  style.draw_on_duration = Ticks(27'000);
  style.fill_opacity = 0.35f;
  style.glow = false;
  style.spotlight_beam = true;
  style.under_players = false;
  style.motion =
      MotionDrawing{.from = {MotionAnchor::Player{player_track(610.0f), {612.5f, 401.0f}}},
                    .to = {MotionAnchor::Ball{{955.25f, 300.0f}}},
                    .bend = -2.75f,
                    .profile = {MotionProfile::Run{true}},
                    .start = {MotionStart::MeetWith{kClip}},
                    .scale = {0.1216f, 33.9f, 0.4f},
                    .shot_start = Ticks(4 * S)};
  style.follow = FollowDrawing{.player = player_track(100.0f),
                               .initial = {101.0f, 402.5f},
                               .attached_at = Ticks(5 * S),
                               .detached_at = Ticks(9 * S),
                               .shot_start = std::nullopt,
                               .scale = {0.2f, 10.0f, 0.55f}};
  return style;
}

ArrowTracking ball_and_fixed_tracking() {
  ArrowTracking tracking;
  tracking.move_with_ball = true;
  tracking.tail_anchor = EndpointAnchor{EndpointAnchor::Fixed{}};
  tracking.tip_anchor =
      EndpointAnchor{EndpointAnchor::Ball{kId, Ticks(3003), Vec2Norm{0.625f, 0.4375f}}};
  tracking.tip =
      PointTrack{{{Ticks(0), {0.01f, -0.02f}}, {Ticks(3003), {0.03f, 0.0f}}}, Ticks(6006)};
  return tracking;
}

std::vector<DrawingKind> every_kind() {
  OverlayShape shape{
      {{0.1f, 0.2f}, {1.25f, -0.5f}}, 3.0f, {1, 2, 3, 4}, ColorRgba{5, 6, 7, 8}, true};
  return {
      {DrawingKind::Overlay{{shape, OverlayShape{}}}},
      {DrawingKind::PassArrow{{0.1f, 0.2f}, {0.7f, 0.8f}, Vec2Norm{0.4f, 0.1f}}},
      {DrawingKind::RunArrow{{0.1f, 0.2f}, {0.7f, 0.8f}, std::nullopt}},
      {DrawingKind::Spotlight{{0.5f, 0.6f}, 0.05f, 0.03f}},
      {DrawingKind::PlayerLine{{0.0f, 1.0f}, {1.0f, 0.0f}}},
      {DrawingKind::ShadedZone{{{0.1f, 0.1f}, {0.3f, 0.1f}, {0.2f, 0.3f}}}},
      {DrawingKind::FreehandPen{{{0.1f, 0.1f}, {0.15f, 0.12f}}}},
      {DrawingKind::TextLabel{{0.2f, 0.9f}, "Pass \"through\" ⚽\n", 0.045f}},
      {DrawingKind::ZoomRegion{{0.33f, 0.66f}, 2.5f}},
  };
}

TEST(DrawingJsonRoundTrip, EveryKindWithMotionFollowAndTracking) {
  for (const DrawingKind& kind : every_kind()) {
    Drawing d{.id = kId,
              .clip_id = kClip,
              .start = Ticks(-5),
              .duration = Ticks(kMaxTicks),
              .kind = kind,
              .style = full_style(),
              .z_order = std::numeric_limits<std::int32_t>::min(),
              .keyframes = {{Ticks(0), {0.1f, 0.0f}}, {Ticks(S), {-0.3f, 1e-7f}}},
              .arrow_tracking = ball_and_fixed_tracking()};
    const std::string text = json::write(to_json(d), {.layout = json::Layout::Pretty});
    const auto back = json::read_text<Drawing>(text);
    ASSERT_TRUE(back.has_value()) << name_of(kind) << ": " << back.error().text() << "\n" << text;
    EXPECT_EQ(*back, d) << text;
    EXPECT_EQ(json::write(to_json(*back), {.layout = json::Layout::Pretty}), text);
  }
}

TEST(DrawingJsonRoundTrip, KeysInOrderAndOptionalMembersLeftOut) {
  Drawing d{.id = kId,
            .clip_id = kClip,
            .start = Ticks(1),
            .duration = Ticks(2),
            .kind = {DrawingKind::PlayerLine{{0.0f, 0.5f}, {1.0f, 0.5f}}},
            .style = {},
            .z_order = 7,
            .keyframes = {},
            .arrow_tracking = std::nullopt};
  d.style.color = {1, 2, 3, 4};
  EXPECT_EQ(json::write_value(d),
            R"({"id":")" ID R"(","clip_id":")" CLIP R"(","start":1,"duration":2,)"
            R"("kind":{"PlayerLine":{"start":{"x":0.0,"y":0.5},"end":{"x":1.0,"y":0.5}}},)"
            R"("style":{"color":{"r":1,"g":2,"b":3,"a":4},"stroke_width":0.0,"dashed":false,)"
            R"("draw_on_animation":false,"draw_on_duration":0,"fill_opacity":0.0,"glow":true,)"
            R"("spotlight_beam":true,"under_players":true},"z_order":7,"keyframes":[]})");
}

// ---------------------------------------------------------------------------------------------
// Copies and equality

Drawing tracked_arrow() {
  Drawing d;
  d.id = kId;
  d.clip_id = kClip;
  d.duration = Ticks(10 * S);
  d.kind = {DrawingKind::PassArrow{{0.2f, 0.5f}, {0.6f, 0.5f}, Vec2Norm{0.4f, 0.3f}}};
  d.style = full_style();
  d.keyframes = {{Ticks(0), {0.0f, 0.0f}}, {Ticks(S), {0.1f, 0.0f}}};
  d.arrow_tracking = ball_and_fixed_tracking();
  return d;
}

TEST(DrawingEquality, CopiesAreDeep) {
  const Drawing original = tracked_arrow();
  Drawing copy = original;
  ASSERT_EQ(copy, original);
  copy.style.motion->bend = 1.0f;
  copy.style.follow->detached_at.reset();
  copy.arrow_tracking->tip->keyframes.clear();
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.style.motion->bend, -2.75f);
  EXPECT_EQ(original.style.follow->detached_at, Ticks(9 * S));
  EXPECT_EQ(original.arrow_tracking->tip->keyframes.size(), 2u);

  Drawing assigned;
  assigned = original;
  assigned.style.motion.reset();
  EXPECT_TRUE(original.style.motion.has_value());
  EXPECT_NE(assigned, original);
}

TEST(DrawingEquality, ComparesEveryMemberAsValues) {
  const Drawing base = tracked_arrow();
  const auto differs = [&](auto change) {
    Drawing d = base;
    change(d);
    return d != base;
  };
  EXPECT_TRUE(differs([](Drawing& d) { std::swap(d.keyframes[0], d.keyframes[1]); }));
  EXPECT_TRUE(differs([](Drawing& d) { d.z_order = 1; }));
  EXPECT_TRUE(differs([](Drawing& d) { d.arrow_tracking.reset(); }));
  EXPECT_TRUE(differs([](Drawing& d) { d.style.follow.reset(); }));
  EXPECT_TRUE(differs(
      [](Drawing& d) { d.style.motion->start = MotionStart{MotionStart::AfterPrevious{}}; }));
  EXPECT_TRUE(differs([](Drawing& d) {
    const auto& a = std::get<DrawingKind::PassArrow>(d.kind.value);
    d.kind = {DrawingKind::RunArrow{a.start, a.end, a.control}};
  }));
  Drawing zero = base;
  Drawing negative_zero = base;
  zero.style.stroke_width = 0.0f;
  negative_zero.style.stroke_width = -0.0f;
  EXPECT_EQ(zero, negative_zero);
  Drawing nan = base;
  nan.style.fill_opacity = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(nan, nan);
}

// ---------------------------------------------------------------------------------------------
// Keyframes

TEST(DrawingKeyframes, OffsetInterpolatesAndHoldsTheEnds) {
  Drawing d;
  d.keyframes = {{Ticks(0), {0.1f, 0.0f}}, {Ticks(90'000), {0.3f, 0.0f}}};
  struct Case {
    std::int64_t t;
    float x;
  };
  for (const Case c : {Case{45'000, 0.2f}, Case{-10, 0.1f}, Case{0, 0.1f}, Case{90'000, 0.3f},
                       Case{200'000, 0.3f}}) {
    EXPECT_FLOAT_EQ(d.offset_at(Ticks(c.t)).x, c.x) << c.t;
  }
  EXPECT_EQ(Drawing{}.offset_at(Ticks(5)), (Vec2Norm{0.0f, 0.0f}));

  // Of keyframes sharing a time the last one applies there; interpolation goes on from it.
  d.keyframes = {{Ticks(0), {0.0f, 0.0f}},
                 {Ticks(100), {0.5f, 0.0f}},
                 {Ticks(100), {1.0f, 0.0f}},
                 {Ticks(200), {0.0f, 0.0f}}};
  EXPECT_EQ(d.offset_at(Ticks(100)).x, 1.0f);
  EXPECT_EQ(d.offset_at(Ticks(150)).x, 0.5f);

  // Times far apart do not overflow.
  d.keyframes = {{Ticks(-kMaxTicks), {0.0f, 0.0f}}, {Ticks(kMaxTicks), {1.0f, 0.0f}}};
  const float x = d.offset_at(Ticks(kMaxTicks - 1)).x;
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_GE(x, 0.0f);
  EXPECT_LE(x, 1.0f);
}

std::vector<std::int64_t> times_of(const std::vector<MotionKeyframe>& keyframes) {
  std::vector<std::int64_t> out;
  for (const auto& k : keyframes) out.push_back(k.time.value);
  return out;
}

TEST(DrawingKeyframes, InsertReplacesWithin1080Ticks) {
  struct Case {
    const char* label;
    std::vector<std::int64_t> existing;
    std::int64_t t;
    std::vector<std::int64_t> times;
    std::int64_t replaced;  // the keyframe that now carries the new offset
  };
  const Case cases[] = {
      {"1080 ticks away replaces", {0, 9000}, 1080, {1080, 9000}, 0},
      {"1080 ticks before replaces", {9000}, 9000 - 1080, {7920}, 0},
      {"1081 ticks away is added", {0, 9000}, 1081, {0, 1081, 9000}, 1},
      {"the first near keyframe in stored order wins", {0, 1500}, 700, {700, 1500}, 0},
      {"added at the end", {0}, 5000, {0, 5000}, 1},
      {"added to an empty list", {}, -4, {-4}, 0},
      {"far from the extremes", {-kMaxTicks}, kMaxTicks, {-kMaxTicks, kMaxTicks}, 1},
  };
  for (const Case& c : cases) {
    Drawing d;
    for (auto t : c.existing) d.keyframes.push_back({Ticks(t), {0.0f, 0.0f}});
    d.set_keyframe(Ticks(c.t), {0.5f, -0.5f});
    EXPECT_EQ(times_of(d.keyframes), c.times) << c.label;
    EXPECT_EQ(d.keyframes.at(c.replaced).offset, (Vec2Norm{0.5f, -0.5f})) << c.label;
  }

  // A replaced keyframe that moves past its neighbour is sorted in, stably.
  std::vector<MotionKeyframe> list{{Ticks(1000), {1, 0}}, {Ticks(1500), {2, 0}}};
  insert_motion_keyframe(list, Ticks(2000), {3, 0});
  EXPECT_EQ(times_of(list), (std::vector<std::int64_t>{1500, 2000}));
  EXPECT_EQ(list[1].offset.x, 3.0f);
}

// ---------------------------------------------------------------------------------------------
// Draw-on progress

TEST(DrawingProgress, EasesOutOverTheDrawOnWithinTheWindow) {
  Drawing d;
  d.start = Ticks(S);
  d.duration = Ticks(5 * S);
  d.style.draw_on_animation = true;
  d.style.draw_on_duration = Ticks(90'000);
  struct Case {
    std::int64_t t;
    float progress;
  };
  for (const Case c : {Case{S - 1, 0.0f}, Case{S, 0.0f}, Case{S + 45'000, 0.875f},
                       Case{2 * S, 1.0f}, Case{6 * S, 1.0f}, Case{6 * S + 1, 0.0f}}) {
    EXPECT_FLOAT_EQ(d.draw_progress_at(Ticks(c.t)), c.progress) << c.t;
  }

  d.style.draw_on_animation = false;
  EXPECT_EQ(d.draw_progress_at(Ticks(S)), 1.0f);
  EXPECT_EQ(d.draw_progress_at(Ticks(6 * S + 1)), 0.0f);
  d.style.draw_on_animation = true;
  d.style.draw_on_duration = Ticks(-1);
  EXPECT_EQ(d.draw_progress_at(Ticks(S)), 1.0f);

  // The end of the window saturates instead of wrapping.
  d.start = Ticks(kMaxTicks - 10);
  d.duration = Ticks(100);
  d.style.draw_on_duration = Ticks(0);
  EXPECT_EQ(d.draw_progress_at(Ticks(kMaxTicks)), 1.0f);
  d.duration = Ticks(0);
  EXPECT_EQ(d.draw_progress_at(Ticks(kMaxTicks - 10)), 1.0f);
  EXPECT_EQ(d.draw_progress_at(Ticks(kMaxTicks - 9)), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Arrow ends over time

Drawing straight_arrow(std::optional<Vec2Norm> control = std::nullopt) {
  Drawing d;
  d.kind = {DrawingKind::RunArrow{{0.2f, 0.5f}, {0.6f, 0.5f}, control}};
  return d;
}

const DrawingKind::RunArrow& run_arrow(const Drawing& d) {
  return std::get<DrawingKind::RunArrow>(d.kind.value);
}

TEST(DrawingArrowMotion, FixedTailStaysWhileTipAndControlFollowKeyframes) {
  Drawing d = straight_arrow(Vec2Norm{0.4f, 0.3f});
  d.keyframes = {{Ticks(0), {0.0f, 0.0f}}, {Ticks(S), {0.2f, 0.1f}}};
  d.arrow_tracking = ArrowTracking{};
  d.arrow_tracking->tail_anchor = EndpointAnchor{EndpointAnchor::Fixed{}};

  const Drawing r = d.resolved_at(Ticks(S));
  EXPECT_EQ(run_arrow(r).start, (Vec2Norm{0.2f, 0.5f}));
  EXPECT_FLOAT_EQ(run_arrow(r).end.x, 0.8f);
  EXPECT_FLOAT_EQ(run_arrow(r).end.y, 0.6f);
  EXPECT_FLOAT_EQ(run_arrow(r).control->x, 0.5f);
  EXPECT_FLOAT_EQ(run_arrow(r).control->y, 0.35f);
  EXPECT_TRUE(r.keyframes.empty());
  EXPECT_FALSE(r.arrow_tracking.has_value());
  EXPECT_EQ(d.keyframes.size(), 2u);  // the drawing itself is unchanged
}

TEST(DrawingArrowMotion, TrackedTipTakesOverFromItsFirstKeyframe) {
  Drawing d = straight_arrow();
  d.keyframes = {{Ticks(0), {0.0f, 0.1f}}};
  d.arrow_tracking = ArrowTracking{};
  d.arrow_tracking->tip =
      PointTrack{{{Ticks(S), {0.1f, 0.0f}}, {Ticks(2 * S), {0.2f, 0.0f}}}, Ticks(S + 1)};
  // A ball anchor does not change the motion of its end.
  d.arrow_tracking->tip_anchor =
      EndpointAnchor{EndpointAnchor::Ball{kId, Ticks(0), Vec2Norm{0.9f, 0.9f}}};

  EXPECT_EQ(d.arrow_motion(ArrowEndpoint::Tip, Ticks(S - 1)), (Vec2Norm{0.0f, 0.1f}));
  EXPECT_EQ(d.arrow_motion(ArrowEndpoint::Tip, Ticks(S)), (Vec2Norm{0.1f, 0.0f}));
  EXPECT_FLOAT_EQ(d.arrow_motion(ArrowEndpoint::Tip, Ticks(S + S / 2)).x, 0.15f);
  EXPECT_EQ(d.arrow_motion(ArrowEndpoint::Tip, Ticks(10 * S)), (Vec2Norm{0.2f, 0.0f}));
  EXPECT_EQ(d.arrow_motion(ArrowEndpoint::Tail, Ticks(10 * S)), (Vec2Norm{0.0f, 0.1f}));
}

TEST(DrawingArrowMotion, ControlPointMovesByTheMeanOfTheEnds) {
  Drawing d = straight_arrow(Vec2Norm{0.4f, 0.2f});
  d.arrow_tracking = ArrowTracking{};
  d.arrow_tracking->tail = PointTrack{{{Ticks(0), {0.1f, 0.0f}}}, std::nullopt};
  d.arrow_tracking->tip = PointTrack{{{Ticks(0), {0.3f, 0.0f}}}, std::nullopt};
  EXPECT_FLOAT_EQ(d.arrow_curve_offset(Ticks(5)).x, 0.2f);
  const Drawing r = d.resolved_at(Ticks(5));
  EXPECT_FLOAT_EQ(run_arrow(r).start.x, 0.3f);
  EXPECT_FLOAT_EQ(run_arrow(r).end.x, 0.9f);
  EXPECT_FLOAT_EQ(run_arrow(r).control->x, 0.6f);
}

TEST(DrawingResolvedAt, ClampsMovedPointsButNotOverlayPoints) {
  Drawing zone;
  zone.kind = {DrawingKind::ShadedZone{{{0.7f, 0.2f}, {0.9f, 0.4f}}}};
  zone.keyframes = {{Ticks(0), {0.5f, 0.0f}}};
  EXPECT_EQ(zone.resolved_at(Ticks(0)).kind,
            (DrawingKind{DrawingKind::ShadedZone{{{1.0f, 0.2f}, {1.0f, 0.4f}}}}));

  Drawing overlay = zone;
  overlay.kind = {DrawingKind::Overlay{{OverlayShape{{{0.9f, 0.5f}}, 0.0f, {}, {}, false}}}};
  const Drawing moved = overlay.resolved_at(Ticks(0));
  EXPECT_FLOAT_EQ(std::get<DrawingKind::Overlay>(moved.kind.value).shapes[0].points[0].x, 1.4f);

  // A tracked arrow end is clamped too; an untracked arrow moves as a whole, clamped.
  Drawing arrow = straight_arrow(Vec2Norm{0.4f, 0.3f});
  arrow.keyframes = {{Ticks(0), {0.5f, -0.6f}}};
  const Drawing whole = arrow.resolved_at(Ticks(0));
  EXPECT_FLOAT_EQ(run_arrow(whole).start.x, 0.7f);
  EXPECT_EQ(run_arrow(whole).start.y, 0.0f);
  EXPECT_EQ(run_arrow(whole).end, (Vec2Norm{1.0f, 0.0f}));
  arrow.arrow_tracking = ArrowTracking{};
  arrow.arrow_tracking->tip = PointTrack{{{Ticks(0), {0.7f, 0.0f}}}, std::nullopt};
  EXPECT_EQ(run_arrow(arrow.resolved_at(Ticks(0))).end, (Vec2Norm{1.0f, 0.5f}));

  // Offsets within 1e-6 leave the geometry as drawn.
  zone.keyframes = {{Ticks(0), {1e-6f, -1e-6f}}};
  EXPECT_EQ(zone.resolved_at(Ticks(0)).kind, zone.kind);
}

// ---------------------------------------------------------------------------------------------
// Tracked paths

PointTrack track(std::vector<std::pair<std::int64_t, float>> keyframes,
                 std::optional<std::int64_t> lost_at = std::nullopt) {
  PointTrack t;
  for (auto [time, x] : keyframes) t.keyframes.push_back({Ticks(time), {x, 0.0f}});
  if (lost_at) t.lost_at = Ticks(*lost_at);
  return t;
}

TEST(DrawingArrowTrack, FirstTrackIsRebasedOnTheStoredEnd) {
  Drawing d = straight_arrow();
  d.arrow_tracking = ArrowTracking{};
  d.arrow_tracking->tail_anchor = EndpointAnchor{EndpointAnchor::Fixed{}};
  // Tracking began with the tail shown at 0.25 although it is stored at 0.2.
  d.apply_arrow_track(ArrowEndpoint::Tail, track({{0, 0.0f}, {S, 0.1f}}, 2 * S), {0.25f, 0.5f});
  ASSERT_TRUE(d.arrow_tracking->tail.has_value());
  EXPECT_FLOAT_EQ(d.arrow_tracking->tail->keyframes[0].offset.x, 0.05f);
  EXPECT_FLOAT_EQ(d.arrow_tracking->tail->keyframes[1].offset.x, 0.15f);
  EXPECT_EQ(d.arrow_tracking->tail->lost_at, Ticks(2 * S));
  EXPECT_FALSE(d.arrow_tracking->tail_anchor.has_value());
  EXPECT_FLOAT_EQ(run_arrow(d.resolved_at(Ticks(S))).start.x, 0.35f);
}

TEST(DrawingArrowTrack, NewerTrackReplacesTheStoredTailFromItsStart) {
  Drawing d = straight_arrow();
  d.apply_arrow_track(ArrowEndpoint::Tail, track({{0, 0.0f}, {S, 0.1f}, {2 * S, 0.2f}}, 2 * S),
                      {0.2f, 0.5f});
  d.apply_arrow_track(ArrowEndpoint::Tail, track({{S + S / 2, 0.5f}, {3 * S, 0.6f}}), {0.2f, 0.5f});
  const PointTrack& tail = *d.arrow_tracking->tail;
  EXPECT_EQ(times_of(tail.keyframes), (std::vector<std::int64_t>{0, S, S + S / 2, 3 * S}));
  EXPECT_EQ(tail.keyframes[2].offset.x, 0.5f);
  EXPECT_FALSE(tail.lost_at.has_value());
  EXPECT_FALSE(d.arrow_tracking->tip.has_value());
}

TEST(DrawingArrowTrack, ArrowMovingWithTheBallJumpsToThePinnedEnd) {
  Drawing d = straight_arrow(Vec2Norm{0.4f, 0.3f});
  d.arrow_tracking = ArrowTracking{};
  d.arrow_tracking->move_with_ball = true;
  d.arrow_tracking->tip_anchor =
      EndpointAnchor{EndpointAnchor::Ball{kId, Ticks(0), Vec2Norm{0.6f, 0.5f}}};
  d.apply_arrow_track(ArrowEndpoint::Tip, track({{0, 0.0f}}), {0.7f, 0.6f});
  const auto& arrow = run_arrow(d);
  EXPECT_EQ(arrow.end, (Vec2Norm{0.7f, 0.6f}));
  EXPECT_FLOAT_EQ(arrow.start.x, 0.3f);
  EXPECT_FLOAT_EQ(arrow.start.y, 0.6f);
  EXPECT_FLOAT_EQ(arrow.control->x, 0.5f);
  EXPECT_FLOAT_EQ(arrow.control->y, 0.4f);
  EXPECT_FALSE(d.arrow_tracking->move_with_ball);
  EXPECT_FALSE(d.arrow_tracking->tip_anchor.has_value());
  EXPECT_EQ(d.arrow_tracking->tip->keyframes[0].offset, (Vec2Norm{0.0f, 0.0f}));
}

TEST(DrawingArrowTrack, EmptyTracksAndOtherKindsChangeNoGeometry) {
  Drawing arrow = straight_arrow();
  arrow.apply_arrow_track(ArrowEndpoint::Tip, PointTrack{}, {0.9f, 0.9f});
  EXPECT_EQ(arrow, straight_arrow());

  Drawing line;
  line.kind = {DrawingKind::PlayerLine{{0.1f, 0.1f}, {0.2f, 0.2f}}};
  line.arrow_tracking = ArrowTracking{};
  line.arrow_tracking->move_with_ball = true;
  line.apply_arrow_track(ArrowEndpoint::Tail, track({{0, 0.1f}}), {0.5f, 0.5f});
  EXPECT_EQ(line.kind, (DrawingKind{DrawingKind::PlayerLine{{0.1f, 0.1f}, {0.2f, 0.2f}}}));
  EXPECT_EQ(line.arrow_tracking, ArrowTracking{});
  EXPECT_FALSE(line.correct_arrow_endpoint(ArrowEndpoint::Tail, Ticks(0), {0.5f, 0.5f}));
}

TEST(DrawingArrowTrack, CorrectionSetsAKeyframeOnATrackedEndOnly) {
  Drawing d = straight_arrow();
  EXPECT_FALSE(d.correct_arrow_endpoint(ArrowEndpoint::Tip, Ticks(0), {0.9f, 0.5f}));
  d.apply_arrow_track(ArrowEndpoint::Tip, track({{0, 0.0f}, {S, 0.1f}}, S), {0.6f, 0.5f});
  EXPECT_FALSE(d.correct_arrow_endpoint(ArrowEndpoint::Tail, Ticks(0), {0.9f, 0.5f}));
  EXPECT_TRUE(d.correct_arrow_endpoint(ArrowEndpoint::Tip, Ticks(S + 1000), {0.9f, 0.5f}));
  const PointTrack& tip = *d.arrow_tracking->tip;
  EXPECT_EQ(times_of(tip.keyframes), (std::vector<std::int64_t>{0, S + 1000}));
  EXPECT_FLOAT_EQ(tip.keyframes[1].offset.x, 0.3f);
  EXPECT_EQ(tip.lost_at, Ticks(S));
}

// ---------------------------------------------------------------------------------------------
// Reference point and hit tests

TEST(DrawingAnchorPoint, PerKind) {
  const auto anchor = [](DrawingKind kind) {
    Drawing d;
    d.kind = std::move(kind);
    return d.anchor_point();
  };
  const Vec2Norm middle{0.5f, 0.5f};
  EXPECT_EQ(anchor({DrawingKind::Overlay{}}), middle);
  EXPECT_EQ(anchor({DrawingKind::Overlay{{OverlayShape{}}}}), middle);
  EXPECT_EQ(anchor({DrawingKind::Overlay{{OverlayShape{{{1.5f, -1.0f}}, 0, {}, {}, false}}}}),
            (Vec2Norm{1.5f, -1.0f}));
  EXPECT_EQ(anchor({DrawingKind::FreehandPen{}}), middle);
  const Vec2Norm mean =
      anchor({DrawingKind::ShadedZone{{{0.0f, 0.0f}, {0.3f, 0.0f}, {0.0f, 0.6f}}}});
  EXPECT_FLOAT_EQ(mean.x, 0.1f);
  EXPECT_FLOAT_EQ(mean.y, 0.2f);
  EXPECT_EQ(anchor({DrawingKind::PassArrow{{0.1f, 0.2f}, {0.3f, 0.4f}, std::nullopt}}),
            (Vec2Norm{0.1f, 0.2f}));
  EXPECT_EQ(anchor({DrawingKind::TextLabel{{0.7f, 0.8f}, "x", 0.1f}}), (Vec2Norm{0.7f, 0.8f}));
  EXPECT_EQ(anchor({DrawingKind::ZoomRegion{{0.3f, 0.4f}, 2.0f}}), (Vec2Norm{0.3f, 0.4f}));
}

struct HitCase {
  const char* label;
  DrawingKind kind;
  Vec2Norm p;
  float tolerance;
  bool hit;
};

DrawingKind line_arrow(Vec2Norm a, Vec2Norm b) {
  return {DrawingKind::RunArrow{a, b, std::nullopt}};
}
DrawingKind spotlight(float rx, float ry) {
  return {DrawingKind::Spotlight{{0.5f, 0.5f}, rx, ry}};
}
DrawingKind zone(std::vector<Vec2Norm> points) {
  return {DrawingKind::ShadedZone{std::move(points)}};
}
DrawingKind pen(std::vector<Vec2Norm> points) {
  return {DrawingKind::FreehandPen{std::move(points)}};
}
DrawingKind label(std::string text, float font) {
  return {DrawingKind::TextLabel{{0.5f, 0.5f}, std::move(text), font}};
}
DrawingKind zoom(float scale) {
  return {DrawingKind::ZoomRegion{{0.5f, 0.5f}, scale}};
}

const std::vector<HitCase>& hit_cases() {
  const DrawingKind triangle = zone({{0.2f, 0.2f}, {0.6f, 0.2f}, {0.2f, 0.6f}});
  const DrawingKind curve{DrawingKind::PassArrow{{0.1f, 0.5f}, {0.9f, 0.5f}, Vec2Norm{0.5f, 0.1f}}};
  const DrawingKind hook = pen({{0.1f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0.3f}});
  const DrawingKind overlay{
      DrawingKind::Overlay{{OverlayShape{{{0.5f, 0.5f}, {0.6f, 0.5f}}, 9, {}, {}, false}}}};
  const DrawingKind straight = line_arrow({0.1f, 0.5f}, {0.9f, 0.5f});
  const DrawingKind point = line_arrow({0.4f, 0.4f}, {0.4f, 0.4f});
  const DrawingKind dot = spotlight(0.0f, 0.0f);
  const DrawingKind ellipse = spotlight(0.2f, 0.1f);
  const DrawingKind segment = zone({{0.2f, 0.2f}, {0.6f, 0.6f}});
  const DrawingKind line{DrawingKind::PlayerLine{{0.1f, 0.1f}, {0.1f, 0.9f}}};
  // A label of font size 0.1 with at most two characters spans x 0.5..0.59 and y 0.42..0.628.
  static const std::vector<HitCase> cases = {
      // clang-format off
      {"overlay never", overlay, {0.5f, 0.5f}, 1.0f, false},
      {"straight arrow within tolerance", straight, {0.5f, 0.52f}, 0.03f, true},
      {"straight arrow beyond its tip", straight, {0.95f, 0.5f}, 0.03f, false},
      {"degenerate arrow near its point", point, {0.42f, 0.4f}, 0.03f, true},
      {"curved arrow near the curve", curve, {0.5f, 0.31f}, 0.03f, true},
      {"curved arrow on the chord", curve, {0.5f, 0.5f}, 0.03f, false},
      {"spotlight of radius 0 within 0.04", dot, {0.539f, 0.5f}, 0.03f, true},
      {"spotlight of radius 0 beyond 0.04", dot, {0.541f, 0.5f}, 0.03f, false},
      {"spotlight ellipse", ellipse, {0.5f, 0.62f}, 0.03f, true},
      {"spotlight ellipse diagonal outside", ellipse, {0.68f, 0.6f}, 0.0f, false},
      {"player line", line, {0.12f, 0.5f}, 0.03f, true},
      {"zone inside", triangle, {0.3f, 0.3f}, 0.0f, true},
      {"zone along an edge", triangle, {0.4f, 0.18f}, 0.03f, true},
      {"zone just outside the closing edge", triangle, {0.19f, 0.4f}, 0.03f, false},
      {"zone of two points inside", segment, {0.4f, 0.3f}, 0.0f, false},
      {"zone of two points on its segment", segment, {0.4f, 0.41f}, 0.03f, true},
      {"pen along a segment", hook, {0.21f, 0.2f}, 0.03f, true},
      {"pen inside its hull", hook, {0.16f, 0.16f}, 0.01f, false},
      {"pen of one point", pen({{0.1f, 0.1f}}), {0.1f, 0.1f}, 0.5f, false},
      {"empty label as wide as two characters", label("", 0.1f), {0.585f, 0.5f}, 0.0f, true},
      {"empty label right of two characters", label("", 0.1f), {0.595f, 0.5f}, 0.0f, false},
      {"label counts characters, not bytes", label("ßß", 0.1f), {0.595f, 0.5f}, 0.0f, false},
      {"label above its top", label("ab", 0.1f), {0.52f, 0.41f}, 0.0f, false},
      {"label below its baseline", label("ab", 0.1f), {0.52f, 0.62f}, 0.0f, true},
      {"label width floor", label("a", 0.01f), {0.579f, 0.5f}, 0.0f, true},
      {"label width cap", label(std::string(24, 'a'), 0.1f), {1.01f, 0.5f}, 0.0f, false},
      {"label with tolerance", label("ab", 0.1f), {0.47f, 0.65f}, 0.03f, true},
      {"zoom of scale 1 within 0.4545", zoom(1.0f), {0.5f + 0.4545f + 0.03f, 0.5f}, 0.03f, true},
      {"zoom of scale 1 beyond 0.4546", zoom(1.0f), {0.5f + 0.4546f + 0.03f, 0.5f}, 0.03f, false},
      {"zoom of scale 5", zoom(5.0f), {0.5f, 0.62f}, 0.0f, false},
      // clang-format on
  };
  return cases;
}

TEST(DrawingHitTest, PerKind) {
  for (const HitCase& c : hit_cases()) {
    Drawing d;
    d.kind = c.kind;
    EXPECT_EQ(d.hit_test(c.p, c.tolerance), c.hit) << c.label;
  }
}

TEST(DrawingTranslate, ClampsEveryKindButOverlays) {
  Drawing label;
  label.kind = {DrawingKind::TextLabel{{0.9f, 0.1f}, "a", 0.1f}};
  label.translate({0.5f, -0.5f});
  EXPECT_EQ(std::get<DrawingKind::TextLabel>(label.kind.value).pos, (Vec2Norm{1.0f, 0.0f}));

  Drawing zoom;
  zoom.kind = {DrawingKind::ZoomRegion{{0.5f, 0.5f}, 3.0f}};
  zoom.translate({-1.0f, 0.25f});
  EXPECT_EQ(zoom.kind, (DrawingKind{DrawingKind::ZoomRegion{{0.0f, 0.75f}, 3.0f}}));
}

}  // namespace
}  // namespace kestrova::project
