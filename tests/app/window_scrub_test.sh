#!/usr/bin/env bash
# Scrub clicks in the application window under a virtual X server, on a copy of the small match
# fixture (25 fps, 6 s; its first shot, frames 0 to 59, analysed). Each click on the bottom
# timeline's strip falls half-way into a frame; the paused playhead lands on that frame's start:
# - a click inside frame 30, a spotlight (S and a click), a player line (L and a drag) and a freeze
#   (F): both drawings start at frame 30's start, where the freeze holds, and show 20 frames into
#   the hold;
# - a click inside frame 50 and E switch Explain on; a click inside frame 55 and a click on a
#   player pick him at frame 55's start: his spotlight ring shows, and after a step forward and
#   back it is still there and the transport row (timecode and scrub bar) is as the click left it.
# KESTROVA is the executable of an application tree: the people cache is the one of its model.
# usage: window_scrub_test.sh KESTROVA ADD_EXPLAIN_ANALYSIS FIXTURE_DIR
set -euo pipefail
kestrova=$1
add_analysis=$2
fixture=$3
work=$(mktemp -d)
trap '[ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.png "$KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT
model="$(dirname "$kestrova")/../Resources/models/yolox_s.onnx"
"$add_analysis" "$fixture" "$work/project" "$model" >/dev/null

# Screen helpers of tests/support/screenshot.py used here:
#   stage SHOT                        the box of the pitch's green (x0 y0 x1 y1, a 16:9 stage)
#   player PEOPLE FRAME ID X0 Y0 X1 Y1   the player's box centre, feet and height on the screen
#   white SHOT X0 Y0 X1 Y1            near-white pixels in a box
#   changed A B X0 Y0 X1 Y1           pixels that differ clearly between two shots in a box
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
screen() { python3 -m screenshot "$@"; }
away() {
  xdotool mousemove 5 5
  sleep 0.5
}
shot() { import -window root "$work/$1.png"; }
key() {
  xdotool key "$1"
  sleep 0.3
}
size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p')
height=${size#*x}

# The stage's pitch and the footage lane's span, which runs over the whole strip.
away
stage="" strip=""
for _ in $(seq 1 30); do
  shot start
  stage=$(screen stage "$work/start.png" 2>/dev/null) &&
    strip=$(python3 -m screenshot colour "$work/start.png" 0 $((height - 160)) 100000 160 33 53 44) &&
    [ -n "$strip" ] && break
  sleep 0.5
done
[ -n "$stage" ] && [ -n "$strip" ] || fail "no stage with the pitch or no footage span on the screen"
read -r sx0 sy0 sx1 sy1 <<<"$stage"
read -r tx0 ty0 tx1 ty1 <<<"$strip"
# Clicks the strip's footage lane half-way into source frame $1, on a timeline $2 ticks long where
# that frame shows $3 ticks later than its source time.
scrub_into() {
  local x
  x=$(python3 -c "print(round($tx0 + ($tx1 + 1 - $tx0) * ($1 * 3600 + 1800 + $3) / $2))")
  xdotool mousemove --sync "$x" $(((ty0 + ty1) / 2))
  sleep 0.3
  xdotool click 1
  sleep 1
}
# Window coordinates of a frame-normalised point of the stage.
px() { python3 -c "print(round($sx0 + $1 * ($sx1 - $sx0)), round($sy0 + $2 * ($sy1 - $sy0)))"; }
# Pixels changed between two shots in a box of half-width $4 and half-height $5 around the
# frame-normalised point ($2, $3).
changed_near() {
  local x y
  read -r x y < <(px "$2" "$3")
  screen changed "$work/plain.png" "$work/$1.png" $((x - $4)) $((y - $5)) $((x + $4)) $((y + $5))
}

# ---- A spotlight, a player line and a freeze after a scrub click inside frame 30 ----
# Each drawing is deselected (Escape) once made, so that no selection bar moves the stage.
scrub_into 30 540000 0
away
shot plain
key s
read -r x y < <(px 0.5 0.25)
xdotool mousemove --sync "$x" "$y"
sleep 0.3
xdotool click 1
sleep 0.5
key Escape
key l
read -r x0 y0 < <(px 0.25 0.1)
read -r x1 y1 < <(px 0.75 0.1)
xdotool mousemove --sync "$x0" "$y0"
sleep 0.2
xdotool mousedown 1
for i in $(seq 1 10); do
  xdotool mousemove --sync $((x0 + (x1 - x0) * i / 10)) $((y0 + (y1 - y0) * i / 10))
  sleep 0.04
done
sleep 0.2
xdotool mouseup 1
sleep 0.5
key Escape
away
key f
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
kinds = [next(iter(d["kind"])) if isinstance(d["kind"], dict) else d["kind"] for d in p["drawings"]]
assert kinds == ["Spotlight", "PlayerLine"], kinds
freezes = [s for s in p["timeline"] if s["is_freeze"]]
assert len(freezes) == 1, p["timeline"]
f = freezes[0]
assert f["source_start"] == 30 * 3600 and f["timeline_start"] == 30 * 3600, f
starts = [d["start"] for d in p["drawings"]]
assert starts == [f["source_start"]] * 2, (starts, f)
' || fail "the spotlight and the line do not start where the freeze holds (frame 30's start)"
for _ in $(seq 1 20); do
  xdotool key Right
  sleep 0.05
done
sleep 1
away
shot hold
spot=$(changed_near hold 0.5 0.25 50 20)
[ "$spot" -ge 30 ] || fail "no spotlight on the screen during the hold ($spot pixels changed)"
line=$(changed_near hold 0.5 0.1 40 8)
[ "$line" -ge 30 ] || fail "no player line on the screen during the hold ($line pixels changed)"

# ---- Explain: a pick after a scrub click, behind the 2 s hold now ----
scrub_into 50 720000 180000
xdotool key e
wait_for '
import json, sys
e = json.load(open(sys.argv[1]))["explain_events"]
assert len(e) == 1 and e[0]["kind"] == {"Enabled": {"on": True}}, e
assert e[0]["at"] == e[0]["stop"] == 50 * 3600 + 180000, e
' || fail "E did not record the switch at frame 50"
scrub_into 55 720000 180000
away
shot scrubbed
read -r px py fx fy ph < <(screen player "$fixture/people.json" 55 1 "$sx0" "$sy0" "$sx1" "$sy1") ||
  fail "no player 1 at frame 55"
ring="$((fx - 2 * ph)) $((fy - ph)) $((fx + 2 * ph)) $((fy + ph))"
# The analysis arrives from the worker: until then a click on him records nothing. Each click
# waits up to 4 s for its saved pick (the autosave follows 1.5 s after an edit); one whose save
# came later than that is undone by the next, so the last Pick or Unpick decides.
picked() {
  python3 -c '
import json, sys
e = [x for x in json.load(open(sys.argv[1]))["explain_events"]
     if "Pick" in x["kind"] or "Unpick" in x["kind"]]
print(len(e), "Pick" in e[-1]["kind"] if e else False)
' "$json" 2>/dev/null || echo "0 False"
}
for _ in $(seq 1 10); do
  xdotool mousemove --sync "$px" "$py"
  sleep 0.3
  xdotool click 1
  for _ in $(seq 1 40); do
    [ "$(picked | cut -d' ' -f1)" -gt 0 ] && break 2
    sleep 0.1
  done
done
sleep 2
[ "$(picked | cut -d' ' -f2)" = True ] || {
  xdotool mousemove --sync "$px" "$py"
  sleep 0.3
  xdotool click 1
}
wait_for '
import json, sys
e = json.load(open(sys.argv[1]))["explain_events"]
picks = [x for x in e if "Pick" in x["kind"] or "Unpick" in x["kind"]]
assert picks and "Pick" in picks[-1]["kind"], e
stop, at = 50 * 3600 + 180000, 55 * 3600 + 180000
assert all(x["at"] == at and x["stop"] == stop for x in picks), picks
' || fail "the pick was not stamped at the start of frame 55 at the stop of frame 50"
away
shot picked
xdotool key Right
sleep 0.5
xdotool key Left
sleep 0.5
away
shot stepped
scrubbed=$(screen white "$work/scrubbed.png" $ring)
for s in picked stepped; do
  now=$(screen white "$work/$s.png" $ring)
  [ "$now" -ge $((scrubbed + 40)) ] ||
    fail "no spotlight ring on the screen when $s ($scrubbed, then $now near-white pixels)"
done
# Timecode and scrub bar, between the pitch and the timeline panel's header.
row=$(screen changed "$work/picked.png" "$work/stepped.png" $((sx0 - 10)) $((sy1 + 4)) $((sx1 + 10)) $((ty0 - 45)))
[ "$row" -eq 0 ] || fail "a step forward and back changed the transport row ($row pixels)"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" "$fixture"
echo "window scrub test passed"
