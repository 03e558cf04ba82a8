#!/usr/bin/env bash
# Legacy ball tracks updated when the window opens a project: a copy of the small fixture's legacy
# project gets a second legacy track 4 s after the first and a third whose clip is gone. The first
# two are tracked again in the background and saved with their ids, trail and marker settings, a
# detector model digest and one camera entry per sample; the third stays as it was, and the ball
# panel (Ball tool, key B) shows why in its error colour.
# usage: window_ball_migration_test.sh KESTROVA_IN_APPLICATION_TREE FIXTURE_DIR
set -euo pipefail
kestrova=$1
fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3

cp -r "$fixture/project-legacy" "$work/project"
"$python" - "$work/project/project.json" "$fixture/labels.json" "$work/before.json" <<'PY'
import copy, json, sys, uuid
path, labels_path, before_path = sys.argv[1:4]
doc = json.load(open(path))
labels = json.load(open(labels_path))["labels"]
clip = doc["media"][0]
first = doc["ball_tracks"][0]
first["trail"] = False  # kept through the update
later = copy.deepcopy(first)
later["id"] = str(uuid.uuid4())
later["marker"] = False
frame = 120  # 4 s after the first track's click at frame 20
ball = labels[str(frame)]
at = frame * 3600
later["anchors"] = [{"time": at, "pos": {"x": ball["x"] / clip["width"], "y": ball["y"] / clip["height"]}}]
for s in later["samples"]:
    s["time"] += 360000
later["range"] = {"start": at, "end": min(at + 140400, 540000)}
gone = copy.deepcopy(first)
gone["id"] = str(uuid.uuid4())
gone["clip_id"] = str(uuid.uuid4())
doc["ball_tracks"] = [first, later, gone]
json.dump(doc, open(path, "w"), indent=2)
json.dump(doc["ball_tracks"], open(before_path, "w"))
PY

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
python=/usr/bin/python3
screenshot=$3
start=$(date +%s.%N)
start_kestrova

check() {
  "$python" - "$work/project/project.json" "$work/before.json" <<'PY'
import json, re, sys
doc = json.load(open(sys.argv[1]))
before = json.load(open(sys.argv[2]))
tracks = {t["id"]: t for t in doc["ball_tracks"]}
if [t["id"] for t in doc["ball_tracks"]] != [t["id"] for t in before]:
    sys.exit("the track ids or their order changed")
done = 0
for old in before[:2]:
    new = tracks[old["id"]]
    if new["model"] == "legacy-template":
        continue
    if not re.fullmatch(r"[0-9a-f]{64}", new["model"]):
        sys.exit("model %r" % new["model"])
    if new["trail"] != old["trail"] or new["marker"] != old["marker"]:
        sys.exit("trail or marker not kept")
    if not new["samples"] or len(new.get("camera", [])) != len(new["samples"]):
        sys.exit("%d camera entries for %d samples" % (len(new.get("camera", [])), len(new["samples"])))
    done += 1
if tracks[before[2]["id"]] != before[2]:
    sys.exit("the track without a clip changed")
sys.exit(0 if done == 2 else 3)
PY
}
updated=no
for _ in $(seq 1 3000); do
  status=0
  check || status=$?
  if [ "$status" -eq 0 ]; then updated=yes; break; fi
  [ "$status" -eq 3 ] || fail "project.json is wrong"
  kill -0 "$pid" 2>/dev/null || fail "Kestrova ended"
  sleep 0.2
done
[ "$updated" = yes ] || fail "the legacy tracks were not updated"
"$python" -c "import sys; print('legacy tracks updated in %.1f s' % (float(sys.argv[2]) - float(sys.argv[1])))" "$start" "$(date +%s.%N)"

# The Ball tool's panel shows the message about the third track in its error colour.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove --sync 700 400
xdotool key b
sleep 1
import -window root "$work/screen.png"
# The inspector: the window's right column below the top bar (the Record button is red too).
eval "$(xdotool getwindowgeometry --shell "$window")"
"$python" "$screenshot" colour "$work/screen.png" $((X + WIDTH - 265)) $((Y + 60)) 260 \
  $((HEIGHT - 120)) 229 72 77 | grep -q . || fail "the panel message is not on screen"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the window with status $status"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" \
  "$(cd "$(dirname "$0")/../support" && pwd)/screenshot.py"
echo "window ball migration test passed"
