#!/usr/bin/env bash
# The end of a clip in the application window under a virtual X server: a 2 s clip at 30 fps
# (60 frames) with Loop switched off in the transport row plays to its end and stops there; a
# spotlight made there (S and a click) and a freeze (F) start on the last frame's start (frame 59,
# 177,000 ticks), not at the clip's length, and the spotlight shows on the stage in the hold. Once at full speed and once with every frame
# slowed to 150 ms, as the software rasteriser draws on a loaded machine.
# usage: window_end_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.png "$KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x180:r=30:d=2" -c:v libx264 -pix_fmt yuv420p \
  "$work/clip.mp4"

# Screen helpers of tests/support/screenshot.py used here:
#   stage SHOT bright        the box of the stage's picture
#   changed A B X0 Y0 X1 Y1  pixels that differ clearly between two shots in a box
# The reader is imported from the source tree: no byte code is written there.
export PYTHONPATH PYTHONDONTWRITEBYTECODE=1
PYTHONPATH=$(cd "$(dirname "$0")/../support" && pwd)

# The accent-coloured marks of the transport row under the stage, left to right (x0 y0 x1 y1 each):
# the Play button, the Loop check mark while it is ticked, and the chosen speed's button.
cat >"$work/accents.py" <<'PY'
import sys

from screenshot import pixels

png, x0, y0, x1, y1 = sys.argv[1], *(int(v) for v in sys.argv[2:6])
columns = {}
for x, y, r, g, b in pixels(png, x0, y0, x1, y1):
    if abs(r - 61) <= 12 and abs(g - 220) <= 12 and abs(b - 132) <= 12:
        lo, hi = columns.get(x, (y, y))
        columns[x] = (min(lo, y), max(hi, y))
group = None
for x in sorted(columns):
    if group and x <= group[2] + 3:
        group = [group[0], min(group[1], columns[x][0]), x, max(group[3], columns[x][1])]
        continue
    if group:
        print(*group)
    group = [x, columns[x][0], x, columns[x][1]]
if group:
    print(*group)
PY

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
delay=$3
source "$work/window_session.sh"
json=$work/project/project.json
rm -rf "$work/project"
mkdir -p "$work/project"
cp "$work/clip.mp4" "$work/project/clip.mp4"
seed_project Video clip.mp4 Clip 180000 '"SideBySide"'
export KESTROVA_DEBUG_FRAME_SLEEP_MS=$delay
start_kestrova
sleep 2
xdotool windowfocus --sync "$window" 2>/dev/null || true
screen() { python3 -m screenshot "$@"; }
shot() { import -window root "$work/$1-$delay.png"; }
away() {
  xdotool mousemove 5 5
  sleep 0.5
}
px() { python3 -c "print(round($sx0 + $1 * ($sx1 - $sx0)), round($sy0 + $2 * ($sy1 - $sy0)))"; }

away
stage=""
for _ in $(seq 1 40); do
  shot start
  stage=$(screen stage "$work/start-$delay.png" bright 2>/dev/null) && break
  sleep 0.5
done
[ -n "$stage" ] || fail "no stage on the screen"
read -r sx0 sy0 sx1 sy1 <<<"$stage"
row() { python3 "$work/accents.py" "$work/$1-$delay.png" $((sx0 - 20)) $((sy1 + 30)) $((sx1 + 20)) $((sy1 + 80)); }

# Loop off: its check mark is the second accent mark of the row.
marks=$(row start)
[ "$(wc -l <<<"$marks")" -eq 3 ] || fail "the transport row does not show Play, Loop and 1x: $marks"
read -r lx0 ly0 lx1 ly1 < <(sed -n 2p <<<"$marks")
for _ in $(seq 1 10); do
  xdotool mousemove --sync $(((lx0 + lx1) / 2)) $(((ly0 + ly1) / 2))
  sleep 0.3
  xdotool click 1
  away
  shot unlooped
  [ "$(row unlooped | wc -l)" -eq 2 ] && break
done
[ "$(row unlooped | wc -l)" -eq 2 ] || fail "Loop is still ticked: $(row unlooped)"

# Play to the end: the picture stops changing.
xdotool key space
sleep 3
for _ in $(seq 1 20); do
  shot ended
  sleep 1
  shot still
  [ "$(screen changed "$work/ended-$delay.png" "$work/still-$delay.png" "$sx0" "$sy0" "$sx1" "$sy1")" -eq 0 ] && break
done
[ "$(screen changed "$work/ended-$delay.png" "$work/still-$delay.png" "$sx0" "$sy0" "$sx1" "$sy1")" -eq 0 ] ||
  fail "the clip did not stop at its end with Loop off"

xdotool key s
sleep 0.5
read -r x y < <(px 0.5 0.5)
xdotool mousemove --sync "$x" "$y"
sleep 0.3
xdotool click 1
sleep 0.5
xdotool key Escape
wait_for '
import json, sys
d = json.load(open(sys.argv[1]))["drawings"]
assert len(d) == 1, d
kind = next(iter(d[0]["kind"])) if isinstance(d[0]["kind"], dict) else d[0]["kind"]
assert kind == "Spotlight", kind
assert d[0]["start"] == 59 * 3000, d[0]["start"]
' || fail "the spotlight made at the end does not start on the last frame (177000)"
# The spotlight draws itself on from its start: a freeze of the last frame (F) holds it while it
# does, as an analyst holds the picture to talk over it.
away
xdotool key f
wait_for '
import json, sys
f = [s for s in json.load(open(sys.argv[1]))["timeline"] if s["is_freeze"]]
assert len(f) == 1 and f[0]["source_start"] == 59 * 3000 and f[0]["timeline_start"] == 59 * 3000, f
' || fail "the freeze made at the end does not hold the last frame"
for _ in $(seq 1 20); do
  xdotool key Right
  sleep 0.05
done
sleep 1.5
away
shot spot
spot=$(screen changed "$work/still-$delay.png" "$work/spot-$delay.png" $((x - 50)) $((y - 20)) $((x + 50)) $((y + 20)))
[ "$spot" -ge 30 ] || fail "no spotlight on the stage at the end ($spot pixels changed)"
echo "frame delay $delay ms: the spotlight and the freeze start on the last frame, and it shows ($spot pixels)"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
for delay in 0 150; do
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" "$delay"
done
echo "window end test passed"
