#!/usr/bin/env bash
# The window against files that block and folders held by another window, under a virtual X
# server: a still whose file is a FIFO is refused with its path while the window stays responsive
# (it exits 0 on SIGTERM, which an open() stuck on the FIFO would never let it do); a second window
# on the same folder says it is read-only and, when it closes, leaves project.json as the first
# window wrote it; so does a window on the folder whose lock file is a dangling link.
# usage: window_files_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/project"
mkfifo "$work/project/still.png"
seed_project Image still.png Still 450000 '"SideBySide"'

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
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window files test passed"
