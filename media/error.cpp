#include "media/error.hpp"

#include <fmt/format.h>

#include "project/json.hpp"

namespace kestrova::media {

namespace {

class IoKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.media.io"; }
  std::string message(int code) const override {
    switch (static_cast<IoKind>(code)) {
      case IoKind::UnexpectedEof:
        return "failed to fill whole buffer";
      case IoKind::NotRegularFile:
        return "not a regular file";
    }
    return "unknown I/O error";
  }
};

}  // namespace

const std::error_category& io_kind_category() {
  static const IoKindCategory category;
  return category;
}

std::error_code make_error_code(IoKind kind) {
  return {static_cast<int>(kind), io_kind_category()};
}

std::string_view MediaError::name() const {
  static constexpr std::string_view kNames[] = {"Io", "Process", "Parse", "Cancelled"};
  return kNames[value.index()];
}

std::string MediaError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Io>) {
          return "I/O error: " + v.error.describe();
        } else if constexpr (std::is_same_v<V, Process>) {
          return "Process error: " + v.message;
        } else if constexpr (std::is_same_v<V, Parse>) {
          return "Parse error: " + v.message;
        } else {
          return "Operation cancelled";
        }
      },
      value);
}

std::string MediaError::debug() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Io>) {
          return fmt::format("Io({} ({}), {})", project::json::quote(v.error.text()),
                             v.error.code.value(), project::json::quote(v.error.context));
        } else if constexpr (std::is_same_v<V, Process>) {
          return "Process(" + project::json::quote(v.message) + ")";
        } else if constexpr (std::is_same_v<V, Parse>) {
          return "Parse(" + project::json::quote(v.message) + ")";
        } else {
          return "Cancelled";
        }
      },
      value);
}

const project::IoError* MediaError::source() const {
  const auto* io = std::get_if<Io>(&value);
  return io ? &io->error : nullptr;
}

}  // namespace kestrova::media
