#!/usr/bin/env bash
# Explain mode in the application window under a virtual X server, on a copy of the small match
# fixture whose first shot's analysis is stored: at frame 50, E records the switch and D (which
# needs the analysis, read from the people cache by the Explain worker) records "Dim others";
# both are saved with the stop at frame 50. Then, on a player found on the screen from the
# fixture's people at frame 50: a click picks him (his spotlight ring shows), a double click opens
# his tag, where a typed name and Enter record the name (the tag shows), and a drag from him to
# open ground records a run (a run arrow in the run colour from his track to a pitch point).
# project.json holds the Pick, Name and Arrow events; the screenshots (kept in $KEEP_SHOTS when
# set) show the spotlight ring and the tag.
# KESTROVA is the executable of an application tree: the people cache is the one of its model.
# usage: window_explain_test.sh KESTROVA ADD_EXPLAIN_ANALYSIS FIXTURE_DIR
set -euo pipefail
kestrova=$1
add_analysis=$2
fixture=$3
work=$(mktemp -d)
trap '[ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.png "$KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT
model="$(dirname "$kestrova")/../Resources/models/yolox_s.onnx"
"$add_analysis" "$fixture" "$work/project" "$model" >/dev/null

# Screen helpers of tests/support/screenshot.py used here:
#   stage SHOT                  the stage: the box of the pitch's green (x0 y0 x1 y1, the video
#                               fills the 16:9 stage)
#   player PEOPLE FRAME ID X0 Y0 X1 Y1   the player's box centre and feet on the screen
#   white SHOT X0 Y0 X1 Y1                near-white pixels in a box
#   changed A B X0 Y0 X1 Y1               pixels that differ clearly between two shots in a box
# The reader is imported from the source tree: no byte code is written there.
export PYTHONPATH PYTHONDONTWRITEBYTECODE=1
PYTHONPATH=$(cd "$(dirname "$0")/../support" && pwd)

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
fixture=$3
json=$work/project/project.json
start_kestrova
sleep 1.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
for _ in $(seq 1 50); do
  xdotool key Right
  sleep 0.04
done
sleep 0.5
xdotool key e
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
e = p["explain_events"]
assert len(e) == 1 and e[0]["kind"] == {"Enabled": {"on": True}}, e
assert e[0]["stop"] == e[0]["at"] == 180000, e
' || fail "E did not record the switch at frame 50"
screen() { python3 -m screenshot "$@"; }
away() {
  xdotool mousemove 5 5
  sleep 0.5
}
shot() { import -window root "$work/$1.png"; }
# The stage, from the shown frame 50 before it is dimmed.
away
stage=""
for _ in $(seq 1 20); do
  shot frame
  stage=$(screen stage "$work/frame.png" 2>/dev/null) && break
  sleep 0.5
done
[ -n "$stage" ] || fail "no stage with the pitch on the screen"
read -r sx0 sy0 sx1 sy1 <<<"$stage"

# The analysis arrives from the worker. Each D records nothing until it is ready; the autosave follows 1.5 s after an edit, so
# each press waits up to 4 s for a saved Dim before the next. D toggles: a press whose save came
# later than that is made good by one more.
dims() {
  python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))
print(sum(1 for e in p.get("explain_events", []) if "Dim" in e["kind"]))
' "$json" 2>/dev/null || echo 0
}
for _ in $(seq 1 10); do
  xdotool key d
  for _ in $(seq 1 40); do
    [ "$(dims)" -gt 0 ] && break 2
    sleep 0.1
  done
done
sleep 2
[ $(($(dims) % 2)) -eq 1 ] || xdotool key d
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
dims = [e for e in p["explain_events"] if isinstance(e["kind"], dict) and "Dim" in e["kind"]]
assert dims and dims[0]["kind"] == {"Dim": {"on": True}}, p["explain_events"]
assert dims[-1]["kind"] == {"Dim": {"on": True}}, p["explain_events"]
assert dims[0]["shot"] == 0 and dims[0]["stop"] == 180000, dims
' || fail "D did not record Dim others on the analysed stop"

away
shot dimmed
# Player 1, a red one standing alone on the left at frame 50: his box centre, feet and height.
read -r px py fx fy ph < <(screen player "$fixture/people.json" 50 1 "$sx0" "$sy0" "$sx1" "$sy1") ||
  fail "no player 1 at frame 50"
# The box around his feet where his spotlight ring lies.
ring="$((fx - 2 * ph)) $((fy - ph)) $((fx + 2 * ph)) $((fy + ph))"
around="$((fx - 6 * ph)) $((fy - 5 * ph)) $((fx + 6 * ph)) $((fy + 2 * ph))"

# A click picks him.
xdotool mousemove --sync "$px" "$py"
sleep 0.4
xdotool click 1
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
picks = [e["kind"]["Pick"] for e in p["explain_events"] if "Pick" in e["kind"]]
assert len(picks) == 1, p["explain_events"]
' || fail "the click did not record a pick"
away
shot picked

# A double click on him opens his tag; the typed name and Enter record it.
xdotool mousemove --sync "$px" "$py"
sleep 0.4
xdotool click --repeat 2 --delay 60 1
sleep 1
xdotool type --delay 80 "Nine"
xdotool key Return
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
e = p["explain_events"]
player = [x["kind"]["Pick"]["player"] for x in e if "Pick" in x["kind"]][0]
names = [x["kind"]["Name"] for x in e if "Name" in x["kind"]]
assert names == [{"player": player, "text": "Nine"}], names
state = [x for x in e if "Pick" in x["kind"] or "Unpick" in x["kind"]]
assert "Pick" in state[-1]["kind"], state
' || fail "the double click and typing did not record the name"
away
shot named

# A drag from him to open ground (in front of him, away from everyone) draws a run.
read -r gx gy < <(python3 -c "print($fx - 3 * $ph, $fy + 2 * $ph)")
xdotool mousemove --sync "$px" "$py"
sleep 0.3
xdotool mousedown 1
sleep 0.2
for i in $(seq 1 10); do
  xdotool mousemove --sync $((px + (gx - px) * i / 10)) $((py + (gy - py) * i / 10))
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
picks = [x["kind"]["Pick"] for x in p["explain_events"] if "Pick" in x["kind"]]
arrows = [x for x in p["explain_events"] if "Arrow" in x["kind"]]
assert len(arrows) == 1, p["explain_events"]
assert arrows[0]["stop"] == 180000, arrows
drawings = arrows[0]["kind"]["Arrow"]["drawings"]
assert len(drawings) == 1 and "RunArrow" in drawings[0]["kind"], drawings
c = drawings[0]["style"]["color"]
assert (c["r"], c["g"], c["b"]) == (61, 214, 245), c
motion = drawings[0]["style"]["motion"]
assert motion["from"]["Player"]["track"]["id"] == picks[0]["player"], motion["from"]
assert "Pitch" in motion["to"] and motion["profile"] == {"Run": {"jog": False}}, motion
' || fail "the drag did not record a run"

# On the screen: the spotlight ring around his feet, then the tag near him. The run is not looked
# for: at the stop it draws itself on from nothing as the held time passes, and a paused stop
# without a freeze hold holds no time.
before=$(screen white "$work/dimmed.png" $ring)
after=$(screen white "$work/picked.png" $ring)
[ "$after" -ge $((before + 40)) ] || fail "no spotlight ring on the screen ($before, then $after near-white pixels)"
tag=$(screen changed "$work/picked.png" "$work/named.png" $around)
[ "$tag" -ge 100 ] || fail "no tag on the screen ($tag pixels changed around the player)"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" "$fixture"
echo "window Explain test passed"
