// bare-window: opens a GLFW window of the application's size with its OpenGL settings, draws one
// cleared frame and closes it, and prints "first window frame drawn S s after launch": the
// yardstick for the application's own first frame. The devtool loads its libraries as Kestrova
// does (the heavy ones at their first call), so this process starts as light as the window's.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fmt/format.h>

#include "app/entry.hpp"
#include "tools/devtool/commands.hpp"

namespace kestrova::devtool {

int run_bare_window(Args args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "bare-window takes no arguments\n";
    return 1;
  }
  if (glfwInit() != GLFW_TRUE) {
    err << "bare-window: no window system to open a window on\n";
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1440, 900, "kestrova-bare-window", nullptr, nullptr);
  if (window == nullptr) {
    err << "bare-window: the window could not be opened with OpenGL 3.3\n";
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(14 / 255.0f, 16 / 255.0f, 20 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);
  const auto launch = app::seconds_since_launch();
  glfwDestroyWindow(window);
  glfwTerminate();
  if (!launch) {
    err << "bare-window: the process start time is unknown\n";
    return 1;
  }
  out << fmt::format("first window frame drawn {:.3f} s after launch\n", *launch);
  return 0;
}

}  // namespace kestrova::devtool
