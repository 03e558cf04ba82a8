#include "project/document.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "project/json.hpp"
#include "tests/project/project_samples.hpp"

namespace kestrova::project {
namespace {

using samples::id;
using samples::kClipA;
using samples::kClipB;

Drawing at(std::uint64_t n, Uuid clip, std::int64_t start, std::int64_t duration,
           std::int32_t z_order) {
  Drawing d = samples::drawing(n, clip, DrawingKind{DrawingKind::PlayerLine{}}, z_order);
  d.start = Ticks(start);
  d.duration = Ticks(duration);
  return d;
}

std::vector<Uuid> ids(const std::vector<const Drawing*>& drawings) {
  std::vector<Uuid> out;
  for (const Drawing* d : drawings) out.push_back(d->id);
  return out;
}

TEST(ProjectQueries, NextZOrderLooksAtEveryClipAndSaturates) {
  Project p = Project::make("Match Analysis");
  EXPECT_EQ(p.next_z_order(), 1);
  p.drawings = {at(1, kClipA, 0, 1, 5), at(2, kClipB, 0, 1, 2)};
  p.active_clip_id = kClipB;
  EXPECT_EQ(p.next_z_order(), 6);
  p.drawings = {at(1, kClipA, 0, 1, -7), at(2, kClipA, 0, 1, -3)};
  EXPECT_EQ(p.next_z_order(), -2);
  p.drawings.push_back(at(3, kClipB, 0, 1, std::numeric_limits<std::int32_t>::max()));
  EXPECT_EQ(p.next_z_order(), std::numeric_limits<std::int32_t>::max());
}

TEST(ProjectQueries, DrawingsAtATimeIncludeBothEnds) {
  Project p = Project::make("p");
  p.drawings = {at(1, kClipA, 100, 50, 1), at(2, kClipB, 100, 50, 1)};
  for (const std::int64_t t : {100, 125, 150}) {
    EXPECT_EQ(ids(p.drawings_for_clip_at(kClipA, Ticks(t))), std::vector<Uuid>{id(1)}) << t;
  }
  EXPECT_TRUE(p.drawings_for_clip_at(kClipA, Ticks(99)).empty());
  EXPECT_TRUE(p.drawings_for_clip_at(kClipA, Ticks(151)).empty());
  EXPECT_TRUE(p.drawings_for_clip_at(id(0xC), Ticks(125)).empty());
}

TEST(ProjectQueries, DrawingsNearTheEndOfTimeStayVisible) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  Project p = Project::make("p");
  p.drawings = {at(1, kClipA, kMax - 10, 1'000, 1)};
  EXPECT_EQ(p.drawings_for_clip_at(kClipA, Ticks(kMax)).size(), 1u);
  EXPECT_TRUE(p.drawings_for_clip_at(kClipA, Ticks(kMax - 11)).empty());
}

TEST(ProjectQueries, DrawingsSortByZOrderKeepingListOrderOnTies) {
  Project p = Project::make("p");
  std::vector<Uuid> expected_low, expected_high;
  for (std::uint64_t n = 1; n <= 30; ++n) {
    const std::int32_t z = n % 2 == 0 ? 1 : 0;
    p.drawings.push_back(at(n, kClipA, 0, 10, z));
    (z == 0 ? expected_low : expected_high).push_back(id(n));
  }
  expected_low.insert(expected_low.end(), expected_high.begin(), expected_high.end());
  EXPECT_EQ(ids(p.drawings_for_clip_at(kClipA, Ticks(5))), expected_low);
}

TEST(ProjectQueries, ActiveClipNeedsAnExistingAsset) {
  Project p = Project::make("p");
  p.media = {samples::clip(kClipA, "a"), samples::clip(kClipB, "b")};
  EXPECT_EQ(p.active_clip(), nullptr);
  p.active_clip_id = id(0xC);
  EXPECT_EQ(p.active_clip(), nullptr);
  p.active_clip_id = kClipB;
  ASSERT_NE(p.active_clip(), nullptr);
  EXPECT_EQ(p.active_clip()->name, "b");
  EXPECT_EQ(p.clip_by_id(kClipA), &p.media[0]);
}

TEST(ProjectQueries, NewProjectHasTheDefaults) {
  const Project p = Project::make("Match Analysis");
  EXPECT_EQ(p.schema_version, 1u);
  EXPECT_EQ(p.name, "Match Analysis");
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_FALSE(p.active_clip_id.has_value());
  EXPECT_EQ(p.camera_layout, (CameraLayout{CameraLayout::Bubble{Corner::BottomRight, 0.22f}}));
  EXPECT_EQ(p.output_aspect, OutputAspect::Landscape16x9);
  EXPECT_NE(Project::make("x").id, p.id);
}

// --- JSON form -------------------------------------------------------------------------------

#define HEAD_AFTER_VERSION                                     \
  R"("id":"00000000-0000-4000-8000-000000000001","name":"P",)" \
  R"("created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:00.500Z",)"
#define PROJECT_HEAD R"({"schema_version":1,)" HEAD_AFTER_VERSION
#define LISTS R"("media":[],"moments":[],"drawings":[],)"
#define FRAMING R"("camera_layout":"SideBySide","output_aspect":"Square1x1")"
#define REST R"("active_clip_id":null,)" LISTS R"("timeline":[],)" FRAMING "}"
#define MINIMAL PROJECT_HEAD REST
#define WITH_VERSION(v) R"({"schema_version":)" v "," HEAD_AFTER_VERSION REST

std::string reread(std::string_view text) {
  auto p = json::read_text<Project>(text);
  if (!p) return "error: " + p.error().message;
  return json::write_value(*p);
}

struct ReadCase {
  const char* label;
  std::string input;
  std::string expected;  // the compact re-write, or "error: " and the message
};

TEST(ProjectJson, ReadingToleranceAndStrictness) {
  const ReadCase cases[] = {
      {"written form", MINIMAL, MINIMAL},
      {"no active clip key", PROJECT_HEAD LISTS R"("timeline":[],)" FRAMING "}", MINIMAL},
      {"extra key dropped",
       PROJECT_HEAD R"("extra":{"a":1},)" LISTS R"("timeline":[],)" FRAMING "}", MINIMAL},
      {"empty tracks and events left out",
       PROJECT_HEAD LISTS R"("ball_tracks":[],"explain_events":[],"timeline":[],)" FRAMING "}",
       MINIMAL},
      {"schema version 0 kept as stored", WITH_VERSION("0"), WITH_VERSION("0")},
      {"schema version 2 kept as stored", WITH_VERSION("2"), WITH_VERSION("2")},
      {"as an array of values",
       R"([1,"00000000-0000-4000-8000-000000000001","P","2024-05-01T10:00:00Z",)"
       R"("2024-05-01T12:00:00.5+02:00",null,[],[],[],[],[],[],"SideBySide","Square1x1"])",
       MINIMAL},
      {"without timeline", PROJECT_HEAD LISTS FRAMING "}", "error: missing field `timeline`"},
      {"without drawings", PROJECT_HEAD R"("media":[],"moments":[],"timeline":[],)" FRAMING "}",
       "error: missing field `drawings`"},
      {"negative schema version", WITH_VERSION("-1"),
       "error: invalid value: integer `-1`, expected u32"},
      {"key given twice", PROJECT_HEAD R"("name":"Q",)" LISTS R"("timeline":[],)" FRAMING "}",
       "error: duplicate field `name`"},
      {"a ball track that does not read",
       PROJECT_HEAD LISTS
       R"("ball_tracks":[{"id":"00000000-0000-4000-8000-000000000002"}],"timeline":[],)" FRAMING
       "}",
       "error: missing field `clip_id`"},
      {"text after the object", MINIMAL " {}", "error: trailing characters"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(reread(c.input), c.expected) << c.label;
}

TEST(ProjectJson, WritesTracksAndEventsOnlyWhenThereAreSome) {
  Project p = samples::full_project();
  json::Value full = to_json(p);
  std::vector<std::string> keys;
  for (const auto& [key, value] : full.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "id", "name", "created_at",
                                            "updated_at", "active_clip_id", "media", "moments",
                                            "drawings", "ball_tracks", "explain_events", "timeline",
                                            "camera_layout", "output_aspect"}));
  p.ball_tracks.clear();
  p.explain_events.clear();
  p.active_clip_id.reset();
  const json::Value bare = to_json(p);
  EXPECT_EQ(bare.find("ball_tracks"), nullptr);
  EXPECT_EQ(bare.find("explain_events"), nullptr);
  ASSERT_NE(bare.find("active_clip_id"), nullptr);
  EXPECT_TRUE(bare.find("active_clip_id")->is_null());
  EXPECT_EQ(*bare.find("updated_at"), json::Value("2024-05-01T10:00:00.500Z"));
}

}  // namespace
}  // namespace kestrova::project
