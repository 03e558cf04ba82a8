// Documents whose large arrays are held as their text read exactly as the whole tree does: the
// same values, the same records, the same errors at the same places, and a cancel stops both the
// parse and the reading of the items.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "project/json.hpp"

namespace kestrova::project::json {
namespace {

struct Rec {
  std::vector<std::vector<std::int32_t>> rows;
  std::array<float, 3> lab{};
  std::pair<std::int32_t, std::string> tag;
  std::vector<float> floats;
};

Status from_json(const Value& v, Rec& out) {
  Fields f(v, "Rec", {"rows", "lab", "tag", "floats"});
  f.req("rows", out.rows).opt("lab", out.lab).opt("tag", out.tag).opt("floats", out.floats);
  return f.status();
}

bool operator==(const Rec& a, const Rec& b) {
  return a.rows == b.rows && a.lab == b.lab && a.tag == b.tag && a.floats == b.floats;
}

Result<Value> parse_holding(const std::string& text, std::size_t bytes,
                            const std::atomic<bool>* cancel = nullptr) {
  ParseOptions options;
  options.held_array_bytes = bytes;
  options.cancel = cancel;
  return parse_held(std::make_shared<const std::string>(text), options);
}

// Whatever the size from which arrays are held.
constexpr std::size_t kHeldFrom[] = {1, 4, 12, 1 << 20};

TEST(JsonHeldArrays, ReadLikeTheWholeTree) {
  const std::string texts[] = {
      R"({"rows":[[1,2,3],[],[4]],"lab":[1.5,-2,3e2],"tag":[7,"seven"],"floats":[0.1,2]})",
      "{\n \"rows\": [\n  [1, 2],\n  [3, 4]\n ],\n \"extra\": [[[\"skipped\"]], {\"k\": [1, 2, "
      "3]}]\n}",
      R"([[[1],[2,3]],[0.5,0.25,0.125]])",
      R"({"rows":[[1,2],[3,"four"]]})",
      "{\"rows\":[[1,2],\n  [3,\n   4.5]]}",
      R"({"rows":[],"lab":[1,2,3,4,5,6,7,8]})",
      R"({"rows":[],"lab":[1,2]})",
      R"({"rows":[],"tag":[1,"a",2,"b"]})",
      R"([[],[1,2,3],[1,"a"],[],"one too many",[],[]])",
      R"({"rows":[[2147483648]]})",
      R"({"rows":{"not":"a list"}})",
      R"({"lab":[1,2,3]})",
  };
  for (const std::string& text : texts) {
    const auto tree = parse(text);
    ASSERT_TRUE(tree) << text;
    const auto whole = read<Rec>(*tree);
    for (const std::size_t bytes : kHeldFrom) {
      SCOPED_TRACE(text + " held from " + std::to_string(bytes) + " bytes");
      const auto held = parse_holding(text, bytes);
      ASSERT_TRUE(held);
      const auto typed = read<Rec>(*held);
      ASSERT_EQ(typed.has_value(), whole.has_value());
      if (whole) {
        EXPECT_EQ(*typed, *whole);
      } else {
        EXPECT_EQ(typed.error(), whole.error()) << typed.error().text();
      }
      EXPECT_EQ(write(*held), write(*tree));
      EXPECT_EQ(*held, *tree);
    }
  }
}

TEST(JsonHeldArrays, AreCheckedInFullWhenParsed) {
  const std::string texts[] = {
      R"({"rows":[[1],[2]],"skipped":[{"a":1},{"b":2,"b":3}]})",
      "{\"rows\":[[1],\n[2,],[3]]}",
      R"({"rows":[[1],[2]],"skipped":[1,2,01]})",
      "{\"rows\":[[1],[\"\xC0\xAF\"]]}",
      R"({"rows":[[1],[2]],"skipped":[1,2,3])",
      "{\"rows\":[[1]," + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "]}",
  };
  for (const std::string& text : texts) {
    const auto tree = parse(text);
    ASSERT_FALSE(tree) << text;
    for (const std::size_t bytes : kHeldFrom) {
      const auto held = parse_holding(text, bytes);
      ASSERT_FALSE(held) << text << " held from " << bytes << " bytes";
      EXPECT_EQ(held.error(), tree.error()) << held.error().text();
    }
  }
}

TEST(JsonHeldArrays, OnlyArraysBeyondTheSizeAreHeld) {
  std::string rows = "[";
  for (int i = 0; i < 1000; ++i) rows += (i ? ",[" : "[") + std::to_string(i) + ",1]";
  rows += "]";
  const auto doc = parse_holding("{\"rows\":" + rows + ",\"lab\":[1,2,3]}", 256);
  ASSERT_TRUE(doc);
  const Value& held = *doc->find("rows");
  EXPECT_TRUE(held.is_held());
  EXPECT_FALSE(doc->find("lab")->is_held());
  EXPECT_EQ(held.item_count(), 1000u);
  EXPECT_TRUE(held.is_held()) << "counting builds nothing";
  std::size_t seen = 0;
  ASSERT_TRUE(held.for_each_item([&](const Value& item) -> Status {
    EXPECT_FALSE(item.is_held());
    EXPECT_EQ(item.items()[0], Value::number_text(std::to_string(seen)));
    ++seen;
    return {};
  }));
  EXPECT_EQ(seen, 1000u);
  // A plain parse never holds anything.
  EXPECT_FALSE(parse("{\"rows\":" + rows + "}")->find("rows")->is_held());
}

TEST(JsonHeldArrays, ACancelStopsTheParseAndTheReadingOfItems) {
  std::string text = "{\"rows\":[";
  for (int i = 0; i < 20000; ++i) text += i ? ",[1,2]" : "[1,2]";
  text += "]}";
  const std::atomic<bool> set{true};
  const auto refused = parse_holding(text, 1024, &set);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kCancelled);

  std::atomic<bool> later{false};
  const auto doc = parse_holding(text, 1024, &later);
  ASSERT_TRUE(doc);
  later = true;
  const auto read_after = read<Rec>(*doc);
  ASSERT_FALSE(read_after);
  EXPECT_EQ(read_after.error().message, kCancelled);
}

}  // namespace
}  // namespace kestrova::project::json
