#!/usr/bin/env bash
# Timed runs of the application window under Xvfb: CPU used by an idle window over 10 s, and, while
# the 1080p fixture clip plays at 1× and then at 2×, the frames the window draws per second, how
# far the shown frame lags the player's clock (median and 95th percentile, in frame periods) and
# the frames dropped. The figures come from the player's debug log ("playback lag … frame
# periods, … dropped", one line per window frame while playing). Play and pause are driven by
# Space; the 2x button is found on a screenshot, right of the highlighted 1x button.
# For two cores: taskset -c 0,1 env LP_NUM_THREADS=2 bench/window_speed.sh build
# usage: bench/window_speed.sh BUILD_DIR [SECONDS_PER_SPEED]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-12}
kestrova=$build/app/Kestrova
fixture=$build/fixtures/match/project
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -al "$fixture" "$work/playing"

# The frames per second, lag percentiles and drops of the lag lines in a log excerpt.
cat >"$work/figures.py" <<'PY'
import re
import sys
from datetime import datetime

times, lags, dropped = [], [], 0
for line in open(sys.argv[1]):
    m = re.match(r"\[([^\]]+)\].*playback lag (-?[0-9.]+) frame periods, ([0-9]+) dropped", line)
    if m:
        times.append(datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f"))
        lags.append(float(m.group(2)))
        dropped = int(m.group(3))
if len(lags) < 2:
    sys.exit("%s: the clip did not play" % sys.argv[2])
span = (times[-1] - times[0]).total_seconds()
lags.sort()
def percentile(p):
    return lags[min(len(lags) - 1, int(p / 100.0 * len(lags)))]
print("playing the 1080p clip at %s: %.1f frames a second, lag median %.2f and p95 %.2f frame "
      "periods, %d frames dropped (%d frames over %.1f s)"
      % (sys.argv[2], (len(lags) - 1) / span, percentile(50), percentile(95), dropped, len(lags),
         span))
PY

# The window coordinates of the 2x button: right of the highlighted 1x, the second green button in
# the transport row (the lowest row of green buttons above the timeline panel).
# The reader is imported from the source tree: no byte code is written there.
export PYTHONPATH PYTHONDONTWRITEBYTECODE=1
PYTHONPATH=$(cd "$(dirname "$0")/../tests/support" && pwd)
cat >"$work/speed_button.py" <<'PY'
import sys

from screenshot import load

width, height, data = load(sys.argv[1])

def green(x, y):
    i = 3 * (width * y + x)
    r, g, b = data[i], data[i + 1], data[i + 2]
    return abs(r - 61) <= 12 and abs(g - 220) <= 12 and abs(b - 132) <= 12

def runs(y):
    out, start = [], None
    for x in range(width):
        if green(x, y):
            start = x if start is None else start
        elif start is not None:
            if x - start >= 12:
                out.append((start, x))
            start = None
    return out

# Upwards from above the 155-point timeline panel to the first row with two green buttons; the
# button's height from the green column along its left edge (text breaks the rows, not that).
for y in range(height - 160, height // 2, -1):
    row = runs(y)
    if len(row) >= 2:
        a0, a1 = row[1]
        top, bottom = y, y
        while top > 0 and green(a0 + 2, top - 1):
            top -= 1
        while bottom + 1 < height and green(a0 + 2, bottom + 1):
            bottom += 1
        if bottom - top < 10:
            continue
        # The whole button: its widest row (text and rounded corners narrow the others).
        a0, a1 = max((r for yy in range(top, bottom + 1) for r in runs(yy) if abs(r[0] - a0) <= 4),
                     key=lambda r: r[1] - r[0])
        print(a1 + (a1 - a0) // 2 + 8, (top + bottom) // 2)
        sys.exit(0)
sys.exit("no transport row with a highlighted speed")
PY

cat >"$work/run.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
seconds=$3
cpu_seconds() { # utime + stime of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}
await_window() {
  window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --name "Kestrova" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  echo "no window appeared" >&2
  exit 1
}

KESTROVA_PROJECT_DIR="$work/idle" "$kestrova" 2>/dev/null &
pid=$!
sleep 3
before=$(cpu_seconds "$pid")
sleep 10
after=$(cpu_seconds "$pid")
kill -TERM "$pid"; wait "$pid" || true
echo "idle window: $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }') CPU seconds over 10 s"

log=$work/playing.log
KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/playing" "$kestrova" 2>"$log" &
pid=$!
await_window
sleep 3
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove 5 5
lines() { wc -l <"$log"; }
phase() { # SPEED: plays for $seconds, pauses, and prints the figures of that stretch
  local from
  from=$(lines)
  xdotool key space
  sleep "$seconds"
  xdotool key space
  sleep 1
  tail -n +"$((from + 1))" "$log" >"$work/phase.log"
  python3 "$work/figures.py" "$work/phase.log" "$1"
}
phase 1x
import -window "$window" "$work/paused.png"
read -r x y < <(python3 "$work/speed_button.py" "$work/paused.png")
xdotool mousemove --window "$window" "$x" "$y" click 1
sleep 0.5
xdotool mousemove 5 5
phase 2x
grep "drew" "$log" | tail -n 1 | sed 's/.*drew/last window count: drew/'
kill -TERM "$pid"; wait "$pid" || true
INNER
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/run.sh" "$kestrova" "$work" "$seconds"
