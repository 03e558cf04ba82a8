#!/usr/bin/env bash
# The application window under a virtual X server: it opens on a temporary project folder, shows
# the top bar, saves a typed project name by itself and exits 0 on SIGTERM. Without a display it
# fails with a message and creates nothing.
# usage: window_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No display: an error, status 1, no project folder.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY KESTROVA_PROJECT_DIR="$work/no-display" "$kestrova" \
  2>"$work/no-display.err" || status=$?
[ "$status" -eq 1 ] || { echo "without a display the status was $status"; exit 1; }
grep -q "Could not open the window" "$work/no-display.err" || { cat "$work/no-display.err"; exit 1; }
[ ! -e "$work/no-display" ] || { echo "the project folder was created without a window"; exit 1; }

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
screenshot=$3
KESTROVA_PROJECT_DIR="$work/project" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
sleep 1.5

# The top band holds the bar's fill and the accent of the Export button.
import -window root "$work/screen.png"
colours=$(convert "$work/screen.png" -format %k info:)
[ "$colours" -gt 20 ] || fail "the screen is blank ($colours colours)"
band() { python3 "$screenshot" colour "$work/screen.png" 0 0 1440 46 "$@" | grep -q .; }
band 22 26 32 || fail "the top bar's fill is missing"
band 61 220 132 || fail "the accent is missing from the top bar"

# Type a new project name into the name field; autosave writes it.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove --sync 150 23 click 1
sleep 0.5
xdotool key ctrl+a
sleep 0.5
xdotool type --delay 20 "Derby Day"
saved=no
for _ in $(seq 1 50); do
  if grep -q '"name": "Derby Day"' "$work/project/project.json" 2>/dev/null; then
    saved=yes
    break
  fi
  sleep 0.1
done
[ "$saved" = yes ] || fail "the typed name was not saved: $(cat "$work/project/project.json")"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the window with status $status"
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" \
  "$(cd "$(dirname "$0")/../support" && pwd)/screenshot.py"
echo "window test passed"
