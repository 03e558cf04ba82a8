#include "project/uuid.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <unordered_set>

#include "project/json.hpp"

namespace kestrova::project {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptsEveryStandardForm) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e55044-10B1-426f-9247-Bb680e5fE0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (auto form : forms) {
    auto id = Uuid::parse(form);
    ASSERT_TRUE(id.has_value()) << form;
    EXPECT_EQ(id->to_string(), kCanonical) << form;
  }
}

TEST(UuidParse, RejectsMalformedText) {
  const std::string_view bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // one digit short
      "67e55044-10b1-426f-9247-bb680e5fe0c80",   // one digit long
      "67e5504-410b1-426f-9247-bb680e5fe0c8",    // hyphen moved
      "67e55044-10b1-426f-9247_bb680e5fe0c8",    // wrong separator
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not a hex digit
      "67e5504410b1426f9247bb680e5fe0c-",        // hyphen in the plain form
      "67e55044-10b1-426f-9247bb680e5fe0c8-",    // hyphens in the wrong places
      "{67e55044-10b1-426f-9247-bb680e5fe0c8]",  // unmatched brace
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e5504410b1426f9247bb680e5fe0c8}",  // braces only around the hyphenated form
      "urn:uid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (auto text : bad) EXPECT_EQ(Uuid::parse(text), std::nullopt) << '"' << text << '"';
}

TEST(Uuid, NilIsAllZeroes) {
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(Uuid::parse(kCanonical)->is_nil());
}

TEST(UuidNewV4, SetsVersionAndVariantAndIsUnique) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 5000; ++i) {
    const Uuid id = Uuid::new_v4();
    ASSERT_EQ(id.bytes[6] >> 4, 4);
    ASSERT_EQ(id.bytes[8] & 0xC0, 0x80);
    ASSERT_EQ(Uuid::parse(id.to_string()), id);
    ASSERT_TRUE(seen.insert(id).second) << id.to_string();
  }
}

TEST(UuidHash, EqualIdsHashEquallyAndNeighboursDiffer) {
  const Uuid a = *Uuid::parse(kCanonical);
  const Uuid b = *Uuid::parse("{67E55044-10B1-426F-9247-BB680E5FE0C8}");
  EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(b));
  // Identifiers that are not random (e.g. built from counters) must still spread.
  std::unordered_set<std::size_t> hashes;
  for (std::uint8_t i = 0; i < 16; ++i) {
    Uuid low;
    low.bytes[15] = i;
    Uuid high;
    high.bytes[0] = static_cast<std::uint8_t>(i + 1);
    hashes.insert(std::hash<Uuid>{}(low));
    hashes.insert(std::hash<Uuid>{}(high));
  }
  EXPECT_EQ(hashes.size(), 32u);
}

TEST(UuidJson, WritesCanonicalTextAndReadsAnyForm) {
  const Uuid id = *Uuid::parse(kCanonical);
  EXPECT_EQ(to_json(id), json::Value(std::string(kCanonical)));
  auto read = json::read<Uuid>(json::Value("URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8"));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, id);
}

TEST(UuidJson, RejectsNonStringsAndInvalidText) {
  const json::Value bad[] = {json::Value(),
                             json::Value(5),
                             json::Value(true),
                             json::Value::array({json::Value(std::string(kCanonical))}),
                             json::Value("67e55044-10b1-426f-9247-bb680e5fe0c"),
                             json::Value("")};
  for (const auto& v : bad) {
    EXPECT_FALSE(json::read<Uuid>(v).has_value()) << json::describe(v);
  }
}

}  // namespace
}  // namespace kestrova::project
