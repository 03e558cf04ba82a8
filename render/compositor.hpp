// The frame compositor: draws one scene (the video frame letterboxed and zoomed, every drawing with
// its soft shadow and glow, the Explain dimming, text labels, player tags and the timecode pill)
// with OpenGL 3.3 core, either into a texture of a window's context or headless on its own EGL
// context, and reads headless frames back as RGBA bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/pixel_format.hpp"
#include "project/model.hpp"
#include "project/pitch.hpp"
#include "project/uuid.hpp"
#include "render/explain.hpp"
#include "render/vectors.hpp"

namespace kestrova::render {

// The largest texture side the compositor uses, whatever the driver allows.
inline constexpr std::uint32_t kMaxTextureSide = 8192;

struct RenderError {
  enum class Kind : std::uint8_t { Gpu };
  Kind kind = Kind::Gpu;
  std::string text;

  bool operator==(const RenderError&) const = default;

  // "GPU error: {text}"
  std::string display() const;
  // Gpu("{text}")
  std::string debug() const;
};

// A decoded video frame: exactly 4 × width × height bytes, rows top to bottom, no padding.
// Id 0 means the frame has no identity and is uploaded every time.
struct VideoFrameRef {
  std::span<const std::uint8_t> bytes;
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  media::PixelFormat format = media::PixelFormat::Rgba8;
};

using SceneZoom = StageZoom;

// What one composed frame shows; the compositor only reads it during the call.
struct RenderScene {
  DrawingList drawings;  // visible drawings with their progress, in draw order
  std::optional<std::string> timecode;
  std::optional<SceneZoom> zoom;
  std::optional<VideoFrameRef> video;
  std::span<const project::PersonBox> people;  // frame pixels
  const ExplainFrame* explain = nullptr;
  std::optional<project::Uuid> selected;
  project::OutputAspect output_aspect = project::OutputAspect::Landscape16x9;
};

// The shader's uniform block (std140), filled once per frame.
struct Uniforms {
  std::array<float, 2> resolution{};
  std::array<float, 2> padding{};
  std::array<float, 4> video_rect{};                     // x, y, width, height (output pixels)
  std::array<float, 4> video_uv_rect{};                  // left u, top v, right u, bottom v
  std::array<std::uint32_t, 4> person_count{};           // x: person rects, y: explain holes
  std::array<std::array<float, 4>, 64> person_rects{};   // left, top, right, bottom
  std::array<float, 4> explain_dim{};                    // x: amount, y: feather sigma
  std::array<std::array<float, 4>, 64> explain_holes{};  // centre x, y, radii x, y
};
static_assert(sizeof(Uniforms) == 2128);
static_assert(offsetof(Uniforms, resolution) == 0);
static_assert(offsetof(Uniforms, video_rect) == 16);
static_assert(offsetof(Uniforms, video_uv_rect) == 32);
static_assert(offsetof(Uniforms, person_count) == 48);
static_assert(offsetof(Uniforms, person_rects) == 64);
static_assert(offsetof(Uniforms, explain_dim) == 1088);
static_assert(offsetof(Uniforms, explain_holes) == 1104);

// The uniform values of a frame of the given (already at least 2 × 2) size; `video` is the size of
// the frame the scene shows, if any (person boxes are normalised by it, else by the output size).
Uniforms frame_uniforms(const RenderScene& scene, const StageTransform& transform,
                        std::uint32_t width, std::uint32_t height, std::optional<VideoSize> video);

// The frame's own bytes as RGBA when the scene shows nothing but an opaque video frame of exactly
// the output size (no drawings, timecode, zoom or Explain overlay, and a layout that fills the
// output with it): what composing it would give back, without composing. Nothing otherwise.
std::optional<std::vector<std::uint8_t>> uncomposed_frame(const RenderScene& scene,
                                                          std::uint32_t width,
                                                          std::uint32_t height);

// An RGBA texture sampled through the compositor's linear sampler. Made and dropped on the thread
// whose context is current.
class BindGroup {
 public:
  BindGroup() = default;
  explicit BindGroup(std::uint32_t texture) : texture_(texture) {}
  ~BindGroup();
  BindGroup(BindGroup&& other) noexcept;
  BindGroup& operator=(BindGroup&& other) noexcept;
  BindGroup(const BindGroup&) = delete;
  BindGroup& operator=(const BindGroup&) = delete;

  std::uint32_t texture() const { return texture_; }
  explicit operator bool() const { return texture_ != 0; }

 private:
  std::uint32_t texture_ = 0;
};

// A width × height GL_RGBA8 texture holding `rgba` (rows top to bottom). Empty, and logged once
// per process, when the byte count is not 4 × width × height or a side is 0 or above
// kMaxTextureSide. Needs a current context.
BindGroup create_rgba_bind_group(std::string_view label, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba);

// Wall-clock milliseconds of each pass of one composed frame. Measured only while pass timing is
// on: the compositor then waits for the GPU after every pass, so timed frames run a little slower.
struct PassTimes {
  double upload = 0.0;       // the video frame into its texture
  double prepare = 0.0;      // tessellation, labels and the frame's buffers (CPU)
  double effect_mask = 0.0;  // the soft effects' sources, multisampled and resolved
  double blur = 0.0;         // their horizontal blur
  double video = 0.0;        // clearing the frame and drawing the video quad
  double shadow = 0.0;
  double vectors = 0.0;  // the main and top meshes, multisampled
  double glow = 0.0;
  double labels = 0.0;   // text labels, tags and the timecode pill
  double resolve = 0.0;  // the multisampled frame into the target
  double readback = 0.0;
  double total = 0.0;

  PassTimes& operator+=(const PassTimes& other);
};

class Compositor {
 public:
  // On the context current on this thread (a window's, shared with the GUI's renderer); each call
  // restores the bindings, viewport, blend and scissor state it changes. Does not fail.
  static Compositor create();
  // On an EGL context of its own without a surface (software rendering when there is no GPU).
  static std::expected<Compositor, RenderError> new_headless();

  Compositor(Compositor&&) noexcept;
  Compositor& operator=(Compositor&&) noexcept;
  ~Compositor();

  // Draws the scene into `target`, a single-sample GL_RGBA8 texture of max(width, 2) ×
  // max(height, 2) pixels whose row 0 is the top of the frame. Nothing is drawn (logged once)
  // when a side exceeds kMaxTextureSide.
  void render_frame(const RenderScene& scene, std::uint32_t target, std::uint32_t width,
                    std::uint32_t height);

  // The frame as max(width, 2) × max(height, 2) × 4 bytes of RGBA, rows top to bottom.
  std::expected<std::vector<std::uint8_t>, RenderError> render_to_rgba(const RenderScene& scene,
                                                                       std::uint32_t width,
                                                                       std::uint32_t height);
  // The same into `rgba`, whose storage is reused (its contents are unspecified on failure).
  std::expected<void, RenderError> render_to_rgba(const RenderScene& scene, std::uint32_t width,
                                                  std::uint32_t height,
                                                  std::vector<std::uint8_t>& rgba);

  // Frames are multisampled only in the boxes their overlays reach (the video quad alone elsewhere,
  // and, for a headless frame whose video fills the output texel for texel, the frame's own
  // bytes). While this is on, every frame is multisampled whole instead: the same pixels, slower.
  void set_whole_frame_multisampling(bool on);

  // While on, every frame records its passes' times (see PassTimes).
  void set_pass_timing(bool on);
  const PassTimes& last_pass_times() const;

  // The label rasteriser whose cache the compositor's labels and tags share.
  TextRasterizer& text();

  struct State;

 private:
  explicit Compositor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// How many threads the software rasteriser is to draw headless frames on, given the
// LP_NUM_THREADS the user set (null when none) and the cores this process may use: none to set
// when the user chose, else half the cores, at least two. By default it takes one thread per
// core; beside the decoder and the export's encoder, which want the same cores, its passes then
// wait for threads that are not running, and the export's frames are drawn faster on fewer.
std::optional<unsigned> rasterizer_threads(const char* user_value, unsigned cores);
// Opens the process's headless display (see `Compositor::new_headless`) with that many rasteriser
// threads; a window's context, made later, keeps one per core. Call it first in main: it changes
// the environment for a moment, which no other thread may be reading.
void open_headless_display_first();

}  // namespace kestrova::render
