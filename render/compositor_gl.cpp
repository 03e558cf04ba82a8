#include "render/compositor_gl.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "media/cores.hpp"
#include "render/compositor.hpp"

#include <fmt/format.h>

namespace kestrova::render::detail {

GlObject& GlObject::operator=(GlObject&& other) noexcept {
  if (this != &other) {
    reset();
    kind_ = other.kind_;
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

GlObject GlObject::make(GlKind kind) {
  GLuint id = 0;
  switch (kind) {
    case GlKind::Texture:
      glGenTextures(1, &id);
      break;
    case GlKind::Buffer:
      glGenBuffers(1, &id);
      break;
    case GlKind::Framebuffer:
      glGenFramebuffers(1, &id);
      break;
    case GlKind::Renderbuffer:
      glGenRenderbuffers(1, &id);
      break;
    case GlKind::VertexArray:
      glGenVertexArrays(1, &id);
      break;
    case GlKind::Program:
      id = glCreateProgram();
      break;
    case GlKind::Sampler:
      glGenSamplers(1, &id);
      break;
  }
  return GlObject(kind, id);
}

void GlObject::reset() {
  if (id_ == 0) return;
  switch (kind_) {
    case GlKind::Texture:
      glDeleteTextures(1, &id_);
      break;
    case GlKind::Buffer:
      glDeleteBuffers(1, &id_);
      break;
    case GlKind::Framebuffer:
      glDeleteFramebuffers(1, &id_);
      break;
    case GlKind::Renderbuffer:
      glDeleteRenderbuffers(1, &id_);
      break;
    case GlKind::VertexArray:
      glDeleteVertexArrays(1, &id_);
      break;
    case GlKind::Program:
      glDeleteProgram(id_);
      break;
    case GlKind::Sampler:
      glDeleteSamplers(1, &id_);
      break;
  }
  id_ = 0;
}

std::string gl_error_name(GLenum error) {
  switch (error) {
    case GL_NO_ERROR:
      return "GL_NO_ERROR";
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return fmt::format("GL error 0x{:04X}", error);
  }
}

std::string egl_error_name(EGLint error) {
  switch (error) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default:
      return fmt::format("EGL error 0x{:04X}", error);
  }
}

namespace {

std::expected<HeadlessDisplay, std::string> open_headless_display() {
  // libepoxy aborts on an entry point it cannot find: every extension is checked first.
  if (!epoxy_has_egl()) return std::unexpected("libEGL could not be loaded");
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr) {
    return std::unexpected("EGL client extensions are unavailable (" +
                           egl_error_name(eglGetError()) + ")");
  }
  for (std::string_view needed : {"EGL_EXT_platform_base", "EGL_MESA_platform_surfaceless"}) {
    if (!epoxy_extension_in_string(client, std::string(needed).c_str())) {
      return std::unexpected(std::string(needed) + " is not supported");
    }
  }
  HeadlessDisplay out;
  out.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA,
                                         reinterpret_cast<void*>(EGL_DEFAULT_DISPLAY), nullptr);
  if (out.display == EGL_NO_DISPLAY) {
    return std::unexpected("no surfaceless display (" + egl_error_name(eglGetError()) + ")");
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(out.display, &major, &minor) != EGL_TRUE) {
    return std::unexpected("EGL initialisation failed (" + egl_error_name(eglGetError()) + ")");
  }
  const EGLint attributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLint count = 0;
  if (eglChooseConfig(out.display, attributes, &out.config, 1, &count) != EGL_TRUE || count < 1) {
    return std::unexpected("no OpenGL configuration (" + egl_error_name(eglGetError()) + ")");
  }
  return out;
}

}  // namespace

std::expected<HeadlessDisplay, std::string> headless_display() {
  static const std::expected<HeadlessDisplay, std::string> display = open_headless_display();
  return display;
}

std::expected<EGLContext, std::string> create_headless_context(const HeadlessDisplay& display) {
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return std::unexpected("OpenGL is not available (" + egl_error_name(eglGetError()) + ")");
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               3,
                               EGL_CONTEXT_MINOR_VERSION,
                               3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  const EGLContext context =
      eglCreateContext(display.display, display.config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    return std::unexpected("no OpenGL 3.3 core context (" + egl_error_name(eglGetError()) + ")");
  }
  return context;
}

void destroy_headless_context(EGLDisplay display, EGLContext context) {
  if (eglGetCurrentContext() == context) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
}

HeadlessScope::HeadlessScope(EGLDisplay display, EGLContext context) : display_(display) {
  eglBindAPI(EGL_OPENGL_API);
  if (eglGetCurrentContext() == context) {
    current_ = true;
    return;
  }
  current_ = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
  release_ = current_;
}

HeadlessScope::~HeadlessScope() {
  if (release_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

SavedGlState::SavedGlState() {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo_);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer_);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
  glGetIntegerv(GL_SAMPLER_BINDING, &sampler_);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_);
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniform_buffer_);
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &uniform_binding_);
  glGetInteger64i_v(GL_UNIFORM_BUFFER_START, 0, &uniform_start_);
  glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, 0, &uniform_size_);
  glGetIntegerv(GL_VIEWPORT, viewport_.data());
  glGetIntegerv(GL_SCISSOR_BOX, scissor_box_.data());
  blend_ = glIsEnabled(GL_BLEND);
  scissor_ = glIsEnabled(GL_SCISSOR_TEST);
  cull_ = glIsEnabled(GL_CULL_FACE);
  depth_ = glIsEnabled(GL_DEPTH_TEST);
  stencil_ = glIsEnabled(GL_STENCIL_TEST);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb_);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb_);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha_);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha_);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb_);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_alpha_);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment_);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row_length_);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment_);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &pack_row_length_);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color_.data());
}

namespace {
void set_enabled(GLenum cap, GLboolean on) {
  if (on) {
    glEnable(cap);
  } else {
    glDisable(cap);
  }
}
}  // namespace

SavedGlState::~SavedGlState() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo_));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo_));
  glUseProgram(static_cast<GLuint>(program_));
  glBindVertexArray(static_cast<GLuint>(vao_));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer_));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
  glBindSampler(0, static_cast<GLuint>(sampler_));
  glActiveTexture(static_cast<GLenum>(active_texture_));
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer_));
  if (uniform_size_ > 0) {
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(uniform_binding_),
                      static_cast<GLintptr>(uniform_start_),
                      static_cast<GLsizeiptr>(uniform_size_));
  } else {
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(uniform_binding_));
  }
  glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniform_buffer_));
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  glScissor(scissor_box_[0], scissor_box_[1], scissor_box_[2], scissor_box_[3]);
  set_enabled(GL_BLEND, blend_);
  set_enabled(GL_SCISSOR_TEST, scissor_);
  set_enabled(GL_CULL_FACE, cull_);
  set_enabled(GL_DEPTH_TEST, depth_);
  set_enabled(GL_STENCIL_TEST, stencil_);
  glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb_), static_cast<GLenum>(blend_dst_rgb_),
                      static_cast<GLenum>(blend_src_alpha_), static_cast<GLenum>(blend_dst_alpha_));
  glBlendEquationSeparate(static_cast<GLenum>(blend_eq_rgb_), static_cast<GLenum>(blend_eq_alpha_));
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment_);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row_length_);
  glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment_);
  glPixelStorei(GL_PACK_ROW_LENGTH, pack_row_length_);
  glClearColor(clear_color_[0], clear_color_[1], clear_color_[2], clear_color_[3]);
}

std::expected<GlObject, std::string> build_program(const ShaderSources& sources) {
  const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
  const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
  std::string error;
  for (const auto& [id, source] :
       {std::pair(vs, &sources.vertex), std::pair(fs, &sources.fragment)}) {
    const char* text = source->c_str();
    glShaderSource(id, 1, &text, nullptr);
    glCompileShader(id);
    GLint ok = GL_FALSE;
    glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE && error.empty()) {
      std::string log(4096, '\0');
      GLsizei length = 0;
      glGetShaderInfoLog(id, static_cast<GLsizei>(log.size()), &length, log.data());
      log.resize(static_cast<std::size_t>(length));
      error = "shader compilation failed: " + log;
    }
  }
  GlObject program = GlObject::make(GlKind::Program);
  if (error.empty()) {
    glAttachShader(program.id(), vs);
    glAttachShader(program.id(), fs);
    glLinkProgram(program.id());
    GLint ok = GL_FALSE;
    glGetProgramiv(program.id(), GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      std::string log(4096, '\0');
      GLsizei length = 0;
      glGetProgramInfoLog(program.id(), static_cast<GLsizei>(log.size()), &length, log.data());
      log.resize(static_cast<std::size_t>(length));
      error = "shader linking failed: " + log;
    }
    glDetachShader(program.id(), vs);
    glDetachShader(program.id(), fs);
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (!error.empty()) return std::unexpected(error);

  const GLuint block = glGetUniformBlockIndex(program.id(), "Uniforms");
  if (block == GL_INVALID_INDEX) return std::unexpected("the uniform block is missing");
  GLint size = 0;
  glGetActiveUniformBlockiv(program.id(), block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  if (size != 2128) return std::unexpected(fmt::format("the uniform block has {} bytes", size));
  glUniformBlockBinding(program.id(), block, 0);
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program.id());
  glUniform1i(glGetUniformLocation(program.id(), "t_diffuse"), 0);
  glUseProgram(static_cast<GLuint>(previous));
  return program;
}

void label_object(bool has_debug, GLenum identifier, GLuint name, std::string_view label) {
  if (!has_debug || name == 0) return;
  glObjectLabel(identifier, name, static_cast<GLsizei>(label.size()), label.data());
}

}  // namespace kestrova::render::detail

namespace kestrova::render {

std::optional<unsigned> rasterizer_threads(const char* user_value, unsigned cores) {
  if (user_value != nullptr && *user_value != '\0') return std::nullopt;
  return std::max(cores / 2, 2u);
}

void open_headless_display_first() {
  const auto threads = rasterizer_threads(std::getenv("LP_NUM_THREADS"), media::usable_cores());
  if (threads) ::setenv("LP_NUM_THREADS", fmt::format("{}", *threads).c_str(), 1);
  (void)detail::headless_display();  // llvmpipe reads the variable as the display is initialised
  if (threads) ::unsetenv("LP_NUM_THREADS");
}

}  // namespace kestrova::render
