#include "project/explain_events.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "project/json.hpp"
#include "project/model.hpp"
#include "tests/support/json_cases.hpp"

namespace kestrova::project {
namespace {

using test::Fails;
using test::Outcome;
using test::Writes;

template <class T>
Outcome reread(std::string_view text) {
  return test::read_outcome<T>(text);
}

using Reread = Outcome (*)(std::string_view);

struct JsonCase {
  const char* label;
  Reread reread;
  std::string input;
  Outcome expected;
};

#define EVENT_ID "6f1c2b9a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
#define CLIP "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
#define P1 "11111111-2222-4333-8444-555555555555"
// A detection key: frame 3600, feet at (0.5, 1.0).
#define P2 "00000000-0000-0e10-3f00-00003f800000"
#define HEAD_BEFORE_AT R"({"id":")" EVENT_ID R"(","clip":")" CLIP R"(","shot":-900,"stop":90000,)"
#define HEAD HEAD_BEFORE_AT R"("at":180000,)"
#define EVENT(kind) HEAD R"("kind":)" kind "}"

constexpr std::string_view kKindNamesText =
    "one of `Enabled`, `Pick`, `Unpick`, `Clear`, `Name`, `Link`, `ExtendLink`, `Unlink`, "
    "`Order`, `Dim`, `TeamRings`, `Keep`, `Arrow`, `Fix`, `Kit`, `Repair`";

const JsonCase kJsonCases[] = {
    // Every variant in its written form.
    {"enabled", reread<ExplainEvent>, EVENT(R"({"Enabled":{"on":true}})"),
     Writes(EVENT(R"({"Enabled":{"on":true}})"))},
    {"pick", reread<ExplainEvent>, EVENT(R"({"Pick":{"player":")" P1 R"("}})"),
     Writes(EVENT(R"({"Pick":{"player":")" P1 R"("}})"))},
    {"unpick", reread<ExplainEvent>, EVENT(R"({"Unpick":{"player":")" P1 R"("}})"),
     Writes(EVENT(R"({"Unpick":{"player":")" P1 R"("}})"))},
    {"clear", reread<ExplainEvent>, EVENT(R"("Clear")"), Writes(EVENT(R"("Clear")"))},
    {"name", reread<ExplainEvent>,
     EVENT(R"({"Name":{"player":")" P1 R"(","text":"Left back \"7\""}})"),
     Writes(EVENT(R"({"Name":{"player":")" P1 R"(","text":"Left back \"7\""}})"))},
    {"link", reread<ExplainEvent>, EVENT(R"({"Link":{"players":[")" P1 R"(",")" P2 R"("]}})"),
     Writes(EVENT(R"({"Link":{"players":[")" P1 R"(",")" P2 R"("]}})"))},
    {"extend link", reread<ExplainEvent>,
     EVENT(R"({"ExtendLink":{"id":")" EVENT_ID R"(","player":")" P1 R"("}})"),
     Writes(EVENT(R"({"ExtendLink":{"id":")" EVENT_ID R"(","player":")" P1 R"("}})"))},
    {"unlink", reread<ExplainEvent>, EVENT(R"({"Unlink":{"id":")" EVENT_ID R"("}})"),
     Writes(EVENT(R"({"Unlink":{"id":")" EVENT_ID R"("}})"))},
    {"order", reread<ExplainEvent>, EVENT(R"({"Order":{"players":[")" P2 R"(",")" P1 R"("]}})"),
     Writes(EVENT(R"({"Order":{"players":[")" P2 R"(",")" P1 R"("]}})"))},
    {"dim", reread<ExplainEvent>, EVENT(R"({"Dim":{"on":false}})"),
     Writes(EVENT(R"({"Dim":{"on":false}})"))},
    {"team rings", reread<ExplainEvent>, EVENT(R"({"TeamRings":{"show":"Off"}})"),
     Writes(EVENT(R"({"TeamRings":{"show":"Off"}})"))},
    {"keep", reread<ExplainEvent>, EVENT(R"({"Keep":{"on":true}})"),
     Writes(EVENT(R"({"Keep":{"on":true}})"))},
    {"arrow without drawings", reread<ExplainEvent>, EVENT(R"({"Arrow":{"drawings":[]}})"),
     Writes(EVENT(R"({"Arrow":{"drawings":[]}})"))},
    {"fix", reread<ExplainEvent>, EVENT(R"({"Fix":{"player":")" P1 R"(","team":"NotPlayer"}})"),
     Writes(EVENT(R"({"Fix":{"player":")" P1 R"(","team":"NotPlayer"}})"))},
    {"kit", reread<ExplainEvent>,
     EVENT(R"({"Kit":{"centres":[[90.5,140.25,-0.0],[30.0,128.0,1e2]]}})"),
     Writes(EVENT(R"({"Kit":{"centres":[[90.5,140.25,-0.0],[30.0,128.0,100.0]]}})"))},
    {"repair", reread<ExplainEvent>, EVENT(R"({"Repair":{"from":")" P1 R"(","to":")" P2 R"("}})"),
     Writes(EVENT(R"({"Repair":{"from":")" P1 R"(","to":")" P2 R"("}})"))},

    // Tolerated forms, written back canonically.
    {"clear as an object with null", reread<ExplainEvent>, EVENT(R"({"Clear":null})"),
     Writes(EVENT(R"("Clear")"))},
    {"keys in another order", reread<ExplainEvent>,
     R"({"kind":{"Fix":{"team":"A","player":")" P1 R"("}},"at":180000,"stop":90000,"shot":-900,)"
     R"("clip":")" CLIP R"(","id":")" EVENT_ID R"("})",
     Writes(EVENT(R"({"Fix":{"player":")" P1 R"(","team":"A"}})"))},
    {"unknown keys skipped", reread<ExplainEvent>,
     HEAD R"("note":{"x":[1,{"y":null}],"z":"}"},"kind":{"Dim":{"why":[true],"on":true}}})",
     Writes(EVENT(R"({"Dim":{"on":true}})"))},
    {"event and fields as arrays", reread<ExplainEvent>,
     R"([")" EVENT_ID R"(",")" CLIP R"(",-900,90000,180000,{"Name":[")" P1 R"(",""]}])",
     Writes(EVENT(R"({"Name":{"player":")" P1 R"(","text":""}})"))},
    {"enum names as objects with null", reread<ExplainEvent>,
     EVENT(R"({"TeamRings":{"show":{"B":null}}})"), Writes(EVENT(R"({"TeamRings":{"show":"B"}})"))},
    {"other UUID forms", reread<ExplainEvent>,
     EVENT(R"({"Repair":{"from":"11111111222243338444555555555555","to":"{)" P2 R"(}"}})"),
     Writes(EVENT(R"({"Repair":{"from":")" P1 R"(","to":")" P2 R"("}})"))},
    {"upper-case UUID", reread<ExplainEvent>,
     R"({"id":"6F1C2B9A-3D4E-4F50-8A6B-7C8D9E0F1A2B","clip":")" CLIP
     R"(","shot":-900,"stop":90000,"at":180000,"kind":"Clear"})",
     Writes(EVENT(R"("Clear")"))},
    {"ticks at the limits", reread<ExplainEvent>,
     R"({"id":")" EVENT_ID R"(","clip":")" CLIP
     R"(","shot":-9223372036854775808,"stop":0,"at":9223372036854775807,"kind":"Clear"})",
     Writes(R"({"id":")" EVENT_ID R"(","clip":")" CLIP
            R"(","shot":-9223372036854775808,"stop":0,"at":9223372036854775807,"kind":"Clear"})")},
    {"empty list", reread<std::vector<ExplainEvent>>, "[]", Writes("[]")},

    // Malformed inputs with the texts the user sees.
    {"unit variant with data", reread<ExplainEvent>, EVENT(R"("Pick")"),
     Fails("invalid type: unit variant, expected variant `Pick` with data")},
    {"variant name in other case", reread<ExplainEvent>,
     EVENT(R"({"pick":{"player":")" P1 R"("}})"),
     Fails("unknown variant `pick`, expected " + std::string(kKindNamesText))},
    {"unknown variant as a string", reread<ExplainEvent>, EVENT(R"("clear")"),
     Fails("unknown variant `clear`, expected " + std::string(kKindNamesText))},
    {"team filter in other case", reread<ExplainEvent>, EVENT(R"({"TeamRings":{"show":"both"}})"),
     Fails("unknown variant `both`, expected one of `Both`, `A`, `B`, `Off`")},
    {"unknown player fix", reread<ExplainEvent>,
     EVENT(R"({"Fix":{"player":")" P1 R"(","team":"Referee"}})"),
     Fails("unknown variant `Referee`, expected one of `A`, `B`, `Official`, `NotPlayer`")},
    {"event without stop", reread<ExplainEvent>,
     R"({"id":")" EVENT_ID R"(","clip":")" CLIP R"(","shot":0,"kind":"Clear"})",
     Fails("missing field `stop`")},
    {"fix without team", reread<ExplainEvent>, EVENT(R"({"Fix":{"player":")" P1 R"("}})"),
     Fails("missing field `team`")},
    {"repair without both players", reread<ExplainEvent>, EVENT(R"({"Repair":{}})"),
     Fails("missing field `from`")},
    {"at given twice", reread<ExplainEvent>, HEAD R"("at":1,"kind":"Clear"})",
     Fails("duplicate field `at`")},
    {"event not an object", reread<ExplainEvent>, R"("Clear")",
     Fails(R"(invalid type: string "Clear", expected struct ExplainEvent)")},
    {"variant fields not an object", reread<ExplainEvent>, EVENT(R"({"Pick":true})"),
     Fails("invalid type: boolean `true`, expected struct variant ExplainKind::Pick")},
    {"at as a fraction", reread<ExplainEvent>, HEAD_BEFORE_AT R"("kind":"Clear","at":1.5})",
     Fails("")},
    {"at as an exponent", reread<ExplainEvent>, HEAD_BEFORE_AT R"("kind":"Clear","at":1e3})",
     Fails("")},
    {"at beyond 64 bits", reread<ExplainEvent>,
     HEAD_BEFORE_AT R"("kind":"Clear","at":9223372036854775808})", Fails("")},
    {"kind with two keys", reread<ExplainEvent>, EVENT(R"({"Clear":null,"Dim":{"on":true}})"),
     Fails("")},
    {"kind without a key", reread<ExplainEvent>, EVENT("{}"), Fails("")},
    {"kind as a number", reread<ExplainEvent>, EVENT("3"), Fails("")},
    {"clear with an empty object", reread<ExplainEvent>, EVENT(R"({"Clear":{}})"), Fails("")},
    {"switch as a number", reread<ExplainEvent>, EVENT(R"({"Keep":{"on":1}})"), Fails("")},
    {"switch as null", reread<ExplainEvent>, EVENT(R"({"Keep":{"on":null}})"), Fails("")},
    {"players as null", reread<ExplainEvent>, EVENT(R"({"Order":{"players":null}})"), Fails("")},
    {"player not a UUID", reread<ExplainEvent>, EVENT(R"({"Pick":{"player":"player-7"}})"),
     Fails("")},
    {"kit with one colour", reread<ExplainEvent>, EVENT(R"({"Kit":{"centres":[[1,2,3]]}})"),
     Fails("")},
    {"kit colour of two numbers", reread<ExplainEvent>,
     EVENT(R"({"Kit":{"centres":[[1,2,3],[4,5]]}})"), Fails("")},
    {"kit colour as text", reread<ExplainEvent>,
     EVENT(R"({"Kit":{"centres":[[1,2,3],[4,5,"6"]]}})"), Fails("")},
    {"drawing that does not read", reread<ExplainEvent>, EVENT(R"({"Arrow":{"drawings":[{}]}})"),
     Fails("")},
    {"list as null", reread<std::vector<ExplainEvent>>, "null", Fails("")},
    {"list with a bad event", reread<std::vector<ExplainEvent>>,
     "[" EVENT(R"("Clear")") "," EVENT(R"("Dim")") "]", Fails("")},
};

class ExplainEventForms : public testing::TestWithParam<JsonCase> {};

TEST_P(ExplainEventForms, ReadsOrFailsAndWritesCanonically) {
  const JsonCase& c = GetParam();
  const Outcome got = c.reread(c.input);
  if (!c.expected.ok && c.expected.text.empty()) {
    EXPECT_FALSE(got.ok) << c.input << "\n  wrote " << got.text;
  } else {
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(Events, ExplainEventForms, testing::ValuesIn(kJsonCases),
                         [](const testing::TestParamInfo<JsonCase>& info) {
                           std::string name;
                           for (char ch : std::string_view(info.param.label)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(ExplainEventForms, ErrorsCarryThePositionOfTheFault) {
  const auto read = json::read_text<std::vector<ExplainEvent>>(
      "[\n  " EVENT(R"("Clear")") ",\n  " EVENT(R"({"TeamRings":{"show":"both"}})") "\n]");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().line, 3u);
  EXPECT_GT(read.error().column, 100u);
}

Uuid id_of(std::string_view text) {
  return *Uuid::parse(text);
}

Drawing arrow_drawing(DrawingKind kind, std::int32_t z_order) {
  Drawing d;
  d.id = Uuid::new_v4();
  d.clip_id = id_of(CLIP);
  d.start = Ticks(-45'000);
  d.duration = Ticks(180'000);
  d.kind = std::move(kind);
  d.style.color = ColorRgba{255, 214, 0, 230};
  d.style.stroke_width = 6.5f;
  d.style.dashed = z_order % 2 == 0;
  d.style.glow = false;
  d.z_order = z_order;
  return d;
}

// One event of every kind, with values that test the edges of each field's form.
std::vector<ExplainEvent> every_kind() {
  const Uuid clip = id_of(CLIP);
  const Uuid p1 = id_of(P1);
  const Uuid p2 = id_of(P2);
  const Uuid group = Uuid::new_v4();
  const float lowest = std::numeric_limits<float>::lowest();
  const float tiny = std::numeric_limits<float>::denorm_min();

  Drawing with_keyframes = arrow_drawing(
      DrawingKind{DrawingKind::FreehandPen{{{0.1f, 0.2f}, {0.3f, 0.4f}, {1.5f, -0.25f}}}}, 3);
  with_keyframes.keyframes = {{Ticks(0), {0.0f, 0.0f}}, {Ticks(3003), {0.01f, -0.02f}}};
  const std::vector<Drawing> drawings{
      arrow_drawing(
          DrawingKind{DrawingKind::PassArrow{{0.2f, 0.7f}, {0.6f, 0.3f}, Vec2Norm{0.4f, 0.4f}}}, 1),
      arrow_drawing(DrawingKind{DrawingKind::RunArrow{{0.6f, 0.3f}, {0.9f, 0.35f}, std::nullopt}},
                    2),
      with_keyframes,
  };

  const ExplainKind kinds[] = {
      {ExplainKind::Enabled{true}},
      {ExplainKind::Pick{p1}},
      {ExplainKind::Unpick{p2}},
      {ExplainKind::Clear{}},
      {ExplainKind::Name{p1, "Nº 9 «Ruiz» \\ \"tab\"\t\x01"}},
      {ExplainKind::Link{{p1}}},
      {ExplainKind::ExtendLink{group, p2}},
      {ExplainKind::Unlink{group}},
      {ExplainKind::Order{{}}},
      {ExplainKind::Dim{false}},
      {ExplainKind::TeamRings{TeamFilter::B}},
      {ExplainKind::Keep{false}},
      {ExplainKind::Arrow{drawings}},
      {ExplainKind::Fix{p2, PlayerFix::Official}},
      {ExplainKind::Kit{{{{0.1f, lowest, tiny}, {-0.0f, 16777217.0f, 3.4028235e38f}}}}},
      {ExplainKind::Repair{p2, p1}},
  };
  std::vector<ExplainEvent> events;
  std::int64_t at = std::numeric_limits<std::int64_t>::min();
  for (const ExplainKind& kind : kinds) {
    events.push_back(ExplainEvent::make(clip, Ticks(-1), Ticks(at / 3), Ticks(at), kind));
    at = at / 2 + 1'234'567;
  }
  return events;
}

TEST(ExplainEventRoundTrip, EveryKindReadsBackEqualFromThePrettyForm) {
  const std::vector<ExplainEvent> events = every_kind();
  ASSERT_EQ(events.size(), std::variant_size_v<decltype(ExplainKind::value)>);
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i].kind.value.index(), i) << "one event per kind, in declaration order";
  }

  const json::WriteOptions pretty{json::Layout::Pretty, json::NonFinite::Repair};
  const std::string text = json::write_value(events, pretty);
  const auto read = json::read_text<std::vector<ExplainEvent>>(text);
  ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
  ASSERT_EQ(read->size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ((*read)[i], events[i]) << name_of(events[i].kind);
  }
  EXPECT_EQ(json::write_value(*read, pretty), text);
}

TEST(ExplainEventRoundTrip, ArrowKeepsItsDrawingsInOrder) {
  const ExplainEvent arrow = every_kind()[12];
  const auto& drawings = std::get<ExplainKind::Arrow>(arrow.kind.value).drawings;
  const auto read = json::read<ExplainEvent>(to_json(arrow));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const auto& read_drawings = std::get<ExplainKind::Arrow>(read->kind.value).drawings;
  ASSERT_EQ(read_drawings.size(), drawings.size());
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    EXPECT_EQ(read_drawings[i].id, drawings[i].id);
    EXPECT_EQ(read_drawings[i], drawings[i]);
  }
}

TEST(ExplainEvent, MakeGivesAFreshRandomIdAndKeepsTheRest) {
  const Uuid clip = id_of(CLIP);
  const ExplainKind kind{ExplainKind::Pick{id_of(P1)}};
  const ExplainEvent a = ExplainEvent::make(clip, Ticks(9), Ticks(-2), Ticks(7), kind);
  const ExplainEvent b = ExplainEvent::make(clip, Ticks(9), Ticks(-2), Ticks(7), kind);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.bytes[6] >> 4, 4) << "version 4";
  EXPECT_EQ(a.id.bytes[8] >> 6, 2) << "RFC 4122 variant";
  EXPECT_EQ(a.clip, clip);
  EXPECT_EQ(a.shot, Ticks(9));
  EXPECT_EQ(a.stop, Ticks(-2));
  EXPECT_EQ(a.at, Ticks(7));
  EXPECT_EQ(a.kind, kind);
}

TEST(ExplainEvent, Equality) {
  const std::vector<ExplainEvent> events = every_kind();
  const std::vector<ExplainEvent> copy = events;
  EXPECT_EQ(copy, events);

  ExplainEvent other_id = events[1];
  other_id.id = Uuid::new_v4();
  EXPECT_NE(other_id, events[1]);

  // The same fields in another variant differ.
  ExplainEvent unpick = events[1];
  unpick.kind =
      ExplainKind{ExplainKind::Unpick{std::get<ExplainKind::Pick>(events[1].kind.value).player}};
  EXPECT_NE(unpick, events[1]);

  const auto kit = [](float v) {
    ExplainEvent e;
    e.kind = ExplainKind{ExplainKind::Kit{{{{v, 1.0f, 2.0f}, {3.0f, 4.0f, 5.0f}}}}};
    return e;
  };
  EXPECT_EQ(kit(0.0f), kit(-0.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(kit(nan), kit(nan));

  ExplainEvent swapped = events[12];
  auto& drawings = std::get<ExplainKind::Arrow>(swapped.kind.value).drawings;
  std::swap(drawings[0], drawings[1]);
  EXPECT_NE(swapped, events[12]);
}

}  // namespace
}  // namespace kestrova::project
