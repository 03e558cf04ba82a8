#!/usr/bin/env bash
# Shortcuts in the application window under a virtual X server: on a 30 fps clip with one
# whole-clip segment, Right fifteen times, Ctrl+B, F and M save the split at 45,000 ticks, a freeze
# and "Moment 1"; three Ctrl+Z put the timeline and moments back.
# usage: window_shortcuts_test.sh KESTROVA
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
start_kestrova
sleep 1.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
for _ in $(seq 1 15); do
  xdotool key Right
  sleep 0.05
done
sleep 0.3
xdotool key ctrl+b
sleep 0.3
xdotool key f
sleep 0.3
xdotool key m
# Autosave follows 1.5 s after the last edit.
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
cuts = sorted(s["timeline_start"] for s in p["timeline"] if not s["is_freeze"])
freezes = [s for s in p["timeline"] if s["is_freeze"]]
assert 45000 in cuts and len(cuts) == 2, cuts
assert len(freezes) == 1 and freezes[0]["source_start"] == 45000, freezes
assert [m["name"] for m in p["moments"]] == ["Moment 1"]
' || fail "the split, freeze and moment were not saved"
for _ in 1 2 3; do
  xdotool key ctrl+z
  sleep 0.3
done
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
assert p["moments"] == []
assert len(p["timeline"]) == 1 and p["timeline"][0]["source_end"] == 180000
assert p["timeline"][0]["id"] == "22222222-2222-4222-8222-222222222222"
' || fail "three undos did not restore the project"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window shortcuts test passed"
