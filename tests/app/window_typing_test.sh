#!/usr/bin/env bash
# Typing into a text field of a slow window under a virtual X server: with every frame slowed to
# 200 ms (as llvmpipe draws on a loaded machine), a click on the project name followed at once by
# typed letters puts them into the name, and a click, Ctrl+A and letters at once replace it. The
# letters are shortcuts elsewhere (E switches Explain on and records it); none of them runs.
# usage: window_typing_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project"
ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x180:r=30:d=2" -c:v libx264 -pix_fmt yuv420p \
  "$work/project/clip.mp4"
seed_project Video clip.mp4 Clip 180000 '"SideBySide"'

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
json=$work/project/project.json
export KESTROVA_DEBUG_FRAME_SLEEP_MS=200
start_kestrova
sleep 2
xdotool windowfocus --sync "$window" 2>/dev/null || true
# The project name field in the top bar (x 90 to 270), right of its text.
field_x=230
field_y=20
# Autosave follows 1.5 s after the last edit.
saved() {
  wait_for "
import json, sys
p = json.load(open(sys.argv[1]))
assert p['name'] == '$1', p['name']
assert not p.get('explain_events'), p.get('explain_events')
"
}

# A click and the letters at once.
xdotool mousemove "$field_x" "$field_y" click 1 type --delay 15 "Nine"
sleep 1
xdotool key Return
saved SeededNine || fail "clicking the name and typing at once did not give SeededNine"

# A click, Ctrl+A and the letters at once.
xdotool mousemove "$field_x" "$field_y" click 1 key ctrl+a type --delay 15 "Derby"
sleep 1
xdotool key Return
saved Derby || fail "clicking the name, Ctrl+A and typing at once did not give Derby"

kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window typing test passed"
