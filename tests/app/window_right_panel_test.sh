#!/usr/bin/env bash
# The inspector in the application window under a virtual X server, on a copy of a small seeded
# project: two passes drawn at one frame, "Lofted pass" and "Timed to meet" on the second, a Shift
# pass (a screen arrow with its hint line), a spotlight made Pink and Dashed, then "Side by side"
# and "9:16". project.json after the autosave holds each edit; with the Ball tool the drawing and
# camera controls are gone. Widgets are found from colour landmarks of the panel (the accent of
# the "SELECTED" heading, the red "Delete Drawing", the Pink swatch).
# usage: window_right_panel_test.sh KESTROVA
set -euo pipefail
kestrova=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.png "$KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/project"
ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x180:r=30:d=2" -c:v libx264 -pix_fmt yuv420p \
  "$work/project/clip.mp4"
seed_project Video clip.mp4 Clip 180000 '{"Bubble":{"corner":"TopLeft","size_norm":0.3}}'

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
screenshot=$3
json=$work/project/project.json
start_kestrova
sleep 2
xdotool windowfocus --sync "$window" 2>/dev/null || true

# The inspector panel of the 1440 × 900 window.
panel="1170 46 270 854"
shot() { import -window root "$work/$1.png"; }
# The box of a colour in the panel of a screenshot: x0 y0 x1 y1.
box() { python3 "$screenshot" colour "$work/$1.png" $panel $2 $3 $4; }
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.4; }
drag() {
  xdotool mousemove --sync "$1" "$2" mousedown 1
  sleep 0.2
  for i in 1 2 3 4; do
    xdotool mousemove --sync $(($1 + ($3 - $1) * i / 4)) $(($2 + ($4 - $2) * i / 4))
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.5
}
pixel() { convert "$work/$1.png" -format "%[pixel:p{$2,$3}]" info:; }

# Two pitch passes at the first frame; the second is selected.
xdotool key a
sleep 0.3
drag 600 350 800 380
drag 600 450 800 480
shot passes
read -r _ heading _ _ < <(box passes 61 220 132) || fail "no SELECTED heading"
click 1297 $((heading + 73))   # "Lofted pass"
click 1230 $((heading + 118))  # the order-of-play drop-down
click 1230 $((heading + 185))  # "Timed to meet"

# A Shift pass is a screen arrow: its attachment controls end with a hint line above "Visible".
xdotool keydown shift
drag 600 550 800 560
xdotool keyup shift
sleep 0.3
shot screen_arrow
read -r _ red _ _ < <(box screen_arrow 229 72 77) || fail "no Delete Drawing under the screen arrow"
python3 "$screenshot" colour "$work/screen_arrow.png" 1170 $((red - 90)) 270 60 163 172 185 |
  grep -q . || fail "no hint line above Visible"

# A spotlight, Pink and Dashed.
xdotool key s
sleep 0.3
click 450 300
shot spotlight
read -r px0 py0 px1 py1 < <(box spotlight 255 77 148) || fail "no Pink swatch"
click $(((px0 + px1) / 2)) $(((py0 + py1) / 2))
click 1265 $(((py0 + py1) / 2 + 32))  # "Dashed"

# "Side by side" in CAMERA LAYOUT, then "9:16" in OUTPUT SHAPE (the bubble's rows are gone).
shot layout
read -r _ red _ _ < <(box layout 229 72 77) || fail "no Delete Drawing under the spotlight"
click 1265 $((red + 66))
shot shape
read -r _ red _ _ < <(box shape 229 72 77) || fail "no Delete Drawing after the layout"
click 1225 $((red + 147))
shot chosen
chosen_layout=$(pixel chosen 1265 $((red + 66)))
chosen_shape=$(pixel chosen 1225 $((red + 147)))

# With the Ball tool the drawing and camera controls are gone.
xdotool key b
sleep 0.5
shot ball
if box ball 229 72 77 | grep -q .; then fail "Delete Drawing shown with the Ball tool"; fi
[ "$(pixel ball 1265 $((red + 66)))" != "$chosen_layout" ] || fail "CAMERA LAYOUT shown with the Ball tool"
[ "$(pixel ball 1225 $((red + 147)))" != "$chosen_shape" ] || fail "OUTPUT SHAPE shown with the Ball tool"

# Autosave follows 1.5 s after the last edit; a loaded machine may take much longer.
ok=no
for _ in $(seq 1 300); do
  if python3 - "$json" <<'PY' 2>/dev/null; then
import json, sys
p = json.load(open(sys.argv[1]))
d = p["drawings"]
passes = [x for x in d if "PassArrow" in x["kind"]]
assert len(passes) == 3, len(passes)
first, second, screen = sorted(passes, key=lambda x: x["z_order"])
assert first["start"] == second["start"]
motion = second["style"]["motion"]
assert motion["profile"] == "LoftedPass", motion["profile"]
assert motion["start"] == {"MeetWith": first["id"]}, motion["start"]
assert screen["style"].get("motion") is None
spot = [x for x in d if "Spotlight" in x["kind"]]
assert len(spot) == 1
style = spot[0]["style"]
assert style["dashed"] is True
assert (style["color"]["r"], style["color"]["g"], style["color"]["b"]) == (255, 77, 148)
assert p["camera_layout"] == "SideBySide", p["camera_layout"]
assert p["output_aspect"] == "Portrait9x16", p["output_aspect"]
PY
    ok=yes
    break
  fi
  sleep 0.1
done
[ "$ok" = yes ] || fail "the inspector's edits were not saved"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" \
  "$here/../support/screenshot.py"
echo "window inspector test passed"
