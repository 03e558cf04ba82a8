#!/usr/bin/env bash
# Stills and thumbnails that must not hold up the window, under a virtual X server. First a
# project whose clips are hostile pictures named .png (a Radiance picture, a PAM file and a JPEG
# with stray bytes between its markers, each declaring gigabytes of pixels), as stills and as
# thumbnails: each is refused naming its file, a still whose import failed shows its reason in the
# media panel, and the window still answers a click and typing (a typed project name is saved)
# and exits 0 on SIGTERM. Then a project whose still is a large sound picture: the window opens
# while it is decoded and exits 0 on SIGTERM sent at once.
# usage: window_pictures_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/hostile" "$work/slow"
printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 60000 +X 60000\n\1\2\3\4' >"$work/hostile/radiance.png"
printf 'P7\nWIDTH 60000\nHEIGHT 60000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\1\2' \
  >"$work/hostile/pam.png"
# Start of image, a JFIF segment, two stray bytes, then a frame header of 62984 × 10502.
printf '\377\330\377\340\000\020JFIF\000\001\001\000\000\001\000\001\000\000\000\000' \
  >"$work/hostile/markers.png"
printf '\377\300\000\021\010\051\006\366\010\003\001\042\000\002\021\001\003\021\001\377\331' \
  >>"$work/hostile/markers.png"
# 8192 × 8192 at 16 bits a sample: half a megabyte on disk, a gigabyte and more to decode.
ffmpeg -v error -y -f lavfi -i "color=c=0x204060:s=8192x8192" -frames:v 1 -pix_fmt rgba64be \
  "$work/slow/slow.png"

write_still_project "$work/hostile" radiance.png pam.png markers.png torn.jpg
# The last still's import failed: the media panel shows its reason under its name.
python3 -c 'import json, sys
p = json.load(open(sys.argv[1]))
p["media"][-1]["status"] = {"Failed": {"error": "Image open failed: torn.jpg: JPEG header is cut short"}}
json.dump(p, open(sys.argv[1], "w"))' "$work/hostile/project.json"
write_still_project "$work/slow" slow.png

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"

# Ends the window with SIGTERM and expects a clean exit within 30 s.
terminate() {
  kill -TERM "$1"
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1"
    fail "SIGTERM did not end the window: it hangs"
  fi
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "SIGTERM ended the window with status $status"
}

# Waits up to 60 s (a slow start on a loaded machine) for a line in a log.
await_log() {
  for _ in $(seq 1 600); do
    grep -q "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# The hostile stills: the active one is refused naming its file, as the thumbnails are decoded off
# the window's thread; then the window answers a click and typing.
KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/hostile" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
await_log "radiance.png: not a picture format Kestrova opens" "$work/kestrova.err" ||
  fail "the Radiance still was not refused with its path"
await_log "pam.png: not a picture format Kestrova opens" "$work/kestrova.err" ||
  fail "the PAM thumbnail was not refused with its path"
await_log "markers.png: JPEG header has stray bytes" "$work/kestrova.err" ||
  fail "the JPEG thumbnail was not refused with its path"
import -window "$window" "$work/panel.png"
[ -n "$(python3 "$work/screenshot.py" colour "$work/panel.png" 0 100 270 600 229 72 77 30)" ] ||
  fail "the media panel does not show the failed still's reason"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove --sync 150 23 click 1
sleep 0.5
xdotool key ctrl+a
sleep 0.5
xdotool type --delay 20 "Still answering"
grep_saved() { grep -q '"name": "Still answering"' "$work/hostile/project.json" 2>/dev/null; }
saved=no
for _ in $(seq 1 300); do
  if grep_saved; then
    saved=yes
    break
  fi
  sleep 0.1
done
[ "$saved" = yes ] || fail "the window did not take the typed name after the hostile pictures"
terminate "$pid"
grep -q "out of memory\|image decoder failed" "$work/kestrova.err" &&
  fail "a hostile picture reached the decoder"

# The large still: the window opens while it is decoded, and SIGTERM right away ends it cleanly.
KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/slow" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
await_log "job thread kestrova-still started" "$work/kestrova.err" ||
  fail "the still was not decoded on a job thread"
terminate "$pid"
INNER
cp "$(dirname "$0")/window_session.sh" "$(dirname "$0")/../support/screenshot.py" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window pictures test passed"
