#!/usr/bin/env bash
# Shows the example scene in a window on a virtual X server through the on-screen compositor,
# takes a screenshot while it is held, and compares the window's interior with the headless frame.
# Usage: window_test.sh DEVTOOL SCENE WORK_DIR
set -euo pipefail
devtool=$1 scene=$2 work=$3
mkdir -p "$work"
cp "$scene" "$work/scene.json"
convert -size 1280x720 gradient:'rgb(52,150,64)-rgb(30,105,42)' "$work/pitch.png"
rm -f "$work/headless.png" "$work/shot.png" "$work/geometry"
env -u DISPLAY "$devtool" render "$work/scene.json" --out "$work/headless.png"

export DEVTOOL=$devtool WORK=$work
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -euo pipefail
  "$DEVTOOL" render "$WORK/scene.json" --out "$WORK/window.png" --window --hold 3 &
  pid=$!
  id=""
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^kestrova-render$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "render exited before its window showed"; exit 1; }
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window"; exit 1; }
  sleep 1
  xdotool getwindowgeometry --shell "$id" > "$WORK/geometry"
  import -window root "$WORK/shot.png"
  wait "$pid"
'
# shellcheck disable=SC1091
source "$work/geometry"
margin=8
w=$((WIDTH - 2 * margin)) h=$((HEIGHT - 2 * margin))
convert "$work/shot.png" -alpha off -crop "${w}x${h}+$((X + margin))+$((Y + margin))" +repage \
  "$work/shot-interior.png"
convert "$work/headless.png" -alpha off -crop "${w}x${h}+${margin}+${margin}" +repage \
  "$work/headless-interior.png"
differing=$(compare -metric AE "$work/shot-interior.png" "$work/headless-interior.png" null: 2>&1 || true)
echo "window ${WIDTH}x${HEIGHT} at ${X},${Y}: ${differing} differing interior pixels"
[ "$differing" = 0 ]
