#include "project/motion_drawing.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "project/json.hpp"
#include "tests/support/json_cases.hpp"

namespace kestrova::project {
namespace {

using test::JsonCase;
using test::kFails;
using test::reread;

#define ID "6f1c2b9a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
#define TRACK R"({"id":")" ID R"(","start":90000,"fps":{"num":25,"den":1},"feet":[]})"
#define SCALE R"({"a":0.1216,"b":33.9,"tilt":0.4})"
#define PITCH R"({"Pitch":[0.5,0.25]})"
#define BALL R"({"Ball":[960.0,540.5]})"
#define MOTION_HEAD R"({"from":)" PITCH R"(,"to":)" BALL R"(,"bend":-1.5,"profile":"GroundPass",)"
#define MOTION MOTION_HEAD R"("start":"AfterPrevious","scale":)" SCALE R"(,"shot_start":null})"
#define FOLLOW_HEAD R"({"player":)" TRACK R"(,"initial":[10.0,20.0],"attached_at":45000,)"
#define FOLLOW FOLLOW_HEAD R"("shot_start":null,"scale":)" SCALE "}"

const JsonCase kJsonCases[] = {
    // Motion drawings
    {"motion without start and shot start", reread<MotionDrawing>,
     MOTION_HEAD R"("scale":)" SCALE "}", MOTION},
    {"motion in any key order with unknown keys", reread<MotionDrawing>,
     R"({"shot_start":null,"scale":)" SCALE R"(,"note":[{"x":1}],"profile":{"GroundPass":null},)"
     R"("bend":-1.5,"to":)" BALL R"(,"from":)" PITCH "}",
     MOTION},
    {"motion with every member", reread<MotionDrawing>,
     R"({"from":{"Player":{"track":)" TRACK R"(,"initial":[1.0,2.0]}},"to":)" PITCH
     R"(,"bend":0.0,"profile":{"Run":{"jog":true}},"start":{"MeetWith":")" ID R"("},"scale":)" SCALE
     R"(,"shot_start":-90000})",
     R"({"from":{"Player":{"track":)" TRACK R"(,"initial":[1.0,2.0]}},"to":)" PITCH
     R"(,"bend":0.0,"profile":{"Run":{"jog":true}},"start":{"MeetWith":")" ID R"("},"scale":)" SCALE
     R"(,"shot_start":-90000})"},
    {"motion as array of six", reread<MotionDrawing>,
     R"([)" PITCH R"(,)" BALL R"(,-1.5,"GroundPass","AfterPrevious",)" SCALE "]", MOTION},
    {"motion as array without scale", reread<MotionDrawing>,
     R"([)" PITCH R"(,)" BALL R"(,-1.5,"GroundPass"])", kFails},
    {"motion with bend null", reread<MotionDrawing>,
     R"({"from":)" PITCH R"(,"to":)" BALL R"(,"bend":null,"profile":"GroundPass","scale":)" SCALE
     "}",
     kFails},
    {"motion without scale", reread<MotionDrawing>,
     R"({"from":)" PITCH R"(,"to":)" BALL R"(,"bend":1,"profile":"GroundPass"})", kFails},
    {"motion with a key twice", reread<MotionDrawing>,
     MOTION_HEAD R"("scale":)" SCALE R"(,"bend":2})", kFails},
    {"motion with a fractional shot start", reread<MotionDrawing>,
     MOTION_HEAD R"("scale":)" SCALE R"(,"shot_start":1.5})", kFails},
    // Anchors
    {"pitch point", reread<MotionAnchor>, R"({"Pitch":[0.5,0.25]})", R"({"Pitch":[0.5,0.25]})"},
    {"ball point from integers", reread<MotionAnchor>, R"({"Ball":[1,2]})",
     R"({"Ball":[1.0,2.0]})"},
    {"pitch point of three numbers", reread<MotionAnchor>, R"({"Pitch":[1,2,3]})", kFails},
    {"pitch point of one number", reread<MotionAnchor>, R"({"Pitch":[1]})", kFails},
    {"pitch point with null", reread<MotionAnchor>, R"({"Pitch":[null,1]})", kFails},
    {"pitch point as an object", reread<MotionAnchor>, R"({"Pitch":{"x":1,"y":2}})", kFails},
    {"pitch as bare string", reread<MotionAnchor>, R"("Pitch")", kFails},
    {"ball with an endpoint anchor's payload", reread<MotionAnchor>,
     R"({"Ball":{"track_id":")" ID R"(","attached_at":0,"attached_pos":{"x":0,"y":0}}})", kFails},
    {"player as array", reread<MotionAnchor>, R"({"Player":[)" TRACK R"(,[3,4]]})",
     R"({"Player":{"track":)" TRACK R"(,"initial":[3.0,4.0]}})"},
    {"player without initial", reread<MotionAnchor>, R"({"Player":{"track":)" TRACK "}}", kFails},
    {"anchor name in lower case", reread<MotionAnchor>, R"({"pitch":[0,0]})", kFails},
    {"anchor with two tags", reread<MotionAnchor>, R"({"Pitch":[0,0],"Ball":[0,0]})", kFails},
    // Start rules
    {"after previous", reread<MotionStart>, R"("AfterPrevious")", R"("AfterPrevious")"},
    {"with previous tagged with null", reread<MotionStart>, R"({"WithPrevious":null})",
     R"("WithPrevious")"},
    {"with previous tagged with an object", reread<MotionStart>, R"({"WithPrevious":{}})", kFails},
    {"after previous tagged with a number", reread<MotionStart>, R"({"AfterPrevious":0})", kFails},
    {"meet with a braced upper-case id", reread<MotionStart>,
     R"({"MeetWith":"{6F1C2B9A-3D4E-4F50-8A6B-7C8D9E0F1A2B}"})", R"({"MeetWith":")" ID R"("})"},
    {"meet with as bare string", reread<MotionStart>, R"("MeetWith")", kFails},
    {"meet with an invalid id", reread<MotionStart>, R"({"MeetWith":"6f1c2b9a"})", kFails},
    {"meet with null", reread<MotionStart>, R"({"MeetWith":null})", kFails},
    {"start name in lower case", reread<MotionStart>, R"("afterPrevious")", kFails},
    // Following
    {"follow without detachment and shot start", reread<FollowDrawing>,
     FOLLOW_HEAD R"("scale":)" SCALE "}", FOLLOW},
    {"follow with detachment", reread<FollowDrawing>,
     FOLLOW_HEAD R"("detached_at":90000,"shot_start":0,"scale":)" SCALE "}",
     FOLLOW_HEAD R"("detached_at":90000,"shot_start":0,"scale":)" SCALE "}"},
    {"follow with detachment null", reread<FollowDrawing>,
     FOLLOW_HEAD R"("detached_at":null,"scale":)" SCALE "}", FOLLOW},
    {"follow as array", reread<FollowDrawing>,
     R"([)" TRACK R"(,[10,20],45000,null,null,)" SCALE "]", FOLLOW},
    {"follow as array of five", reread<FollowDrawing>, R"([)" TRACK R"(,[10,20],45000,null,null])",
     kFails},
    {"follow without attachment time", reread<FollowDrawing>,
     R"({"player":)" TRACK R"(,"initial":[10,20],"scale":)" SCALE "}", kFails},
    {"follow with initial of three numbers", reread<FollowDrawing>,
     R"({"player":)" TRACK R"(,"initial":[10,20,30],"attached_at":0,"scale":)" SCALE "}", kFails},
};

class MotionDrawingJson : public testing::TestWithParam<JsonCase> {};

TEST_P(MotionDrawingJson, ReadsOrFailsAndWritesCanonically) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(c.reread(c.input), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Forms, MotionDrawingJson, testing::ValuesIn(kJsonCases),
                         test::json_case_name);

TEST(MotionDrawingDefaults, StartsAfterThePreviousOne) {
  EXPECT_EQ(MotionStart{}, MotionStart{MotionStart::AfterPrevious{}});
  EXPECT_EQ(name_of(MotionStart{MotionStart::MeetWith{}}), "MeetWith");
  EXPECT_EQ(name_of(MotionAnchor{MotionAnchor::Ball{}}), "Ball");
}

}  // namespace
}  // namespace kestrova::project
