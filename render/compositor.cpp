#include "render/compositor.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "media/image.hpp"
#include "render/compositor_gl.hpp"
#include "render/overlay_boxes.hpp"

namespace kestrova::render {

using detail::GlKind;
using detail::GlObject;

std::string RenderError::display() const {
  return "GPU error: " + text;
}

std::string RenderError::debug() const {
  std::string quoted = "Gpu(\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\")";
}

namespace {

constexpr std::array<float, 4> kClearColor{14.0f / 255.0f, 16.0f / 255.0f, 20.0f / 255.0f, 1.0f};
constexpr std::array<std::uint8_t, 4> kFallbackGrass{30, 140, 45, 255};
constexpr project::ColorRgba kWhite{255, 255, 255, 255};
constexpr project::ColorRgba kTimecodeColor{236, 239, 243, 255};
constexpr std::size_t kMaxPeople = 64;
constexpr std::size_t kMaxHoles = 64;

// The fragment paths of the textured program.
enum TexturedMode : GLint {
  Plain = 0,
  ExplainVideo = 1,
  SoftHorizontal = 2,
  SoftShadow = 3,
  SoftGlow = 4
};

enum class Blend { Alpha, Maximum, Additive, Replace };

struct QuadVertex {
  std::array<float, 2> pos;
  std::array<float, 2> uv;
};
static_assert(sizeof(QuadVertex) == 16);

float clamp_between(float v, float lo, float hi) {
  return std::max(lo, std::min(v, hi));
}

void warn_once(bool& warned, std::string_view message) {
  if (warned) return;
  warned = true;
  spdlog::warn("{}", message);
}

// Top-left, top-right, bottom-right, then top-left, bottom-right, bottom-left.
void push_quad(std::vector<QuadVertex>& out, Point min, Point max, std::array<float, 4> uv) {
  const QuadVertex tl{{min.x, min.y}, {uv[0], uv[1]}};
  const QuadVertex tr{{max.x, min.y}, {uv[2], uv[1]}};
  const QuadVertex br{{max.x, max.y}, {uv[2], uv[3]}};
  const QuadVertex bl{{min.x, max.y}, {uv[0], uv[3]}};
  out.insert(out.end(), {tl, tr, br, tl, br, bl});
}

void set_blend(Blend blend) {
  switch (blend) {
    case Blend::Alpha:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case Blend::Maximum:
      glEnable(GL_BLEND);
      glBlendEquation(GL_MAX);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case Blend::Additive:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case Blend::Replace:
      glDisable(GL_BLEND);
      break;
  }
}

// Linear filtering without mipmaps, clamped to the edge: a one-level texture is complete.
void set_texture_sampling() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

GlObject make_texture(bool has_debug, std::string_view label, std::uint32_t width,
                      std::uint32_t height) {
  GlObject texture = GlObject::make(GlKind::Texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  set_texture_sampling();
  detail::label_object(has_debug, GL_TEXTURE, texture.id(), label);
  return texture;
}

void upload(GLuint texture, std::uint32_t width, std::uint32_t height, GLenum format,
            const std::uint8_t* bytes) {
  // BGRA bytes are stored as they come and swapped back by the texture's swizzle (see
  // upload_video), so that no pixel is converted on the way in.
  if (format == GL_BGRA) format = GL_RGBA;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                  format, GL_UNSIGNED_BYTE, bytes);
}

// Whether every 4-byte pixel has 255 in its fourth byte: all pixels ANDed together, in words.
bool all_opaque(std::span<const std::uint8_t> pixels) {
  static_assert(std::endian::native == std::endian::little);
  std::uint32_t all = 0xffffffffu;
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    std::uint32_t word;
    std::memcpy(&word, pixels.data() + i, 4);
    all &= word;
  }
  return (all >> 24) == 0xffu;
}

bool valid_rgba_size(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide &&
         bytes == 4ull * width * height;
}

BindGroup rgba_bind_group(bool has_debug, std::string_view label, std::uint32_t width,
                          std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (!valid_rgba_size(rgba.size(), width, height)) {
    static std::atomic<bool> warned = false;
    if (!warned.exchange(true)) {
      spdlog::warn("{}: {} bytes do not make a {} x {} RGBA texture; it is left out", label,
                   rgba.size(), width, height);
    }
    return {};
  }
  GlObject texture = make_texture(has_debug, label, width, height);
  upload(texture.id(), width, height, GL_RGBA, rgba.data());
  return BindGroup(texture.release());
}

GlObject make_buffer(bool has_debug, GLenum target, std::string_view label, const void* data,
                     std::size_t bytes) {
  GlObject buffer = GlObject::make(GlKind::Buffer);
  glBindBuffer(target, buffer.id());
  glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
  detail::label_object(has_debug, GL_BUFFER, buffer.id(), label);
  return buffer;
}

project::Vec2Norm to_normalised(Point p, const StageTransform& t) {
  const VideoRect& r = t.video_rect;
  return {((p.x - r.x) / r.width - 0.5f) / t.zoom_factor + t.zoom_center[0],
          ((p.y - r.y) / r.height - 0.5f) / t.zoom_factor + t.zoom_center[1]};
}

// A mesh's buffers for one frame.
struct MeshBuffers {
  GlObject vertices;
  GlObject indices;
  GLsizei count = 0;
};

// Memory row 0 is the top of the frame, so pixel boxes are also GL window coordinates.
using Box = PixelBox;

// Composing by boxes: at most this many, and the whole frame once they would cover more than
// this share of it.
constexpr std::size_t kMaxOverlayBoxes = 12;
constexpr double kWholeFrameShare = 0.6;

// The pixels within `margin` of the points' bounds, clipped to a w × h frame.
class BoxBuilder {
 public:
  void add(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0_ = std::min(x0_, x);
    y0_ = std::min(y0_, y);
    x1_ = std::max(x1_, x);
    y1_ = std::max(y1_, y);
  }
  Box box(float margin, GLint w, GLint h) const {
    if (x1_ < x0_) return {};
    const auto clip = [](float v, GLint hi) {
      return static_cast<GLint>(clamp_between(v, 0.0f, static_cast<float>(hi)));
    };
    return {clip(std::floor(x0_ - margin), w), clip(std::floor(y0_ - margin), h),
            clip(std::ceil(x1_ + margin), w), clip(std::ceil(y1_ + margin), h)};
  }

 private:
  float x0_ = std::numeric_limits<float>::infinity();
  float y0_ = std::numeric_limits<float>::infinity();
  float x1_ = -std::numeric_limits<float>::infinity();
  float y1_ = -std::numeric_limits<float>::infinity();
};

void add_mesh(BoxBuilder& b, const VectorMesh& mesh) {
  if (mesh.indices.empty()) return;
  for (const auto& v : mesh.vertices) b.add(v.pos[0], v.pos[1]);
}

void scissor(const Box& b) {
  glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  glEnable(GL_SCISSOR_TEST);
}

// The box of the bound read framebuffer into the same box of the bound draw framebuffer.
void blit(const Box& b) {
  glBlitFramebuffer(b.x0, b.y0, b.x1, b.y1, b.x0, b.y0, b.x1, b.y1, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
}

// `b` grown by `margin` on every side, clipped to a w × h frame.
Box grown(const Box& b, GLint margin, GLint w, GLint h) {
  return {std::max(b.x0 - margin, 0), std::max(b.y0 - margin, 0), std::min(b.x1 + margin, w),
          std::min(b.y1 + margin, h)};
}

struct LabelQuad {
  BindGroup bitmap;
  GLint first = 0;  // first vertex in the frame's quad buffer
};

}  // namespace

BindGroup::~BindGroup() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
}

BindGroup::BindGroup(BindGroup&& other) noexcept : texture_(other.texture_) {
  other.texture_ = 0;
}

BindGroup& BindGroup::operator=(BindGroup&& other) noexcept {
  if (this != &other) {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    texture_ = other.texture_;
    other.texture_ = 0;
  }
  return *this;
}

BindGroup create_rgba_bind_group(std::string_view label, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba) {
  return rgba_bind_group(epoxy_has_gl_extension("GL_KHR_debug"), label, width, height, rgba);
}

Uniforms frame_uniforms(const RenderScene& scene, const StageTransform& transform,
                        std::uint32_t width, std::uint32_t height, std::optional<VideoSize> video) {
  Uniforms u;
  const VideoRect& rect = transform.video_rect;
  u.resolution = {static_cast<float>(width), static_cast<float>(height)};
  u.video_rect = {rect.x, rect.y, rect.width, rect.height};
  const float cx = transform.zoom_center[0];
  const float cy = transform.zoom_center[1];
  const float z = transform.zoom_factor;
  u.video_uv_rect = {cx - 0.5f / z, cy - 0.5f / z, cx + 0.5f / z, cy + 0.5f / z};

  const float fw = static_cast<float>(video ? video->width : width);
  const float fh = static_cast<float>(video ? video->height : height);
  std::uint32_t people = 0;
  for (const auto& box : scene.people) {
    if (people == kMaxPeople) break;
    if (!(box.score >= 0.35f)) continue;
    const Point a =
        transform.map({(box.feet.x - box.width / 2.0f) / fw, (box.feet.y - box.height) / fh});
    const Point b = transform.map({(box.feet.x + box.width / 2.0f) / fw, box.feet.y / fh});
    u.person_rects[people++] = {a.x, a.y, b.x, b.y};
  }
  u.person_count[0] = people;

  if (scene.explain != nullptr && scene.explain->dim > 0.0f) {
    std::uint32_t holes = 0;
    for (const auto& hole : scene.explain->holes) {
      if (holes == kMaxHoles) break;
      const Point c = transform.map({hole.center_x, hole.center_y});
      const Point e = transform.map({hole.center_x + hole.radius_x, hole.center_y + hole.radius_y});
      u.explain_holes[holes++] = {c.x, c.y, std::abs(e.x - c.x), std::abs(e.y - c.y)};
    }
    u.person_count[1] = holes;
  }
  u.explain_dim[0] = scene.explain != nullptr ? scene.explain->dim : 0.0f;
  u.explain_dim[1] = rect.height * 14.0f / 1080.0f * z;
  return u;
}

struct Compositor::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;  // headless only
  bool has_debug = false;
  GLsizei samples = 4;
  bool ready = false;

  GlObject vector_program;                    // shapes keyed to the grass
  GlObject vector_people_program;             // shapes cut by the person rectangles
  std::array<GlObject, 5> textured_programs;  // by TexturedMode
  GlObject resolve_program;
  GlObject vector_vao;
  GlObject quad_vao;
  GlObject sampler;
  GlObject uniform_buffer;
  BindGroup fallback_grass;

  struct VideoTexture {
    GlObject texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    media::PixelFormat format = media::PixelFormat::Rgba8;
    std::uint64_t uploaded_id = 0;
    bool opaque = true;  // every uploaded pixel has alpha 255
  };
  std::optional<VideoTexture> video;

  struct FxTargets {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GlObject msaa;  // a multisampled texture
    GlObject msaa_fbo;
    GlObject mask;
    GlObject mask_fbo;
    GlObject blur;
    GlObject blur_fbo;
  };
  std::optional<FxTargets> fx;

  // While on, every frame is multisampled whole and resolved by the driver's blit (the reference
  // for composing by boxes and resolving them with `resolve_program`).
  bool whole_frame = false;
  // The boxes of the last frame that were multisampled and resolved into the target; outside
  // them the target holds the video alone (unless the frame was drawn without its base).
  std::vector<Box> boxes;

  // The framebuffer over the texture the last frame was drawn into.
  GLuint target_texture = 0;
  GlObject target_fbo;

  // The headless readback target, kept while the frame size stays.
  struct Offscreen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GlObject texture;
  };
  std::optional<Offscreen> offscreen;

  TextRasterizer text;

  bool timing = false;
  PassTimes times;
  std::chrono::steady_clock::time_point mark_at;

  bool warned_video_bytes = false;
  bool warned_oversize = false;
  bool warned_context = false;

  std::expected<void, std::string> init();
  void ensure_targets(std::uint32_t width, std::uint32_t height);
  // `opaque`: the caller has found every pixel of the frame opaque.
  std::optional<VideoSize> upload_video(const std::optional<VideoFrameRef>& frame, bool opaque);
  // Without `base`, the target is left as it is outside the overlay boxes (the caller has the
  // video's own bytes there, and has found them opaque).
  void draw(const RenderScene& scene, GLuint target, std::uint32_t width, std::uint32_t height,
            bool base = true);
  // With the frame's vector program, `people` when the frame has person rectangles.
  void draw_mesh(const MeshBuffers& mesh, GLuint texture, bool people);
  void draw_quads(GLuint buffer, GLint first, GLint mode, GLuint texture);
  // The multisampled target into the pixels of `count` vertices of quads from `first`, on the
  // bound framebuffer.
  void resolve_quads(GLuint buffer, GLint first, GLsizei count);
  void use_quads(GLuint program, GLuint buffer);
  GLuint framebuffer_of(GLuint target);
  void start_timing();
  void mark(double PassTimes::*pass);
};

GLuint Compositor::State::framebuffer_of(GLuint target) {
  if (target_texture != target || target_fbo.id() == 0) {
    target_fbo = GlObject::make(GlKind::Framebuffer);
    target_texture = target;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target_fbo.id());
  // Attached every time: the caller may have re-specified the texture under the same name.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  return target_fbo.id();
}

void Compositor::State::start_timing() {
  if (!timing) return;
  glFinish();
  times = {};
  mark_at = std::chrono::steady_clock::now();
}

// Adds the time since the previous mark to `pass`, once the GPU has finished the work.
void Compositor::State::mark(double PassTimes::*pass) {
  if (!timing) return;
  glFinish();
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - mark_at).count();
  times.*pass += ms;
  times.total += ms;
  mark_at = now;
}

std::expected<void, std::string> Compositor::State::init() {
  has_debug = epoxy_has_gl_extension("GL_KHR_debug");
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  samples = std::clamp<GLsizei>(max_samples, 1, 4);

  for (const bool people : {false, true}) {
    auto vector = detail::build_program(detail::vector_shader_sources(people));
    if (!vector) return std::unexpected(vector.error());
    auto& program = people ? vector_people_program : vector_program;
    program = std::move(*vector);
    detail::label_object(has_debug, GL_PROGRAM, program.id(), "kestrova-vector-pipeline");
  }
  for (GLint mode = Plain; mode <= SoftGlow; ++mode) {
    auto textured = detail::build_program(detail::textured_shader_sources(mode));
    if (!textured) return std::unexpected(textured.error());
    auto& program = textured_programs[static_cast<std::size_t>(mode)];
    program = std::move(*textured);
    detail::label_object(has_debug, GL_PROGRAM, program.id(), "kestrova-textured-pipeline");
  }
  auto resolve = detail::build_program(detail::resolve_shader_sources(samples));
  if (!resolve) return std::unexpected(resolve.error());
  resolve_program = std::move(*resolve);
  detail::label_object(has_debug, GL_PROGRAM, resolve_program.id(), "kestrova-resolve-pipeline");

  vector_vao = GlObject::make(GlKind::VertexArray);
  quad_vao = GlObject::make(GlKind::VertexArray);

  sampler = GlObject::make(GlKind::Sampler);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameterf(sampler.id(), GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(sampler.id(), GL_TEXTURE_MAX_LOD, 32.0f);
  detail::label_object(has_debug, GL_SAMPLER, sampler.id(), "kestrova-linear-sampler");

  uniform_buffer = GlObject::make(GlKind::Buffer);
  glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer.id());
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Uniforms), nullptr, GL_STREAM_DRAW);
  detail::label_object(has_debug, GL_BUFFER, uniform_buffer.id(), "kestrova-uniforms");

  fallback_grass = rgba_bind_group(has_debug, "kestrova-fallback-grass", 1, 1, kFallbackGrass);
  ready = true;
  return {};
}

void Compositor::State::ensure_targets(std::uint32_t width, std::uint32_t height) {
  if (fx && fx->width == width && fx->height == height) return;
  fx.reset();
  FxTargets t;
  t.width = width;
  t.height = height;
  t.msaa = GlObject::make(GlKind::Texture);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.msaa.id());
  glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA8, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height), GL_TRUE);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
  detail::label_object(has_debug, GL_TEXTURE, t.msaa.id(), "kestrova-overlay-target");
  t.msaa_fbo = GlObject::make(GlKind::Framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, t.msaa_fbo.id());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                         t.msaa.id(), 0);
  for (auto [texture, fbo] : {std::pair(&t.mask, &t.mask_fbo), std::pair(&t.blur, &t.blur_fbo)}) {
    *texture = make_texture(has_debug, "kestrova-overlay-target", width, height);
    *fbo = GlObject::make(GlKind::Framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->id());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->id(), 0);
  }
  fx = std::move(t);
}

std::optional<VideoSize> Compositor::State::upload_video(const std::optional<VideoFrameRef>& frame,
                                                         bool opaque) {
  if (!frame) return std::nullopt;
  if (frame->width == 0 || frame->height == 0 ||
      frame->bytes.size() != 4ull * frame->width * frame->height) {
    warn_once(warned_video_bytes,
              fmt::format("A {} x {} video frame came with {} bytes; such frames show no video",
                          frame->width, frame->height, frame->bytes.size()));
    return std::nullopt;
  }
  const auto [width, height] = media::fit_within(frame->width, frame->height, kMaxTextureSide);
  if (!video || video->width != width || video->height != height ||
      video->format != frame->format) {
    video.reset();
    VideoTexture v;
    v.texture = make_texture(has_debug, "kestrova-reused-video-frame", width, height);
    if (frame->format == media::PixelFormat::Bgra8) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    v.width = width;
    v.height = height;
    v.format = frame->format;
    video = std::move(v);
  }
  if (frame->id == 0 || frame->id != video->uploaded_id) {
    const GLenum format = frame->format == media::PixelFormat::Bgra8 ? GL_BGRA : GL_RGBA;
    if (width == frame->width && height == frame->height) {
      upload(video->texture.id(), width, height, format, frame->bytes.data());
    } else {
      const auto scaled =
          media::downscale_4x8(frame->bytes, frame->width, frame->height, width, height);
      if (!scaled) {
        spdlog::warn("Scaling a {} x {} video frame failed: {}", frame->width, frame->height,
                     scaled.error());
        video.reset();
        return std::nullopt;
      }
      upload(video->texture.id(), width, height, format, scaled->data());
    }
    video->uploaded_id = frame->id;
    video->opaque = opaque || all_opaque(frame->bytes);
  }
  return VideoSize{frame->width, frame->height};
}

void Compositor::State::draw_mesh(const MeshBuffers& mesh, GLuint texture, bool people) {
  if (mesh.count == 0) return;
  glUseProgram(people ? vector_people_program.id() : vector_program.id());
  glBindVertexArray(vector_vao.id());
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices.id());
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(VectorVertex),
                        reinterpret_cast<const void*>(offsetof(VectorVertex, pos)));
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(VectorVertex),
                        reinterpret_cast<const void*>(offsetof(VectorVertex, color)));
  glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(VectorVertex),
                        reinterpret_cast<const void*>(offsetof(VectorVertex, pitch_mask)));
  for (GLuint i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.id());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawElements(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr);
}

void Compositor::State::use_quads(GLuint program, GLuint buffer) {
  glUseProgram(program);
  glBindVertexArray(quad_vao.id());
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex),
                        reinterpret_cast<const void*>(offsetof(QuadVertex, pos)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex),
                        reinterpret_cast<const void*>(offsetof(QuadVertex, uv)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
}

void Compositor::State::draw_quads(GLuint buffer, GLint first, GLint mode, GLuint texture) {
  use_quads(textured_programs[static_cast<std::size_t>(mode)].id(), buffer);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLES, first, 6);
}

void Compositor::State::resolve_quads(GLuint buffer, GLint first, GLsizei count) {
  use_quads(resolve_program.id(), buffer);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, fx->msaa.id());
  set_blend(Blend::Replace);
  glDrawArrays(GL_TRIANGLES, first, count);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
}

void Compositor::State::draw(const RenderScene& scene, GLuint target, std::uint32_t width,
                             std::uint32_t height, bool base) {
  const std::uint32_t W = std::max(width, 2u);
  const std::uint32_t H = std::max(height, 2u);
  if (W > kMaxTextureSide || H > kMaxTextureSide) {
    warn_once(warned_oversize, fmt::format("A {} x {} frame exceeds the {}-pixel texture limit "
                                           "and is not drawn",
                                           W, H, kMaxTextureSide));
    return;
  }
  boxes.clear();
  if (!ready) return;
  start_timing();
  const float fw = static_cast<float>(W);
  const float fh = static_cast<float>(H);

  ensure_targets(W, H);
  const std::optional<VideoSize> video_size = upload_video(scene.video, !base);
  mark(&PassTimes::upload);
  const StageTransform transform =
      StageTransform::for_video(W, H, video_size, scene.output_aspect, scene.zoom);
  const Uniforms uniforms = frame_uniforms(scene, transform, W, H, video_size);
  const VideoRect& rect = transform.video_rect;
  const float z = transform.zoom_factor;
  const ExplainFrame* explain = scene.explain;

  // Drawing list: the scene's drawings, then the Explain arrows.
  project::RenderList combined;
  DrawingList drawings = scene.drawings;
  if (explain != nullptr && !explain->arrows.empty()) {
    combined.assign(scene.drawings.begin(), scene.drawings.end());
    combined.insert(combined.end(), explain->arrows.begin(), explain->arrows.end());
    drawings = combined;
  }

  VectorMesh main = tessellate_drawings(drawings, scene.selected, transform);
  if (explain != nullptr) append_explain_shapes(main, explain->shapes, transform);
  const OverlayLayers layers = overlay_layers(drawings, transform);
  const bool effects = !layers.effect.indices.empty();
  const GLint w = static_cast<GLint>(W);
  const GLint h = static_cast<GLint>(H);
  // The blurred effect reaches 21 px (at 1080 lines) past its sources, plus the linear filter's
  // pixel; outside that box the shadow and glow quads leave every pixel as it is, so they are
  // scissored to it. The sources themselves are drawn and resolved only in their own box.
  const float effect_reach = std::ceil(21.0f * rect.height / 1080.0f) + 2.0f;
  Box effect_box;
  Box source_box;
  if (effects) {
    BoxBuilder sources;
    add_mesh(sources, layers.effect);
    effect_box = sources.box(effect_reach, w, h);
    source_box = sources.box(1.0f, w, h);
  }
  // Quads of the frame in one buffer: the video, the full frame, then the labels.
  std::vector<QuadVertex> quads;
  const GLint video_first = 0;
  push_quad(quads, {rect.x, rect.y}, {rect.x + rect.width, rect.y + rect.height},
            uniforms.video_uv_rect);
  const GLint full_first = 6;
  push_quad(quads, {0.0f, 0.0f}, {fw, fh}, {0.0f, 0.0f, 1.0f, 1.0f});
  std::vector<LabelQuad> labels;
  CoverMap cover(w, h);
  const auto add_label = [&](std::string_view label, const RasterizedText& bitmap, Point min,
                             Point max) {
    BindGroup group = rgba_bind_group(has_debug, label, bitmap.width, bitmap.height, bitmap.pixels);
    if (!group) return;
    if (!std::isfinite(min.x) || !std::isfinite(min.y) || !std::isfinite(max.x) ||
        !std::isfinite(max.y)) {
      cover.add(Box{0, 0, w, h});
    }
    cover.add(pixels_within(min.x, min.y, max.x, max.y, 1.0f, w, h));
    labels.push_back({std::move(group), static_cast<GLint>(quads.size())});
    push_quad(quads, min, max, {0.0f, 0.0f, 1.0f, 1.0f});
  };

  for (const auto& [drawing, progress] : drawings) {
    if (!(progress > 0.01f)) continue;
    const auto* label = std::get_if<project::DrawingKind::TextLabel>(&drawing.kind.value);
    if (label == nullptr) continue;
    const auto color = drawing.style.color.with_alpha_f32(progress);
    const float size = clamp_between(label->font_size_norm * rect.height * z, 14.0f, 140.0f);
    const auto bitmap = text.rasterize_label(label->text, color, true, size);
    if (!bitmap) continue;
    const Point anchor = transform.map(label->pos);
    const float bw = static_cast<float>(bitmap->width);
    const float bh = static_cast<float>(bitmap->height);
    add_label("kestrova-text-label", *bitmap, {anchor.x, anchor.y - bh / 2.0f},
              {anchor.x + bw, anchor.y + bh / 2.0f});
  }

  if (explain != nullptr) {
    const float tag_size = clamp_between(rect.height * 22.0f / 1080.0f * z, 12.0f, 140.0f);
    for (const auto& placed : explain->place_tags(transform, text)) {
      auto bitmap = text.rasterize_label(placed.tag.text, kWhite, true, tag_size);
      if (!bitmap) continue;
      const float opacity = placed.tag.opacity;
      if (opacity < 1.0f) {
        for (std::size_t i = 3; i < bitmap->pixels.size(); i += 4) {
          const float a = std::round(static_cast<float>(bitmap->pixels[i]) * opacity);
          bitmap->pixels[i] = static_cast<std::uint8_t>(clamp_between(a, 0.0f, 255.0f));
        }
      }
      const project::OverlayShape connector{
          {to_normalised(placed.connector, transform), placed.tag.anchor},
          1.25f,
          kWhite.with_alpha_f32(opacity * 0.85f),
          std::nullopt,
          false};
      append_explain_shapes(main, std::span(&connector, 1), transform);
      add_label("kestrova-explain-tag", *bitmap, placed.rect.min, placed.rect.max);
    }
  }

  if (scene.timecode) {
    const float size = clamp_between(fh * 0.026f, 14.0f, 32.0f);
    if (const auto bitmap = text.rasterize_label(*scene.timecode, kTimecodeColor, true, size)) {
      const float m = std::max(0.02f * fh, 10.0f);
      add_label("kestrova-timecode-pill", *bitmap, {m, fh - static_cast<float>(bitmap->height) - m},
                {m + static_cast<float>(bitmap->width), fh - m});
    }
  }

  // Where the overlays reach. A pixel outside every box is covered by the video quad alone (or by
  // nothing): its samples are all alike, so multisampling and resolving it gives what drawing the
  // quad single-sampled gives, and only the boxes are multisampled. The pixels that the quad's
  // edges cross off the pixel grid are partly covered: they go into boxes of their own.
  cover.add_mesh(main, 1.0f);
  cover.add_mesh(layers.top, 1.0f);
  if (effects) cover.add_mesh(layers.effect, effect_reach);
  if (video_size && video) {
    const float left = rect.x;
    const float top = rect.y;
    const float right = rect.x + rect.width;
    const float bottom = rect.y + rect.height;
    const Box span = pixels_within(left, top, right, bottom, 0.0f, w, h);
    for (const float x : {left, right}) {
      if (x == std::floor(x)) continue;
      const GLint col = static_cast<GLint>(std::floor(x));
      cover.add_exact({col, span.y0, col + 1, span.y1});
    }
    for (const float y : {top, bottom}) {
      if (y == std::floor(y)) continue;
      const GLint row = static_cast<GLint>(std::floor(y));
      cover.add_exact({span.x0, row, span.x1, row + 1});
    }
  }
  // Under llvmpipe a scissored multisampled draw also reaches some samples of the pixels just
  // outside its box, so where boxes meet, the video quad is drawn twice into some samples:
  // harmless for an opaque video, not for a translucent one, which is multisampled whole.
  const Box whole{0, 0, w, h};
  const bool translucent = video_size && video && !video->opaque;
  boxes = whole_frame || translucent ? std::vector<Box>{whole}
                                     : cover.boxes(kMaxOverlayBoxes, kWholeFrameShare);
  const bool whole_msaa = boxes.size() == 1 && boxes.front() == whole;
  // The boxes are resolved by drawing their quads, all in one draw: a blit per box would cost the
  // rasteriser a flush of its work before and after each.
  const auto push_box = [&](const Box& b) {
    push_quad(quads, {static_cast<float>(b.x0), static_cast<float>(b.y0)},
              {static_cast<float>(b.x1), static_cast<float>(b.y1)}, {0.0f, 0.0f, 1.0f, 1.0f});
  };
  const GLint source_first = static_cast<GLint>(quads.size());
  if (effects) push_box(source_box);
  const GLint boxes_first = static_cast<GLint>(quads.size());
  for (const Box& b : boxes) push_box(b);

  // Per-frame buffers; dropped at the end of the call, after the draws are submitted.
  const auto mesh_buffers = [&](const VectorMesh& mesh) {
    MeshBuffers b;
    if (mesh.indices.empty()) return b;
    b.vertices = make_buffer(has_debug, GL_ARRAY_BUFFER, "kestrova-vector-vb", mesh.vertices.data(),
                             mesh.vertices.size() * sizeof(VectorVertex));
    glBindVertexArray(vector_vao.id());
    b.indices = make_buffer(has_debug, GL_ELEMENT_ARRAY_BUFFER, "kestrova-vector-ib",
                            mesh.indices.data(), mesh.indices.size() * sizeof(std::uint32_t));
    b.count = static_cast<GLsizei>(mesh.indices.size());
    return b;
  };
  const MeshBuffers effect_mesh = mesh_buffers(layers.effect);
  const MeshBuffers top_mesh = mesh_buffers(layers.top);
  const MeshBuffers main_mesh = mesh_buffers(main);
  const GlObject quad_buffer = make_buffer(has_debug, GL_ARRAY_BUFFER, "kestrova-quad-vb",
                                           quads.data(), quads.size() * sizeof(QuadVertex));

  glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer.id());
  glBufferData(GL_UNIFORM_BUFFER, sizeof(Uniforms), &uniforms, GL_STREAM_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniform_buffer.id());
  glBindSampler(0, sampler.id());
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, static_cast<GLsizei>(W), static_cast<GLsizei>(H));
  const GLuint group1 = video_size && video ? video->texture.id() : fallback_grass.texture();
  // The multisampled target into the bound framebuffer, in the given boxes, whose quads start at
  // `first`.
  const auto resolve = [&](std::span<const Box> resolved, GLint first) {
    if (whole_frame) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fx->msaa_fbo.id());
      for (const Box& b : resolved) blit(b);
    } else {
      resolve_quads(quad_buffer.id(), first, static_cast<GLsizei>(6 * resolved.size()));
    }
  };
  const bool people = uniforms.person_count[0] > 0;
  mark(&PassTimes::prepare);

  if (effects) {
    // The effect sources, resolved into `mask`, then blurred horizontally into `blur`. Each blur
    // reads its source up to `effect_reach` past the effect box, so only that much is cleared.
    // The mask is cleared after the sources are drawn, so that clearing and resolving into it
    // make one pass of the rasteriser.
    const Box read_box = grown(effect_box, static_cast<GLint>(effect_reach), w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fx->msaa_fbo.id());
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    scissor(source_box);
    glClear(GL_COLOR_BUFFER_BIT);
    set_blend(Blend::Maximum);
    draw_mesh(effect_mesh, group1, people);
    glBindFramebuffer(GL_FRAMEBUFFER, fx->mask_fbo.id());
    scissor(read_box);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    resolve(std::span(&source_box, 1), source_first);
    mark(&PassTimes::effect_mask);

    glBindFramebuffer(GL_FRAMEBUFFER, fx->blur_fbo.id());
    scissor(read_box);
    glClear(GL_COLOR_BUFFER_BIT);
    set_blend(Blend::Replace);
    scissor(effect_box);
    draw_quads(quad_buffer.id(), full_first, SoftHorizontal, fx->mask.id());
    glDisable(GL_SCISSOR_TEST);
    mark(&PassTimes::blur);
  }

  const bool dimmed = explain != nullptr && explain->dim > 0.0f;
  const auto draw_video = [&] {
    if (video_size && video) {
      draw_quads(quad_buffer.id(), video_first, dimmed ? ExplainVideo : Plain, video->texture.id());
    }
  };
  // An opaque video that covers a box replaces every sample there whatever lies beneath: such a
  // box is neither cleared nor blended. Only the boxes are resolved, so only they are cleared.
  const bool opaque_video = video_size && video && video->opaque;
  const auto covered = [&](const Box& b) {
    return opaque_video && rect.x <= static_cast<float>(b.x0) &&
           rect.y <= static_cast<float>(b.y0) && rect.x + rect.width >= static_cast<float>(b.x1) &&
           rect.y + rect.height >= static_cast<float>(b.y1);
  };
  glBindFramebuffer(GL_FRAMEBUFFER, fx->msaa_fbo.id());
  glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]);
  for (const Box& b : boxes) {
    scissor(b);
    if (covered(b)) {
      set_blend(Blend::Replace);
    } else {
      set_blend(Blend::Alpha);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    draw_video();
  }
  set_blend(Blend::Alpha);
  glDisable(GL_SCISSOR_TEST);
  mark(&PassTimes::video);
  // The soft effects in one box: drawn box by box, they would be applied twice to the samples
  // that a scissored draw reaches beyond its box where boxes meet.
  const auto draw_effect = [&](GLint mode) {
    scissor(effect_box);
    draw_quads(quad_buffer.id(), full_first, mode, fx->blur.id());
    glDisable(GL_SCISSOR_TEST);
  };
  if (effects) {
    draw_effect(SoftShadow);
    mark(&PassTimes::shadow);
  }
  draw_mesh(main_mesh, group1, people);
  mark(&PassTimes::vectors);
  if (effects) {
    set_blend(Blend::Additive);
    draw_effect(SoftGlow);
    set_blend(Blend::Alpha);
    mark(&PassTimes::glow);
  }
  draw_mesh(top_mesh, group1, people);
  mark(&PassTimes::vectors);
  for (const auto& label : labels) {
    draw_quads(quad_buffer.id(), label.first, Plain, label.bitmap.texture());
  }
  mark(&PassTimes::labels);

  const GLuint target_fbo = framebuffer_of(target);
  if (base && !whole_msaa) {
    // Outside the boxes: the video quad alone, single-sampled.
    glClear(GL_COLOR_BUFFER_BIT);
    set_blend(Blend::Alpha);
    draw_video();
    mark(&PassTimes::video);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
  resolve(boxes, boxes_first);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  mark(&PassTimes::resolve);
}

Compositor::Compositor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Compositor::Compositor(Compositor&&) noexcept = default;
Compositor& Compositor::operator=(Compositor&& other) noexcept {
  if (this != &other) {
    Compositor dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Compositor::~Compositor() {
  if (!state_) return;
  if (state_->context == EGL_NO_CONTEXT) {
    state_.reset();
    return;
  }
  const EGLDisplay display = state_->display;
  const EGLContext context = state_->context;
  {
    detail::HeadlessScope scope(display, context);
    state_.reset();
  }
  detail::destroy_headless_context(display, context);
}

Compositor Compositor::create() {
  auto state = std::make_unique<State>();
  detail::SavedGlState saved;
  if (auto ready = state->init(); !ready) {
    spdlog::error("The compositor could not be set up: {}", ready.error());
  }
  return Compositor(std::move(state));
}

std::expected<Compositor, RenderError> Compositor::new_headless() {
  const auto display = detail::headless_display();
  if (!display) return std::unexpected(RenderError{{}, "No GPU adapter found: " + display.error()});
  const auto context = detail::create_headless_context(*display);
  if (!context) {
    return std::unexpected(RenderError{{}, "Creating the GPU device failed: " + context.error()});
  }
  auto state = std::make_unique<State>();
  state->display = display->display;
  state->context = *context;
  // From here the compositor owns the context and releases it on every path.
  Compositor compositor(std::move(state));
  detail::HeadlessScope scope(display->display, *context);
  if (!scope.current()) {
    return std::unexpected(
        RenderError{{},
                    "Creating the GPU device failed: the context could not be made current (" +
                        detail::egl_error_name(eglGetError()) + ")"});
  }
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  if (max_samples < 4) {
    return std::unexpected(RenderError{
        {},
        fmt::format("Creating the GPU device failed: {} samples at most, 4 needed", max_samples)});
  }
  if (auto ready = compositor.state_->init(); !ready) {
    return std::unexpected(RenderError{{}, "Creating the GPU device failed: " + ready.error()});
  }
  return compositor;
}

void Compositor::render_frame(const RenderScene& scene, std::uint32_t target, std::uint32_t width,
                              std::uint32_t height) {
  State& s = *state_;
  if (s.context != EGL_NO_CONTEXT) {
    detail::HeadlessScope scope(s.display, s.context);
    if (!scope.current()) {
      warn_once(s.warned_context, "The compositor's GPU context could not be made current");
      return;
    }
    s.draw(scene, target, width, height);
  } else {
    detail::SavedGlState saved;
    s.draw(scene, target, width, height);
  }
}

// The video quad covers every pixel, samples each texel at its centre and blends it opaque over
// the clear colour, so where nothing else is drawn, composing gives back the frame's own bytes.
// Those bytes as RGBA into `rgba` (its storage reused), or false (and `rgba` left unspecified).
bool video_as_output(const RenderScene& scene, std::uint32_t W, std::uint32_t H,
                     std::vector<std::uint8_t>& rgba) {
  if (!scene.video) return false;
  if (scene.explain != nullptr && scene.explain->dim > 0.0f) return false;
  const VideoFrameRef& v = *scene.video;
  if (W < 2 || H < 2 || v.width != W || v.height != H || v.bytes.size() != 4ull * W * H) {
    return false;
  }
  const StageTransform t =
      StageTransform::for_video(W, H, VideoSize{W, H}, scene.output_aspect, scene.zoom);
  const VideoRect& r = t.video_rect;
  if (r.x != 0.0f || r.y != 0.0f || r.width != static_cast<float>(W) ||
      r.height != static_cast<float>(H) || t.zoom_factor != 1.0f || t.zoom_center[0] != 0.5f ||
      t.zoom_center[1] != 0.5f) {
    return false;
  }
  if (!all_opaque(v.bytes)) return false;
  rgba.assign(v.bytes.begin(), v.bytes.end());
  if (v.format == media::PixelFormat::Bgra8) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> uncomposed_frame(const RenderScene& scene, std::uint32_t W,
                                                          std::uint32_t H) {
  if (!scene.drawings.empty() || scene.timecode || scene.zoom) return std::nullopt;
  if (const ExplainFrame* e = scene.explain;
      e != nullptr &&
      (e->dim > 0.0f || !e->shapes.empty() || !e->arrows.empty() || !e->tags.empty())) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> rgba;
  if (!video_as_output(scene, W, H, rgba)) return std::nullopt;
  return rgba;
}

std::expected<std::vector<std::uint8_t>, RenderError> Compositor::render_to_rgba(
    const RenderScene& scene, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba;
  if (auto done = render_to_rgba(scene, width, height, rgba); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return rgba;
}

std::expected<void, RenderError> Compositor::render_to_rgba(const RenderScene& scene,
                                                            std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::vector<std::uint8_t>& rgba) {
  const std::uint32_t W = std::max(width, 2u);
  const std::uint32_t H = std::max(height, 2u);
  if (W > kMaxTextureSide || H > kMaxTextureSide) {
    return std::unexpected(RenderError{
        {},
        fmt::format("A {} x {} frame exceeds the {}-pixel texture limit", W, H, kMaxTextureSide)});
  }
  State& s = *state_;
  std::optional<detail::HeadlessScope> scope;
  std::optional<detail::SavedGlState> saved;
  if (s.context != EGL_NO_CONTEXT) {
    scope.emplace(s.display, s.context);
    if (!scope->current()) {
      return std::unexpected(RenderError{{},
                                         "The GPU context could not be made current (" +
                                             detail::egl_error_name(eglGetError()) + ")"});
    }
  } else {
    saved.emplace();
  }

  if (!s.offscreen || s.offscreen->width != W || s.offscreen->height != H) {
    s.offscreen.reset();
    s.offscreen =
        State::Offscreen{W, H, make_texture(s.has_debug, "kestrova-offscreen-target", W, H)};
  }
  const GLuint target = s.offscreen->texture.id();
  // A video that fills the output texel for texel is the frame outside the overlay boxes: its
  // bytes are taken as they are, and only the boxes are read back over them. Not for a frame
  // whose id is already uploaded: the texture, not these bytes, is what that frame shows.
  const bool cached =
      scene.video && scene.video->id != 0 && s.video && s.video->uploaded_id == scene.video->id &&
      s.video->format == scene.video->format && s.video->width == scene.video->width &&
      s.video->height == scene.video->height;
  const bool base = !s.whole_frame && !cached && video_as_output(scene, W, H, rgba);
  s.draw(scene, target, W, H, !base);

  glBindFramebuffer(GL_READ_FRAMEBUFFER, s.framebuffer_of(target));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(W));
  // Errors of earlier calls are not the readback's.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  if (base) {
    for (const auto& b : s.boxes) {
      glReadPixels(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, GL_RGBA, GL_UNSIGNED_BYTE,
                   rgba.data() + 4 * (static_cast<std::size_t>(b.y0) * W + b.x0));
    }
  } else {
    rgba.resize(4ull * W * H);
    glReadPixels(0, 0, static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
  }
  const GLenum error = glGetError();
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  s.mark(&PassTimes::readback);
  if (error != GL_NO_ERROR) {
    return std::unexpected(RenderError{{}, "Readback map failed: " + detail::gl_error_name(error)});
  }
  return {};
}

PassTimes& PassTimes::operator+=(const PassTimes& o) {
  upload += o.upload;
  prepare += o.prepare;
  effect_mask += o.effect_mask;
  blur += o.blur;
  video += o.video;
  shadow += o.shadow;
  vectors += o.vectors;
  glow += o.glow;
  labels += o.labels;
  resolve += o.resolve;
  readback += o.readback;
  total += o.total;
  return *this;
}

void Compositor::set_whole_frame_multisampling(bool on) {
  state_->whole_frame = on;
}

void Compositor::set_pass_timing(bool on) {
  state_->timing = on;
}

const PassTimes& Compositor::last_pass_times() const {
  return state_->times;
}

TextRasterizer& Compositor::text() {
  return state_->text;
}

}  // namespace kestrova::render
