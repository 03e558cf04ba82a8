#!/usr/bin/env bash
# The window against files that block and folders held by another window, under a virtual X
# server: a still whose file is a FIFO is refused with its path while the window stays responsive
# (it exits 0 on SIGTERM, which an open() stuck on the FIFO would never let it do); a second window
# on the same folder says it is read-only and, when it closes, leaves project.json as the first
# window wrote it; so does a window on the folder whose lock file is a dangling link. A saved ball
# track whose cached scan is a FIFO or a link to /dev/zero is restored without it: the window
# draws, and closes promptly with no job left running.
# usage: window_files_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/project"
mkfifo "$work/project/still.png"
seed_project Image still.png Still 450000 '"SideBySide"'

# Projects with a saved ball track whose cached scan, which the window looks for at start to
# restore the track's drawing data, is a FIFO or a link to /dev/zero.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x180:r=30:d=2" -c:v libx264 -pix_fmt yuv420p \
  "$work/clip.mp4"
for entry in fifo zero; do
  (
    work=$work/restore-$entry
    seed_project Video clip.mp4 Clip 180000 '"SideBySide"'
    cp "$work/../clip.mp4" "$work/project/clip.mp4"
    python3 - "$work/project" "$entry" <<'PY'
import json, os, sys
folder, entry = sys.argv[1:3]
doc = json.load(open(folder + "/project.json"))
clip = doc["media"][0]["id"]
doc["ball_tracks"] = [{
    "id": "44444444-4444-4444-8444-444444444444", "clip_id": clip,
    "range": {"start": 0, "end": 180000}, "anchors": [],
    "samples": [{"time": 0, "pos": {"x": 0.5, "y": 0.5}, "status": "Seen", "score": 0.9}],
    "preset": "Broadcast", "pass_lines": True, "ball_movement": True, "trail": True,
    "marker": True, "model": "a" * 64}]
json.dump(doc, open(folder + "/project.json", "w"))
# The scan of the track's 60 frames from frame 0 is looked for by this name prefix.
os.makedirs(folder + "/media/.ball-cache")
scan = "%s/media/.ball-cache/%s-0-60-%s.json" % (folder, clip, "0" * 64)
if entry == "fifo":
    os.mkfifo(scan)
else:
    os.symlink("/dev/zero", scan)
PY
  )
done

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
json=$work/project/project.json

# Ends the window with SIGTERM and expects a clean exit within 20 s.
terminate() {
  kill -TERM "$1"
  for _ in $(seq 1 200); do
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

start_kestrova
first=$pid
await_log "still.png: not a regular file" "$work/kestrova.err" ||
  fail "the FIFO still was not refused with its path"
sleep 4  # whatever the first window saves by itself at start is saved by now
saved=$(cat "$json")

# A second window on the held folder: read-only, nothing written when it closes.
KESTROVA_PROJECT_DIR="$work/project" "$kestrova" 2>"$work/second.err" &
second=$!
await_log "is open in another Kestrova window" "$work/second.err" ||
  { pid=$second; fail "the second window did not open the held folder read-only"; }
sleep 3
terminate "$second"
[ "$(cat "$json")" = "$saved" ] || fail "the read-only window wrote project.json"
pid=$first
terminate "$first"

# A lock file that is a dangling link protects nothing: the window opens read-only, says why, and
# neither saves nor creates the link's target.
rm -f "$work/project/.kestrova.lock"
ln -s "$work/nowhere.lock" "$work/project/.kestrova.lock"
saved=$(cat "$json")
KESTROVA_PROJECT_DIR="$work/project" "$kestrova" 2>"$work/third.err" &
third=$!
await_log "Read-only: the project folder cannot be locked (.*: a symbolic link)" "$work/third.err" ||
  { pid=$third; fail "a lock file that is a link did not make the window read-only"; }
sleep 3
terminate "$third"
[ "$(cat "$json")" = "$saved" ] || fail "the window without a lock wrote project.json"
[ ! -e "$work/nowhere.lock" ] || fail "the lock was created through the link"
[ -L "$work/project/.kestrova.lock" ] || fail "the link was replaced"

# New folders that cannot be locked: every entry with its type, link target, size and time, before
# the window opens and after it has closed.
listing() { (cd "$1" && find . -printf '%p %y %l %s %T@\n' | sort); }
# Opens the folder $1 in a window with its log in $2 until the log matches $3 (else fails with
# $4), closes it, and fails with $5 when anything in the folder changed.
opens_untouched() {
  local before after opened
  before=$(listing "$1")
  KESTROVA_PROJECT_DIR="$1" "$kestrova" 2>"$2" &
  opened=$!
  await_log "$3" "$2" || { pid=$opened; fail "$4"; }
  sleep 3
  terminate "$opened"
  after=$(listing "$1")
  [ "$after" = "$before" ] || fail "$5: $(diff <(echo "$before") <(echo "$after"))"
}
for lock in folder link; do
  fresh=$work/fresh-$lock
  mkdir "$fresh"
  case $lock in
    folder) mkdir "$fresh/.kestrova.lock" ;;
    link) ln -s "$work/nowhere-$lock.lock" "$fresh/.kestrova.lock" ;;
  esac
  opens_untouched "$fresh" "$work/fresh-$lock.err" "Read-only: the project folder cannot be locked" \
    "a new folder whose lock is a $lock did not open read-only" \
    "the window wrote into the new folder whose lock is a $lock"
done
[ ! -e "$work/nowhere-link.lock" ] || fail "the lock was created through the link"

# A FIFO named project.json: the window opens "Project unavailable" naming it, without waiting for
# a writer (it exits on SIGTERM), and writes nothing into the folder.
fifo=$work/fifo
mkdir "$fifo"
mkfifo "$fifo/project.json"
opens_untouched "$fifo" "$work/fifo.err" "could not open project .*project.json: not a regular file" \
  "a FIFO named project.json was not refused with its path" \
  "the window wrote into the folder whose project file is a FIFO"

# The cached scan of a saved ball track is a FIFO, then a link to /dev/zero: the restore at start
# passes it over as an unreadable cache, the window draws the clip, and it closes at once without
# a job left running. Address space is capped at 6 GiB, so that reading the link without a bound
# fails the test instead of taking the machine's memory.
for entry in fifo zero; do
  log=$work/restore-$entry.err
  (ulimit -v $((6 << 20)) && KESTROVA_PROJECT_DIR="$work/restore-$entry/project" exec "$kestrova") \
    2>"$log" &
  pid=$!
  await_log "Ignoring an unreadable ball cache .*-0-60-0*\.json" "$log" ||
    fail "the cached scan that is a $entry was not passed over as unreadable"
  stage=""
  for _ in $(seq 1 40); do
    import -window root "$work/restore-$entry.png"
    stage=$(python3 -m screenshot stage "$work/restore-$entry.png" bright 2>/dev/null) && break
    sleep 0.5
  done
  [ -n "$stage" ] || fail "the window with a cached scan that is a $entry drew no stage"
  terminate "$pid"
  if grep -q "job threads still running at exit" "$log"; then
    fail "a job of the window with a cached scan that is a $entry outlived it"
  fi
done
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
# The screen reader is imported from the source tree: no byte code is written there.
export PYTHONDONTWRITEBYTECODE=1
PYTHONPATH=$(cd "$(dirname "$0")/../support" && pwd)
export PYTHONPATH
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window files test passed"
