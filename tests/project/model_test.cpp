#include "project/model.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "project/arrow_ball.hpp"
#include "project/json.hpp"
#include "project/timeline.hpp"
#include "tests/support/json_cases.hpp"

namespace kestrova::project {
namespace {

using test::JsonCase;
using test::kFails;
using test::reread;

#define ID "6f1c2b9a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
#define ID2 "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
#define RANGE R"({"start":0,"end":90000})"
#define FPS R"({"num":30000,"den":1001})"
#define ASSET_HEAD R"({"id":")" ID R"(","name":"Match","source_label":"Local",)"
#define ASSET_TAIL                           \
  R"("width":1920,"height":1080,"fps":)" FPS \
  R"(,"duration":900000,"has_audio":true,"status":"Ready"})"

const JsonCase kJsonCases[] = {
    // Points
    {"point outside the frame", reread<Vec2Norm>, R"({"x":1.5,"y":-0.25})",
     R"({"x":1.5,"y":-0.25})"},
    {"point from integers", reread<Vec2Norm>, R"({"x":1,"y":0})", R"({"x":1.0,"y":0.0})"},
    {"point beyond a float's range", reread<Vec2Norm>, R"({"x":1e39,"y":-1e-46})",
     R"({"x":3.4028235e+38,"y":-0.0})"},
    {"point as array", reread<Vec2Norm>, "[0.5,0.25]", R"({"x":0.5,"y":0.25})"},
    {"point with nested unknown key", reread<Vec2Norm>,
     R"({"x":0.5,"extra":{"a":[1,{"b":null}],"c":"}"},"y":0.25})", R"({"x":0.5,"y":0.25})"},
    {"point with duplicate key", reread<Vec2Norm>, R"({"x":1,"x":2,"y":0})", kFails},
    {"point missing y", reread<Vec2Norm>, R"({"x":1})", kFails},
    {"point coordinate as string", reread<Vec2Norm>, R"({"x":"1","y":0})", kFails},
    {"point after a byte-order mark", reread<Vec2Norm>, "\xEF\xBB\xBF{\"x\":1,\"y\":0}", kFails},
    {"point with trailing text", reread<Vec2Norm>, R"({"x":1,"y":0} x)", kFails},
    // Colours
    {"colour 255", reread<ColorRgba>, R"({"r":255,"g":0,"b":7,"a":255})",
     R"({"r":255,"g":0,"b":7,"a":255})"},
    {"colour channel 255.0", reread<ColorRgba>, R"({"r":255.0,"g":0,"b":0,"a":255})", kFails},
    {"colour channel 256", reread<ColorRgba>, R"({"r":256,"g":0,"b":0,"a":255})", kFails},
    {"colour channel -1", reread<ColorRgba>, R"({"r":0,"g":-1,"b":0,"a":255})", kFails},
    {"colour as array", reread<ColorRgba>, "[1,2,3,4]", R"({"r":1,"g":2,"b":3,"a":4})"},
    {"colour array without alpha", reread<ColorRgba>, "[1,2,3]", kFails},
    {"colour as null", reread<ColorRgba>, "null", kFails},
    // Keyframes and point tracks
    {"keyframe time with fraction", reread<MotionKeyframe>,
     R"({"time":1.5,"offset":{"x":0,"y":0}})", kFails},
    {"track without lost_at", reread<PointTrack>,
     R"({"keyframes":[{"offset":{"y":-0.5,"x":0.25},"time":3000}]})",
     R"({"keyframes":[{"time":3000,"offset":{"x":0.25,"y":-0.5}}]})"},
    {"track with lost_at null", reread<PointTrack>, R"({"keyframes":[],"lost_at":null})",
     R"({"keyframes":[]})"},
    {"track with lost_at", reread<PointTrack>, R"({"lost_at":-7,"keyframes":[]})",
     R"({"keyframes":[],"lost_at":-7})"},
    {"track as array without trailing lost_at", reread<PointTrack>, "[[]]", R"({"keyframes":[]})"},
    {"track without keyframes", reread<PointTrack>, R"({"lost_at":5})", kFails},
    // Arrow tracking and anchors
    {"empty arrow tracking", reread<ArrowTracking>, "{}", "{}"},
    {"move_with_ball false", reread<ArrowTracking>, R"({"move_with_ball":false})", "{}"},
    {"anchors null", reread<ArrowTracking>, R"({"tail_anchor":null,"tip":null})", "{}"},
    {"anchors in both forms", reread<ArrowTracking>,
     R"({"tip_anchor":{"Fixed":null},"tail_anchor":"Fixed","move_with_ball":true})",
     R"({"move_with_ball":true,"tail_anchor":"Fixed","tip_anchor":"Fixed"})"},
    {"arrow tracking as short array", reread<ArrowTracking>, "[true]",
     R"({"move_with_ball":true})"},
    {"move_with_ball as 1", reread<ArrowTracking>, R"({"move_with_ball":1})", kFails},
    {"ball anchor", reread<EndpointAnchor>,
     R"({"Ball":{"track_id":")" ID R"(","attached_at":9000,"attached_pos":{"x":0.5,"y":0.75}}})",
     R"({"Ball":{"track_id":")" ID R"(","attached_at":9000,"attached_pos":{"x":0.5,"y":0.75}}})"},
    {"ball anchor as arrays, id braced upper case", reread<EndpointAnchor>,
     R"({"Ball":["{6F1C2B9A-3D4E-4F50-8A6B-7C8D9E0F1A2B}",9000,[0.5,0.75]]})",
     R"({"Ball":{"track_id":")" ID R"(","attached_at":9000,"attached_pos":{"x":0.5,"y":0.75}}})"},
    {"ball anchor as bare string", reread<EndpointAnchor>, R"("Ball")", kFails},
    {"ball anchor with invalid id", reread<EndpointAnchor>,
     R"({"Ball":{"track_id":"6f1c2b9a-3d4e","attached_at":0,"attached_pos":[0,0]}})", kFails},
    {"ball anchor without position", reread<EndpointAnchor>,
     R"({"Ball":{"track_id":")" ID R"(","attached_at":0}})", kFails},
    {"anchor with two tags", reread<EndpointAnchor>,
     R"({"Fixed":null,"Ball":{"track_id":")" ID R"(","attached_at":0,"attached_pos":[0,0]}})",
     kFails},
    {"fixed in lower case", reread<EndpointAnchor>, R"("fixed")", kFails},
    {"fixed with an object value", reread<EndpointAnchor>, R"({"Fixed":{}})", kFails},
    {"fixed with a number value", reread<EndpointAnchor>, R"({"Fixed":0})", kFails},
    // Output layout
    {"default camera layout", reread<CameraLayout>,
     R"({"Bubble":{"corner":"BottomRight","size_norm":0.22}})",
     R"({"Bubble":{"corner":"BottomRight","size_norm":0.22}})"},
    {"bubble as array", reread<CameraLayout>, R"({"Bubble":["TopLeft",3.5]})",
     R"({"Bubble":{"corner":"TopLeft","size_norm":3.5}})"},
    {"bubble with unknown key", reread<CameraLayout>,
     R"({"Bubble":{"size_norm":1,"shadow":[1,2],"corner":{"BottomLeft":null}}})",
     R"({"Bubble":{"corner":"BottomLeft","size_norm":1.0}})"},
    {"bubble size beyond a float's range", reread<CameraLayout>,
     R"({"Bubble":{"corner":"TopLeft","size_norm":1e39}})",
     R"({"Bubble":{"corner":"TopLeft","size_norm":3.4028235e+38}})"},
    {"bubble without size", reread<CameraLayout>, R"({"Bubble":{"corner":"TopLeft"}})", kFails},
    {"bubble as bare string", reread<CameraLayout>, R"("Bubble")", kFails},
    {"side by side tagged with null", reread<CameraLayout>, R"({"SideBySide":null})",
     R"("SideBySide")"},
    {"no camera", reread<CameraLayout>, R"("None")", R"("None")"},
    {"no camera in lower case", reread<CameraLayout>, R"("none")", kFails},
    {"corner in lower case", reread<CameraLayout>,
     R"({"Bubble":{"corner":"topLeft","size_norm":1}})", kFails},
    {"aspect tagged with null", reread<OutputAspect>, R"({"Portrait9x16":null})",
     R"("Portrait9x16")"},
    {"aspect tagged with a value", reread<OutputAspect>, R"({"Square1x1":0})", kFails},
    // Media status
    {"ready", reread<MediaStatus>, R"("Ready")", R"("Ready")"},
    {"ready tagged with null", reread<MediaStatus>, R"({"Ready":null})", R"("Ready")"},
    {"ready tagged with an object", reread<MediaStatus>, R"({"Ready":{}})", kFails},
    {"downloading", reread<MediaStatus>, R"({"Downloading":{"progress":0.5}})",
     R"({"Downloading":{"progress":0.5}})"},
    {"converting as array", reread<MediaStatus>, R"({"Converting":[0.25]})",
     R"({"Converting":{"progress":0.25}})"},
    {"downloading as bare string", reread<MediaStatus>, R"("Downloading")", kFails},
    {"failed with non-ASCII text", reread<MediaStatus>,
     R"({"Failed":{"error":"Zeitüberschreitung – 接続 🙂"}})",
     R"({"Failed":{"error":"Zeitüberschreitung – 接続 🙂"}})"},
    {"failed without error", reread<MediaStatus>, R"({"Failed":{}})", kFails},
    {"unknown status", reread<MediaStatus>, R"({"Paused":null})", kFails},
    // Media assets and moments
    {"asset without optional keys", reread<MediaAsset>,
     ASSET_HEAD R"("kind":"Video","original_path":"media/a.mp4",)" ASSET_TAIL,
     ASSET_HEAD R"("source_url":null,"kind":"Video","original_path":"media/a.mp4",)"
                R"("analysis_path":null,"thumbnail_path":null,)" ASSET_TAIL},
    {"asset with optional keys", reread<MediaAsset>,
     ASSET_HEAD R"("source_url":"https://example.org/v","kind":"Image","original_path":"a.png",)"
                R"("analysis_path":"b.mp4","thumbnail_path":"c.jpg",)" ASSET_TAIL,
     ASSET_HEAD R"("source_url":"https://example.org/v","kind":"Image","original_path":"a.png",)"
                R"("analysis_path":"b.mp4","thumbnail_path":"c.jpg",)" ASSET_TAIL},
    {"asset with null name", reread<MediaAsset>,
     R"({"id":")" ID R"(","name":null,"source_label":"Local","kind":"Video",)"
     R"("original_path":"a.mp4",)" ASSET_TAIL,
     kFails},
    {"asset with negative width", reread<MediaAsset>,
     ASSET_HEAD R"("kind":"Video","original_path":"a.mp4","width":-1,)"
                R"("height":1080,"fps":)" FPS R"(,"duration":0,"has_audio":true,"status":"Ready"})",
     kFails},
    {"asset without has_audio", reread<MediaAsset>,
     ASSET_HEAD R"("kind":"Video","original_path":"a.mp4","width":1,)"
                R"("height":1,"fps":)" FPS R"(,"duration":0,"status":"Ready"})",
     kFails},
    {"asset kind in lower case", reread<MediaAsset>,
     ASSET_HEAD R"("kind":"video","original_path":"a.mp4",)" ASSET_TAIL, kFails},
    {"moment", reread<Moment>,
     R"({"name":"Goal","range":)" RANGE R"(,"clip_id":")" ID2 R"(","id":")" ID R"("})",
     R"({"id":")" ID R"(","clip_id":")" ID2 R"(","name":"Goal","range":)" RANGE "}"},
    {"moment with invalid clip id", reread<Moment>,
     R"({"id":")" ID R"(","clip_id":"not-a-uuid","name":"Goal","range":)" RANGE "}", kFails},
    // Timeline segments
    {"segment as array of seven", reread<TimelineSegment>,
     R"([")" ID R"(",")" ID2 R"(",0,90000,0,{"Double":null},false])",
     R"({"id":")" ID R"(","clip_id":")" ID2
     R"(","source_start":0,"source_end":90000,"timeline_start":0,"speed":"Double","is_freeze":false})"},
    {"segment array of six", reread<TimelineSegment>,
     R"([")" ID R"(",")" ID2 R"(",0,90000,0,"Normal"])", kFails},
    {"segment speed in lower case", reread<TimelineSegment>,
     R"([")" ID R"(",")" ID2 R"(",0,90000,0,"double",false])", kFails},
    {"segment freeze flag as 0", reread<TimelineSegment>,
     R"([")" ID R"(",")" ID2 R"(",0,90000,0,"Half",0])", kFails},
};

class JsonForms : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonForms, ReadsOrFailsAndWritesCanonically) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(c.reread(c.input), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Records, JsonForms, testing::ValuesIn(kJsonCases), test::json_case_name);

TEST(ModelDefaults, NewProjectFraming) {
  EXPECT_EQ(json::write_value(CameraLayout{}),
            R"({"Bubble":{"corner":"BottomRight","size_norm":0.22}})");
  EXPECT_EQ(json::write_value(OutputAspect{}), R"("Landscape16x9")");
  EXPECT_EQ(name_of(CameraLayout{CameraLayout::NoCamera{}}), "None");
}

TEST(ModelEquality, FloatsCompareByValue) {
  const auto with_tip_offset = [](float x) {
    ArrowTracking t;
    t.tip = PointTrack{{MotionKeyframe{Ticks(10), Vec2Norm{x, 0.5f}}}, std::nullopt};
    return t;
  };
  EXPECT_EQ(with_tip_offset(0.0f), with_tip_offset(-0.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(with_tip_offset(nan), with_tip_offset(nan));
  ArrowTracking lost = with_tip_offset(0.0f);
  lost.tip->lost_at = Ticks(10);
  EXPECT_NE(lost, with_tip_offset(0.0f));
}

TEST(ColorRgba, WithAlphaF32) {
  struct Case {
    float opacity;
    std::uint8_t alpha;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case c : {Case{0.5f, 128}, Case{1.2f, 255}, Case{-0.1f, 0}, Case{1.0f, 255},
                       Case{0.0f, 0}, Case{std::nanf(""), 0}, Case{inf, 255}, Case{-inf, 0}}) {
    const ColorRgba colour{10, 20, 30, 40};
    EXPECT_EQ(colour.with_alpha_f32(c.opacity), (ColorRgba{10, 20, 30, c.alpha})) << c.opacity;
  }
}

TEST(Vec2Norm, Clamped) {
  struct Case {
    Vec2Norm in;
    Vec2Norm out;
  };
  for (const Case c : {Case{{1.3f, -0.2f}, {1.0f, 0.0f}}, Case{{0.4f, 0.6f}, {0.4f, 0.6f}},
                       Case{{-5.0f, 7.0f}, {0.0f, 1.0f}}}) {
    EXPECT_EQ(c.in.clamped(), c.out) << c.in.x << "," << c.in.y;
  }
}

}  // namespace
}  // namespace kestrova::project
