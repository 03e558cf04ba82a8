#include "app/shell/shell.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/entry.hpp"
#include "app/kestrova_app.hpp"
#include "app/shell/theme.hpp"
#include "app/startup.hpp"
#include "media/termination.hpp"
#include "render/compositor_gl.hpp"

// Defined where the program loads some of its libraries at their first call (see
// cmake/LazyLibraries.cmake); loads them all and says whether it could.
extern "C" bool kestrova_lazy_preload() __attribute__((weak));

namespace kestrova::app {

namespace {

constexpr const char* kTitle = "Kestrova — Fieldnote";
constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr int kMinWidth = 1120;
constexpr int kMinHeight = 720;
// Frames drawn after input, so that widgets settle (hover, release).
constexpr int kFramesAfterInput = 2;
// The window's and an empty stage's background.
constexpr std::array<std::uint8_t, 4> kBackgroundTexel{14, 16, 20, 255};
constexpr std::array<float, 3> kBackground{
    kBackgroundTexel[0] / 255.0f, kBackgroundTexel[1] / 255.0f, kBackgroundTexel[2] / 255.0f};

std::string glfw_error_text() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description ? description : "unknown error";
}

// What the window's callbacks feed.
struct WindowInput {
  KeyRecorder dropped;
  InputStream stream;
  int events = 0;  // input events since the last frame
  // Keys held down in ImGui for the frame just drawn, let go after it.
  std::vector<int> release;
  // ImGui's clock, which follows the times of the events handed over, so that its double-click
  // and key-repeat timing hold while frames are slow.
  double gui_time = 0.0;
  // Frames drawn in a row that kept the keys back for a text field being given focus.
  int held_frames = 0;
};

WindowInput& input_of(GLFWwindow* window) {
  return *static_cast<WindowInput*>(glfwGetWindowUserPointer(window));
}

// ImGui's backend installs none of its own: every event goes through the stream, in order.
void install_callbacks(GLFWwindow* window) {
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
    input_of(w).stream.on_key(key, action, mods, glfwGetTime());
    ++input_of(w).events;
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
    input_of(w).stream.on_char(codepoint, glfwGetTime());
    ++input_of(w).events;
  });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    std::vector<std::filesystem::path> dropped;
    for (int i = 0; i < count; ++i) dropped.emplace_back(paths[i]);
    input_of(w).dropped.on_drop(std::move(dropped));
    ++input_of(w).events;
  });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    input_of(w).stream.on_motion(Vec2{static_cast<float>(x), static_cast<float>(y)}, glfwGetTime());
    ++input_of(w).events;
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    WindowInput& input = input_of(w);
    ++input.events;
    double x = 0.0, y = 0.0;
    if (!input.stream.cursor()) glfwGetCursorPos(w, &x, &y);
    input.stream.on_button(button, action, mods, Vec2{static_cast<float>(x), static_cast<float>(y)},
                           glfwGetTime());
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    input_of(w).stream.on_scroll(Vec2{static_cast<float>(x), static_cast<float>(y)}, glfwGetTime());
    ++input_of(w).events;
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { ++input_of(w).events; });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    ImGui::GetIO().AddFocusEvent(focused != 0);
    ++input_of(w).events;
  });
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { ++input_of(w).events; });
}

// While a text field is being given focus the keys wait, at most this many frames.
constexpr int kMaxHeldFrames = 4;

// The next frame's input, handed to ImGui and the application.
void take_input(GLFWwindow* window, WindowInput& input, KestrovaApp& app) {
  const bool hold = app.text_focus_pending() && input.held_frames < kMaxHeldFrames;
  input.held_frames = hold ? input.held_frames + 1 : 0;
  const InputFrame frame = input.stream.take_frame(hold);
  // Frames go on while events wait.
  if (!input.stream.empty()) ++input.events;

  ImGuiIO& io = ImGui::GetIO();
  const double now = glfwGetTime();
  const double gui_now = frame.time ? *frame.time : input.stream.empty() ? now : input.gui_time;
  io.DeltaTime = static_cast<float>(std::max(gui_now - input.gui_time, 1e-4));
  input.gui_time = std::max(gui_now, input.gui_time + 1e-4);
  input.release = feed_gui(io, frame);

  std::optional<Vec2> current;
  if (glfwGetWindowAttrib(window, GLFW_HOVERED) || glfwGetWindowAttrib(window, GLFW_FOCUSED)) {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    current = Vec2{static_cast<float>(x), static_cast<float>(y)};
  }
  const PointerSample sample = pointer_sample(frame, current, now);
  io.MousePos = sample.pos ? ImVec2(sample.pos->x, sample.pos->y) : ImVec2(-FLT_MAX, -FLT_MAX);
  app.frame_keys = key_presses(frame);
  app.pointer.begin_frame(sample);
}

std::optional<TextureId> upload_rgba(const media::DecodedImage& image, const std::string&) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return std::nullopt;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return static_cast<TextureId>(texture);
}

void release_rgba(TextureId texture) {
  const auto name = static_cast<GLuint>(texture);
  glDeleteTextures(1, &name);
}

class Cursors {
 public:
  Cursors() {
    cursors_[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    cursors_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
    cursors_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    cursors_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
    cursors_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    cursors_[kCrosshair] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  }
  ~Cursors() {
    for (GLFWcursor* c : cursors_) {
      if (c) glfwDestroyCursor(c);
    }
  }
  Cursors(const Cursors&) = delete;
  Cursors& operator=(const Cursors&) = delete;

  // Shows the cursor the frame asked for; the stage's crosshair wins.
  void apply(GLFWwindow* window, bool crosshair) {
    const ImGuiMouseCursor wanted = crosshair ? kCrosshair : ImGui::GetMouseCursor();
    if (wanted == current_) return;
    current_ = wanted;
    GLFWcursor* cursor = wanted >= 0 && wanted <= kCrosshair ? cursors_[wanted] : nullptr;
    glfwSetCursor(window, cursor ? cursor : cursors_[ImGuiMouseCursor_Arrow]);
  }

 private:
  // A slot past ImGui's own cursors.
  static constexpr ImGuiMouseCursor kCrosshair = ImGuiMouseCursor_COUNT;
  std::array<GLFWcursor*, ImGuiMouseCursor_COUNT + 1> cursors_{};
  ImGuiMouseCursor current_ = ImGuiMouseCursor_Arrow;
};

// OpenGL's process-wide start-up costs paid on a thread of its own while the window system and
// the window's context start: a headless context (the compositor's surfaceless display, which
// lives as long as the process) loads Mesa's driver and LLVM, initialises the GLSL compiler (its
// built-in functions, about 30 ms on llvmpipe) and has llvmpipe compile its first shader variant.
// The window's context then compiles the interface's shaders and the first frame's variants
// without those costs. The context is kept until the first window frame is drawn, so that
// nothing the window's context shares with it is released in between; without a headless
// display nothing is warmed and the window pays the costs itself.
class GlWarmUp {
 public:
  GlWarmUp() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      spdlog::debug("OpenGL is not warmed up beside the window: {}", e.what());
    }
  }
  ~GlWarmUp() {
    release();
    if (thread_.joinable()) thread_.join();
  }
  GlWarmUp(const GlWarmUp&) = delete;
  GlWarmUp& operator=(const GlWarmUp&) = delete;

  // Lets the thread destroy its context and end.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }

 private:
  void run() {
    const auto display = render::detail::headless_display();
    if (!display) {
      spdlog::debug("OpenGL is not warmed up: {}", display.error());
      return;
    }
    const auto context = render::detail::create_headless_context(*display);
    if (!context) {
      spdlog::debug("OpenGL is not warmed up: {}", context.error());
      return;
    }
    if (eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, *context) == EGL_TRUE) {
      draw_once();
      if (const auto launch = seconds_since_launch()) {
        spdlog::debug("OpenGL warmed up on a headless context {:.3f} s after launch", *launch);
      }
      eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    {
      std::unique_lock lock(mutex_);
      released_changed_.wait(lock, [this] { return released_; });
    }
    render::detail::destroy_headless_context(display->display, *context);
  }

  // Compiles and links a small program and draws a triangle over one pixel with it.
  static void draw_once() {
    static constexpr const char* kVertex =
        "#version 330 core\n"
        "void main() {\n"
        "  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
        "  gl_Position = vec4(corner, 0.0, 1.0);\n"
        "}\n";
    static constexpr const char* kFragment =
        "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vertex, 1, &kVertex, nullptr);
    glShaderSource(fragment, 1, &kFragment, nullptr);
    glCompileShader(vertex);
    glCompileShader(fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLuint texture = 0, framebuffer = 0, vertex_array = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glViewport(0, 0, 1, 1);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      glUseProgram(program);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glFinish();
      glUseProgram(0);
    }
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertex_array);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
};

// Dear ImGui's context with the theme, the fonts and the font atlas rasterised (and converted to
// the RGBA pixels the OpenGL backend uploads), made on a thread of its own while the window system
// and OpenGL start; without a thread, made where it is waited for.
class GuiSetup {
 public:
  GuiSetup() {
    try {
      thread_ = std::thread([this] { gui_ = make(); });
    } catch (const std::system_error& e) {
      spdlog::debug("the interface is set up after the window: {}", e.what());
    }
  }
  ~GuiSetup() {
    if (thread_.joinable()) thread_.join();
  }
  GuiSetup(const GuiSetup&) = delete;
  GuiSetup& operator=(const GuiSetup&) = delete;

  // The context, current on this thread.
  ImGuiContext* finish() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (gui_ == nullptr) {
      gui_ = make();
    }
    ImGui::SetCurrentContext(gui_);
    return gui_;
  }

 private:
  static ImGuiContext* make() {
    ImGuiContext* gui = ImGui::CreateContext();
    ImGui::SetCurrentContext(gui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    configure_theme_and_fonts(gui);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    return gui;
  }

  std::thread thread_;
  ImGuiContext* gui_ = nullptr;
};

// The stage's compositor, made when the stage first shows a picture: its shaders compile then,
// not before the first window frame. The first window frame does not wait for it either: its
// stage shows the background of an empty stage, and the composed picture follows in the next
// frame, drawn right after it.
class StageTexturesOnDemand final : public StageTextures {
 public:
  explicit StageTexturesOnDemand(const bool& first_frame_drawn)
      : first_frame_drawn_(first_frame_drawn) {}
  ~StageTexturesOnDemand() override {
    if (placeholder_ != 0) glDeleteTextures(1, &placeholder_);
  }
  StageTexturesOnDemand(const StageTexturesOnDemand&) = delete;
  StageTexturesOnDemand& operator=(const StageTexturesOnDemand&) = delete;

  TextureId allocate(std::optional<TextureId> existing, std::uint32_t width,
                     std::uint32_t height) override {
    if (!made_ && !first_frame_drawn_) return allocate_placeholder(existing);
    // The compositor's textures take over the placeholder's name.
    if (existing && static_cast<GLuint>(*existing) == placeholder_) placeholder_ = 0;
    return made().allocate(existing, width, height);
  }
  void compose(const render::RenderScene& scene, TextureId texture, std::uint32_t width,
               std::uint32_t height) override {
    if (!made_ && !first_frame_drawn_) return;
    // The placeholder becomes the stage's texture at its size.
    if (placeholder_ != 0 && static_cast<GLuint>(texture) == placeholder_) {
      placeholder_ = 0;
      made().allocate(texture, width, height);
    }
    made().compose(scene, texture, width, height);
  }

 private:
  StageTextures& made() {
    if (!made_) made_ = window_stage_textures();
    return *made_;
  }

  // One texel of the colour an empty stage is composed on, stretched over the stage: the same
  // pixels as a texture of the stage's size, without allocating and clearing one. Its size (a
  // power of two) and sampling (linear, repeating) are those of the interface's font texture, so
  // that llvmpipe draws both with one compiled shader variant instead of compiling a second in
  // the first frame.
  TextureId allocate_placeholder(std::optional<TextureId> existing) {
    GLuint name = existing ? static_cast<GLuint>(*existing) : 0;
    if (name == 0) glGenTextures(1, &name);
    placeholder_ = name;
    GLint bound_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const std::array<std::uint8_t, 4> texel = kBackgroundTexel;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_texture));
    return name;
  }

  const bool& first_frame_drawn_;
  std::unique_ptr<StageTextures> made_;
  GLuint placeholder_ = 0;
};

// Loads the lazily loaded libraries on a thread of its own; a program that links them at start-up
// has nothing to load.
class LibraryPreload {
 public:
  LibraryPreload() {
    if (kestrova_lazy_preload == nullptr) return;
    try {
      thread_ = std::thread([] {
        if (kestrova_lazy_preload()) spdlog::debug("libraries loaded ahead of need");
      });
    } catch (const std::system_error& e) {
      spdlog::debug("the libraries load at their first call: {}", e.what());
    }
  }
  ~LibraryPreload() {
    if (thread_.joinable()) thread_.join();
  }
  LibraryPreload(const LibraryPreload&) = delete;
  LibraryPreload& operator=(const LibraryPreload&) = delete;

 private:
  std::thread thread_;
};

void draw_frame(GLFWwindow* window, WindowInput& input, KestrovaApp& app, Cursors& cursors) {
  for (auto& path : input.dropped.take_dropped()) app.frame_dropped.push_back(std::move(path));
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  take_input(window, input, app);
  ImGui::NewFrame();
  app.ui();
  ImGui::Render();
  release_after_frame(ImGui::GetIO(), input.release);
  cursors.apply(window, app.stage_crosshair);
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(kBackground[0], kBackground[1], kBackground[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

// Waits for input, a wake-up or the repaint deadline; true when input came.
bool wait_for_next_frame(const std::optional<Instant>& deadline, int& frames_after_input,
                         WindowInput& input) {
  if (frames_after_input > 0) {
    --frames_after_input;
    glfwPollEvents();
  } else if (deadline) {
    const double seconds =
        std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count();
    if (seconds > 0.0) {
      glfwWaitEventsTimeout(seconds);
    } else {
      glfwPollEvents();
    }
  } else {
    glfwWaitEvents();
  }
  if (input.events > 0) {
    input.events = 0;
    frames_after_input = kFramesAfterInput;
    return true;
  }
  return false;
}

}  // namespace

int run_window(std::ostream& err) {
  IMGUI_CHECKVERSION();
  std::optional<GlWarmUp> warm_up(std::in_place);
  std::optional<GuiSetup> gui_setup(std::in_place);
  const auto stop_early = [&] { ImGui::DestroyContext(gui_setup->finish()); };

  glfwSetErrorCallback(
      [](int code, const char* text) { spdlog::debug("GLFW {}: {}", code, text); });
  if (!glfwInit()) {
    err << "Could not open the window: " << glfw_error_text() << "\n";
    stop_early();
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Kestrova");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Kestrova");
  GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, kTitle, nullptr, nullptr);
  if (window == nullptr) {
    err << "Could not open the window with OpenGL 3.3: " << glfw_error_text() << "\n";
    glfwTerminate();
    stop_early();
    return 1;
  }
  glfwSetWindowSizeLimits(window, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  if (const auto launch = seconds_since_launch()) {
    spdlog::debug("window and OpenGL context made {:.3f} s after launch", *launch);
  }

  WindowInput input;
  glfwSetWindowUserPointer(window, &input);
  install_callbacks(window);

  ImGuiContext* gui = gui_setup->finish();
  gui_setup.reset();
  ImGui_ImplGlfw_InitForOpenGL(window, false);
  ImGui_ImplOpenGL3_Init("#version 330");

  RepaintHandle repaint([] { glfwPostEmptyEvent(); });
  media::on_termination([repaint] { repaint.wake(); });

  bool first_frame_drawn = false;
  CreationContext context;
  // The interface is themed and its fonts are added above.
  context.gui = nullptr;
  context.has_gpu = true;
  context.stage_textures = std::make_unique<StageTexturesOnDemand>(first_frame_drawn);
  context.upload_texture = upload_rgba;
  context.release_texture = release_rgba;
  context.repaint = repaint;
  auto app = start_window_app(std::move(context));
  // Started once the first frame is drawn.
  PendingChecks checks;
  // The libraries loaded at their first call (video, images, sound, label text), loaded beside the
  // frames that follow the first, so that what first needs them does not wait for them.
  std::optional<LibraryPreload> preload;

  // A debug aid: sleeps this many milliseconds after each frame, as a slow machine draws.
  std::chrono::milliseconds frame_sleep{0};
  if (const char* sleep = std::getenv("KESTROVA_DEBUG_FRAME_SLEEP_MS")) {
    int ms = 0;
    const std::string_view text(sleep);
    if (std::from_chars(text.data(), text.data() + text.size(), ms).ec == std::errc() && ms > 0) {
      frame_sleep = std::chrono::milliseconds(std::min(ms, 5000));
    }
  }

  {
    Cursors cursors;
    int frames_after_input = kFramesAfterInput;
    bool termination_seen = false;
    bool input_came = false;
    // Frames drawn, logged at debug level every five seconds (the speed figures use it).
    int frames = 0;
    auto counted_since = std::chrono::steady_clock::now();
    for (;;) {
      bool close = false;
      if (glfwWindowShouldClose(window)) {
        close = true;
        glfwSetWindowShouldClose(window, GLFW_FALSE);
      }
      if (media::termination_flag().load() && !termination_seen) {
        termination_seen = true;
        close = true;
      }
      if (close && app->close_requested()) break;
      // The first frames do not wait for the start-up checks; a frame with input does, since what
      // it starts may need the tools. The checks start after the first frame, before any event is
      // read.
      if (checks.pending()) {
        if (auto found = checks.take(input_came)) apply_startup_checks(*app, std::move(*found));
      }
      draw_frame(window, input, *app, cursors);
      const bool first_frame = !first_frame_drawn;
      if (first_frame) {
        first_frame_drawn = true;
        if (const auto launch = seconds_since_launch()) {
          spdlog::debug("first window frame drawn {:.3f} s after launch", *launch);
        }
        warm_up->release();
        checks = start_window_checks(*app);
        preload.emplace();
      }
      if (frame_sleep.count() > 0) std::this_thread::sleep_for(frame_sleep);
      ++frames;
      if (const auto now = std::chrono::steady_clock::now();
          now - counted_since >= std::chrono::seconds(5)) {
        spdlog::debug("drew {} frames in {:.2f} s", frames,
                      std::chrono::duration<double>(now - counted_since).count());
        frames = 0;
        counted_since = now;
      }
      // The frame after the first, which composes the stage, follows straight away: before any
      // event is read, so that it does not wait for the start-up checks as a frame with input does.
      input_came = !first_frame &&
                   wait_for_next_frame(app->repaint_schedule.take(), frames_after_input, input);
    }
  }

  app->on_exit();
  preload.reset();
  // No thread reaches the window system from here on.
  media::on_termination(nullptr);
  repaint.kill();
  app->clear_thumbnails();
  app.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(gui);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

}  // namespace kestrova::app
