#!/usr/bin/env bash
# The stage in the application window under a virtual X server, on a still image whose top half is
# red and bottom half blue: the stage shows it the right way up; S and a click, L and a drag, Z and
# four clicks save a Spotlight, a PlayerLine and a ShadedZone (z 1, 2, 3); with Select, dragging the
# line's end moves only its end, and one Ctrl+Z puts it back.
# usage: window_stage_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/project"
ffmpeg -v error -y -f lavfi -i "color=c=0xdc2828:s=320x90" -f lavfi -i "color=c=0x2846dc:s=320x90" \
  -filter_complex vstack -frames:v 1 "$work/project/still.png"
seed_project Image still.png Still 450000 '"SideBySide"'

# Finds the picture in a screenshot: the box of reddish pixels must lie right above the box of
# bluish ones, both as wide as the stage. Prints "left top right bottom" of the whole picture.
# The reader is imported from the source tree: no byte code is written there.
export PYTHONPATH PYTHONDONTWRITEBYTECODE=1
PYTHONPATH=$(cd "$(dirname "$0")/../support" && pwd)
cat >"$work/locate.py" <<'PY'
import sys

from screenshot import box


def region(test):
    # Every second pixel; the box's right and bottom are exclusive.
    x0, y0, x1, y1 = box(sys.argv[1], test, step=2)
    if x1 - x0 < 100 or y1 - y0 < 40:
        sys.exit("too small a region of a colour: %d x %d" % (x1 - x0, y1 - y0))
    return x0, y0, x1, y1


red = region(lambda r, g, b: r > 60 and r > 2 * g and r > 2 * b)
blue = region(lambda r, g, b: b > 60 and b > 2 * r and b > 1.5 * g)
if not (red[3] <= blue[1] and blue[1] - red[3] <= 5):
    sys.exit("red %s is not right above blue %s" % (red, blue))
if abs(red[0] - blue[0]) > 4 or abs(red[2] - blue[2]) > 4:
    sys.exit("red %s and blue %s differ in width" % (red, blue))
top_half, bottom_half = red[3] - red[1], blue[3] - blue[1]
if abs(top_half - bottom_half) > 0.05 * (top_half + bottom_half):
    sys.exit("the halves differ: red %s, blue %s" % (red, blue))
print(min(red[0], blue[0]), red[1], max(red[2], blue[2]), blue[3])
PY

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
json=$work/project/project.json
start_kestrova
sleep 2
xdotool windowfocus --sync "$window" 2>/dev/null || true

# The stage's picture on the screen, in window coordinates; a window slowed down (a loaded machine,
# the software rasteriser) gets up to 15 s to show it.
locate() {
  xdotool mousemove --window "$window" 5 5
  local found="" why=""
  for _ in $(seq 1 30); do
    sleep 0.4
    import -window "$window" "$work/shot.png"
    if found=$(python3 "$work/locate.py" "$work/shot.png" 2>&1); then break; fi
    why=$found
    found=""
  done
  [ -n "$found" ] || fail "the stage does not show the still the right way up: $why"
  read -r left top right bottom <<<"$found"
}
# Window coordinates of a frame-normalised point.
px() { python3 -c "print(round($left + $1 * ($right - $left)), round($top + $2 * ($bottom - $top)))"; }
click_at() {
  read -r x y < <(px "$1" "$2")
  xdotool mousemove --window "$window" "$x" "$y"
  sleep 0.15
  xdotool click 1
  sleep 0.5
}
drag_at() {
  read -r x0 y0 < <(px "$1" "$2")
  read -r x1 y1 < <(px "$3" "$4")
  xdotool mousemove --window "$window" "$x0" "$y0"
  sleep 0.15
  xdotool mousedown 1
  for i in $(seq 1 10); do
    xdotool mousemove --window "$window" $((x0 + (x1 - x0) * i / 10)) $((y0 + (y1 - y0) * i / 10))
    sleep 0.04
  done
  sleep 0.15
  xdotool mouseup 1
  sleep 0.5
}
key() {
  xdotool key "$1"
  sleep 0.3
}

locate
echo "stage picture at $left,$top to $right,$bottom"
key s
click_at 0.3 0.3
# The selection bar now sits above the stage.
locate
key l
drag_at 0.5 0.25 0.8 0.25
key z
click_at 0.2 0.6
click_at 0.45 0.6
click_at 0.3 0.85
click_at 0.2 0.6
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
kinds = [(next(iter(d["kind"])) if isinstance(d["kind"], dict) else d["kind"], d["z_order"])
         for d in p["drawings"]]
assert kinds == [("Spotlight", 1), ("PlayerLine", 2), ("ShadedZone", 3)], kinds
line = p["drawings"][1]["kind"]["PlayerLine"]
assert abs(line["start"]["x"] - 0.5) < 0.01 and abs(line["start"]["y"] - 0.25) < 0.01, line
assert abs(line["end"]["x"] - 0.8) < 0.01 and abs(line["end"]["y"] - 0.25) < 0.01, line
zone = p["drawings"][2]["kind"]["ShadedZone"]["points"]
assert len(zone) == 3, zone
' || fail "the spotlight, line and zone were not saved"
python3 -c '
import json, sys
print(json.dumps(json.load(open(sys.argv[1]))["drawings"][1]["kind"]))' "$json" >"$work/line.json"

locate
key v
click_at 0.65 0.25
drag_at 0.8 0.25 0.8 0.45
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
was = json.load(open(sys.argv[2]))["PlayerLine"]
line = p["drawings"][1]["kind"]["PlayerLine"]
assert line["start"] == was["start"], line
assert abs(line["end"]["x"] - 0.8) < 0.01 and abs(line["end"]["y"] - 0.45) < 0.01, line
assert [d["z_order"] for d in p["drawings"]] == [1, 2, 3]
' "$work/line.json" || fail "dragging the line end did not move only its end"
key ctrl+z
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
was = json.load(open(sys.argv[2]))
assert p["drawings"][1]["kind"] == was, p["drawings"][1]["kind"]
assert len(p["drawings"]) == 3
' "$work/line.json" || fail "one undo did not put the line back"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window stage test passed"
