#include "media/ball/detector.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/ball/backend_error.hpp"
#include "media/ball/digest.hpp"
#include "media/ball/model_rewrite.hpp"
#include "project/atomic_file.hpp"

namespace kestrova::media::ball {

namespace {

constexpr std::uint64_t kCropSide = 416;
constexpr std::uint64_t kBatchTiles = 8;

std::expected<Bytes, MediaError> read_model(const std::filesystem::path& path) {
  auto text = project::read_file(path);
  if (!text) return std::unexpected(MediaError::io(std::move(text.error())));
  return Bytes(text->begin(), text->end());
}

std::uint64_t up_to_32(std::uint64_t v) {
  return (v + 31) / 32 * 32;
}

std::expected<WholeFrame, MediaError> make_whole(const ort::SessionOptions& builder,
                                                 const std::filesystem::path& path,
                                                 std::uint64_t height, std::uint64_t width,
                                                 bool resize, TileInference layout) {
  ort::Result<ort::Session> session = std::unexpected(ort::Error{});
  if (resize) {
    auto bytes = read_model(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto resized = resized_model(*bytes, height, width);
    if (!resized) return std::unexpected(resized.error());
    session = builder.commit_from_memory(*resized);
  } else {
    session = builder.commit_from_file(path);
  }
  if (!session) {
    return std::unexpected(MediaError::process(fmt::format(
        "Could not load the ball model {}: {}", path.string(), session.error().message)));
  }
  WholeFrame whole{std::move(*session), {}, {}, height, width, layout};
  whole.input.assign(static_cast<std::size_t>(3 * height * width), kPadValue);
  whole.anchors = grid(height, width);
  return whole;
}

// What names the bytes a detector runs: the digest of its one model file, or, when it opens
// several different files, the digest of their roles and digests. So replacing any model file the
// detector loads changes the scan keys built on it.
std::expected<std::string, MediaError> opened_models_digest(
    const std::filesystem::path& tile_model, const std::optional<WholeFrameRequest>& request) {
  // The primary model first: a failure to read it is reported as before, naming the tile model;
  // any other file that cannot be read is an I/O error of its own.
  std::vector<std::pair<std::string_view, std::filesystem::path>> roles;
  if (request) {
    roles.emplace_back("whole", request->model);
    roles.emplace_back("tile", tile_model);
    if (request->nano) roles.emplace_back("nano", *request->nano);
    if (request->crop) roles.emplace_back("crop", *request->crop);
  } else {
    roles.emplace_back("tile", tile_model);
  }
  std::string listing;
  std::optional<std::string> only;
  bool several = false;
  for (const auto& [role, path] : roles) {
    auto digest = hash_model(path);
    if (!digest && !only) {
      return std::unexpected(MediaError::process(fmt::format(
          "Could not read ball model {}: {}", tile_model.string(), digest.error().text())));
    }
    if (!digest) return std::unexpected(MediaError::io(std::move(digest.error())));
    if (only && *only != *digest) several = true;
    if (!only) only = *digest;
    listing += fmt::format("{} {}\n", role, *digest);
  }
  if (!several) return *only;
  return sha256_hex(listing);
}

std::optional<WholeFrame> share_whole(const std::optional<WholeFrame>& whole) {
  if (!whole) return std::nullopt;
  return WholeFrame{whole->session.share(), whole->input, whole->anchors,
                    whole->height,          whole->width, whole->layout};
}

}  // namespace

std::string_view tile_inference_name(TileInference layout) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "Single", "BatchEight",  "WholeSmall", "WholeTiny",        "WholeNano",
      "Ladder", "WholeSparse", "WholeSkip",  "WholeSmallSparse", "WholeSmallSkip"};
  const auto i = static_cast<std::size_t>(layout);
  return i < kNames.size() ? kNames[i] : std::string_view("Single");
}

std::expected<BallDetector, MediaError> BallDetector::open_with_tiles(
    const std::filesystem::path& tile_model,
    const std::optional<std::filesystem::path>& runtime_library, Execution execution,
    TileInference layout) {
  return open_with_frame(tile_model, runtime_library, execution, layout, std::nullopt);
}

std::expected<BallDetector, MediaError> BallDetector::open_with_frame(
    const std::filesystem::path& tile_model,
    const std::optional<std::filesystem::path>& runtime_library, Execution execution,
    TileInference layout, const std::optional<WholeFrameRequest>& request) {
  return catch_backend([&]() -> std::expected<BallDetector, MediaError> {
    auto hash = opened_models_digest(tile_model, request);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto tile_hash = hash_model(tile_model);
    if (!tile_hash) {
      return std::unexpected(MediaError::process(fmt::format(
          "Could not read ball model {}: {}", tile_model.string(), tile_hash.error().text())));
    }
    auto env = runtime_environment(runtime_library_path(runtime_library));
    if (!env) return std::unexpected(env.error());
    auto builder = ball_session_builder(std::move(*env), execution);
    if (!builder) return std::unexpected(builder.error());

    auto tile = builder->commit_from_file(tile_model);
    if (!tile) {
      return std::unexpected(MediaError::process(fmt::format(
          "Could not load ball model {}: {}", tile_model.string(), tile.error().message)));
    }
    BallDetector detector(std::move(*tile));

    if (layout == TileInference::BatchEight && *tile_hash == kShippedTileModelDigest) {
      auto bytes = read_model(tile_model);
      if (!bytes) return std::unexpected(bytes.error());
      auto batched = batch_model(std::move(*bytes));
      if (!batched) return std::unexpected(batched.error());
      auto session = builder->commit_from_memory(*batched);
      if (!session) {
        return std::unexpected(MediaError::process(
            fmt::format("Could not load the eight-tile ball model: {}", session.error().message)));
      }
      detector.batch.emplace(TileBatch{
          std::move(*session),
          std::vector<float>(static_cast<std::size_t>(kBatchTiles * 3 * kTileSide * kTileSide))});
    }

    if (request) {
      const std::uint64_t width = up_to_32(request->width);
      const std::uint64_t height = up_to_32(request->height);
      if (width == 0 || height == 0) {
        return std::unexpected(MediaError::process("Missing ball-video dimensions"));
      }
      if (request->nano) {
        auto nano = make_whole(*builder, *request->nano, height, width, true, request->layout);
        if (!nano) return std::unexpected(nano.error());
        detector.nano = std::move(*nano);
      }
      if (request->crop) {
        auto crop =
            make_whole(*builder, *request->crop, kCropSide, kCropSide, false, request->layout);
        if (!crop) return std::unexpected(crop.error());
        detector.crop = std::move(*crop);
      }
      auto whole = make_whole(*builder, request->model, height, width, true, request->layout);
      if (!whole) return std::unexpected(whole.error());
      detector.whole = std::move(*whole);
    }

    detector.anchors = grid(kTileSide, kTileSide);
    detector.input.assign(static_cast<std::size_t>(3 * kTileSide * kTileSide), 0.0f);
    detector.model_hash = std::move(*hash);
    detector.timings = std::make_shared<StageTimings>();
    detector.rescue = Rescue::Undecided;
    detector.execution = execution;
    return detector;
  });
}

BallDetector BallDetector::share() const {
  BallDetector out(session.share());
  out.input = input;
  out.anchors = anchors;
  out.model_hash = model_hash;
  if (batch) out.batch.emplace(TileBatch{batch->session.share(), batch->input});
  out.whole = share_whole(whole);
  out.nano = share_whole(nano);
  out.crop = share_whole(crop);
  out.timings = timings;
  out.rescue = rescue;
  out.execution = execution;
  return out;
}

}  // namespace kestrova::media::ball
