#include "project/timestamp.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "project/json.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t k20261216T061431 = 1'797'401'671;

struct ParseCase {
  std::string_view text;
  std::int64_t seconds;
  std::uint32_t nanos;
};

TEST(TimestampParse, ReadsAndConvertsToUtc) {
  const ParseCase cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-12-16T06:14:31Z", k20261216T061431, 0},
      {"2026-12-16t06:14:31z", k20261216T061431, 0},
      {"2026-12-16 06:14:31Z", k20261216T061431, 0},
      {"2026-12-16T06:14:31+00:00", k20261216T061431, 0},
      {"2026-12-16T06:14:31-00:00", k20261216T061431, 0},
      {"2026-12-16T08:14:31+02:00", k20261216T061431, 0},
      {"2026-12-16T11:59:31+05:45", k20261216T061431, 0},
      {"2026-12-15T23:44:31-06:30", k20261216T061431, 0},
      {"2000-01-01T00:30:00+01:00", 946'683'000, 0},  // back into the previous year
      {"2024-02-29T12:00:00Z", 1'709'208'000, 0},
      {"2000-02-29T00:00:00Z", 951'782'400, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"0000-01-01T00:00:00Z", -62'167'219'200, 0},
      {"0001-01-01T00:00:00Z", -62'135'596'800, 0},
      {"9999-12-31T23:59:59.999999999Z", 253'402'300'799, 999'999'999},
      {"9999-12-31T23:59:59-23:59", 253'402'300'799 + 23 * 3600 + 59 * 60, 0},
      {"2016-12-31T23:59:60Z", 1'483'228'800, 0},  // a leap second folds into the next minute
  };
  for (const auto& c : cases) {
    const auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, (Timestamp{c.seconds, c.nanos})) << c.text;
  }
}

TEST(TimestampParse, KeepsNineFractionDigitsAndTruncatesTheRest) {
  const std::uint32_t expected[] = {100'000'000, 120'000'000, 123'000'000, 123'400'000,
                                    123'450'000, 123'456'000, 123'456'700, 123'456'780,
                                    123'456'789, 123'456'789, 123'456'789, 123'456'789};
  const std::string_view digits = "123456789999";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    const auto text = fmt::format("2026-12-16T06:14:31.{}Z", digits.substr(0, n));
    const auto t = Timestamp::parse_rfc3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(*t, (Timestamp{k20261216T061431, expected[n - 1]})) << text;
  }
}

TEST(TimestampParse, RejectsMalformedText) {
  const std::string_view bad[] = {
      "",
      "2026-12-16",
      "2026-12-16T06:14:31",  // no offset
      "2026-12-16T06:14Z",
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // centuries are leap years only every 400 years
      "2026-04-31T00:00:00Z",
      "2026-13-01T00:00:00Z",
      "2026-00-10T00:00:00Z",
      "2026-12-00T00:00:00Z",
      "2026-12-32T00:00:00Z",
      "2026-12-16T24:00:00Z",
      "2026-12-16T06:60:00Z",
      "2026-12-16T06:14:61Z",
      "2026-12-16T06:14:31.Z",
      "2026-12-16T06:14:31.12aZ",
      "2026-12-16T06:14:31,5Z",
      "2026-12-16T06:14:31Z ",
      " 2026-12-16T06:14:31Z",
      "2026-12-16T06:14:31+0200",
      "2026-12-16T06:14:31+02",
      "2026-12-16T06:14:31+24:00",
      "2026-12-16T06:14:31+02:60",
      "2026-12-16X06:14:31Z",
      "2026-12-16T06:14:31UTC",
      "26-12-16T06:14:31Z",
      "2026-1-16T06:14:31Z",
      "2026-12-16T6:14:31Z",
      "２026-12-16T06:14:31Z",
  };
  for (auto text : bad)
    EXPECT_EQ(Timestamp::parse_rfc3339(text), std::nullopt) << '"' << text << '"';
}

// Every day-of-month validity and every date's seconds agree with the C library's own calendar.
TEST(TimestampParse, AgreesWithTheCLibraryCalendarForYears0To9999) {
  for (int year = 0; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 28, 29, 30, 31}) {
        tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        const time_t expected = timegm(&fields);
        const bool valid = fields.tm_mday == day;  // timegm moves invalid days into the next month
        const auto text = fmt::format("{:04}-{:02}-{:02}T00:00:00Z", year, month, day);
        const auto t = Timestamp::parse_rfc3339(text);
        ASSERT_EQ(t.has_value(), valid) << text;
        if (!valid) continue;
        ASSERT_EQ(t->seconds, expected) << text;
        ASSERT_EQ(t->to_rfc3339(), text);
      }
    }
  }
}

struct FormatCase {
  std::int64_t seconds;
  std::uint32_t nanos;
  std::string_view text;
};

TEST(TimestampFormat, WritesUtcWithTheShortestExactFraction) {
  const FormatCase cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {k20261216T061431, 0, "2026-12-16T06:14:31Z"},
      {k20261216T061431, 120'000'000, "2026-12-16T06:14:31.120Z"},
      {k20261216T061431, 500'000'000, "2026-12-16T06:14:31.500Z"},
      {k20261216T061431, 1'000'000, "2026-12-16T06:14:31.001Z"},
      {k20261216T061431, 1'000, "2026-12-16T06:14:31.000001Z"},
      {k20261216T061431, 100'000, "2026-12-16T06:14:31.000100Z"},
      {k20261216T061431, 123'456'000, "2026-12-16T06:14:31.123456Z"},
      {k20261216T061431, 1, "2026-12-16T06:14:31.000000001Z"},
      {k20261216T061431, 123'456'789, "2026-12-16T06:14:31.123456789Z"},
      {k20261216T061431, 999'999'999, "2026-12-16T06:14:31.999999999Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-1, 999'000'000, "1969-12-31T23:59:59.999Z"},
      {1'709'208'000, 0, "2024-02-29T12:00:00Z"},
      {-62'167'219'200, 0, "0000-01-01T00:00:00Z"},
      {253'402'300'799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    const Timestamp t{c.seconds, c.nanos};
    EXPECT_EQ(t.to_rfc3339(), c.text);
    EXPECT_EQ(Timestamp::parse_rfc3339(c.text), t) << c.text;
  }
}

TEST(TimestampFormat, WritesYearsOutsideFourDigitsWithASign) {
  const FormatCase cases[] = {
      {253'402'300'800, 0, "+10000-01-01T00:00:00Z"},
      {-62'167'219'201, 0, "-0001-12-31T23:59:59Z"},
      {std::numeric_limits<std::int64_t>::max(), 0, "+292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) {
    const Timestamp t{c.seconds, c.nanos};
    EXPECT_EQ(t.to_rfc3339(), c.text);
    EXPECT_EQ(Timestamp::parse_rfc3339(c.text), t) << c.text;
  }
}

// Whatever the writer produced must read back: a project saved with a far date is loaded again.
TEST(TimestampFormat, EveryWrittenYearReadsBackWithOffsetsOnBothSides) {
  struct Case {
    std::string_view read;
    std::string_view written;
  };
  const Case cases[] = {
      {"9999-12-31T23:59:59-01:00", "+10000-01-01T00:59:59Z"},
      {"9999-12-31T23:30:00+01:00", "9999-12-31T22:30:00Z"},
      {"+10000-01-01T00:30:00+01:00", "9999-12-31T23:30:00Z"},
      {"+10000-06-01T12:00:00-02:00", "+10000-06-01T14:00:00Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
      {"0000-01-01T00:30:00-01:00", "0000-01-01T01:30:00Z"},
      {"-0001-12-31T23:30:00-01:00", "0000-01-01T00:30:00Z"},
      {"-0001-03-01T00:00:00+05:30", "-0001-02-28T18:30:00Z"},
      {"+292277026596-12-04T15:30:07Z", "+292277026596-12-04T15:30:07Z"},
      {"-292277022657-01-27T08:29:52Z", "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) {
    const auto first = Timestamp::parse_rfc3339(c.read);
    ASSERT_TRUE(first.has_value()) << c.read;
    EXPECT_EQ(first->to_rfc3339(), c.written) << c.read;
    EXPECT_EQ(Timestamp::parse_rfc3339(c.written), first) << c.written;
  }
}

TEST(TimestampParse, RefusesSignedYearsTheWriterNeverProducesAndInstantsBeyondInt64) {
  const std::string_view bad[] = {
      "+2026-12-16T06:14:31Z",  // in range: written without a sign
      "-0000-01-01T00:00:00Z",  // year 0 is "0000"
      "+100-01-01T00:00:00Z",   // fewer than four digits
      "-1-01-01T00:00:00Z",
      "+292277026596-12-04T15:30:08Z",  // one second past int64
      "+292277026596-12-04T15:30:07-00:01",
      "-292277022657-01-27T08:29:51Z",
      "+99999999999999999999-01-01T00:00:00Z",
  };
  for (auto text : bad)
    EXPECT_EQ(Timestamp::parse_rfc3339(text), std::nullopt) << '"' << text << '"';
}

TEST(Timestamp, NowIsARecentNormalisedInstant) {
  const Timestamp t = Timestamp::now();
  EXPECT_LT(t.nanos, 1'000'000'000u);
  EXPECT_GT(t.seconds, 1'577'836'800);  // after 2020-01-01
  EXPECT_EQ(Timestamp::parse_rfc3339(t.to_rfc3339()), t);
}

TEST(TimestampJson, IsTheRfc3339Text) {
  const Timestamp t{k20261216T061431, 120'000'000};
  EXPECT_EQ(to_json(t), json::Value("2026-12-16T06:14:31.120Z"));
  auto read = json::read<Timestamp>(json::Value("2026-12-16T08:14:31.12+02:00"));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, t);
}

TEST(TimestampJson, RejectsNonStringsAndInvalidText) {
  const json::Value bad[] = {json::Value(), json::Value(k20261216T061431), json::Value(false),
                             json::Value("2026-02-30T00:00:00Z"), json::Value("")};
  for (const auto& v : bad) EXPECT_FALSE(json::read<Timestamp>(v).has_value()) << json::describe(v);
}

}  // namespace
}  // namespace kestrova::project
