// The window: GLFW with an OpenGL 3.3 core context, Dear ImGui on it, and the frame loop that
// redraws on input, on the earliest repaint the application asked for, and when a thread wakes it.
#pragma once

#include <ostream>

namespace kestrova::app {

// Opens "Kestrova — Fieldnote" on the project folder from the environment and runs it until it
// closes (also on a termination signal). Without a display or OpenGL 3.3 the error goes to `err`
// and the status is 1, with nothing created.
int run_window(std::ostream& err);

}  // namespace kestrova::app
