#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "ball_support.hpp"
#include "media/ball/model_rewrite.hpp"
#include "project/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::media::ball {
namespace {

using protobuf::field;
using protobuf::read_varint;
using protobuf::write_varint;

Bytes file_bytes(const std::filesystem::path& path) {
  auto text = project::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  return text ? Bytes(text->begin(), text->end()) : Bytes{};
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes varint_field(std::uint64_t number, std::uint64_t value) {
  Bytes out;
  write_varint(out, number << 3);
  write_varint(out, value);
  return out;
}

Bytes len_field(std::uint64_t number, std::span<const std::uint8_t> payload) {
  Bytes out;
  field(out, number, payload);
  return out;
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The length-delimited fields numbered `number` of a message, in order.
std::vector<std::span<const std::uint8_t>> fields(std::span<const std::uint8_t> message,
                                                  std::uint64_t number) {
  std::vector<std::span<const std::uint8_t>> found;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const auto key = read_varint(message, pos);
    EXPECT_TRUE(key.has_value());
    if (!key) break;
    switch (*key & 7) {
      case 0:
        read_varint(message, pos);
        break;
      case 1:
        pos += 8;
        break;
      case 5:
        pos += 4;
        break;
      default: {
        const auto len = read_varint(message, pos);
        if ((*key >> 3) == number) found.push_back(message.subspan(pos, *len));
        pos += *len;
      }
    }
  }
  return found;
}

// The dim_value list of a ValueInfoProto's tensor shape.
std::vector<std::uint64_t> dims_of(std::span<const std::uint8_t> value_info) {
  std::vector<std::uint64_t> dims;
  const auto type = fields(value_info, 2).at(0);
  const auto tensor = fields(type, 1).at(0);
  for (const auto dim : fields(fields(tensor, 2).at(0), 1)) {
    std::size_t pos = 0;
    EXPECT_EQ(read_varint(dim, pos), 8u);
    dims.push_back(*read_varint(dim, pos));
  }
  return dims;
}

TEST(ProtobufTest, ReadVarint) {
  struct Case {
    Bytes bytes;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {{0x00}, 0},
      {{0x96, 0x01}, 150},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, UINT64_MAX},
      {{}, std::nullopt},
      {{0x80}, std::nullopt},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, std::nullopt},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::size_t pos = 0;
    EXPECT_EQ(read_varint(cases[i].bytes, pos), cases[i].value) << "case " << i;
    if (cases[i].value) {
      EXPECT_EQ(pos, cases[i].bytes.size());
    }
  }
  Bytes out;
  write_varint(out, 150);
  EXPECT_EQ(out, (Bytes{0x96, 0x01}));
}

TEST(ProtobufTest, ValueShapeReplacesOnlyTheShape) {
  const Bytes dim_n = len_field(2, text("N"));  // dim_param
  const Bytes dim_3 = varint_field(1, 3);       // dim_value
  const Bytes shape = concat({len_field(1, dim_n), len_field(1, dim_3)});
  const Bytes tensor = concat({varint_field(1, 1), len_field(2, shape)});
  const Bytes type = concat({len_field(1, tensor), len_field(6, text("denotation"))});
  const Bytes name = len_field(1, text("images"));
  const Bytes doc = len_field(3, text("doc"));
  const Bytes value_info = concat({name, len_field(2, type), doc});

  const std::array<std::uint64_t, 2> dims = {1, 2};
  const auto rewritten = protobuf::value_shape(value_info, dims);
  ASSERT_TRUE(rewritten.has_value());
  const Bytes new_shape =
      concat({len_field(1, varint_field(1, 1)), len_field(1, varint_field(1, 2))});
  const Bytes new_tensor = concat({varint_field(1, 1), len_field(2, new_shape)});
  const Bytes new_type = concat({len_field(1, new_tensor), len_field(6, text("denotation"))});
  EXPECT_EQ(*rewritten, concat({name, len_field(2, new_type), doc}));

  // A tensor type without a shape gets none.
  const Bytes shapeless = concat({name, len_field(2, len_field(1, varint_field(1, 1)))});
  EXPECT_EQ(protobuf::value_shape(shapeless, dims), shapeless);
  const Bytes cut_short = {0x12, 0x05, 0x0A};
  EXPECT_FALSE(protobuf::value_shape(cut_short, dims).has_value());
}

TEST(ResizedModelTest, DeclaresTheVideoSizeAndDropsAnnotations) {
  const Bytes model = file_bytes(test::model_path("yolox_s.onnx"));
  const auto graph = fields(model, 7);
  ASSERT_EQ(graph.size(), 1u);
  EXPECT_EQ(fields(graph[0], 13).size(), 278u);

  const auto resized = resized_model(model, 1088, 1920);
  ASSERT_TRUE(resized.has_value()) << resized.error().text();
  const auto new_graph = fields(*resized, 7).at(0);
  EXPECT_TRUE(fields(new_graph, 13).empty());
  ASSERT_EQ(fields(new_graph, 11).size(), 1u);
  EXPECT_EQ(dims_of(fields(new_graph, 11)[0]), (std::vector<std::uint64_t>{1, 3, 1088, 1920}));
  EXPECT_EQ(dims_of(fields(new_graph, 12)[0]), (std::vector<std::uint64_t>{1, 42840, 85}));
  // Name and element type stay.
  EXPECT_EQ(fields(fields(new_graph, 11)[0], 1).at(0).size(), 6u);
  // Everything outside the graph is copied as it was.
  EXPECT_EQ(fields(*resized, 8).size(), fields(model, 8).size());

  // The runtime takes it and computes 42,840 rows.
  const auto env = runtime_environment(test::ort_library());
  ASSERT_TRUE(env.has_value());
  auto builder = ball_session_builder(*env, Execution::Cpu);
  ASSERT_TRUE(builder.has_value());
  auto session = builder->commit_from_memory(*resized);
  ASSERT_TRUE(session.has_value()) << session.error().message;
  std::vector<float> input(3 * 1088 * 1920, 114.0f);
  const std::array<std::int64_t, 4> shape = {1, 3, 1088, 1920};
  const auto output = session->run(input, shape);
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->shape(), (std::vector<std::int64_t>{1, 42840, 85}));
}

TEST(ResizedModelTest, MalformedBytesFailWithOneText) {
  const std::vector<Bytes> cases = {
      {0x0A},                    // length missing
      {0x0A, 0x05, 0x01, 0x02},  // length beyond the end
      {0x0B, 0x00},              // wire type 3
      {0x0C},                    // wire type 4
      {0x09, 0x01, 0x02},        // fixed64 cut short
      {0x0D, 0x01},              // fixed32 cut short
      {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // 11 bytes
      {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},        // tenth > 1
      {0x3A, 0x02, 0x5A, 0x05},              // graph whose input runs past its end
      {0x3A, 0x04, 0x5A, 0x02, 0x12, 0x05},  // input whose type runs past its end
      {0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x00},  // field 2^29 - 1, a varint
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = resized_model(cases[i], 640, 640);
    if (i + 1 == cases.size()) {
      // Field numbers are not limited; a well-formed unknown field is copied.
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, cases[i]);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << "case " << i;
    EXPECT_EQ(r.error(),
              MediaError::process("Invalid ONNX graph while preparing a whole-frame ball model"));
  }
  // A graph field that is not length-delimited is copied as it stands.
  const Bytes odd = {0x38, 0x05};
  EXPECT_EQ(resized_model(odd, 640, 640), odd);
}

// A model tail with `runs` batch-1 float shape annotations and the three reshape shapes.
Bytes batch_tail(std::size_t runs, std::initializer_list<std::string_view> names,
                 std::size_t lead = 64) {
  Bytes b(lead, 0x00);
  for (std::size_t i = 0; i < runs; ++i) {
    const Bytes run = {0x12, 0x1c, 0x0A, 0x1a, 0x08, 0x01, 0x12, 0x16, 0x0A, 0x02, 0x08, 0x01};
    b.insert(b.end(), run.begin(), run.end());
    b.push_back(0x0A);
  }
  for (const auto name : names) {
    Bytes needle = {0x08, 0x03, 0x10, 0x07, 0x42, 0x03};
    needle.insert(needle.end(), name.begin(), name.end());
    const Bytes data = {0x4A, 0x18, 1, 0, 0, 0,    0,    0,    0,    0,    85,   0,    0,
                        0,    0,    0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    needle.insert(needle.end(), data.begin(), data.end());
    b.insert(b.end(), needle.begin(), needle.end());
    b.push_back(0x12);
  }
  return b;
}

std::uint64_t le64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

std::size_t find(const Bytes& b, std::string_view name) {
  const Bytes needle = {0x42, 0x03, static_cast<std::uint8_t>(name[0]),
                        static_cast<std::uint8_t>(name[1]), static_cast<std::uint8_t>(name[2])};
  for (std::size_t i = 0; i + needle.size() <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, needle.data(), needle.size()) == 0) return i - 4;
  }
  return b.size();
}

TEST(BatchModelTest, EditsTheRunsAndTheReshapeShapes) {
  const Bytes tail = batch_tail(280, {"857", "865", "873"});
  const auto r = batch_model(tail);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), tail.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if ((*r)[i] != tail[i]) ++changed;
  }
  // One byte per run, and the low bytes of two values per shape (8 replaces 1; the cell count
  // replaces -1 in its eight bytes).
  EXPECT_EQ(changed, 280u + 3u * (1u + 8u));
  for (const auto& [name, cells] : {std::pair{"857", 6400u}, {"865", 1600u}, {"873", 400u}}) {
    const std::size_t m = find(*r, name);
    EXPECT_EQ(le64(*r, m + 11), 8u) << name;
    EXPECT_EQ(le64(*r, m + 19), 85u) << name;
    EXPECT_EQ(le64(*r, m + 27), cells) << name;
  }
}

TEST(BatchModelTest, RefusesLayoutsThatDoNotFit) {
  const auto mismatch =
      MediaError::process("The bundled YOLOX graph does not match the expected batch layout");
  Bytes cut_data = batch_tail(280, {"857", "865", "873"});
  cut_data.resize(cut_data.size() - 4);  // the last shape's third value runs past the end
  const std::vector<Bytes> cases = {
      batch_tail(279, {"857", "865", "873"}),
      batch_tail(281, {"857", "865", "873"}),
      batch_tail(280, {"857", "873"}),
      cut_data,
      Bytes(11, 0x12),
      {},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = batch_model(cases[i]);
    ASSERT_FALSE(r.has_value()) << "case " << i;
    EXPECT_EQ(r.error(), mismatch) << "case " << i;
  }
}

TEST(BatchModelTest, LooksOnlyAtTheLast16KiB) {
  // One run lies in front of a 16 KiB tail that holds the other 280.
  Bytes early = batch_tail(1, {}, 0);
  const Bytes tail = batch_tail(280, {"857", "865", "873"}, 16384);
  Bytes model = concat({early, std::span(tail).last(16384)});
  const auto r = batch_model(model);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[11], 0x01);
}

TEST(BatchModelTest, TheShippedTileModelBecomesABatchOfEight) {
  const auto path = test::model_path("yolox_s.onnx");
  const auto digest = hash_model(path);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, kShippedTileModelDigest)
      << "the generated tile model changed: update kShippedTileModelDigest";

  const auto batched = batch_model(file_bytes(path));
  ASSERT_TRUE(batched.has_value()) << batched.error().text();
  const auto env = runtime_environment(test::ort_library());
  ASSERT_TRUE(env.has_value());
  auto builder = ball_session_builder(*env, Execution::Cpu);
  ASSERT_TRUE(builder.has_value());
  auto session = builder->commit_from_memory(*batched);
  ASSERT_TRUE(session.has_value()) << session.error().message;
  std::vector<float> input(8 * 3 * 640 * 640, 114.0f);
  const std::array<std::int64_t, 4> shape = {8, 3, 640, 640};
  const auto output = session->run(input, shape);
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->shape(), (std::vector<std::int64_t>{8, 8400, 85}));
}

TEST(HashModelTest, DigestOfTheFileBytes) {
  test::TempDir dir;
  const auto path = dir / "m.onnx";
  ASSERT_TRUE(project::write_file_atomic(path, "abc").has_value());
  EXPECT_EQ(hash_model(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto missing = hash_model(dir / "none.onnx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
}

TEST(AnchorCountTest, ThreeStrides) {
  EXPECT_EQ(anchor_count(640, 640), 8400u);
  EXPECT_EQ(anchor_count(416, 416), 3549u);
  EXPECT_EQ(anchor_count(1088, 1920), 42840u);
  EXPECT_EQ(anchor_count(736, 1280), 92u * 160 + 46u * 80 + 23u * 40);
}

}  // namespace
}  // namespace kestrova::media::ball
