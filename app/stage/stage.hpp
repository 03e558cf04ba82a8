// The stage picture: the output size of each aspect, the drawing list and zoom one stage frame
// composes, and StageRenderer, which composes that frame into one texture the GUI paints. The
// texture keeps its id for the renderer's life: a new size re-specifies it under the same id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "project/model.hpp"
#include "render/compositor.hpp"
#include "render/vectors.hpp"

namespace kestrova::app {

// A GPU texture as the GUI paints it (0: none).
using TextureId = std::uintptr_t;

struct StageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const StageSize&) const = default;
};

// The stage image of an output aspect: 1280 × 720, 720 × 1280 or 960 × 960.
StageSize stage_output_size(project::OutputAspect aspect);
// Width ÷ height of an output aspect, for the stage's size on screen.
float output_aspect_ratio(project::OutputAspect aspect);
// A requested size within 320..1920 × 180..1920.
StageSize clamp_stage_size(std::uint32_t width, std::uint32_t height);
// The size the stage is composed at: the stage's size on screen in pixels, scaled up or down
// with its aspect kept where it falls outside 320..1920 × 180..1920.
StageSize stage_compose_size(float width_px, float height_px);

// The time the stage draws for: the source time and the output time at which it shows. Everything
// drawn over the picture is drawn for the shown frame's time when a frame is shown, so that
// picture and overlays always agree.
struct StageTime {
  project::Ticks source;
  project::Ticks output;
  bool frame_shown = false;  // the times are those of the shown frame

  bool operator==(const StageTime&) const = default;
};

// What one stage frame composes: drawings with their progress in draw order, and the zoom.
struct StageDrawings {
  std::vector<std::pair<project::Drawing, float>> list;
  std::optional<render::StageZoom> zoom;
};

// The zoom the last zoom region of the list sets: its centre, easing in with its progress.
std::optional<render::StageZoom> stage_zoom(
    const std::vector<std::pair<project::Drawing, float>>& list);

// Where the stage texture lives: GL textures of the window's context, or a fake in tests.
class StageTextures {
 public:
  virtual ~StageTextures() = default;
  // An RGBA8 texture of the size: `existing` re-specified under its id, or a new one.
  virtual TextureId allocate(std::optional<TextureId> existing, std::uint32_t width,
                             std::uint32_t height) = 0;
  // Composes the scene into the texture.
  virtual void compose(const render::RenderScene& scene, TextureId texture, std::uint32_t width,
                       std::uint32_t height) = 0;
};

// The compositor and the texture on the GL context current on this thread (the window's).
std::unique_ptr<StageTextures> window_stage_textures();

class StageRenderer {
 public:
  explicit StageRenderer(std::unique_ptr<StageTextures> textures);

  // Composes the scene at the clamped size; the texture is made on the first call and
  // re-specified when the size changes. Returns its id.
  TextureId render(const render::RenderScene& scene, std::uint32_t width, std::uint32_t height);

  StageSize size() const { return size_; }

 private:
  std::unique_ptr<StageTextures> textures_;
  std::optional<TextureId> id_;
  StageSize size_;
};

}  // namespace kestrova::app
