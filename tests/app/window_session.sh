# Sourced by the window tests' sessions under Xvfb, after they set $work and start Kestrova in
# the background with its log in $work/kestrova.err and its process id in $pid.

# Ends the session: the message, the saved project and the log, and Kestrova killed.
fail() {
  echo "$1"
  if [ -f "$work/project/project.json" ]; then cat "$work/project/project.json"; fi
  tail -60 "$work/kestrova.err"
  kill -KILL "$pid" 2>/dev/null || true
  exit 1
}

# Waits up to 10 s for the window and sets $window to its id.
await_window() {
  window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --name "Kestrova" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  fail "no window appeared"
}
