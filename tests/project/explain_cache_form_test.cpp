#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "project/explain_tracks.hpp"
#include "tests/support/explain_scenes.hpp"

namespace kestrova::project {
namespace {

using test::plain_id;
using test::player_of;
using test::seen;
using test::shot_of;
using testing::HasSubstr;
using testing::MatchesRegex;

// One shot starting at frame −1 with two frames but one camera transform, one player seen once
// and one crossing.
ExplainAnalysis small() {
  ExplainShot shot = shot_of(-1, 2);
  shot.camera.resize(1);
  shot.wide_frames[1] = true;
  shot.box_count = 1;
  shot.tracks.push_back(player_of(shot, plain_id(1), {seen(0, 1.5f, 2, 9, 0.5f)}, {1, 2, 3}));
  shot.crossings.push_back({Ticks(0), {plain_id(1), plain_id(2)}});
  ExplainAnalysis a;
  a.shots.push_back(shot);
  return a;
}

constexpr std::string_view kId1 = "\"f1000000-0000-0000-0000-000000000001\"";
constexpr std::string_view kId2 = "\"f2000000-0000-0000-0000-000000000002\"";

std::string small_text() {
  const std::string id1(kId1), id2(kId2);
  return R"({"kits":null,"shots":[{"start":-3600,"fps":{"num":25,"den":1},)"
         R"("scale":{"a":0.0,"b":18.0,"tilt":0.4},"frame_count":2,)"
         R"("camera":[[1.0,0.0,0.0,0.0,1.0,0.0]],"wide_frames":[false,true],)"
         R"("tracks":[{"id":)" +
         id1 + R"(,"path":{"id":)" + id1 +
         R"(,"start":-3600,"fps":{"num":25,"den":1},)"
         R"("feet":[{"reference":[1.5,2.0],"label_reference":[1.5,2.0],"raw":[1.5,2.0]}]},)"
         R"("observations":[{"frame":0,"bounds":{"feet":[1.5,2.0],"width":3.0,"height":9.0,)"
         R"("score":0.5},"shirt":null,"raw_team":"Unknown","confidence":0.0}],)"
         R"("votes":[1,2,3]}],"box_count":1,"crossings":[{"at":0,"players":[)" +
         id1 + "," + id2 + "]}]}]}";
}

// The small analysis with every optional value present.
ExplainAnalysis small_with_all() {
  ExplainAnalysis a = small();
  a.kits = KitPair{{{1, 2, 3}, {4, 5, 6.5f}}};
  ExplainShot& shot = a.shots[0];
  shot.on_demand = true;
  shot.crop_frames = {1};
  ExplainPlayer& p = shot.tracks[0];
  p.ambiguous_shirt = true;
  p.hidden_feet = {0};
  p.observations[0].shirt = ShirtSample{7, 8.25f, 9};
  p.observations[0].raw_team = ExplainTeam::Other;
  p.observations[0].confidence = 0.3f;
  return a;
}

// A linked shot of two players with kits, whose crossing made it into the shot.
ExplainAnalysis linked() {
  test::Scene scene(60);
  for (std::size_t f = 0; f < 30; ++f) {
    const auto step = static_cast<float>(2 * f);
    scene.add(f, test::person(100 + step, 500), test::kShirtA);
    scene.add(f, test::person(160 - step, 504.25f), test::kShirtA);
  }
  ExplainAnalysis a;
  a.kits = test::kKits;
  a.upsert_shot(scene.link());
  return a;
}

TEST(ExplainCacheForm, CompactTextInFieldOrderWithDefaultsLeftOut) {
  EXPECT_EQ(write_analysis(ExplainAnalysis{}), R"({"kits":null,"shots":[]})");
  EXPECT_EQ(write_analysis(small()), small_text());

  const std::string all = write_analysis(small_with_all());
  EXPECT_THAT(all, HasSubstr(R"({"kits":[[1.0,2.0,3.0],[4.0,5.0,6.5]],"shots":[)"));
  EXPECT_THAT(all, HasSubstr(R"("shots":[{"on_demand":true,"start":-3600,)"));
  EXPECT_THAT(all, HasSubstr(R"("wide_frames":[false,true],"crop_frames":[1],"tracks":)"));
  EXPECT_THAT(all, HasSubstr(R"("votes":[1,2,3],"ambiguous_shirt":true,"hidden_feet":[0]})"));
  EXPECT_THAT(all, HasSubstr(R"("shirt":[7.0,8.25,9.0],"raw_team":"Other","confidence":0.3})"));
}

TEST(ExplainCacheForm, ReadsBackEqualAndRewritesTheSameBytes) {
  const struct {
    const char* name;
    ExplainAnalysis analysis;
  } cases[] = {
      {"empty", ExplainAnalysis{}},
      {"small", small()},
      {"every optional value", small_with_all()},
      {"linked", linked()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = write_analysis(c.analysis);
    const auto read = read_analysis(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.analysis);
    EXPECT_EQ(write_analysis(*read), text);
  }
  // The linked shot carries what this form must keep.
  const ExplainAnalysis a = linked();
  ASSERT_EQ(a.shots.size(), 1u);
  EXPECT_EQ(a.shots[0].tracks.size(), 2u);
  EXPECT_EQ(a.shots[0].crossings.size(), 1u);
}

TEST(ExplainCacheForm, ReadsKeysInAnyOrderWithWhiteSpaceAndSkipsUnknownKeys) {
  const std::string id1(kId1), id2(kId2);
  const std::string text =
      " {\n\t\"shots\" : [ {\"crossings\":[{\"players\":[" + id1 + ", " + id2 +
      "],\"at\":0}],\r\n"
      R"("box_count":1,"note":{"any":[1,null,"x"]},"tracks":[{"votes":[1,2,3],"observations":[)"
      R"({"confidence":0,"raw_team":"Unknown","bounds":{"feet":[1.5,2],"width":3,"height":9,)"
      R"("score":0.5},"frame":0}],"path":{"id":)" +
      id1 +
      R"(,"start":-3600,"fps":{"num":25,"den":1},"feet":[{"reference":[1.5,2.0],)"
      R"("label_reference":[1.5,2.0]}]},"id":)" +
      id1 +
      R"(}],"wide_frames":[false,true],"camera":[[1,0,0,0,1,0]],"frame_count":2,)"
      R"("scale":{"tilt":0.4,"b":18,"a":0},"fps":{"den":1,"num":25},"start":-3600}]} )"
      "\n";
  // The path's sample has no "raw" key, the observation no "shirt" and the analysis no "kits".
  ExplainAnalysis want = small();
  want.shots[0].tracks[0].path.feet[0].raw.reset();
  const auto read = read_analysis(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, want);
}

TEST(ExplainCacheForm, StrictReadingNamesTheFaultAndWhereItIs) {
  const std::string base = small_text();
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // the whole message, or a part of it
  };
  const Case cases[] = {
      {"missing start", replaced(R"("start":-3600,"fps")", R"("fps")"), "missing field `start`"},
      {"missing box_count", replaced(R"("box_count":1,)", ""), "missing field `box_count`"},
      {"missing votes", replaced(R"(,"votes":[1,2,3])", ""), "missing field `votes`"},
      {"missing shots", "{}", "missing field `shots`"},
      {"twice", replaced(R"("box_count":1)", R"("box_count":1,"box_count":1)"),
       "duplicate field `box_count`"},
      {"team", replaced(R"("Unknown")", R"("Blue")"),
       "unknown variant `Blue`, expected one of `A`, `B`, `Other`, `Unknown`"},
      {"team in lower case", replaced(R"("Unknown")", R"("unknown")"), "unknown variant `unknown`"},
      {"analysis", "5", "expected struct ExplainAnalysis"},
      {"shot", replaced(R"("shots":[{)", R"("shots":[5,{)"), "expected struct ExplainShot"},
      {"player", replaced(R"("tracks":[)", R"("tracks":[true,)"), "expected struct ExplainPlayer"},
      {"observation", replaced(R"("observations":[)", R"("observations":["x",)"),
       "expected struct ExplainObservation"},
      {"crossing", replaced(R"("crossings":[)", R"("crossings":[null,)"),
       "expected struct Crossing"},
      {"two votes", replaced("[1,2,3]", "[1,2]"), "invalid length 2"},
      {"four votes", replaced("[1,2,3]", "[1,2,3,4]"), "invalid length 4"},
      {"one player", replaced("," + std::string(kId2), ""), "invalid length 1"},
      {"three players", replaced(std::string(kId2), std::string(kId2) + "," + std::string(kId2)),
       "invalid length 3"},
      {"five camera numbers", replaced("[1.0,0.0,0.0,0.0,1.0,0.0]", "[1,0,0,0,1]"),
       "invalid length 5"},
      {"seven camera numbers", replaced("[1.0,0.0,0.0,0.0,1.0,0.0]", "[1,0,0,0,1,0,0]"),
       "invalid length 7"},
      {"negative frame", replaced(R"("frame":0)", R"("frame":-1)"), "u64"},
      {"fractional frame count", replaced(R"("frame_count":2)", R"("frame_count":2.0)"), "u64"},
      {"box count with exponent", replaced(R"("box_count":1)", R"("box_count":1e0)"), "u64"},
      {"negative crop frame", replaced(R"("tracks")", R"("crop_frames":[-1],"tracks")"), "u64"},
      {"fractional hidden feet", replaced("[1,2,3]", R"([1,2,3],"hidden_feet":[0.5])"), "u64"},
      {"a vote beyond 32 bits", replaced("[1,2,3]", "[1,4294967296,3]"), "u32"},
      {"null for a float", replaced(R"("confidence":0.0)", R"("confidence":null)"), "f32"},
      {"text after the object", base + " x", "trailing characters"},
      {"cut short", base.substr(0, base.size() - 1), "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_analysis(c.text);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message, HasSubstr(c.message));
    EXPECT_THAT(read.error().text(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
  }
  // The fixed texts stand alone before the position.
  EXPECT_EQ(read_analysis(replaced(R"("Unknown")", R"("Blue")")).error().message,
            "unknown variant `Blue`, expected one of `A`, `B`, `Other`, `Unknown`");
  EXPECT_EQ(read_analysis("{}").error().message, "missing field `shots`");
}

TEST(ExplainCacheForm, NonFiniteFloatsAreWrittenAsNullAndDoNotReadBack) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  ExplainAnalysis confidence = small();
  confidence.shots[0].tracks[0].observations[0].confidence = kNan;
  ExplainAnalysis kits = small();
  kits.kits = KitPair{{{1, 2, 3}, {4, 5, -kInf}}};
  ExplainAnalysis camera = small();
  camera.shots[0].camera[0][2] = kInf;

  const struct {
    const char* name;
    ExplainAnalysis analysis;
    const char* written;
  } cases[] = {
      {"confidence", confidence, R"("confidence":null})"},
      {"kits", kits, R"([4.0,5.0,null]])"},
      {"camera", camera, R"([[1.0,0.0,null,0.0,1.0,0.0]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = write_analysis(c.analysis);
    EXPECT_THAT(text, HasSubstr(c.written));
    EXPECT_FALSE(read_analysis(text));
  }
}

}  // namespace
}  // namespace kestrova::project
