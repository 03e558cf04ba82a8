#include "tools/devtool/commands.hpp"

#include <array>

namespace kestrova::devtool {

namespace {

constexpr std::array kCommands{
    Command{"play",
            "VIDEO --fps RATE --duration TICKS [--image] [--speed S] [--segment-speed S] "
            "[--mute-below-1x] [--seek TICKS exact|fast]... [--play SECONDS] [--frame-out F.png]",
            run_play},
    Command{"track", "VIDEO --fps RATE --size WxH --start TICKS --end TICKS --point X,Y...",
            run_track},
    Command{"people-scan",
            "PROJECT SECONDS [--clip UUID] [--out FILE] [--with-frame] [--cancel-after N] "
            "[--model PATH] [--runtime PATH]",
            run_people_scan},
    Command{"people-speed", "PROJECT SECONDS [--clip UUID] [--model PATH] [--runtime PATH]",
            run_people_speed},
    Command{"ball-speed",
            "FIXTURE [--first N] [--frames N] [--seed FRAME,X,Y] [--profile "
            "default|pipelined|batch]... "
            "[--models DIR] [--runtime PATH] [--ffmpeg PATH]",
            run_ball_speed},
    Command{"bare-window", "", run_bare_window},
    Command{"label", "TEXT --size PX --color R,G,B,A [--unboxed] --out F.png [--runs]", run_label},
    Command{"mesh", "SCENE.json --out M.json", run_mesh},
    Command{"render",
            "SCENE.json --out F.png [--raw F.rgba] [--window [--hold SECONDS]] [--repeat N]",
            run_render, true},
    Command{"render-speed", "[--frames N] [--size WxH]", run_render_speed, true},
    Command{"export",
            "PROJECT OUTPUT [--clip UUID] [--range START END] "
            "[--preset youtube|vertical|square|master] [--codec h264|hevc|prores] "
            "[--quality good|high|best] [--fps N/D] [--match-source] [--analysis FILE] "
            "[--ffmpeg PATH] [--cancel-after K]",
            run_export, true},
    Command{"import-local", "PROJECT FILE", run_import_local},
    Command{"import-youtube", "PROJECT URL [--part START END] [--quality N] [--no-analysis]",
            run_import_youtube},
};

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

}  // namespace kestrova::devtool
