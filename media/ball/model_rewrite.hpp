// In-memory rewrites of ONNX model files, done on the protobuf bytes without an ONNX library:
// the whole-frame copy with another declared input size, and the batch-of-eight copy of the
// shipped tile model. Also the digest that names a model file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/error.hpp"
#include "project/atomic_file.hpp"

namespace kestrova::media::ball {

using Bytes = std::vector<std::uint8_t>;

// SHA-256 of the file's bytes as 64 lowercase hexadecimal digits.
std::expected<std::string, project::IoError> hash_model(const std::filesystem::path& path);

// Number of anchors (output rows) of a YOLOX model with input height x width.
std::uint64_t anchor_count(std::uint64_t height, std::uint64_t width);

// The model with its graph's inputs declared 1 x 3 x height x width, its outputs 1 x A x 85 and
// its value_info annotations dropped; fails with Process "Invalid ONNX graph while preparing a
// whole-frame ball model" on bytes that are not a well-formed protobuf message.
std::expected<Bytes, MediaError> resized_model(std::span<const std::uint8_t> model,
                                               std::uint64_t height, std::uint64_t width);

// The shipped 640 x 640 tile model turned into a batch-8 model by editing its last 16 KiB in
// place; fails with Process "The bundled YOLOX graph does not match the expected batch layout".
std::expected<Bytes, MediaError> batch_model(Bytes model);

// Protobuf pieces of resized_model, exposed for tests.
namespace protobuf {

// A base-128 varint of at most 10 bytes at `pos`, which moves past it; none when it is cut short
// or its tenth byte is above 1.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos);
void write_varint(Bytes& out, std::uint64_t value);
// Appends a length-delimited field: key number * 8 + 2, the length, the bytes.
void field(Bytes& out, std::uint64_t number, std::span<const std::uint8_t> bytes);
// A ValueInfoProto whose tensor type's shape is replaced by `dims`; none on malformed bytes.
std::optional<Bytes> value_shape(std::span<const std::uint8_t> value_info,
                                 std::span<const std::uint64_t> dims);

}  // namespace protobuf

}  // namespace kestrova::media::ball
