#include "app/stage/selection_bar.hpp"

#include <gtest/gtest.h>

#include <string>

#include "project/motion_drawing.hpp"

namespace kestrova::app::test {
namespace {

using project::Drawing;
using project::Ticks;

Drawing spotlight() {
  Drawing d;
  d.id = project::Uuid::new_v4();
  d.kind.value = project::DrawingKind::Spotlight{};
  d.duration = Ticks{90'000};
  return d;
}

Drawing with_keyframe() {
  Drawing d = spotlight();
  d.set_keyframe(Ticks{0}, {0.1f, 0.0f});
  return d;
}

Drawing following(std::optional<Ticks> detached_at) {
  Drawing d = spotlight();
  project::FollowDrawing follow;
  follow.detached_at = detached_at;
  d.style.follow = std::move(follow);
  return d;
}

TEST(SelectionBar, OffersKeyAlwaysAndClearTrackOnlyWithATrackToClear) {
  const struct {
    std::string name;
    Drawing drawing;
    SelectionBarButtons want;
  } cases[] = {
      {"plain", spotlight(), {.pin_track = true, .add_key = true}},
      {"keyframes", with_keyframe(), {.pin_track = true, .add_key = true, .clear_track = true}},
      {"follows a player",
       following(std::nullopt),
       {.pin_track = true, .add_key = true, .clear_track = true}},
      {"detached from its player", following(Ticks{3'000}), {.pin_track = true, .add_key = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selection_bar_buttons(c.drawing, false), c.want) << c.name;
  }
}

TEST(SelectionBar, RunningTrackShowsOnlyItsProgress) {
  EXPECT_EQ(selection_bar_buttons(with_keyframe(), true), SelectionBarButtons{.tracking = true});
}

}  // namespace
}  // namespace kestrova::app::test
