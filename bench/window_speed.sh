#!/usr/bin/env bash
# Timed runs of the application window under Xvfb: CPU used by an idle window over 10 s, and the
# frames drawn per second while the 1080p fixture clip plays.
# usage: bench/window_speed.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
kestrova=$build/app/Kestrova
fixture=$build/fixtures/match/project
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -al "$fixture" "$work/playing"

cat >"$work/run.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
cpu_seconds() { # utime + stime of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}

KESTROVA_PROJECT_DIR="$work/idle" "$kestrova" 2>/dev/null &
pid=$!
sleep 3
before=$(cpu_seconds "$pid")
sleep 10
after=$(cpu_seconds "$pid")
kill -TERM "$pid"; wait "$pid" || true
echo "idle window: $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }') CPU seconds over 10 s"

KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/playing" "$kestrova" 2>"$work/playing.log" &
pid=$!
sleep 3
# The Play button of the transport row in the default window layout.
xdotool mousemove --sync 355 608 click 1
sleep 12
kill -TERM "$pid"; wait "$pid" || true
grep "drew" "$work/playing.log" | tail -n 2 | sed 's/.*drew/playing the 1080p clip: drew/'
INNER
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/run.sh" "$kestrova" "$work"
