#include "media/error.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "media/text.hpp"

namespace kestrova::media {
namespace {

TEST(MediaError, DisplayTextsAndSource) {
  const MediaError io =
      MediaError::io(std::make_error_code(std::errc::no_such_file_or_directory), "open x");
  const MediaError eof = MediaError::io(make_error_code(IoKind::UnexpectedEof));
  struct Case {
    MediaError error;
    std::string text;
    std::string_view name;
  };
  const Case cases[] = {
      {io, "I/O error: open x: No such file or directory", "Io"},
      {eof, "I/O error: failed to fill whole buffer", "Io"},
      {MediaError::process("ffprobe failed: x"), "Process error: ffprobe failed: x", "Process"},
      {MediaError::parse("No video stream found"), "Parse error: No video stream found", "Parse"},
      {MediaError::cancelled(), "Operation cancelled", "Cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.source() != nullptr, c.name == "Io") << c.text;
  }
  EXPECT_EQ(io.source()->code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(MediaError::process("a \"b\"").debug(), R"(Process("a \"b\""))");
  EXPECT_EQ(MediaError::cancelled().debug(), "Cancelled");
}

TEST(ToolText, NumbersAreReadWithoutTheLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.5", 12.5},     {"+3", 3.0},           {"-0.25", -0.25},      {"1e3", 1000.0},
      {".5", 0.5},        {"1e400", HUGE_VAL},   {"-1e400", -HUGE_VAL}, {"1e-400", 0.0},
      {"inf", HUGE_VAL},  {"abc", std::nullopt}, {" 1", std::nullopt},  {"1,5", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt},   {"+-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
}

TEST(ToolText, InvalidUtf8IsReplaced) {
  EXPECT_TRUE(is_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(is_utf8("caf\xC3"));
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE2\x82"
                       "c"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(trim(" \t v1.2 \r\n"), "v1.2");
}

}  // namespace
}  // namespace kestrova::media
