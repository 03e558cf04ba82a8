#include "project/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/json.hpp"

namespace kestrova::project {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

constexpr FrameRate k25{25, 1};
constexpr FrameRate kNtsc{30000, 1001};

struct ConversionCase {
  std::string_view name;
  std::function<std::int64_t()> compute;
  std::int64_t expected;
};

TEST(TimeBaseConversion, FrameAndTickValues) {
  const std::vector<ConversionCase> cases = {
      // Halves round away from zero on both sides.
      {"from_frame(1, 32/1)",
       [] {
         return Ticks::from_frame(1, {32, 1}).value;
       },
       2'813},
      {"from_frame(-1, 32/1)",
       [] {
         return Ticks::from_frame(-1, {32, 1}).value;
       },
       -2'813},
      {"from_frame(1, 30000/1001)", [] { return Ticks::from_frame(1, kNtsc).value; }, 3'003},
      // Product beyond 64 bits.
      {"from_frame(1e12, 30000/1001)",
       [] { return Ticks::from_frame(1'000'000'000'000, kNtsc).value; }, 3'003'000'000'000'000},
      // A zero divisor part reads as 1, a zero multiplier part gives 0.
      {"from_frame(5, 0/1)",
       [] {
         return Ticks::from_frame(5, {0, 1}).value;
       },
       450'000},
      {"from_frame(5, 25/0)",
       [] {
         return Ticks::from_frame(5, {25, 0}).value;
       },
       0},
      {"to_frame(1800, 25/1)", [] { return Ticks(1'800).to_frame(k25); }, 1},
      {"to_frame(-1800, 25/1)", [] { return Ticks(-1'800).to_frame(k25); }, -1},
      {"to_frame(1799, 25/1)", [] { return Ticks(1'799).to_frame(k25); }, 0},
      {"to_frame(900000, 0/1)",
       [] {
         return Ticks(900'000).to_frame({0, 1});
       },
       0},
      {"to_frame(90000, 25/0)",
       [] {
         return Ticks(90'000).to_frame({25, 0});
       },
       25},
      {"to_frame(9e18, 30000/1001)",
       [] { return Ticks(9'000'000'000'000'000'000).to_frame(kNtsc); }, 2'997'002'997'002'997},
      {"frame_at_or_before(3599, 25/1)", [] { return Ticks(3'599).frame_at_or_before(k25); }, 0},
      {"frame_at_or_before(3600, 25/1)", [] { return Ticks(3'600).frame_at_or_before(k25); }, 1},
      {"frame_at_or_before(-1, 25/1)", [] { return Ticks(-1).frame_at_or_before(k25); }, -1},
      // The nearest frame (1) starts after 3002, so the frame on screen is 0.
      {"frame_at_or_before(3002, ntsc)", [] { return Ticks(3'002).frame_at_or_before(kNtsc); }, 0},
      {"frame_at_or_before(3003, ntsc)", [] { return Ticks(3'003).frame_at_or_before(kNtsc); }, 1},
      {"frame_at_or_before(-3004, ntsc)", [] { return Ticks(-3'004).frame_at_or_before(kNtsc); },
       -2},
      {"scale_rational(t, 1, 0)", [] { return Ticks(12'345).scale_rational(1, 0).value; }, 12'345},
      {"scale_rational(t, 1, -3)", [] { return Ticks(12'345).scale_rational(1, -3).value; },
       12'345},
      {"scale_rational(-7, 1, 2)", [] { return Ticks(-7).scale_rational(1, 2).value; }, -3},
      {"scale_rational(max, 2, 4)", [] { return Ticks(kI64Max).scale_rational(2, 4).value; },
       kI64Max / 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.compute(), c.expected) << c.name;
  }
}

TEST(TimeBaseConversion, StepFramesStaysWithinZeroAndMax) {
  struct Case {
    std::int64_t t, n;
    FrameRate fps;
    std::int64_t max, expected;
  };
  const Case cases[] = {
      {0, -1, k25, 90'000, 0},
      {3'600, 1, k25, 90'000, 7'200},
      {7'200, -1, k25, 90'000, 3'600},
      {5'000, 0, k25, 90'000, 3'600},  // snaps to the nearest frame start
      {0, 1'000, k25, 90'000, 90'000},
      {0, 1, k25, 3'599, 3'599},        // the next frame start lies beyond max
      {0, 1'000, k25, 91'800, 91'800},  // the last frame starts past max: lands on max
      {3'600, 1, k25, -5, 0},           // a negative max gives 0
      {-90'000, 1, k25, 90'000, 0},     // a step that stays below frame 0 gives 0
      {3'600, kI64Max, k25, 90'000, 90'000},
      {3'600, kI64Min, k25, 90'000, 0},
      {0, 1, kNtsc, 90'000, 3'003},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ticks(c.t).step_frames(c.n, c.fps, Ticks(c.max)).value, c.expected)
        << "t=" << c.t << " n=" << c.n << " max=" << c.max;
  }
}

TEST(TimeBaseConversion, ArithmeticSaturatesAndDurationIsNeverNegative) {
  EXPECT_EQ(Ticks(kI64Max) + Ticks(1), Ticks(kI64Max));
  EXPECT_EQ(Ticks(kI64Min) - Ticks(1), Ticks(kI64Min));
  EXPECT_EQ(Ticks(-5) + Ticks(3), Ticks(-2));
  EXPECT_EQ((TimeRange{Ticks(10), Ticks(4)}.duration()), Ticks(0));
  EXPECT_EQ((TimeRange{Ticks(4), Ticks(10)}.duration()), Ticks(6));
  EXPECT_EQ((TimeRange{Ticks(kI64Min), Ticks(kI64Max)}.duration()), Ticks(kI64Max));
}

TEST(TimeBaseConversion, Clamp) {
  EXPECT_EQ(Ticks(5).clamp(Ticks(0), Ticks(10)), Ticks(5));
  EXPECT_EQ(Ticks(-1).clamp(Ticks(0), Ticks(10)), Ticks(0));
  EXPECT_EQ(Ticks(11).clamp(Ticks(0), Ticks(10)), Ticks(10));
  EXPECT_EQ(Ticks(7).clamp(Ticks(3), Ticks(3)), Ticks(3));
}

TEST(TimeBaseDeathTest, ClampWithMinAboveMaxStopsTheProgram) {
  EXPECT_DEATH(Ticks(5).clamp(Ticks(10), Ticks(-3)), "min > max\\. min = 10, max = -3");
}

TEST(TimeBaseFormat, TimecodeAndMinutesSeconds) {
  struct Case {
    std::int64_t ticks;
    std::optional<FrameRate> fps;  // absent: MM:SS
    std::string expected;
  };
  const std::int64_t hour = 3'600 * Ticks::kPerSecond;
  const Case cases[] = {
      {3'599 * Ticks::kPerSecond + 24 * 3'600, k25, "59:59:24"},
      {hour, k25, "01:00:00:00"},
      {100 * hour, k25, "100:00:00:00"},
      {-1, k25, "00:00:00"},
      // Not drop-frame: one real hour at 30000/1001 is 107,892 frames counted at 30 per second.
      {hour, kNtsc, "59:56:12"},
      {Ticks::from_frame(107'892, kNtsc).value, kNtsc, "59:56:12"},
      {Ticks::kPerSecond, FrameRate{1, 0}, "00:01:00"},  // den read as 1: one frame per second
      {-5, std::nullopt, "00:00"},
      {0, std::nullopt, "00:00"},
      {Ticks::kPerSecond * 60 - 1, std::nullopt, "00:59"},
      {3'723 * Ticks::kPerSecond, std::nullopt, "62:03"},
      {100 * hour, std::nullopt, "6000:00"},
  };
  for (const auto& c : cases) {
    const Ticks t(c.ticks);
    EXPECT_EQ(c.fps ? t.format_timecode(*c.fps) : t.format_mm_ss(), c.expected) << c.ticks;
  }
}

TEST(TimeBaseFrameRate, MakeReducesAndRoundedU32ComputesIn64Bits) {
  EXPECT_EQ(FrameRate::make(0, 0), (FrameRate{1, 1}));
  EXPECT_EQ(FrameRate::make(50, 2), (FrameRate{25, 1}));
  EXPECT_EQ(FrameRate::make(30000, 1001), kNtsc);
  EXPECT_EQ(FrameRate::make(kU32Max, kU32Max), (FrameRate{1, 1}));

  struct Case {
    FrameRate fps;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {kNtsc, 30},
      {{24000, 1001}, 24},
      {{2997, 100}, 30},
      {{7, 0}, 7},
      {{0, 1}, 1},
      {{1, 1000}, 1},
      // num + den/2 passes 2^32 here; wrapping would give 0 and so 1.
      {{kU32Max, 2}, 2'147'483'648},
      {{4'000'000'000, 1'000'000'000}, 4},
      {{kU32Max, 1}, kU32Max},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fps.rounded_u32(), c.expected) << c.fps.debug();
  }

  EXPECT_DOUBLE_EQ(kNtsc.as_f64(), 30000.0 / 1001.0);
  EXPECT_EQ((FrameRate{25, 0}.as_f64()), 25.0);
  EXPECT_EQ((FrameRate{0, 0}.as_f64()), 0.0);
  EXPECT_EQ(kNtsc.debug(), "FrameRate { num: 30000, den: 1001 }");
}

TEST(TimeBaseFrameRate, ParseRational) {
  struct Case {
    std::string_view text;
    std::optional<FrameRate> expected;
  };
  const FrameRate infinite{858'993'459, 200};  // 4294967295/1000 reduced
  const Case cases[] = {
      {"25", FrameRate{25, 1}},
      {"29.97", FrameRate{2997, 100}},
      {"23.976", FrameRate{2997, 125}},
      {"0.0001", FrameRate{1, 1000}},
      {"1e2", FrameRate{100, 1}},
      {"+25", FrameRate{25, 1}},
      {".5", FrameRate{1, 2}},
      {"5.", FrameRate{5, 1}},
      {"inf", infinite},
      {"Infinity", infinite},
      {"1e400", infinite},
      {"1e-310", FrameRate{1, 1000}},  // positive but rounds to 0 thousandths
      {" 30000 / 1001 ", kNtsc},
      {"+60/+2", FrameRate{30, 1}},
      {"007/1", FrameRate{7, 1}},
      {"4294967295/1", FrameRate{kU32Max, 1}},
      {"\t50/2\n", FrameRate{25, 1}},
      {"\xC2\xA0"
       "25\xE3\x80\x80",
       FrameRate{25, 1}},  // U+00A0, U+3000
      {"\xE2\x80\x89"
       "24\xC2\x85",
       FrameRate{24, 1}},  // U+2009, U+0085
      {"30\xE2\x80\xAF/\xE2\x81\x9F"
       "1",
       FrameRate{30, 1}},  // U+202F, U+205F
      {"-25", std::nullopt},
      {"0", std::nullopt},
      {"-0.0", std::nullopt},
      {"1e-400", std::nullopt},
      {"nan", std::nullopt},
      {"-inf", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"25fps", std::nullopt},
      {"0x19", std::nullopt},
      {"2 5", std::nullopt},
      {"++25", std::nullopt},
      {"+-25", std::nullopt},
      {"+", std::nullopt},
      {"\xE2\x80\x8B"
       "25",
       std::nullopt},  // U+200B is not white space
      {"1/0", std::nullopt},
      {"0/1", std::nullopt},
      {"30/1/2", std::nullopt},
      {"4294967296/1", std::nullopt},
      {"-1/1", std::nullopt},
      {"+/1", std::nullopt},
      {"25/", std::nullopt},
      {"/", std::nullopt},
      {"2.5/1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameRate::parse_rational(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TimeBaseJson, FrameRateForms) {
  struct Case {
    std::string_view text;
    std::optional<FrameRate> expected;
  };
  const Case cases[] = {
      {R"({"num":25,"den":1})", FrameRate{25, 1}},
      {R"({"den": 1001, "num": 30000})", kNtsc},
      {"[25, 1]", FrameRate{25, 1}},
      {R"({"num": 25, "den": 1, "extra": 0})", FrameRate{25, 1}},
      // Taken as stored: neither reduced nor corrected.
      {R"({"num":50,"den":2})", FrameRate{50, 2}},
      {R"({"num":0,"den":0})", FrameRate{0, 0}},
      {R"({"num":4294967295,"den":1})", FrameRate{kU32Max, 1}},
      {R"({"num": 25})", std::nullopt},
      {"[25]", std::nullopt},
      {R"({"num": 25, "den": 1, "num": 30})", std::nullopt},
      {R"({"num": -1, "den": 1})", std::nullopt},
      {R"({"num": 4294967296, "den": 1})", std::nullopt},
      {R"({"num": 25.0, "den": 1})", std::nullopt},
      {R"({"num": "25", "den": 1})", std::nullopt},
      {R"("25/1")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = json::read_text<FrameRate>(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.text;
    }
  }
}

TEST(TimeBaseJson, TicksAndTimeRangeForms) {
  struct TicksCase {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  const TicksCase ticks_cases[] = {
      {"90000", 90'000},
      {"-3003", -3'003},
      {"9223372036854775807", kI64Max},
      {"-9223372036854775808", kI64Min},
      {"9223372036854775808", std::nullopt},
      {"25.0", std::nullopt},
      {"2.5e4", std::nullopt},
      {R"("1")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : ticks_cases) {
    const auto r = json::read_text<Ticks>(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->value, *c.expected) << c.text;
    }
  }

  const TimeRange range{Ticks(-5), Ticks(90'000)};
  EXPECT_EQ(json::read_text<TimeRange>(R"({"end":90000,"start":-5})"), range);
  EXPECT_EQ(json::read_text<TimeRange>("[-5,90000]"), range);
  EXPECT_FALSE(json::read_text<TimeRange>(R"({"start":0})"));
  EXPECT_FALSE(json::read_text<TimeRange>(R"({"start":0.5,"end":1})"));

  // Tick pairs are two-element arrays.
  using Pairs = std::vector<std::pair<Ticks, Ticks>>;
  EXPECT_TRUE(json::read_text<Pairs>("[[0,90000],[180000,270000]]"));
  EXPECT_FALSE(json::read_text<Pairs>("[[0,90000,1]]"));
  EXPECT_FALSE(json::read_text<Pairs>("[[0]]"));
}

// Cache keys hash these exact bytes.
TEST(TimeBaseJson, CompactTextIsExact) {
  EXPECT_EQ(json::write_value(FrameRate{25, 1}), R"({"num":25,"den":1})");
  EXPECT_EQ(json::write_value(FrameRate{kU32Max, 0}), R"({"num":4294967295,"den":0})");
  EXPECT_EQ(json::write_value(Ticks(-3'003)), "-3003");
  EXPECT_EQ(json::write_value(TimeRange{Ticks(-5), Ticks(90'000)}), R"({"start":-5,"end":90000})");
  EXPECT_EQ(json::write_value(std::pair{Ticks(0), Ticks(90'000)}), "[0,90000]");
  EXPECT_EQ(json::write_value(std::vector<Ticks>{}), "[]");

  const FrameRate stored{50, 0};
  EXPECT_EQ(json::read_text<FrameRate>(json::write_value(stored)), stored);
}

}  // namespace
}  // namespace kestrova::project
