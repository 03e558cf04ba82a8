// The scene files of the developer tool's overlay commands: output size and aspect, the video
// (its size, or an image to show with its pixel order and frame id), zoom, selection, drawings
// with their progress, person boxes, a timecode and an Explain overlay.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/image.hpp"
#include "media/pixel_format.hpp"
#include "project/ball_look.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"
#include "render/explain.hpp"
#include "render/vectors.hpp"

namespace kestrova::devtool {

struct SceneVideo {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> image;  // relative to the scene file's folder
  media::PixelFormat format = media::PixelFormat::Rgba8;
  std::uint64_t id = 0;
};

struct SceneExplainTag {
  std::string text;
  project::Vec2Norm anchor;
  float opacity = 1.0f;
};

struct SceneExplain {
  std::vector<project::OverlayShape> shapes;
  project::RenderList arrows;
  std::vector<SceneExplainTag> tags;
  std::vector<std::pair<project::Vec2Norm, project::Vec2Norm>> boxes;
  std::vector<std::array<float, 4>> holes;  // centre x, y, radius x, y
  float dim = 0.0f;
};

struct Scene {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  project::OutputAspect output_aspect = project::OutputAspect::Landscape16x9;
  std::optional<SceneVideo> video;
  std::optional<render::StageZoom> zoom;
  std::optional<project::Uuid> selected;
  project::RenderList drawings;
  std::vector<project::OverlayShape> explain_shapes;
  std::vector<project::PersonBox> people;
  std::optional<std::string> timecode;
  std::optional<SceneExplain> explain;
};

// A scene file with its image (as frame bytes in the scene's pixel order; none when the scene
// names no image). The error names the file and the reason.
struct LoadedScene {
  Scene scene;
  std::optional<media::DecodedImage> image;
};
std::expected<LoadedScene, std::string> load_scene(const std::filesystem::path& path);

// The video size: the image's when there is one, else the stated width and height.
std::optional<render::VideoSize> scene_video_size(const Scene& scene,
                                                  const std::optional<media::DecodedImage>& image);

// The Explain frame the scene describes ("explain_shapes" join its shapes); none without either.
std::optional<render::ExplainFrame> scene_explain_frame(const Scene& scene);

}  // namespace kestrova::devtool
