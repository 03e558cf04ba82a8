#!/usr/bin/env bash
# A local import through "+ Import local files" in the application window under a virtual X
# server, on a new project. The file dialog is a stand-in zenity first on PATH that answers with a
# small generated clip after 4 s, as a person takes a while to pick: by then the window has gone
# idle. Nothing touches the window after the click, yet project.json comes to hold the clip Ready
# (the autosave ran) and the media panel shows its thumbnail.
# usage: window_import_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/footage"
# A plain magenta clip, so that its thumbnail is easy to find on the screen.
ffmpeg -v error -y -f lavfi -i "color=c=0xc83cc8:s=320x180:r=25:d=2" -c:v libx264 \
  -pix_fmt yuv420p "$work/footage/magenta.mp4"
cat >"$work/bin/zenity" <<SH
#!/bin/sh
echo "\$@" >>"$work/zenity.log"
sleep 4
echo "$work/footage/magenta.mp4"
SH
chmod +x "$work/bin/zenity"

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
json=$work/project/project.json
PATH="$work/bin:$PATH" KESTROVA_PROJECT_DIR="$work/project" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
sleep 1.5
xdotool windowfocus --sync "$window" 2>/dev/null || true

# The button spans the media panel under the link field; its height is the one guess, so each
# click is checked by the dialog it opens.
opened=""
for y in 139 133 145 127 151; do
  xdotool mousemove --window "$window" 140 "$y" click 1
  for _ in $(seq 1 30); do
    [ -s "$work/zenity.log" ] && opened=$y && break 2
    sleep 0.1
  done
done
[ -n "$opened" ] || fail "no click opened the file dialog"
grep -q -- "--file-selection" "$work/zenity.log" || fail "the dialog was not a file selection"
# From here on nothing touches the window.

ready() {
  python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))
m = p["media"]
assert len(m) == 1 and m[0]["name"] == "magenta" and m[0]["status"] == "Ready", m
assert p["active_clip_id"] == m[0]["id"] and m[0]["thumbnail_path"], p
' "$json" 2>/dev/null
}
# Up to 90 s: the analysis copy and the thumbnail are made on a loaded machine.
deadline=$((SECONDS + 90))
until ready || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.2; done
ready || fail "the imported clip was not saved Ready without input"

# The media panel shows the clip's magenta thumbnail.
found=""
for _ in $(seq 1 40); do
  import -window "$window" "$work/panel.png"
  found=$(python3 "$work/screenshot.py" colour "$work/panel.png" 0 100 260 300 200 60 200 40)
  if [ -n "$found" ]; then
    read -r x0 y0 x1 y1 <<<"$found"
    [ $((x1 - x0)) -ge 50 ] && [ $((y1 - y0)) -ge 25 ] && break
  fi
  found=""
  sleep 0.25
done
[ -n "$found" ] || fail "the media panel does not show the imported clip's thumbnail"
[ -n "${KEEP:-}" ] && cp "$work/panel.png" "$KEEP/" 2>/dev/null
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$(dirname "$0")/../support/screenshot.py" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window import test passed"
