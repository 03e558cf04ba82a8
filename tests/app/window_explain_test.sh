#!/usr/bin/env bash
# Explain mode in the application window under a virtual X server, on a copy of the small match
# fixture whose first shot's analysis is stored: at frame 50, E records the switch and D (which
# needs the analysis, read from the people cache by the Explain worker) records "Dim others";
# both are saved with the stop at frame 50.
# usage: window_explain_test.sh KESTROVA ADD_EXPLAIN_ANALYSIS FIXTURE_DIR
set -euo pipefail
kestrova=$1
add_analysis=$2
fixture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$add_analysis" "$fixture" "$work/project" >/dev/null

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
json=$work/project/project.json
KESTROVA_PROJECT_DIR="$work/project" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
fail() { echo "$1"; cat "$json"; cat "$work/kestrova.err"; kill -KILL "$pid" 2>/dev/null || true; exit 1; }
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name "Kestrova" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
sleep 1.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
for _ in $(seq 1 50); do
  xdotool key Right
  sleep 0.04
done
sleep 0.5
xdotool key e
wait_for() {
  for _ in $(seq 1 100); do
    if python3 -c "$1" "$json" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
e = p["explain_events"]
assert len(e) == 1 and e[0]["kind"] == {"Enabled": {"on": True}}, e
assert e[0]["stop"] == e[0]["at"] == 180000, e
' || fail "E did not record the switch at frame 50"
# The analysis arrives from the worker; D then dims the stop.
for _ in $(seq 1 20); do
  xdotool key d
  sleep 0.3
  if python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))
assert any("Dim" in e["kind"] for e in p.get("explain_events", []))
' "$json" 2>/dev/null; then break; fi
done
wait_for '
import json, sys
p = json.load(open(sys.argv[1]))
dims = [e for e in p["explain_events"] if isinstance(e["kind"], dict) and "Dim" in e["kind"]]
assert dims and dims[0]["kind"] == {"Dim": {"on": True}}, p["explain_events"]
assert dims[0]["shot"] == 0 and dims[0]["stop"] == 180000, dims
' || fail "D did not record Dim others on the analysed stop"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window Explain test passed"
