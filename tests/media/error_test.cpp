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

// FFmpeg's libraries mark their messages with the address of an internal object; a reader gets
// the file and the reason without it, and everything that merely looks like such a marker stays.
TEST(ToolText, FfmpegAddressMarkersAreDropped) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      // ffprobe on a cut mp4
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5613886d0180] moov atom not found\n"
       "/v/cut.mp4: Invalid data found when processing input\n",
       "moov atom not found\n/v/cut.mp4: Invalid data found when processing input\n"},
      // newer ffmpeg's stream names, upper-case digits, a short address
      {"[in#0/mov,mp4,m4a,3gp,3g2,mj2 @ 0x55D0C0A1B2C0] moov atom not found",
       "moov atom not found"},
      {"[vost#0:0/libx264 @ 0x1] Error while opening encoder", "Error while opening encoder"},
      // a filter's name with blanks in it
      {"[graph 0 input from stream 0:0 @ 0x7f00aa] Invalid pixel format", "Invalid pixel format"},
      // nested: the parent's marker, then the child's
      {"[matroska @ 0x55aa] [aac @ 0x55bb] Too many packets buffered\n[h264 @ 0xa]  two blanks\n",
       "Too many packets buffered\n two blanks\n"},
      // quoted inside another tool's line, and after a carriage return
      {"ERROR: Postprocessing: [png @ 0x5600] Invalid data\r[mp4 @ 0x9] x",
       "ERROR: Postprocessing: Invalid data\rx"},
      {"[h264 @ 0xdeadbeef]", ""},
      // lines without a marker
      {"", ""},
      {"Conversion failed!\n", "Conversion failed!\n"},
      {"/v/cut.mp4: No such file or directory", "/v/cut.mp4: No such file or directory"},
      // look-alikes
      {"[youtube] dQw4w9WgXcQ: Downloading webpage", "[youtube] dQw4w9WgXcQ: Downloading webpage"},
      {"[h264 @ 0x] no digits", "[h264 @ 0x] no digits"},
      {"[h264 @ 0xfg12] not hexadecimal", "[h264 @ 0xfg12] not hexadecimal"},
      {"[h264 @ 5613886d0180] no 0x", "[h264 @ 5613886d0180] no 0x"},
      {"[h264 @ 0x12345678901234567] too long", "[h264 @ 0x12345678901234567] too long"},
      {"[ @ 0x12] no name", "[ @ 0x12] no name"},
      {"[h264 @ 0x12 unclosed\n] x", "[h264 @ 0x12 unclosed\n] x"},
      {"mail me@0x12.example [at @ home]", "mail me@0x12.example [at @ home]"},
      {"[[x @ 0x12] inner", "[inner"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_log_addresses(c.text), c.shown) << c.text;
}

// The reason a failed tool gives is its last line that says anything, without the markers.
TEST(ToolText, LastErrorLineIsTheLastThatSaysAnything) {
  const struct {
    std::string_view err;
    std::string_view line;
  } cases[] = {
      {"[mp4 @ 0x55aa] Error closing file /p/a.mp4: No space left on device\n \n\r\n",
       "Error closing file /p/a.mp4: No space left on device"},
      {"first\nsecond", "second"},
      {"Could not write header for output file #0 (incorrect codec parameters ?): No space left "
       "on device\nError initializing output stream 0:0 -- \n",
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on "
       "device"},
      {"[h264 @ 0x1] error while decoding MB 3 4\nConversion failed!\n",
       "error while decoding MB 3 4"},
      {"only\r", "only"},
      {"\xff bad byte", "\xEF\xBF\xBD bad byte"},
      {"", ""},
      {"\n\n  \t\n", ""},
      {"[h264 @ 0x1]\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_error_line(c.err), c.line) << c.err;
}

}  // namespace
}  // namespace kestrova::media
