#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "project/ball_look.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "tests/project/project_samples.hpp"

namespace kestrova::project {
namespace {

using samples::id;

TEST(OverlayDrawing, NoShapesGiveNoDrawing) {
  EXPECT_EQ(ball_look::overlay_drawing(id(1), id(2), Ticks(0), Ticks(10), {}, true), std::nullopt);
}

TEST(OverlayDrawing, WrapsTheShapesInTheBallLooksStyle) {
  const std::vector<OverlayShape> shapes{samples::ring(), OverlayShape{}};
  const auto drawing =
      ball_look::overlay_drawing(id(1), id(2), Ticks(-30), Ticks(9'000), shapes, false);
  ASSERT_TRUE(drawing.has_value());

  Drawing expected;
  expected.id = id(1);
  expected.clip_id = id(2);
  expected.start = Ticks(-30);
  expected.duration = Ticks(9'000);
  expected.kind = DrawingKind{DrawingKind::Overlay(shapes)};
  expected.style.color = ColorRgba{255, 197, 61, 255};
  expected.style.stroke_width = 6.0f;
  expected.style.dashed = false;
  expected.style.draw_on_animation = false;
  expected.style.draw_on_duration = Ticks(40'500);
  expected.style.fill_opacity = 0.28f;
  expected.style.glow = true;
  expected.style.spotlight_beam = true;
  expected.style.under_players = false;
  expected.z_order = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(*drawing, expected);
  EXPECT_TRUE(drawing->keyframes.empty());
  EXPECT_FALSE(drawing->arrow_tracking.has_value());
  EXPECT_FALSE(drawing->style.motion.has_value());
  EXPECT_FALSE(drawing->style.follow.has_value());

  EXPECT_TRUE(ball_look::overlay_drawing(id(1), id(2), Ticks(0), Ticks(0), shapes, true)
                  ->style.under_players);
}

}  // namespace
}  // namespace kestrova::project
