// The export's frames in and out on threads of their own, so that composing never waits for the
// decoder to fill a pipe or for the encoder to drain one: the source clip read a few frames ahead,
// and the composed frames written to the encoder in the order they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "media/decoder.hpp"

namespace kestrova::exporter {

// Reads every frame of a sequential reader, in order, up to `depth` frames ahead of `next`.
class ReadAhead {
 public:
  using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

  // Fails only when the thread cannot be started.
  static std::expected<ReadAhead, std::string> start(media::SequentialFrameReader reader,
                                                     std::size_t depth);

  ReadAhead(ReadAhead&&) noexcept;
  ReadAhead& operator=(ReadAhead&&) noexcept;
  // Stops reading, ending the decoder, and drops the reader.
  ~ReadAhead();

  // The next frame of the run, or null once none could be read. A frame's bytes are read into
  // again only after every holder of its pointer has let it go.
  Frame next();

  struct State;

 private:
  explicit ReadAhead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes frames to a pipe in the order they are pushed, with at most `depth` waiting; each frame,
// once written, goes to `written` (on the writing thread).
class PipeWriter {
 public:
  using Written = std::function<void(std::vector<std::uint8_t>)>;

  static std::expected<PipeWriter, std::string> start(int fd, std::size_t depth, Written written);

  PipeWriter(PipeWriter&&) noexcept;
  PipeWriter& operator=(PipeWriter&&) noexcept;
  // Drops the frames not yet written and waits for the one being written: a reader that is gone
  // or killed ends that write.
  ~PipeWriter();

  // Queues a frame, waiting while `depth` are queued. After a failed write nothing more is
  // written, and this gives that write's error.
  std::error_code push(std::vector<std::uint8_t> frame);
  // Waits until every pushed frame is written: the first write's error, if one failed.
  std::error_code finish();

  struct State;

 private:
  explicit PipeWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Every byte to a pipe, through partial writes and interruptions; a dead reader is EPIPE.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace kestrova::exporter
