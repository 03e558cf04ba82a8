// The developer tool's commands. Each command lives in a file of its own and is listed once in
// commands.cpp; a command reads its arguments (after its name), writes its result to `out` and its
// errors to `err`, and returns the process exit status.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace kestrova::devtool {

using Args = std::span<const std::string_view>;
using CommandFn = int (*)(Args args, std::ostream& out, std::ostream& err);

struct Command {
  std::string_view name;
  std::string_view usage;
  CommandFn run;
  bool headless = false;  // draws on the headless display (see render::open_headless_display_first)
};

int run_bare_window(Args args, std::ostream& out, std::ostream& err);
int run_ball_speed(Args args, std::ostream& out, std::ostream& err);
int run_export(Args args, std::ostream& out, std::ostream& err);
int run_import_local(Args args, std::ostream& out, std::ostream& err);
int run_import_youtube(Args args, std::ostream& out, std::ostream& err);
int run_people_scan(Args args, std::ostream& out, std::ostream& err);
int run_people_speed(Args args, std::ostream& out, std::ostream& err);
int run_play(Args args, std::ostream& out, std::ostream& err);
int run_track(Args args, std::ostream& out, std::ostream& err);

// Every command the tool knows, in the order its usage lists them.
std::span<const Command> commands();

int run_label(Args args, std::ostream& out, std::ostream& err);
int run_mesh(Args args, std::ostream& out, std::ostream& err);
int run_render(Args args, std::ostream& out, std::ostream& err);
int run_render_speed(Args args, std::ostream& out, std::ostream& err);

}  // namespace kestrova::devtool
