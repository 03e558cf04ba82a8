#include "project/json.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace kestrova::project::json {
namespace {

std::filesystem::path conformance_dir() {
  if (const char* env = std::getenv("KESTROVA_CONFORMANCE_DIR")) return env;
  return std::filesystem::path(KESTROVA_CONFORMANCE_DIR);
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The public parsing suite: y_ accepted, n_ rejected, i_ either way without a crash; our
// deliberate differences are listed here.
TEST(JsonConformance, ParsingSuite) {
  const auto dir = conformance_dir() / "json-test-suite" / "test_parsing";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "conformance data not found at " << dir;
  const std::set<std::string> rejected_on_purpose = {
      "y_object_duplicated_key.json",
      "y_object_duplicated_key_and_value.json",
  };
  const std::set<std::string> must_reject_i = {
      "i_structure_UTF-8_BOM_empty_object.json",
      "i_structure_500_nested_arrays.json",
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
  };
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    const auto result = parse(slurp(entry.path()));
    ++checked;
    if (name.starts_with("y_")) {
      EXPECT_EQ(result.has_value(), !rejected_on_purpose.contains(name))
          << name << (result ? "" : ": " + result.error().text());
    } else if (name.starts_with("n_") || must_reject_i.contains(name)) {
      EXPECT_FALSE(result.has_value()) << name;
    }
    if (!result) {
      EXPECT_GE(result.error().line, 1u) << name;
      EXPECT_GE(result.error().column, 1u) << name;
    }
  }
  EXPECT_GT(checked, 300);
}

TEST(JsonParse, ErrorsCarryLineAndColumn) {
  struct Case {
    std::string text;
    std::size_t line, column;
    std::string message_part;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", 3, 3, "duplicate field `a`"},
      {"[1, 2,]", 1, 7, "trailing comma"},
      {"{\"a\": 1} x", 1, 10, "trailing characters"},
      {"\xEF\xBB\xBF{}", 1, 1, "byte-order mark"},
      {"\"\\ud800\"", 1, 8, "lone leading surrogate"},
      {"[\n\n  01]", 3, 4, "invalid number"},
      {"", 1, 1, "EOF"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().text();
  }
}

TEST(JsonParse, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  EXPECT_TRUE(parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
  auto r = parse(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonParse, ManyKeysStillFindDuplicates) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_TRUE(parse(text + "\"last\":0}"));
  EXPECT_FALSE(parse(text + "\"k42\":0}"));
}

TEST(JsonParse, DuplicateKeysAreRefusedUnlessKeptForTheCaller) {
  const auto refused = parse("{\"a\":1,\n \"a\":2}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "duplicate field `a` at line 2 column 2");

  const ParseOptions keep{.duplicate_keys = DuplicateKeys::Keep};
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string texts[] = {
      "{\"a\":1,\"b\":2,\"a\":3}",
      "{\"o\":{\"k\":1,\"k\":2},\"k\":0}",
      many + "\"k7\":\"x\",\"k39\":true}",
  };
  for (const auto& text : texts) {
    EXPECT_FALSE(parse(text)) << text;
    const auto doc = parse(text, keep);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(write(*doc), text) << "every member stays, in order";
  }
}

// A record's fields appear once even in a document that kept duplicate keys.
TEST(JsonRecords, FieldsGivenTwiceAreRefusedInAKeptDocument) {
  struct Pair {
    int a = 0, b = 0;
  };
  const auto read_pair = [](const Value& v) {
    Pair p;
    Fields f(v, "Pair", {"a", "b"});
    f.req("a", p.a).opt("b", p.b);
    return f.status();
  };
  const ParseOptions keep{.duplicate_keys = DuplicateKeys::Keep};
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"{\"a\":1,\"b\":2,\"c\":3,\"c\":4}", ""},
      {"{\"a\":1,\n\"a\":2}", "duplicate field `a` at line 2 column 5"},
      {"{\"a\":1,\"b\":2,\"b\":2}", "duplicate field `b` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    const auto doc = parse(c.text, keep);
    ASSERT_TRUE(doc) << c.text;
    const auto status = read_pair(*doc);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.text;
    } else {
      ASSERT_FALSE(status) << c.text;
      EXPECT_EQ(status.error().text(), c.error);
    }
  }
}

TEST(JsonWrite, FloatTexts) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1500.0f, "1500.0"},
      {812.5f, "812.5"},
      {0.00012f, "0.00012"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {2.5e-7f, "2.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e16f, "1e+16"},
      {FLT_MAX, "3.4028235e+38"},
      {-1.5f, "-1.5"},
      {0.22f, "0.22"},
      {16777216.0f, "16777216.0"},
      {FLT_MIN, "1.1754944e-38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text) << c.text;
    // Read back at 32-bit width gives the identical value.
    auto back = read_text<float>(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(c.value)) << c.text;
  }
  EXPECT_EQ(format_double(0.1), "0.1");
  EXPECT_EQ(format_double(1e15), "1000000000000000.0");
  EXPECT_EQ(format_double(1e16), "1e+16");
  EXPECT_EQ(format_double(1e-5), "0.00001");
  EXPECT_EQ(format_double(1e-6), "1e-6");
}

TEST(JsonRead, FloatsNarrowStraightToThirtyTwoBits) {
  // 1.00000005960464477539062500001 lies just above the midpoint between 1 and the next float;
  // going through double first would round to 1.0 and then stay there.
  auto f = read_text<float>("1.00000005960464477539062500001");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(*read_text<float>("1e-50"), 0.0f);
  EXPECT_TRUE(std::signbit(*read_text<float>("-1e-50")));
  EXPECT_EQ(*read_text<float>("3"), 3.0f);
}

// Any JSON number reads at the field's width: beyond its range as the nearest finite value, below
// it as a zero of the number's sign.
TEST(JsonRead, NumbersBeyondTheWidthReadAsItsNearestFiniteValue) {
  struct Case {
    std::string text;
    float f32;
    double f64;
  };
  const float fmax = std::numeric_limits<float>::max();
  const double dmax = std::numeric_limits<double>::max();
  const Case cases[] = {
      {"3.4028234e38", fmax, 3.4028234e38},
      {"3.40282357e38", fmax, 3.40282357e38},
      {"1e39", fmax, 1e39},
      {"-1e39", -fmax, -1e39},
      {"1.7976931348623157e308", fmax, dmax},
      {"1e309", fmax, dmax},
      {"-1e309", -fmax, -dmax},
      {"123456789e999999999999", fmax, dmax},
      {"1e-50", 0.0f, 1e-50},
      {"-1e-400", -0.0f, -0.0},
      {"0.0000e-999", 0.0f, 0.0},
  };
  for (const auto& c : cases) {
    const auto f = read_text<float>(c.text);
    ASSERT_TRUE(f) << c.text << ": " << f.error().text();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(c.f32)) << c.text;
    const auto d = read_text<double>(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().text();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(c.f64)) << c.text;
  }
}

TEST(JsonRead, IntegersMustBeWrittenAsIntegersInRange) {
  struct Case {
    std::string text;
    bool u8_ok, i64_ok, u32_ok;
  };
  const Case cases[] = {
      {"255", true, true, true},
      {"255.0", false, false, false},
      {"1e2", false, false, false},
      {"256", false, true, true},
      {"-1", false, true, false},
      {"-0", true, true, true},
      {"4294967295", false, true, true},
      {"4294967296", false, true, false},
      {"9223372036854775807", false, true, false},
      {"9223372036854775808", false, false, false},
      {"-9223372036854775808", false, true, false},
      {"99999999999999999999999", false, false, false},
      {"\"5\"", false, false, false},
      {"null", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text<std::uint8_t>(c.text).has_value(), c.u8_ok) << c.text;
    EXPECT_EQ(read_text<std::int64_t>(c.text).has_value(), c.i64_ok) << c.text;
    EXPECT_EQ(read_text<std::uint32_t>(c.text).has_value(), c.u32_ok) << c.text;
  }
  auto err = read_text<std::uint8_t>("[1,\n 256]");
  EXPECT_FALSE(err);
  auto arr = read_text<std::vector<std::uint8_t>>("[1,\n 256]");
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().text(), "invalid value: integer `256`, expected u8 at line 2 column 2");
}

TEST(JsonWrite, PrettyLayoutWithEscapes) {
  Value doc = ObjectBuilder()
                  .field("name", std::string("a \"q\" \\ \n\t\x01 é"))
                  .field("empty_list", std::vector<int>{})
                  .field("empty_object", Value::object())
                  .field("list", std::vector<int>{1, -2})
                  .field("nested", Value(ObjectBuilder().field("x", 0.5f).field("none", Value())))
                  .build();
  EXPECT_EQ(write(doc, {Layout::Pretty}),
            "{\n"
            "  \"name\": \"a \\\"q\\\" \\\\ \\n\\t\\u0001 é\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"x\": 0.5,\n"
            "    \"none\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(write(doc),
            "{\"name\":\"a \\\"q\\\" \\\\ \\n\\t\\u0001 é\",\"empty_list\":[],\"empty_object\":{},"
            "\"list\":[1,-2],\"nested\":{\"x\":0.5,\"none\":null}}");
  Value unsorted = ObjectBuilder()
                       .field("b", 1)
                       .field("a", Value(ObjectBuilder().field("d", 1).field("c", 2)))
                       .build();
  EXPECT_EQ(write(unsorted, {Layout::PrettySorted}),
            "{\n  \"a\": {\n    \"c\": 2,\n    \"d\": 1\n  },\n  \"b\": 1\n}");
}

TEST(JsonWrite, ParsedDocumentsRewriteUnchanged) {
  const std::string text = R"({"a":[1,2.50,-0,1E5,{"b":null,"c":true}],"s":"\u00e9\/"})";
  auto doc = parse(text);
  ASSERT_TRUE(doc);
  // Numbers keep the text they were written with; strings are re-escaped canonically.
  EXPECT_EQ(write(*doc), R"({"a":[1,2.50,-0,1E5,{"b":null,"c":true}],"s":"é/"})");
}

TEST(JsonWrite, NonFiniteFloatsFollowTheFilePolicy) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Value doc = Value::array(
      {Value(nan), Value(inf), Value(-inf), Value(std::numeric_limits<double>::infinity())});
  EXPECT_EQ(write(doc, {Layout::Compact, NonFinite::Null}), "[null,null,null,null]");
  const auto repaired = write(doc, {Layout::Compact, NonFinite::Repair});
  EXPECT_EQ(repaired, "[0.0,3.4028235e+38,-3.4028235e+38,1.7976931348623157e+308]");
  auto back = read_text<std::vector<float>>("[0.0,3.4028235e+38,-3.4028235e+38]");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1], FLT_MAX);
}

// A record read through the shared helpers, covering object and array forms, defaults and
// optional members.
struct Sample {
  std::int64_t at = 0;
  float score = 0;
  std::optional<std::string> label;
  bool flag = false;
};

Status from_json(const Value& v, Sample& out) {
  Fields f(v, "Sample", {"at", "score", "label", "flag"});
  f.req("at", out.at).req("score", out.score).opt("label", out.label).opt("flag", out.flag);
  return f.status();
}

Value to_json(const Sample& s) {
  return ObjectBuilder()
      .field("at", s.at)
      .field("score", s.score)
      .field_if_present("label", s.label)
      .field_if(s.flag, "flag", s.flag);
}

enum class Shade { Light, Dark };
constexpr std::array<std::string_view, 2> kShadeNames = {"Light", "Dark"};
Status from_json(const Value& v, Shade& out) {
  return read_unit_enum(v, out, kShadeNames, "Shade");
}

TEST(JsonRecords, ObjectAndArrayFormsWithDefaults) {
  struct Case {
    std::string text;
    bool ok;
    std::string rewritten;  // canonical compact form when ok
  };
  const Case cases[] = {
      {R"({"at":5,"score":0.5})", true, R"({"at":5,"score":0.5})"},
      {R"({"score":0.5,"at":5,"unknown":{"deep":[1,{"x":null}]}})", true,
       R"({"at":5,"score":0.5})"},
      {R"({"at":5,"score":1,"label":null,"flag":false})", true, R"({"at":5,"score":1.0})"},
      {R"({"at":5,"score":1,"label":"x","flag":true})", true,
       R"({"at":5,"score":1.0,"label":"x","flag":true})"},
      {R"([5,0.25])", true, R"({"at":5,"score":0.25})"},
      {R"([5,0.25,"x"])", true, R"({"at":5,"score":0.25,"label":"x"})"},
      {R"([5])", false, ""},
      {R"([5,0.25,null,true,9])", false, ""},
      {R"({"at":5})", false, ""},
      {R"({"at":5.0,"score":1})", false, ""},
      {R"({"at":5,"score":1,"flag":null})", false, ""},
      {R"({"at":5,"score":1,"at":6})", false, ""},
      {R"("at")", false, ""},
      {"\xEF\xBB\xBF{\"at\":5,\"score\":1}", false, ""},
      {R"({"at":5,"score":1} {})", false, ""},
  };
  for (const auto& c : cases) {
    auto r = read_text<Sample>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error().text());
    if (r && c.ok) {
      EXPECT_EQ(write_value(*r), c.rewritten) << c.text;
    }
  }
  auto missing = read_text<Sample>("{\n \"at\": 1\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `score` at line 1 column 1");
}

TEST(JsonRecords, TaggedUnitVariants) {
  struct Case {
    std::string text;
    bool ok;
    Shade shade;
  };
  const Case cases[] = {
      {R"("Dark")", true, Shade::Dark},
      {R"({"Dark":null})", true, Shade::Dark},
      {R"({"Dark":0})", false, {}},
      {R"("dark")", false, {}},
      {R"({})", false, {}},
      {R"({"Dark":null,"Light":null})", false, {}},
      {R"(1)", false, {}},
  };
  for (const auto& c : cases) {
    auto r = read_text<Shade>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.shade);
    }
  }
  EXPECT_EQ(write(write_unit_enum(Shade::Light, kShadeNames)), "\"Light\"");
}

}  // namespace
}  // namespace kestrova::project::json
