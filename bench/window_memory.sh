#!/usr/bin/env bash
# The memory of the application window under Xvfb while it shows the largest videos it imports:
# the peak resident size of the Kestrova process with an empty project (the window's own
# footprint), then with a clip of 8192 × 4352 and one of 7680 × 4320 frames loaded and paused
# (once its resident size has settled: a slow machine takes a while to decode the first frames),
# and after it played the clip for some seconds (Space plays it). Each figure is the process's peak
# (VmHWM) in MiB and, for the clips, how far above the footprint it lies. Given a second Kestrova
# (say, a build of an earlier commit), the same runs are made with it, as a peer in the same run.
# The clips are made once by ffmpeg into the build tree.
# usage: bench/window_memory.sh BUILD_DIR [PEER_KESTROVA [SECONDS_PLAYING]]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
peer=${2:-}
seconds=${3:-10}
clips=$build/fixtures/bench
mkdir -p "$clips"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten seconds at 25 frames a second with B-frames, as a camera would write them.
make_clip() { # WIDTH HEIGHT: prints the clip's path
  local path=$clips/testsrc2_$1x$2_25.mp4
  if [ ! -f "$path" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=$1x$2:r=25:d=10" -c:v libx264 \
      -preset ultrafast -crf 23 -g 50 -bf 2 -pix_fmt yuv420p "$path.part.mp4"
    mv "$path.part.mp4" "$path"
  fi
  echo "$path"
}

# A project folder DIR holding one video clip (WIDTH HEIGHT FILE), active, or none.
write_project() { # DIR [WIDTH HEIGHT FILE]
  local dir=$1 media="" active=null timeline=""
  local clip=11111111-1111-4111-8111-111111111111
  mkdir -p "$dir"
  if [ $# -gt 1 ]; then
    ln -f "$4" "$dir/clip.mp4" 2>/dev/null || cp "$4" "$dir/clip.mp4"
    active="\"$clip\""
    media="{\"id\":\"$clip\",\"name\":\"clip.mp4\",\"source_label\":\"Local\",\"kind\":\"Video\",
\"original_path\":\"clip.mp4\",\"width\":$2,\"height\":$3,\"fps\":{\"num\":25,\"den\":1},
\"duration\":900000,\"has_audio\":false,\"status\":\"Ready\"}"
    timeline="{\"id\":\"22222222-2222-4222-8222-222222222222\",\"clip_id\":\"$clip\",
\"source_start\":0,\"source_end\":900000,\"timeline_start\":0,\"speed\":\"Normal\",\"is_freeze\":false}"
  fi
  cat >"$dir/project.json" <<JSON
{"schema_version":1,"id":"33333333-3333-4333-8333-333333333333","name":"Memory",
"created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:00Z","active_clip_id":$active,
"media":[$media],"moments":[],"drawings":[],"timeline":[$timeline],"camera_layout":"SideBySide",
"output_aspect":"Landscape16x9"}
JSON
}

write_project "$work/empty"
for size in 8192x4352 7680x4320; do
  write_project "$work/$size" "${size%x*}" "${size#*x}" "$(make_clip "${size%x*}" "${size#*x}")"
done

cat >"$work/run.sh" <<'INNER'
set -euo pipefail
work=$1
seconds=$2
shift 2
peak() { awk '/^VmHWM:/ { printf "%d", $2 / 1024 }' "/proc/$1/status"; }
resident() { awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$1/status"; }
# Waits until the resident size of process PID has stayed within 8 MiB for 5 s (at most 180 s).
settle() {
  local last=-100 still=0 now
  for _ in $(seq 1 360); do
    sleep 0.5
    now=$(resident "$1")
    if [ $((now - last)) -le 8 ] && [ $((last - now)) -le 8 ]; then
      still=$((still + 1))
      [ "$still" -ge 10 ] && return 0
    else
      still=0
      last=$now
    fi
  done
}
await_window() {
  for _ in $(seq 1 300); do
    window=$(xdotool search --name "Kestrova" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  echo "no window appeared" >&2
  exit 1
}
for kestrova in "$@"; do
  echo "$kestrova:"
  KESTROVA_PROJECT_DIR="$work/empty" "$kestrova" 2>/dev/null &
  pid=$!
  await_window
  settle "$pid"
  footprint=$(peak "$pid")
  kill -TERM "$pid"; wait "$pid" || true
  echo "  empty project: peak $footprint MiB (the window's own footprint)"
  for size in 8192x4352 7680x4320; do
    log=$work/$size.log
    KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/$size" "$kestrova" 2>"$log" &
    pid=$!
    await_window
    settle "$pid"
    paused=$(peak "$pid")
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool mousemove 5 5
    xdotool key space
    sleep "$seconds"
    xdotool key space
    sleep 2
    played=$(peak "$pid")
    dropped=$(grep -o "[0-9]* dropped" "$log" | tail -n 1 || true)
    kill -TERM "$pid"; wait "$pid" || true
    printf "  %s paused: peak %d MiB (+%d); after playing %d s: peak %d MiB (+%d), %s\n" \
      "$size" "$paused" "$((paused - footprint))" "$seconds" "$played" \
      "$((played - footprint))" "${dropped:-no lag line: it did not play}"
  done
done
INNER
binaries=("$build/app/Kestrova")
[ -n "$peer" ] && binaries+=("$(cd "$(dirname "$peer")" && pwd)/$(basename "$peer")")
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/run.sh" "$work" "$seconds" "${binaries[@]}"
