// kestrova-devtool render: one composed frame of a scene, headless (no display needed) or shown in
// a window through the on-screen compositor, written as PNG (and optionally raw RGBA).
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "project/atomic_file.hpp"
#include "render/compositor.hpp"
#include "tools/devtool/cancel.hpp"
#include "tools/devtool/commands.hpp"
#include "tools/devtool/parse.hpp"
#include "tools/devtool/png.hpp"
#include "tools/devtool/scene.hpp"

namespace kestrova::devtool {

namespace {

constexpr std::string_view kUsage =
    "usage: kestrova-devtool render SCENE.json --out F.png [--raw F.rgba] [--window [--hold "
    "SECONDS]] [--repeat N]\n";

struct Options {
  std::string scene;
  std::string out;
  std::optional<std::string> raw;
  bool window = false;
  std::optional<double> hold;
  std::uint32_t repeat = 0;
};

std::optional<Options> parse_options(Args args, std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--out" && has_value) {
      o.out = args[++i];
    } else if (a == "--raw" && has_value) {
      o.raw = std::string(args[++i]);
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--hold" && has_value) {
      o.hold = parse_number<double>(args[++i]);
      if (!o.hold || !(*o.hold >= 0.0)) {
        err << "render: --hold needs a number of seconds\n";
        return std::nullopt;
      }
    } else if (a == "--repeat" && has_value) {
      const auto n = parse_number<std::uint32_t>(args[++i]);
      if (!n || *n == 0) {
        err << "render: --repeat needs a positive count\n";
        return std::nullopt;
      }
      o.repeat = *n;
    } else if (o.scene.empty() && !a.starts_with("--")) {
      o.scene = a;
    } else {
      err << "render: unexpected argument " << a << '\n';
      return std::nullopt;
    }
  }
  if (o.scene.empty() || o.out.empty() || (o.hold && !o.window)) {
    err << kUsage;
    return std::nullopt;
  }
  return o;
}

bool write_outputs(const Options& o, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                   std::uint32_t height, std::ostream& out, std::ostream& err) {
  if (auto written = write_png(o.out, rgba, width, height); !written) {
    err << "render: " << o.out << ": " << written.error() << '\n';
    return false;
  }
  if (o.raw) {
    const std::string bytes(rgba.begin(), rgba.end());
    if (auto written = project::write_file_atomic(*o.raw, bytes); !written) {
      err << "render: " << written.error().describe() << '\n';
      return false;
    }
  }
  out << width << " x " << height << " -> " << o.out << '\n';
  return true;
}

// Renders the scene `repeat` times more and prints the mean time of one frame; false, printing
// nothing, when the command is cancelled.
template <class Render>
bool time_frames(std::uint32_t repeat, Render&& render, std::ostream& out, std::ostream& err) {
  if (repeat == 0) return true;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < repeat; ++i) {
    if (cancel_flag().load()) {
      err << "render: cancelled\n";
      return false;
    }
    render();
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  out << fmt::format("{:.2f} ms per frame over {} frames\n", spent.count() / repeat, repeat);
  return true;
}

int render_headless(const Options& o, const render::RenderScene& scene, std::uint32_t width,
                    std::uint32_t height, std::ostream& out, std::ostream& err) {
  auto compositor = render::Compositor::new_headless();
  if (!compositor) {
    err << "render: " << compositor.error().display() << '\n';
    return 1;
  }
  auto rgba = compositor->render_to_rgba(scene, width, height);
  if (!rgba) {
    err << "render: " << rgba.error().display() << '\n';
    return 1;
  }
  if (!time_frames(
          o.repeat, [&] { (void)compositor->render_to_rgba(scene, width, height); }, out, err)) {
    return 1;
  }
  return write_outputs(o, *rgba, std::max(width, 2u), std::max(height, 2u), out, err) ? 0 : 1;
}

struct GlfwSession {
  GlfwSession() : ok(glfwInit() == GLFW_TRUE) {}
  ~GlfwSession() {
    if (ok) glfwTerminate();
  }
  bool ok;
};

// Shows the frame in a window of its size for `hold` seconds (until closed without one); the
// texture's row 0 is the top, so the window shows it flipped once.
int render_window(const Options& o, const render::RenderScene& scene, std::uint32_t width,
                  std::uint32_t height, std::ostream& out, std::ostream& err) {
  const std::uint32_t W = std::max(width, 2u);
  const std::uint32_t H = std::max(height, 2u);
  if (W > render::kMaxTextureSide || H > render::kMaxTextureSide) {
    err << "render: " << W << " x " << H << " is larger than a window frame may be\n";
    return 1;
  }
  GlfwSession glfw;
  if (!glfw.ok) {
    err << "render: no window system to open a window on\n";
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(W), static_cast<int>(H), "kestrova-render",
                                        nullptr, nullptr);
  if (window == nullptr) {
    err << "render: the window could not be opened\n";
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);

  int status = 0;
  {
    auto compositor = render::Compositor::create();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(W), static_cast<GLsizei>(H), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const auto draw = [&] {
      compositor.render_frame(scene, texture, width, height);
      int fw = 0;
      int fh = 0;
      glfwGetFramebufferSize(window, &fw, &fh);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glBlitFramebuffer(0, 0, static_cast<GLint>(W), static_cast<GLint>(H), 0, fh,
                        static_cast<GLint>(W), fh - static_cast<GLint>(H), GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
      glfwSwapBuffers(window);
    };
    draw();
    const bool timed = time_frames(
        o.repeat,
        [&] {
          compositor.render_frame(scene, texture, width, height);
          glFinish();
        },
        out, err);

    std::vector<std::uint8_t> rgba(4ull * W * H);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (!timed || !write_outputs(o, rgba, W, H, out, err)) status = 1;
    out.flush();

    const auto start = std::chrono::steady_clock::now();
    while (!glfwWindowShouldClose(window) && !cancel_flag().load()) {
      const std::chrono::duration<double> shown = std::chrono::steady_clock::now() - start;
      if (o.hold && shown.count() >= *o.hold) break;
      draw();
      glfwWaitEventsTimeout(0.05);
    }
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
  }
  glfwDestroyWindow(window);
  return status;
}

}  // namespace

int run_render(Args args, std::ostream& out, std::ostream& err) {
  const auto options = parse_options(args, err);
  if (!options) return 1;
  const std::filesystem::path scene_path(options->scene);
  const auto loaded = load_scene(scene_path);
  if (!loaded) {
    err << "render: " << loaded.error() << '\n';
    return 1;
  }
  const Scene* scene = &loaded->scene;
  const auto& image = loaded->image;
  const auto explain = scene_explain_frame(*scene);

  render::RenderScene frame;
  frame.drawings = scene->drawings;
  frame.timecode = scene->timecode;
  frame.zoom = scene->zoom;
  if (image) {
    const media::DecodedImage& decoded = *image;
    frame.video = render::VideoFrameRef{decoded.rgba, scene->video->id, decoded.width,
                                        decoded.height, scene->video->format};
  }
  frame.people = scene->people;
  frame.explain = explain ? &*explain : nullptr;
  frame.selected = scene->selected;
  frame.output_aspect = scene->output_aspect;

  return options->window ? render_window(*options, frame, scene->width, scene->height, out, err)
                         : render_headless(*options, frame, scene->width, scene->height, out, err);
}

}  // namespace kestrova::devtool
