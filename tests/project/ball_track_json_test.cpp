#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "project/ball.hpp"
#include "project/json.hpp"
#include "project/storage.hpp"
#include "tests/project/project_samples.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::project {
namespace {

using test::Fails;
using test::Outcome;
using test::Writes;

Outcome reread(std::string_view text) {
  return test::read_outcome<BallTrack>(text);
}

#define ID "3f2c1d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
#define CLIP "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
#define HEAD R"({"id":")" ID R"(","clip_id":")" CLIP R"(","range":{"start":0,"end":900},)"
#define FLAGS R"("trail":true,"marker":true)"
// A track object with extra keys between the head and the required flags.
#define TRACK(keys) HEAD keys FLAGS "}"
#define OWN_EMPTY R"("anchors":[],"samples":[])"
#define LOOK \
  R"("preset":"Broadcast","pass_lines":true,"ball_movement":true,)" FLAGS R"(,"model":"")"
// The written form of a track whose middle keys are `middle`.
#define WRITTEN(middle) HEAD middle LOOK "}"
#define NEW_TRACK WRITTEN(OWN_EMPTY ",")
#define SAMPLE R"({"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5})"
#define WITH_SAMPLE(sample) TRACK(R"("samples":[)" sample "],")
#define EVENT(kind) R"({"start":0,"end":3003,"kind":)" kind "}"
#define WITH_EVENT(kind) TRACK(R"("events":[)" EVENT(kind) "],")
#define WRITTEN_EVENT(kind) WRITTEN(OWN_EMPTY R"(,"events":[)" EVENT(kind) "],")
#define ACTOR R"({"at":3003,"feet":[10.5,20.0]})"

struct JsonCase {
  const char* label;
  std::string input;
  Outcome expected;
};

const JsonCase kJsonCases[] = {
    // Defaults and required keys.
    {"only the required keys", HEAD FLAGS "}", Writes(NEW_TRACK)},
    {"keys in another order",
     R"({"marker":true,"range":{"end":900,"start":0},"trail":true,"clip_id":")" CLIP
     R"(","id":")" ID R"("})",
     Writes(NEW_TRACK)},
    {"look flags kept", TRACK(R"("preset":"Speed","pass_lines":false,"ball_movement":false,)"),
     Writes(HEAD OWN_EMPTY R"(,"preset":"Speed","pass_lines":false,"ball_movement":false,)" FLAGS
                           R"(,"model":""})")},
    {"without trail", HEAD R"("marker":true})", Fails("missing field `trail`")},
    {"without marker", HEAD R"("trail":true})", Fails("missing field `marker`")},
    {"without range and trail", R"({"id":")" ID R"(","clip_id":")" CLIP R"(","marker":true})",
     Fails("missing field `range`")},
    {"without id", R"({"clip_id":")" CLIP R"(","range":{"start":0,"end":1},)" FLAGS "}",
     Fails("missing field `id`")},
    {"track as an array", "[]", Fails("invalid type: sequence, expected struct Wire")},
    {"track as null", "null", Fails("invalid type: null, expected struct Wire")},
    {"unknown key skipped", TRACK(R"("note":{"a":[1,2]},)"), Writes(NEW_TRACK)},
    {"camera twice", TRACK(R"("camera":[],"camera":[],)"), Fails("duplicate field `camera`")},
    {"cut times twice", TRACK(R"("cut_times":[],"cut_times":[1],)"),
     Fails("duplicate field `cut_times`")},
    {"preset in lower case", TRACK(R"("preset":"comet",)"),
     Fails("unknown variant `comet`, expected one of `Broadcast`, `Comet`, `Speed`")},
    {"flag as a number", TRACK(R"("pass_lines":1,)"),
     Fails("invalid type: integer `1`, expected a boolean")},
    {"cut time as a fraction", TRACK(R"("cut_times":[1.5],)"),
     Fails("invalid type: floating point `1.5`, expected i64")},
    {"empty metadata lists left out",
     TRACK(R"("cut_times":[],"events":[],"shots":[],"camera":[],"touches":[],"passes":[],)"),
     Writes(NEW_TRACK)},

    // Samples.
    {"sample with four keys", WITH_SAMPLE(SAMPLE),
     Writes(WRITTEN(R"("anchors":[],"samples":[)" SAMPLE "],"))},
    {"sample with ref and size",
     WITH_SAMPLE(
         R"({"size":9,"ref":[1,2.5],"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5})"),
     Writes(WRITTEN(
         R"("anchors":[],"samples":[{"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5,"ref":[1.0,2.5],"size":9.0}],)"))},
    {"sample with null ref and size",
     WITH_SAMPLE(
         R"({"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5,"ref":null,"size":null})"),
     Writes(WRITTEN(R"("anchors":[],"samples":[)" SAMPLE "],"))},
    {"sample without score",
     WITH_SAMPLE(R"({"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen"})"),
     Fails("missing field `score`")},
    {"sample with a lower-case status",
     WITH_SAMPLE(R"({"time":3003,"pos":{"x":0.5,"y":0.25},"status":"seen","score":0.5})"),
     Fails("unknown variant `seen`, expected one of `Seen`, `Estimated`, `Uncertain`")},
    {"ref of three numbers",
     WITH_SAMPLE(
         R"({"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5,"ref":[1,2,3]})"),
     Fails("invalid length 3, expected an array of length 2")},
    {"ref as an object",
     WITH_SAMPLE(
         R"({"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5,"ref":{"x":1,"y":2}})"),
     Fails("invalid type: map, expected an array of length 2")},
    {"sample key twice",
     WITH_SAMPLE(
         R"({"time":3003,"time":3003,"pos":{"x":0.5,"y":0.25},"status":"Seen","score":0.5})"),
     Fails("duplicate field `time`")},
    {"sample as a string", WITH_SAMPLE(R"("Seen")"),
     Fails(R"(invalid type: string "Seen", expected struct BallSample)")},
    {"anchor without pos", TRACK(R"("anchors":[{"time":1}],)"), Fails("missing field `pos`")},
    {"anchor as a number", TRACK(R"("anchors":[1],)"),
     Fails("invalid type: integer `1`, expected struct BallAnchor")},

    // Path metadata.
    {"camera entry of five numbers", TRACK(R"("camera":[[1,0,0,0,1]],)"),
     Fails("invalid length 5, expected an array of length 6")},
    {"camera entry as an object", TRACK(R"("camera":[{}],)"),
     Fails("invalid type: map, expected an array of length 6")},
    {"pass of three times", TRACK(R"("passes":[[1,2,3]],)"),
     Fails("invalid length 3, expected a tuple of size 2")},
    {"touch as text", TRACK(R"("touches":["1"],)"),
     Fails(R"(invalid type: string "1", expected i64)")},
    {"metadata keys in any order",
     TRACK(R"("passes":[[3003,6006]],"touches":[0],"camera":[[1,0,0,0,1,0]],)"),
     Writes(WRITTEN(
         OWN_EMPTY
         R"(,"camera":[[1.0,0.0,0.0,0.0,1.0,0.0]],"touches":[0],"passes":[[3003,6006]],)"))},

    // Ball events.
    {"loose as a name", WITH_EVENT(R"("Loose")"), Writes(WRITTEN_EVENT(R"("Loose")"))},
    {"loose with null", WITH_EVENT(R"({"Loose":null})"), Writes(WRITTEN_EVENT(R"("Loose")"))},
    {"loose with an empty object", WITH_EVENT(R"({"Loose":{}})"),
     Writes(WRITTEN_EVENT(R"("Loose")"))},
    {"pass with both actors",
     WITH_EVENT(R"({"Pass":{"receiver":)" ACTOR R"(,"passer":)" ACTOR "}}"),
     Writes(WRITTEN_EVENT(R"({"Pass":{"passer":)" ACTOR R"(,"receiver":)" ACTOR "}}"))},
    {"pass without passer", WITH_EVENT(R"({"Pass":{"receiver":)" ACTOR "}}"),
     Writes(WRITTEN_EVENT(R"({"Pass":{"passer":null,"receiver":)" ACTOR "}}"))},
    {"pass with an empty object", WITH_EVENT(R"({"Pass":{}})"),
     Writes(WRITTEN_EVENT(R"({"Pass":{"passer":null,"receiver":null}})"))},
    {"carry", WITH_EVENT(R"({"Carry":{"player":)" ACTOR "}}"),
     Writes(WRITTEN_EVENT(R"({"Carry":{"player":)" ACTOR "}}"))},
    {"carry without player", WITH_EVENT(R"({"Carry":{}})"), Fails("missing field `player`")},
    {"pass as a name", WITH_EVENT(R"("Pass")"),
     Fails("invalid type: unit variant, expected variant `Pass` with data")},
    {"unknown kind", WITH_EVENT(R"("Shot")"),
     Fails("unknown variant `Shot`, expected one of `Pass`, `Carry`, `Loose`")},
    {"kind with two keys", WITH_EVENT(R"({"Loose":null,"Pass":{}})"),
     Fails("invalid type: map with 2 keys, expected enum BallEventKind as a name or a map with one "
           "key")},
    {"event without kind", TRACK(R"("events":[{"start":0,"end":1}],)"),
     Fails("missing field `kind`")},
    {"actor without feet", WITH_EVENT(R"({"Carry":{"player":{"at":1}}})"),
     Fails("missing field `feet`")},
    {"actor as a number", WITH_EVENT(R"({"Carry":{"player":1}})"),
     Fails("invalid type: integer `1`, expected struct BallActor")},
    {"event as a string", TRACK(R"("events":["Loose"],)"),
     Fails(R"(invalid type: string "Loose", expected struct BallEvent)")},

    // The older sectioned form.
    {"sections null is an ordinary track", TRACK(R"("sections":null,"model":"m",)"),
     Writes(HEAD OWN_EMPTY R"(,"preset":"Broadcast","pass_lines":true,"ball_movement":true,)" FLAGS
                           R"(,"model":"m"})")},
    {"sections empty is a legacy track", TRACK(R"("sections":[],"model":"m",)"),
     Writes(HEAD OWN_EMPTY R"(,"preset":"Broadcast","pass_lines":true,"ball_movement":true,)" FLAGS
                           R"(,"model":"legacy-template"})")},
    {"section without seed", TRACK(R"("sections":[{"samples":{"keyframes":[]}}],)"),
     Fails("missing field `seed`")},
    {"section as a string", TRACK(R"("sections":["x"],)"),
     Fails(R"(invalid type: string "x", expected struct LegacySection)")},
};

class BallTrackForms : public testing::TestWithParam<JsonCase> {};

TEST_P(BallTrackForms, ReadsOrFailsAndWritesCanonically) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(reread(c.input), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Tracks, BallTrackForms, testing::ValuesIn(kJsonCases),
                         [](const testing::TestParamInfo<JsonCase>& info) {
                           std::string name;
                           for (char ch : std::string_view(info.param.label)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(BallTrackForms, NewTrackWritesOnlyTheAlwaysWrittenKeys) {
  BallTrack track = BallTrack::make(*Uuid::parse(CLIP), TimeRange{Ticks(0), Ticks(900)});
  track.id = *Uuid::parse(ID);
  EXPECT_EQ(json::write_value(track), NEW_TRACK);
}

TEST(BallTrackForms, FullTrackWritesEveryKeyInOrderAndReadsBackEqual) {
  const BallTrack track = samples::full_track(samples::id(0x301), samples::kClipA);
  const json::Value written = to_json(track);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.members()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "clip_id", "range", "anchors", "samples", "cut_times",
                                      "events", "shots", "camera", "touches", "passes", "preset",
                                      "pass_lines", "ball_movement", "trail", "marker", "model"}));
  for (const json::Layout layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const auto read = json::read_text<BallTrack>(json::write(written, {.layout = layout}));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, track);
  }
}

TEST(BallTrackForms, ErrorsCarryLineAndColumn) {
  const auto read = json::read_text<BallTrack>(
      "{\n  \"id\": \"" ID "\",\n  \"clip_id\": \"" CLIP
      "\",\n  \"range\": {\"start\": 0, "
      "\"end\": 1},\n  \"samples\": [\n    {\"time\": 0, \"pos\": {\"x\": 0, \"y\": 0}, "
      "\"status\": \"Lost\", \"score\": 0}\n  ],\n  \"trail\": true,\n  \"marker\": true\n}");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(),
            "unknown variant `Lost`, expected one of `Seen`, `Estimated`, `Uncertain` at line 6 "
            "column 52");
}

// --- The older sectioned form ----------------------------------------------------------------

#define KF(t, x, y) R"({"time":)" #t R"(,"offset":{"x":)" #x R"(,"y":)" #y "}}"

BallTrack read_track(std::string_view text) {
  auto track = json::read_text<BallTrack>(text);
  EXPECT_TRUE(track.has_value()) << track.error().text();
  return track.value_or(BallTrack{});
}

BallSample converted(std::int64_t time, float x, float y) {
  return BallSample{.time = Ticks(time),
                    .pos = {x, y},
                    .status = BallStatus::Estimated,
                    .score = 0.0f,
                    .ref = std::nullopt,
                    .size = std::nullopt};
}

TEST(LegacyBallTrack, SectionsBecomeAnchorsAndClampedEstimatedSamples) {
  const BallTrack track = read_track(TRACK(
      R"("model":"template-v1","sections":[{"seed":{"x":0.9,"y":0.5},"samples":{"keyframes":[)" KF(
          100, 0.0, 0.0) "," KF(200, 0.2, -0.6) "," KF(300, 0.05, 0.25) R"(],"lost_at":300}}],)"));
  EXPECT_EQ(track.model, "legacy-template");
  EXPECT_EQ(track.anchors, (std::vector<BallAnchor>{{Ticks(100), {0.9f, 0.5f}}}));
  // The keyframe at lost_at is left out; (0.9 + 0.2, 0.5 - 0.6) is clamped to (1, 0).
  EXPECT_EQ(track.samples,
            (std::vector<BallSample>{converted(100, 0.9f, 0.5f), converted(200, 1.0f, 0.0f)}));
}

TEST(LegacyBallTrack, ASectionCutsTheStoredSamplesAtItsStart) {
  const BallTrack track = read_track(TRACK(
      R"("anchors":[{"time":0,"pos":{"x":0.1,"y":0.1}},{"time":250,"pos":{"x":0.2,"y":0.2}}],)"
      R"("samples":[)"
      R"({"time":0,"pos":{"x":0.1,"y":0.1},"status":"Seen","score":0.5},)"
      R"({"time":250,"pos":{"x":0.2,"y":0.2},"status":"Seen","score":0.5}],)"
      R"("sections":[{"seed":{"x":0.5,"y":0.5},"samples":{"keyframes":[]}},)"
      R"({"seed":{"x":0.5,"y":0.5},"samples":{"keyframes":[)" KF(200, 0.0, 0.0) "," KF(
          300, 0.1, 0.0) R"(],"lost_at":200}}],"cut_times":[5],)"));
  // The empty section is skipped; the second keeps what lies before 200 and adds no sample, as
  // every keyframe is at or after its lost_at.
  EXPECT_EQ(track.anchors,
            (std::vector<BallAnchor>{{Ticks(0), {0.1f, 0.1f}}, {Ticks(200), {0.5f, 0.5f}}}));
  ASSERT_EQ(track.samples.size(), 1u);
  EXPECT_EQ(track.samples[0].time, Ticks(0));
  EXPECT_EQ(track.samples[0].status, BallStatus::Seen);
  EXPECT_EQ(track.cut_times, std::vector<Ticks>{Ticks(5)});
}

TEST(LegacyBallTrack, IsWrittenInTheCurrentFormAndReadsBackUnchanged) {
  const BallTrack track =
      read_track(TRACK(R"("sections":[{"seed":{"x":0.4,"y":0.4},"samples":{"keyframes":[)" KF(
          0, 0.0, 0.0) "," KF(3003, 0.125, 0.0) "]}}],"));
  const std::string text = json::write_value(track);
  EXPECT_EQ(text.find("sections"), std::string::npos);
  EXPECT_EQ(read_track(text), track);
}

// --- Single track files ----------------------------------------------------------------------

TEST(BallTrackFile, WritesCompactAndReadsBack) {
  test::TempDir dir;
  const BallTrack track = samples::full_track(samples::id(0x301), samples::kClipA);
  ASSERT_TRUE(write_ball_track_file(dir / "track.json", track).has_value());
  EXPECT_EQ(dir.read("track.json"), json::write_value(track));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"track.json"});
  const auto read = read_ball_track_file(dir / "track.json");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, track);
}

TEST(BallTrackFile, AllowsWhiteSpaceAroundTheTrackButNothingElse) {
  test::TempDir dir;
  dir.write("spaced.json", "\n  " NEW_TRACK "\n\n  \n");
  dir.write("two.json", NEW_TRACK " " NEW_TRACK);
  EXPECT_TRUE(read_ball_track_file(dir / "spaced.json").has_value());
  const auto two = read_ball_track_file(dir / "two.json");
  ASSERT_FALSE(two.has_value());
  EXPECT_NE(two.error().json_cause(), nullptr);
}

TEST(BallTrackFile, FloatsThatAreNotFiniteStillReadBack) {
  test::TempDir dir;
  BallTrack track = samples::full_track(samples::id(0x301), samples::kClipA);
  track.samples[0].score = std::numeric_limits<float>::quiet_NaN();
  track.samples[0].ref = PixelPoint{std::numeric_limits<float>::infinity(), 1.0f};
  track.metadata.camera[1][2] = -std::numeric_limits<float>::infinity();
  ASSERT_TRUE(write_ball_track_file(dir / "track.json", track).has_value());
  const auto read = read_ball_track_file(dir / "track.json");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->samples[0].score, 0.0f);
  EXPECT_EQ(read->samples[0].ref->x, std::numeric_limits<float>::max());
  EXPECT_EQ(read->metadata.camera[1][2], -std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace kestrova::project
