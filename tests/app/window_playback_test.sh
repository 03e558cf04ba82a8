#!/usr/bin/env bash
# Playback in the application window under a virtual X server, on a copy of the small match
# fixture with a ball track made from the fixture's labels (the exact ball centre of every frame):
# Space plays, Space pauses, and within a second the stage settles on the frame the playhead names.
# A screenshot then shows the ball overlay's ring on the ball of that frame: the ring's centre and
# the white ball of the picture both lie at that frame's label. M marks a moment at the playhead,
# which tells the test the frame.
# usage: window_playback_test.sh KESTROVA SMALL_FIXTURE_DIR
set -euo pipefail
kestrova=$1
fixture=$2
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.png "$KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/project"
cp -r "$fixture/project/." "$work/project/"
cp "$fixture/labels.json" "$work/labels.json"

# The ball track: one Seen sample on every labelled frame, drawn as the screen look's marker ring
# (no trail).
python3 - "$work/project/project.json" "$work/labels.json" <<'PY'
import json
import sys
import uuid

path, labels = sys.argv[1], json.load(open(sys.argv[2]))["labels"]
project = json.load(open(path))
clip = next(m for m in project["media"] if m["id"] == project["active_clip_id"])
assert clip["fps"] == {"num": 25, "den": 1}, clip["fps"]
w, h = clip["width"], clip["height"]
samples = [{"time": int(f) * 3600, "pos": {"x": p["x"] / w, "y": p["y"] / h}, "status": "Seen",
            "score": 1.0} for f, p in sorted(labels.items(), key=lambda kv: int(kv[0]))]
project["ball_tracks"] = [{"id": str(uuid.uuid4()), "clip_id": clip["id"],
                           "range": {"start": 0, "end": clip["duration"]}, "anchors": [],
                           "samples": samples, "trail": False, "marker": True,
                           "model": "labels"}]
json.dump(project, open(path, "w"))
PY

# Screen checks on a screenshot (tests/support/screenshot.py reads them):
#   ring SHOT LABELS FRAME X0 Y0 X1 Y1   the ring's and the ball's centres around the frame's label
# The reader is imported from the source tree: no byte code is written there.
export PYTHONPATH PYTHONDONTWRITEBYTECODE=1
PYTHONPATH=$(cd "$(dirname "$0")/../support" && pwd)
cat >"$work/screen.py" <<'PY'
import json
import sys

from screenshot import pixels


def centre(points):
    return (sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points))


def ring(png, labels, frame, x0, y0, x1, y1):
    label = json.load(open(labels))["labels"].get(frame)
    if label is None:
        print("hidden")
        return
    # Frame pixels of the 640 x 360 fixture to the screen; the ring's radius is 2.1 % of the
    # frame's height.
    sx, sy = (x1 - x0) / 640.0, (y1 - y0) / 360.0
    lx, ly = x0 + label["x"] * sx, y0 + label["y"] * sy
    radius = 0.021 * (y1 - y0)
    box = [round(lx - 3 * radius), round(ly - 3 * radius), round(lx + 3 * radius),
           round(ly + 3 * radius)]
    amber, white = [], []
    for x, y, r, g, b in pixels(png, *box):
        if r >= 200 and 150 <= g <= 225 and b <= 120:
            amber.append((x + 0.5, y + 0.5))
        # The ball: near white, a little amber where the ring's fill tints it.
        elif r >= 200 and g >= 200 and b >= 150 and (x - lx) ** 2 + (y - ly) ** 2 <= radius ** 2:
            white.append((x + 0.5, y + 0.5))
    if len(amber) < 20:
        sys.exit("no ring around frame %s's ball at %.1f,%.1f" % (frame, lx, ly))
    if len(white) < 12:
        sys.exit("the picture shows no ball at frame %s's ball at %.1f,%.1f" % (frame, lx, ly))
    (ax, ay), (wx, wy) = centre(amber), centre(white)
    seen = "ring %.1f %.1f, ball %.1f %.1f, label %.1f %.1f" % (ax, ay, wx, wy, lx, ly)
    if max(abs(ax - lx), abs(ay - ly)) > 2.5:
        sys.exit("the ring is not centred on frame %s's ball: %s" % (frame, seen))
    if max(abs(wx - lx), abs(wy - ly)) > 2.5:
        sys.exit("the picture's ball is not where frame %s shows it: %s" % (frame, seen))
    print("on the ball:", seen)


ring(sys.argv[1], sys.argv[2], sys.argv[3], *(int(v) for v in sys.argv[4:]))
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
xdotool mousemove 5 5
moments() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["moments"]))' "$json"; }
ring() { python3 "$work/screen.py" "$@"; }

# Plays, pauses, and marks a moment at the playhead; prints the playhead's frame.
play_pause_mark() {
  local before
  before=$(moments)
  xdotool key space
  sleep "$1"
  xdotool key space
  sleep 1
  xdotool key m
  for _ in $(seq 1 60); do
    [ "$(moments)" -gt "$before" ] && break
    sleep 0.1
  done
  python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))["moments"][-1]
start = m["range"]["start"]
assert start % 3600 == 0, "the paused playhead %d is not a frame start" % start
print(start // 3600)' "$json" || fail "no moment was marked at the paused playhead"
}

checked=0
for play in 1.7 1.3 0.9; do
  frame=$(play_pause_mark "$play")
  import -window root "$work/paused-$frame.png"
  read -r x0 y0 x1 y1 < <(python3 -m screenshot stage "$work/paused-$frame.png" bright) ||
    fail "no stage on the screen"
  result=$(ring "$work/paused-$frame.png" "$work/labels.json" "$frame" "$x0" "$y0" "$x1" \
    "$y1" 2>&1) || fail "paused at frame $frame: $result"
  echo "paused at frame $frame: $result"
  case $result in on*) checked=$((checked + 1)) ;; esac
done
[ "$checked" -ge 1 ] || fail "the ball was hidden at every pause"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window playback test passed"
