// The media component's error value: every probe, transcode, download and frame read fails with a
// MediaError, which the ball engine, the export and the import jobs pass on.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "project/atomic_file.hpp"

namespace kestrova::media {

// I/O failures that the operating system has no code for.
enum class IoKind {
  UnexpectedEof = 1,   // a stream ended inside a unit that had to be read whole
  NotRegularFile = 2,  // a FIFO, device or socket where a file was expected
};
const std::error_category& io_kind_category();
std::error_code make_error_code(IoKind kind);

}  // namespace kestrova::media

template <>
struct std::is_error_code_enum<kestrova::media::IoKind> : std::true_type {};

namespace kestrova::media {

// The variants of MediaError (outside it for the same reason as project's variant records).
namespace media_error {
// An I/O error of the program's own file or pipe work.
struct Io {
  project::IoError error;

  bool operator==(const Io& o) const { return error.code == o.error.code; }
};
// An external program that could not start, failed or left no usable result; also a foreign
// error wrapped by another media module, as its display text.
struct Process {
  std::string message;

  bool operator==(const Process&) const = default;
};
// Output of an external program that cannot be understood.
struct Parse {
  std::string message;

  bool operator==(const Parse&) const = default;
};
// The caller's cancel flag was seen set.
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
}  // namespace media_error

struct MediaError {
  using Io = media_error::Io;
  using Process = media_error::Process;
  using Parse = media_error::Parse;
  using Cancelled = media_error::Cancelled;

  std::variant<Io, Process, Parse, Cancelled> value;

  static MediaError io(project::IoError e) { return {Io{std::move(e)}}; }
  static MediaError io(std::error_code code, std::string context = {}) {
    return {Io{project::IoError{code, std::move(context)}}};
  }
  static MediaError process(std::string message) { return {Process{std::move(message)}}; }
  static MediaError parse(std::string message) { return {Parse{std::move(message)}}; }
  static MediaError cancelled() { return {Cancelled{}}; }

  bool is_cancelled() const { return std::holds_alternative<Cancelled>(value); }

  // "Io", "Process", "Parse" or "Cancelled".
  std::string_view name() const;
  // "I/O error: {}", "Process error: {}", "Parse error: {}" or "Operation cancelled"; an I/O
  // error's detail says what was done to which file, then the system's text.
  std::string text() const;
  // The variant and its payload, for logs: Process("ffprobe failed: …").
  std::string debug() const;
  // The wrapped I/O error of an Io error; nullptr for the other variants.
  const project::IoError* source() const;

  bool operator==(const MediaError&) const = default;
};

}  // namespace kestrova::media
