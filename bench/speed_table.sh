#!/usr/bin/env bash
# The speed table in one run: export frames a second and their ratio to plain ffmpeg encoding the
# same frames at the same settings (H.264, HEVC, ProRes), the composed frame's time by pass, the
# stage window's frames a second while playing, the people scan and the time to the first window
# frame.
# usage: [REPS=N] bench/speed_table.sh BUILD_DIR [SECONDS]
#   SECONDS: how much of the 1080p fixture clip each export covers (10 s = 250 frames by default).
#   REPS: how many times each export and its plain encode run (3 by default).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
devtool=$build/tools/devtool/kestrova-devtool
fixture=$build/fixtures/match/project
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores usable"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg); LP_NUM_THREADS=${LP_NUM_THREADS:-half the cores}"
echo

# The fixture project with twelve drawings over the whole clip (the example scene's drawings other
# than its zoom region, some twice at an offset).
cp -al "$fixture" "$work/project"
rm "$work/project/project.json"
cp "$fixture/project.json" "$work/project/project.json"
/usr/bin/python3 - "$work/project/project.json" "$here/../tools/devtool/examples/scene.json" <<'PY'
import json, sys, uuid
project_path, scene_path = sys.argv[1], sys.argv[2]
project = json.load(open(project_path))
scene = json.load(open(scene_path))
clip = next(m for m in project["media"] if m["id"] == project["active_clip_id"])
kinds = [d["drawing"] for d in scene["drawings"] if "ZoomRegion" not in d["drawing"]["kind"]]
def shifted(value, dx):
    if isinstance(value, dict):
        if set(value) == {"x", "y"}:
            return {"x": value["x"] + dx, "y": value["y"]}
        return {k: shifted(v, dx) for k, v in value.items()}
    if isinstance(value, list):
        return [shifted(v, dx) for v in value]
    return value
drawings = []
for i in range(12):
    d = dict(kinds[i % len(kinds)])
    d["kind"] = shifted(d["kind"], -0.08 * (i // len(kinds)))
    d["id"] = str(uuid.UUID(int=0x1000 + i, version=4))
    d["clip_id"] = clip["id"]
    d["start"] = 0
    d["duration"] = clip["duration"]
    d["z_order"] = i
    drawings.append(d)
project["drawings"] = drawings
json.dump(project, open(project_path, "w"), indent=2)
PY
media=$(/usr/bin/python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))
c = next(m for m in p["media"] if m["id"] == p["active_clip_id"])
print(c.get("analysis_path") or c["original_path"])' "$work/project/project.json")
media=$work/project/$media
frames=$((seconds * 25))

# The application finds its tools once, at start-up, and gives each export the ffmpeg it found; so
# is the export here, instead of the devtool looking for its tools first.
ffmpeg_path=$(command -v ffmpeg)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# On a shared machine one export and one plain encode each move by a few per cent from run to run:
# each pair runs REPS times (3 by default), the export and plain ffmpeg one after the other, and the
# table gives the medians.
reps=${REPS:-3}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "export of ${frames} frames of the 1080p fixture clip with 12 drawings, 1920x1080 25/1, High;"
echo "medians of ${reps} runs of each, one after the other:"
printf '  %-8s %10s %12s %12s %14s   %s\n' codec "export s" "frames/s" "ffmpeg s" "export/ffmpeg" "each run's ratio"
for codec in h264 hevc prores; do
  case $codec in
    h264) ext=mp4; args=(-c:v libx264 -pix_fmt yuv420p -b:v 11404800 -movflags +faststart) ;;
    hevc) ext=mp4; args=(-c:v libx265 -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p
      -b:v 7983360 -movflags +faststart) ;;
    prores) ext=mov; args=(-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le) ;;
  esac
  exports=() plains=() ratios=()
  for ((run = 0; run < reps; ++run)); do
    start=$(now)
    "$devtool" export "$work/project" "$work/export-$codec.$ext" --codec "$codec" \
      --range 0 "$seconds" --ffmpeg "$ffmpeg_path" >/dev/null
    export_s=$(elapsed "$start" "$(now)")
    start=$(now)
    ffmpeg -nostdin -v error -i "$media" -frames:v "$frames" -f rawvideo -pix_fmt rgba -s 1920x1080 - |
      ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 25/1 -i pipe:0 \
        -map 0:v:0 "${args[@]}" "$work/plain-$codec.$ext"
    plain_s=$(elapsed "$start" "$(now)")
    rm -f "$work/export-$codec.$ext" "$work/plain-$codec.$ext"
    exports+=("$export_s") plains+=("$plain_s")
    ratios+=("$(awk -v e="$export_s" -v p="$plain_s" 'BEGIN { printf "%.2f", e / p }')")
  done
  export_s=$(printf '%s\n' "${exports[@]}" | median)
  plain_s=$(printf '%s\n' "${plains[@]}" | median)
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  awk -v c="$codec" -v e="$export_s" -v p="$plain_s" -v n="$frames" -v r="$ratio" -v all="${ratios[*]}" \
    'BEGIN { printf "  %-8s %10.2f %12.1f %12.2f %13.2fx   %s\n", c, e, n / e, p, r, all }'
done
echo

"$devtool" render-speed --frames 10
echo

echo "stage window while playing (bench/window_speed.sh):"
if [[ -x $here/window_speed.sh && -x $build/app/Kestrova ]]; then
  "$here/window_speed.sh" "$build" 2>&1 | sed 's/^/  /' || echo "  failed"
else
  echo "  not built"
fi
echo

echo "people scan:"
if grep -q "people-speed" < <("$devtool" 2>&1); then
  "$devtool" people-speed "$work/project" "$seconds" 2>&1 | sed 's/^/  /' || echo "  failed"
else
  echo "  not built"
fi
echo

echo "time to the first window frame:"
if [[ -x $here/startup_time.sh ]]; then
  "$here/startup_time.sh" "$build" 2>&1 | sed 's/^/  /' || echo "  failed"
else
  echo "  not built"
fi
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
