#!/usr/bin/env bash
# Time from launch to the first window frame under Xvfb: Kestrova on an empty project (a folder
# that does not exist yet), and a bare GLFW window with the same OpenGL settings
# (`kestrova-devtool bare-window`), each launched RUNS times in turn in one X session. Both report
# the seconds from their process start to their first frame (Kestrova in its debug log); the
# script prints one line with the medians and their ratio, Kestrova's median time to its window
# and OpenGL context beside it, and the load at its start and end.
# usage: bench/startup_time.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
kestrova=$build/app/Kestrova
devtool=$build/tools/devtool/kestrova-devtool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/run.sh" <<'INNER'
set -euo pipefail
kestrova=$1
devtool=$2
work=$3
runs=$4
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/app.times"
: >"$work/context.times"
: >"$work/bare.times"
for i in $(seq 1 "$runs"); do
  KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/empty-$i" "$kestrova" 2>"$work/app-$i.log" &
  pid=$!
  seen=""
  for _ in $(seq 1 300); do
    seen=$(sed -n 's/.*first window frame drawn \([0-9.]*\) s after launch.*/\1/p' "$work/app-$i.log")
    [ -n "$seen" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  if [ -z "$seen" ]; then
    echo "Kestrova drew no window frame (run $i):" >&2
    tail -20 "$work/app-$i.log" >&2
    exit 1
  fi
  echo "$seen" >>"$work/app.times"
  sed -n 's/.*window and OpenGL context made \([0-9.]*\) s after launch.*/\1/p' "$work/app-$i.log" \
    >>"$work/context.times"
  "$devtool" bare-window | sed -n 's/.*first window frame drawn \([0-9.]*\) s after launch.*/\1/p' \
    >>"$work/bare.times" || true
done
app=$(median <"$work/app.times")
context=$(median <"$work/context.times")
bare=$(median <"$work/bare.times")
ratio=$(awk -v a="$app" -v b="$bare" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
echo "first window frame after launch: Kestrova ${app} s (median of ${runs}; its window and OpenGL context made at ${context} s), bare GLFW window ${bare} s, ratio ${ratio}"
INNER
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/run.sh" "$kestrova" "$devtool" "$work" "$runs"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
