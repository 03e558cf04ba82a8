#include "export/frame_streams.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "media/process.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::exporter {
namespace {

// A stand-in decoder of 2 × 2 RGBA frames (16 bytes): frame k is filled with the letter 'a' + k.
ReadAhead start_reading(const test::TempDir& dir, int frames, const char* tail = "") {
  std::string letters;
  for (int k = 0; k < frames; ++k) {
    letters += ' ';
    letters += static_cast<char>('a' + k);
  }
  test::write_stand_in(
      dir / "ffmpeg", {},
      "for c in" + letters + "; do head -c 16 /dev/zero | tr '\\0' $c; done" + tail);
  const auto clip = dir.write("v.mp4", "");
  auto reader = media::SequentialFrameReader::open((dir / "ffmpeg").native(), clip, {25, 1}, 0,
                                                   static_cast<std::uint64_t>(frames), 2, 2);
  EXPECT_TRUE(reader.has_value());
  auto ahead = ReadAhead::start(std::move(*reader), 2);
  EXPECT_TRUE(ahead.has_value());
  return std::move(*ahead);
}

std::vector<std::uint8_t> filled(std::uint8_t value) {
  return std::vector<std::uint8_t>(16, value);
}

// Frames held by the caller (as frames being composed hold theirs) keep their bytes while the
// reader runs on past them; frames let go are read into again.
TEST(ReadAhead, FramesComeInOrderAndHeldOnesKeepTheirBytes) {
  test::TempDir dir;
  ReadAhead ahead = start_reading(dir, 12);
  const ReadAhead::Frame first = ahead.next();
  ASSERT_NE(first, nullptr);
  for (int k = 1; k < 12; ++k) {
    const ReadAhead::Frame frame = ahead.next();
    ASSERT_NE(frame, nullptr) << k;
    EXPECT_EQ(*frame, filled(static_cast<std::uint8_t>('a' + k))) << k;
  }
  EXPECT_EQ(*first, filled('a'));
  EXPECT_EQ(ahead.next(), nullptr);
  EXPECT_EQ(ahead.next(), nullptr);
}

TEST(ReadAhead, ARunCutShortEndsAtItsLastWholeFrame) {
  test::TempDir dir;
  ReadAhead ahead = start_reading(dir, 2, "; head -c 5 /dev/zero");
  EXPECT_NE(ahead.next(), nullptr);
  EXPECT_NE(ahead.next(), nullptr);
  EXPECT_EQ(ahead.next(), nullptr);
}

// Dropping the reader before the run ends does not wait for the run.
TEST(ReadAhead, DroppedMidRun) {
  test::TempDir dir;
  ReadAhead ahead = start_reading(dir, 2, "; sleep 30");
  EXPECT_NE(ahead.next(), nullptr);
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_read() {
    ::close(read);
    read = -1;
  }
};

TEST(PipeWriter, WritesFramesInOrderAndHandsEachBackOnceWritten) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::size_t> handed_back;
  auto writer = PipeWriter::start(
      pipe.write, 2, [&](std::vector<std::uint8_t> frame) { handed_back.push_back(frame.size()); });
  ASSERT_TRUE(writer.has_value());
  std::string expected;
  for (std::size_t k = 0; k < 6; ++k) {
    // Larger than a pipe's buffer, so that writes wait for the reader.
    std::vector<std::uint8_t> frame(300'000 + k, static_cast<std::uint8_t>('a' + k));
    expected.append(frame.begin(), frame.end());
    EXPECT_FALSE(writer->push(std::move(frame)));
  }
  EXPECT_FALSE(writer->finish());
  EXPECT_EQ(handed_back,
            (std::vector<std::size_t>{300'000, 300'001, 300'002, 300'003, 300'004, 300'005}));
  ::close(pipe.write);
  pipe.write = -1;
  reader.join();
  EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
}

// A reader that goes away while a frame waits to be written: the write ends with EPIPE, and every
// later push and finish says so.
TEST(PipeWriter, AReaderThatGoesAwayIsAnErrorForTheRest) {
  media::ignore_sigpipe();
  Pipe pipe;
  int handed_back = 0;
  auto writer = PipeWriter::start(pipe.write, 1, [&](std::vector<std::uint8_t>) { ++handed_back; });
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE(writer->push(std::vector<std::uint8_t>(4 << 20, 1)));
  pipe.close_read();
  EXPECT_EQ(writer->finish(), std::error_code(EPIPE, std::generic_category()));
  EXPECT_EQ(writer->push(std::vector<std::uint8_t>(16, 2)),
            std::error_code(EPIPE, std::generic_category()));
  EXPECT_EQ(handed_back, 0);
}

}  // namespace
}  // namespace kestrova::exporter
