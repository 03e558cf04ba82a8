// OpenGL and EGL plumbing of the compositor: owned GL object names, the process's one surfaceless
// EGL display, headless contexts, the GL state an on-screen frame restores, programs and labels.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::render::detail {

enum class GlKind : std::uint8_t {
  Texture,
  Buffer,
  Framebuffer,
  Renderbuffer,
  VertexArray,
  Program,
  Sampler
};

// One GL object name, deleted when dropped (on the thread whose context is current).
class GlObject {
 public:
  GlObject() = default;
  GlObject(GlKind kind, GLuint id) : kind_(kind), id_(id) {}
  ~GlObject() { reset(); }
  GlObject(GlObject&& other) noexcept : kind_(other.kind_), id_(other.id_) { other.id_ = 0; }
  GlObject& operator=(GlObject&& other) noexcept;
  GlObject(const GlObject&) = delete;
  GlObject& operator=(const GlObject&) = delete;

  static GlObject make(GlKind kind);
  GLuint id() const { return id_; }
  GLuint release() {
    const GLuint id = id_;
    id_ = 0;
    return id;
  }
  void reset();

 private:
  GlKind kind_ = GlKind::Texture;
  GLuint id_ = 0;
};

// "GL_INVALID_OPERATION" and the like.
std::string gl_error_name(GLenum error);
// "EGL_BAD_ALLOC" and the like.
std::string egl_error_name(EGLint error);

// The surfaceless display, initialised once per process and never terminated; the error text
// when there is none (no libEGL, no surfaceless platform, no driver, no OpenGL config).
struct HeadlessDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
};
std::expected<HeadlessDisplay, std::string> headless_display();

// An OpenGL 3.3 core context on the headless display, without a surface.
std::expected<EGLContext, std::string> create_headless_context(const HeadlessDisplay& display);
void destroy_headless_context(EGLDisplay display, EGLContext context);

// Makes a headless context current for one call and releases it afterwards, so that the
// compositor may move to another thread between calls; nested scopes leave it current.
class HeadlessScope {
 public:
  HeadlessScope(EGLDisplay display, EGLContext context);
  ~HeadlessScope();
  HeadlessScope(const HeadlessScope&) = delete;
  HeadlessScope& operator=(const HeadlessScope&) = delete;
  bool current() const { return current_; }

 private:
  EGLDisplay display_;
  bool current_ = false;
  bool release_ = false;
};

// The GL state an on-screen frame changes, restored when dropped.
class SavedGlState {
 public:
  SavedGlState();
  ~SavedGlState();
  SavedGlState(const SavedGlState&) = delete;
  SavedGlState& operator=(const SavedGlState&) = delete;

 private:
  GLint draw_fbo_ = 0, read_fbo_ = 0, program_ = 0, vao_ = 0, array_buffer_ = 0;
  GLint active_texture_ = 0, texture_ = 0, sampler_ = 0, renderbuffer_ = 0;
  GLint uniform_buffer_ = 0, uniform_binding_ = 0;
  GLint64 uniform_start_ = 0, uniform_size_ = 0;
  std::array<GLint, 4> viewport_{}, scissor_box_{};
  GLboolean blend_ = GL_FALSE, scissor_ = GL_FALSE, cull_ = GL_FALSE, depth_ = GL_FALSE,
            stencil_ = GL_FALSE;
  GLint blend_src_rgb_ = 0, blend_dst_rgb_ = 0, blend_src_alpha_ = 0, blend_dst_alpha_ = 0;
  GLint blend_eq_rgb_ = 0, blend_eq_alpha_ = 0;
  GLint unpack_alignment_ = 0, unpack_row_length_ = 0, pack_alignment_ = 0, pack_row_length_ = 0;
  std::array<GLfloat, 4> clear_color_{};
};

struct ShaderSources {
  std::string vertex;
  std::string fragment;
};
// The vector program that cuts shapes on the pitch by the person rectangles, or keys them to the
// grass.
ShaderSources vector_shader_sources(bool cut_by_people);
// The textured program of one TexturedMode.
ShaderSources textured_shader_sources(int mode);
// The program that resolves the pixels its quads cover from a multisampled texture with that many
// samples on texture unit 0, giving the bytes a resolve blit gives.
ShaderSources resolve_shader_sources(int samples);

// A linked program with its uniform block at binding 0 and `t_diffuse` on texture unit 0; the
// error carries the compiler's log.
std::expected<GlObject, std::string> build_program(const ShaderSources& sources);

// Names a GL object "kestrova-…" for debuggers when the context has KHR_debug.
void label_object(bool has_debug, GLenum identifier, GLuint name, std::string_view label);

}  // namespace kestrova::render::detail
