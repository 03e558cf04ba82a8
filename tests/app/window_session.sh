# Sourced by the window tests, after they set $work (and, in their sessions under Xvfb, $kestrova).

# Writes $work/project/project.json: one 320 × 180 clip at 30 fps named NAME, of KIND ("Video" or
# "Image"), FILE in the project folder, DURATION ticks long, with one segment over all of it; the
# camera layout is the JSON value CAMERA and the output 16:9.
# usage: seed_project KIND FILE NAME DURATION CAMERA
seed_project() {
  local clip=11111111-1111-4111-8111-111111111111
  local segment=22222222-2222-4222-8222-222222222222
  mkdir -p "$work/project"
  cat >"$work/project/project.json" <<JSON
{"schema_version":1,"id":"33333333-3333-4333-8333-333333333333","name":"Seeded",
"created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:00Z","active_clip_id":"$clip",
"media":[{"id":"$clip","name":"$3","source_label":"Local","kind":"$1",
"original_path":"$2","width":320,"height":180,"fps":{"num":30,"den":1},"duration":$4,
"has_audio":false,"status":"Ready"}],"moments":[],"drawings":[],
"timeline":[{"id":"$segment","clip_id":"$clip","source_start":0,"source_end":$4,
"timeline_start":0,"speed":"Normal","is_freeze":false}],
"camera_layout":$5,"output_aspect":"Landscape16x9"}
JSON
}

# Writes DIR/project.json with one still clip per FILE (its own thumbnail), the first active.
# usage: write_still_project DIR FILE...
write_still_project() {
  local dir=$1 media="" n=0 first=""
  shift
  for file in "$@"; do
    n=$((n + 1))
    local id="11111111-1111-4111-8111-11111111111$n"
    [ -n "$first" ] || first=$id
    [ -z "$media" ] || media="$media,"
    media="$media{\"id\":\"$id\",\"name\":\"$file\",\"source_label\":\"Local\",\"kind\":\"Image\",
\"original_path\":\"$file\",\"thumbnail_path\":\"$file\",\"width\":320,\"height\":180,
\"fps\":{\"num\":30,\"den\":1},\"duration\":450000,\"has_audio\":false,\"status\":\"Ready\"}"
  done
  cat >"$dir/project.json" <<JSON
{"schema_version":1,"id":"33333333-3333-4333-8333-333333333333","name":"Pictures",
"created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:00Z","active_clip_id":"$first",
"media":[$media],"moments":[],"drawings":[],"timeline":[],"camera_layout":"SideBySide",
"output_aspect":"Landscape16x9"}
JSON
}

# Starts Kestrova on $work/project in the background with its log in $work/kestrova.err and its
# process id in $pid, and waits for its window.
start_kestrova() {
  KESTROVA_PROJECT_DIR="$work/project" "$kestrova" 2>"$work/kestrova.err" &
  pid=$!
  await_window
}

# Ends the session: the message, the saved project and the log, and Kestrova killed.
fail() {
  echo "$1"
  if [ -f "$work/project/project.json" ]; then cat "$work/project/project.json"; fi
  tail -60 "$work/kestrova.err"
  kill -KILL "$pid" 2>/dev/null || true
  exit 1
}

# Waits up to 30 s for the window and sets $window to its id. Should none appear, says whether
# Kestrova is still running and, if it is, where each of its threads stands.
await_window() {
  window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --name "Kestrova" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && return 0
    if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      fail "no window appeared: Kestrova exited with status $status"
    fi
    sleep 0.1
  done
  if [ -n "${pid:-}" ] && command -v gdb >/dev/null; then
    timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt 20" 2>&1 | grep -E '^(Thread|#)' || true
  fi
  fail "no window appeared within 30 s"
}

# Waits up to 20 s for the Python check $1, given the saved project ($json) and any further
# arguments, to pass.
wait_for() {
  for _ in $(seq 1 200); do
    if python3 -c "$1" "$json" "${@:2}" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
