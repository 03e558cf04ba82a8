#include "media/ball/model_rewrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "media/ball/backend_error.hpp"
#include "media/ball/digest.hpp"

namespace kestrova::media::ball {

namespace protobuf {

namespace {

enum Wire : std::uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// One field as it lies in the buffer.
struct Field {
  std::uint64_t number = 0;
  std::uint8_t wire = 0;
  std::span<const std::uint8_t> whole;    // key and payload
  std::span<const std::uint8_t> payload;  // the bytes of a length-delimited field
};

// The field at `pos`, which moves past it; none on a bad key, an unknown wire type or a payload
// that runs past the end.
std::optional<Field> next_field(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  const std::size_t start = pos;
  const auto key = read_varint(bytes, pos);
  if (!key) return std::nullopt;
  Field f;
  f.number = *key >> 3;
  f.wire = static_cast<std::uint8_t>(*key & 7);
  const std::size_t size = bytes.size();
  switch (f.wire) {
    case kVarint:
      if (!read_varint(bytes, pos)) return std::nullopt;
      break;
    case kFixed64:
      if (8 > size - pos) return std::nullopt;
      pos += 8;
      break;
    case kFixed32:
      if (4 > size - pos) return std::nullopt;
      pos += 4;
      break;
    case kLen: {
      const auto len = read_varint(bytes, pos);
      if (!len || *len > size - pos) return std::nullopt;
      f.payload = bytes.subspan(pos, static_cast<std::size_t>(*len));
      pos += static_cast<std::size_t>(*len);
      break;
    }
    default:
      return std::nullopt;
  }
  f.whole = bytes.subspan(start, pos - start);
  return f;
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// What a rewrite does with one length-delimited field.
enum class Action { Copy, Replaced, Malformed };

// Copies every field of `message` into `out`, handing each length-delimited field to `rewrite`,
// which either appends its replacement (or nothing, to drop it) and says Replaced, asks for the
// field to be copied, or finds it malformed. False on malformed bytes.
template <class F>
bool rewrite_fields(std::span<const std::uint8_t> message, Bytes& out, F&& rewrite) {
  std::size_t pos = 0;
  while (pos < message.size()) {
    const auto f = next_field(message, pos);
    if (!f) return false;
    const Action action = f->wire == kLen ? rewrite(*f, out) : Action::Copy;
    if (action == Action::Malformed) return false;
    if (action == Action::Copy) append(out, f->whole);
  }
  return true;
}

// Rewrites the length-delimited field `number` of a message with `inner` (payload -> new payload
// or none when malformed); every other field is copied.
template <class F>
std::optional<Bytes> rewrite_field(std::span<const std::uint8_t> message, std::uint64_t number,
                                   F&& inner) {
  Bytes out;
  const bool ok = rewrite_fields(message, out, [&](const Field& f, Bytes& o) {
    if (f.number != number) return Action::Copy;
    const std::optional<Bytes> payload = inner(f.payload);
    if (!payload) return Action::Malformed;
    field(o, number, *payload);
    return Action::Replaced;
  });
  if (!ok) return std::nullopt;
  return out;
}

Bytes shape_message(std::span<const std::uint64_t> dims) {
  Bytes shape;
  for (const std::uint64_t d : dims) {
    Bytes dim;
    write_varint(dim, 1 << 3 | kVarint);  // Dimension.dim_value
    write_varint(dim, d);
    field(shape, 1, dim);  // TensorShapeProto.dim
  }
  return shape;
}

}  // namespace

std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[pos++];
    if (i == 9 && b > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

void write_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void field(Bytes& out, std::uint64_t number, std::span<const std::uint8_t> bytes) {
  write_varint(out, number << 3 | kLen);
  write_varint(out, bytes.size());
  append(out, bytes);
}

std::optional<Bytes> value_shape(std::span<const std::uint8_t> value_info,
                                 std::span<const std::uint64_t> dims) {
  // ValueInfoProto.type (2) -> TypeProto.tensor_type (1) -> TypeProto.Tensor.shape (2).
  return rewrite_field(value_info, 2, [&](std::span<const std::uint8_t> type) {
    return rewrite_field(type, 1, [&](std::span<const std::uint8_t> tensor) {
      return rewrite_field(tensor, 2, [&](std::span<const std::uint8_t>) {
        return std::optional<Bytes>(shape_message(dims));
      });
    });
  });
}

}  // namespace protobuf

namespace {

constexpr std::size_t kBatchWindow = 16384;
constexpr std::size_t kBatchRuns = 280;

MediaError invalid_graph() {
  return MediaError::process("Invalid ONNX graph while preparing a whole-frame ball model");
}

MediaError batch_mismatch() {
  return MediaError::process("The bundled YOLOX graph does not match the expected batch layout");
}

void write_le64(std::span<std::uint8_t> at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::expected<std::string, project::IoError> hash_model(const std::filesystem::path& path) {
  return file_digest(path);
}

std::uint64_t anchor_count(std::uint64_t height, std::uint64_t width) {
  std::uint64_t count = 0;
  for (const std::uint64_t stride : {8u, 16u, 32u}) count += (height / stride) * (width / stride);
  return count;
}

std::expected<Bytes, MediaError> resized_model(std::span<const std::uint8_t> model,
                                               std::uint64_t height, std::uint64_t width) {
  return catch_backend([&]() -> std::expected<Bytes, MediaError> {
    const std::array<std::uint64_t, 4> input_dims{1, 3, height, width};
    const std::array<std::uint64_t, 3> output_dims{1, anchor_count(height, width), 85};
    // GraphProto: value_info (13) dropped, inputs (11) and outputs (12) given their shapes.
    auto graph = [&](std::span<const std::uint8_t> bytes) -> std::optional<Bytes> {
      Bytes out;
      const bool ok = protobuf::rewrite_fields(bytes, out, [&](const protobuf::Field& f, Bytes& o) {
        using protobuf::Action;
        if (f.number == 13) return Action::Replaced;
        if (f.number != 11 && f.number != 12) return Action::Copy;
        const auto entry = protobuf::value_shape(
            f.payload, f.number == 11 ? std::span<const std::uint64_t>(input_dims)
                                      : std::span<const std::uint64_t>(output_dims));
        if (!entry) return Action::Malformed;
        protobuf::field(o, f.number, *entry);
        return Action::Replaced;
      });
      if (!ok) return std::nullopt;
      return out;
    };
    auto rewritten = protobuf::rewrite_field(model, 7, graph);
    if (!rewritten) return std::unexpected(invalid_graph());
    return std::move(*rewritten);
  });
}

std::expected<Bytes, MediaError> batch_model(Bytes model) {
  const std::size_t size = model.size();
  const std::size_t start = size > kBatchWindow ? size - kBatchWindow : 0;
  if (size - start <= 11) return std::unexpected(batch_mismatch());

  // Tensor types of element type FLOAT whose first dimension is 1: that dimension becomes 8.
  std::size_t runs = 0;
  for (std::size_t i = start; i + 12 <= size; ++i) {
    const std::uint8_t* w = model.data() + i;
    if (w[0] == 0x12 && w[2] == 0x0A && w[4] == 0x08 && w[5] == 0x01 && w[6] == 0x12 &&
        w[8] == 0x0A && w[9] == 0x02 && w[10] == 0x08 && w[11] == 0x01) {
      model[i + 11] = 0x08;
      ++runs;
    }
  }
  if (runs != kBatchRuns) return std::unexpected(batch_mismatch());

  // The reshape shapes of the three output grids: INT64 tensors [1, 85, …] named "857", "865"
  // and "873" become [8, 85, cells].
  constexpr std::array<std::pair<std::string_view, std::uint64_t>, 3> kReshapes = {
      {{"857", 6400}, {"865", 1600}, {"873", 400}}};
  const std::span<std::uint8_t> window(model.data() + start, size - start);
  for (const auto& [name, cells] : kReshapes) {
    std::array<std::uint8_t, 20> needle = {0x08, 0x03, 0x10, 0x07, 0x42, 0x03, 0, 0, 0, 0x4A,
                                           0x18, 0x01, 0,    0,    0,    0,    0, 0, 0, 0x55};
    std::memcpy(needle.data() + 6, name.data(), 3);
    std::size_t m = window.size();
    for (std::size_t i = 0; i + needle.size() <= window.size(); ++i) {
      if (std::memcmp(window.data() + i, needle.data(), needle.size()) == 0) {
        m = i;
        break;
      }
    }
    // The 24 data bytes (three int64 values) start at m + 11 and must lie inside the window.
    if (m == window.size() || window.size() - m < 35) return std::unexpected(batch_mismatch());
    write_le64(window.subspan(m + 11, 8), 8);
    write_le64(window.subspan(m + 27, 8), cells);
  }
  return model;
}

}  // namespace kestrova::media::ball
