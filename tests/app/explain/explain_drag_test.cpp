#include "app/explain/explain_drag.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/explain_shots.hpp"

namespace kestrova::app::explain_drag {
namespace {

using project::BallTrack;
using project::Drawing;
using project::DrawingKind;
using project::ExplainShot;
using project::PlayerFix;
using project::Ticks;
using project::Uuid;
using project::Vec2Norm;
using test::plain_id;
using test::player_of;
using test::shot_of;
using test::standing;

// A 1000 x 1000 frame, 100 pixels a metre on every row with tilt 1; players stand on row 500.
struct Scene {
  project::MediaAsset clip;
  ExplainShot shot = shot_of(0, 50);
  std::vector<BallTrack> tracks;
  std::map<Uuid, PlayerFix> fixes;
  Ticks t = test::at_frame(shot, 10);
  Uuid p1 = plain_id(1);
  Uuid p2 = plain_id(2);

  Scene() {
    clip.id = Uuid::new_v4();
    clip.width = 1000;
    clip.height = 1000;
    clip.fps = {25, 1};
    clip.duration = Ticks(900'000);
    shot.scale = {0.0f, 180.0f, 1.0f};
    shot.tracks.push_back(player_of(shot, p1, standing(0, 49, 300, 500)));
    shot.tracks.push_back(player_of(shot, p2, standing(0, 49, 700, 500)));
  }
  void ball_at(float x, float y) {
    BallTrack track = BallTrack::make(clip.id, {Ticks(0), Ticks(900'000)});
    track.samples.push_back({t,
                             {x / 1000.0f, y / 1000.0f},
                             project::BallStatus::Seen,
                             0.9f,
                             std::nullopt,
                             std::nullopt});
    tracks.push_back(track);
  }
  ArrowScene scene() const { return {shot, clip, tracks, fixes, t}; }
};

Vec2Norm px(float x, float y) {
  return {x / 1000.0f, y / 1000.0f};
}

TEST(ArrowScene, SubjectsWithinOneAndAHalfMetres) {
  Scene s;
  EXPECT_EQ(s.scene().subject(px(449, 500)), DragSubject::of_player(s.p1));  // 1.49 m
  EXPECT_EQ(s.scene().subject(px(451, 500)), DragSubject{});                 // 1.51 m
  // Halfway between the two players: the earlier one wins the tie.
  s.shot.tracks[1] = player_of(s.shot, s.p2, standing(0, 49, 500, 500));
  EXPECT_EQ(s.scene().subject(px(400, 500)), DragSubject::of_player(s.p1));
  // Not a player: ignored.
  s.fixes[s.p1] = PlayerFix::NotPlayer;
  EXPECT_EQ(s.scene().subject(px(400, 500)), DragSubject::of_player(s.p2));
}

TEST(ArrowScene, TheBallWinsATieWithAPlayer) {
  Scene s;
  s.ball_at(500, 500);
  EXPECT_EQ(s.scene().subject(px(400, 500)), DragSubject::ball());
  EXPECT_EQ(s.scene().subject(px(390, 500)), DragSubject::of_player(s.p1));
  EXPECT_EQ(s.scene().subject(px(600, 500)), DragSubject::ball());
}

TEST(ArrowScene, NoCameraOrASingularOneGivesNothing) {
  Scene s;
  s.shot.camera.clear();
  EXPECT_EQ(s.scene().subject(px(300, 500)), DragSubject{});
  Scene flat;
  flat.shot.camera.assign(50, {1e-5f, 0, 0, 0, 1e-5f, 0});
  EXPECT_EQ(flat.scene().subject(px(300, 500)), DragSubject{});
}

TEST(ArrowScene, ARunToOpenGroundAndALoftedPassWithAlt) {
  Scene s;
  const auto style = project::DrawingStyle{};
  const auto run =
      s.scene().drawings(DragSubject::of_player(s.p1), {}, style, 7, px(300, 500), px(300, 900));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->size(), 1u);
  const Drawing& r = run->front();
  EXPECT_TRUE(std::holds_alternative<DrawingKind::RunArrow>(r.kind.value));
  EXPECT_EQ(r.style.color.r, 61);
  EXPECT_EQ(r.style.color.g, 214);
  EXPECT_EQ(r.style.color.b, 245);
  EXPECT_EQ(r.z_order, 7);
  ASSERT_TRUE(r.style.motion);
  EXPECT_TRUE(std::holds_alternative<project::MotionAnchor::Player>(r.style.motion->from.value));
  EXPECT_TRUE(std::holds_alternative<project::MotionAnchor::Pitch>(r.style.motion->to.value));

  const auto pass = s.scene().drawings(DragSubject::of_player(s.p1), {.alt = true}, style, 7,
                                       px(300, 500), px(300, 900));
  ASSERT_TRUE(pass);
  const Drawing& p = pass->front();
  EXPECT_TRUE(std::holds_alternative<DrawingKind::PassArrow>(p.kind.value));
  EXPECT_EQ(p.style.color.r, 255);
  EXPECT_EQ(p.style.color.b, 255);
  EXPECT_TRUE(
      std::holds_alternative<project::MotionProfile::LoftedPass>(p.style.motion->profile.value));

  // To a team-mate: a pass; onto the same player: nothing.
  const auto to_mate =
      s.scene().drawings(DragSubject::of_player(s.p1), {}, style, 7, px(300, 500), px(700, 500));
  ASSERT_TRUE(to_mate);
  EXPECT_TRUE(std::holds_alternative<DrawingKind::PassArrow>(to_mate->front().kind.value));
  EXPECT_FALSE(
      s.scene().drawings(DragSubject::of_player(s.p1), {}, style, 7, px(300, 500), px(310, 500)));
  // A drag onto a player marked not a player ends on open ground.
  s.fixes[s.p2] = PlayerFix::NotPlayer;
  const auto ignored =
      s.scene().drawings(DragSubject::of_player(s.p1), {}, style, 7, px(300, 500), px(700, 500));
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(std::holds_alternative<DrawingKind::RunArrow>(ignored->front().kind.value));
}

TEST(ArrowScene, TheThroughPairArrivesTogether) {
  Scene s;
  const auto style = project::DrawingStyle{};
  EXPECT_FALSE(s.scene().drawings(DragSubject::of_player(s.p1), {.shift = true}, style, 3,
                                  px(300, 500), px(300, 900)));
  s.ball_at(200, 200);
  const auto pair = s.scene().drawings(DragSubject::of_player(s.p1), {.shift = true}, style, 3,
                                       px(300, 500), px(300, 900));
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->size(), 2u);
  const Drawing& run = (*pair)[0];
  const Drawing& pass = (*pair)[1];
  EXPECT_TRUE(std::holds_alternative<DrawingKind::RunArrow>(run.kind.value));
  EXPECT_TRUE(std::holds_alternative<DrawingKind::PassArrow>(pass.kind.value));
  EXPECT_EQ(run.z_order, 3);
  EXPECT_EQ(pass.z_order, 4);
  EXPECT_EQ(run.duration, pass.duration);
  ASSERT_TRUE(pass.style.motion);
  EXPECT_EQ(pass.style.motion->start.value,
            (project::MotionStart{project::MotionStart::MeetWith{run.id}}.value));
  EXPECT_TRUE(std::holds_alternative<project::MotionAnchor::Ball>(pass.style.motion->from.value));

  // The highest z-order stays the highest.
  const auto top =
      s.scene().drawings(DragSubject::of_player(s.p1), {.shift = true}, style,
                         std::numeric_limits<std::int32_t>::max(), px(300, 500), px(300, 900));
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)[1].z_order, std::numeric_limits<std::int32_t>::max());
}

TEST(ArrowScene, FlatTiltNeverCountsAsNear) {
  Scene s;
  s.shot.scale.tilt = 0.0f;
  // Straight above the feet the distance is not a number: only the hit test finds the player.
  EXPECT_EQ(s.scene().subject(px(300, 490)), DragSubject::of_player(s.p1));
  EXPECT_EQ(s.scene().subject(px(300, 300)), DragSubject{});
  EXPECT_NO_FATAL_FAILURE((void)s.scene().drawings(DragSubject::of_player(s.p1), {}, {}, 1,
                                                   px(300, 500), px(300, 900)));
}

}  // namespace
}  // namespace kestrova::app::explain_drag
