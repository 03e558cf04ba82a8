#!/usr/bin/env bash
# The export and YouTube sheets in the application window under a virtual X server. HOME is a
# temporary folder with a Videos folder and the project a copy of the small match fixture: the top
# bar's "Export", then "Export Video", write Videos/analysis_export.mp4 (H.264, the clip's size,
# 25/1) and the sheet shows "Saved:". A link typed into the media panel opens the YouTube sheet,
# whose preview runs the stand-in yt-dlp. Screenshots of both sheets stay in OUT.
# "Download & Import" then adds the stand-in's clip to the project as a Ready YouTube clip.
# usage: window_sheets_test.sh KESTROVA FIXTURE_PROJECT STAND_INS OUT
set -euo pipefail
kestrova=$1
fixture=$2
stand_ins=$3
out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out" "$work/home/Videos"
cp -r "$fixture" "$work/project"

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
stand_ins=$3
out=$4
screenshot=$5
accent="61 220 132"
HOME="$work/home" XDG_CONFIG_HOME= PATH="$stand_ins:$PATH" KESTROVA_PROJECT_DIR="$work/project" \
  KESTROVA_STAND_IN_CLIP="$work/project/media/match.mp4" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
sleep 1.5
xdotool windowfocus --sync "$window" 2>/dev/null || true

shot() { import -window "$window" "$1"; }
# The box "x0 y0 x1 y1" (inclusive) of the accent pixels inside a region "X Y W H" of a screenshot,
# in window pixels.
accent_box() { python3 "$screenshot" colour "$1" $2 $accent; }
# Clicks the centre of a box "x0 y0 x1 y1".
click_box() {
  local x0 y0 x1 y1
  read -r x0 y0 x1 y1 <<<"$1"
  xdotool mousemove --window "$window" $(((x0 + x1 + 1) / 2)) $(((y0 + y1 + 1) / 2)) click 1
}
# Clicks the lowest accent-filled button inside the region "X Y W H": the last band of rows with
# at least 60 accent pixels each, at the centre of the accent pixels in that band.
click_lowest_button() {
  local band first last x w box
  band=$(python3 "$screenshot" bands "$1" $2 $accent 0 60 | tail -n 1)
  [ -n "$band" ] || return 1
  read -r first last <<<"$band"
  read -r x _ w _ <<<"$2"
  box=$(accent_box "$1" "$x $first $w $((last - first + 1))")
  [ -n "$box" ] || return 1
  click_box "$box"
}
size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p')
width=${size%x*}
height=${size#*x}

# "Export" is the accent button at the right end of the top bar.
shot "$work/main.png"
box=$(accent_box "$work/main.png" "$((width - 200)) 0 200 46")
read -r x0 _ x1 _ <<<"${box:-0 0 0 0}"
[ -n "$box" ] && [ $((x1 - x0 + 1)) -gt 20 ] || fail "no Export button in the top bar ($box)"
click_box "$box"
sleep 1

# The sheet is 540 × 490 at the centre; "Export Video" is the accent button in its lowest part.
left=$(((width - 540) / 2))
top=$(((height - 490) / 2))
shot "$out/export_sheet.png"
region="$left $((top + 360)) 540 130"
click_lowest_button "$out/export_sheet.png" "$region" || fail "no Export Video button in the sheet"

saved="$work/home/Videos/analysis_export.mp4"
for _ in $(seq 1 600); do
  [ -s "$saved" ] && ! pgrep -P "$pid" ffmpeg >/dev/null && break
  sleep 0.1
done
[ -s "$saved" ] || fail "no export in Videos"
sleep 1
shot "$out/export_saved.png"
# "Saved:" shows the path in the accent colour above the button: two accent rows now.
rows=$(python3 "$screenshot" bands "$out/export_saved.png" $region $accent | wc -l)
[ "$rows" -ge 2 ] || fail "the sheet does not show the saved file ($rows accent rows)"
cp "$saved" "$out/analysis_export.mp4"

# Close the sheet with its close button, type a link into the media panel's field and add it: the
# YouTube sheet opens on that link, and Enter in its link field previews it through the stand-in,
# whose thumbnail is plain green.
xdotool mousemove --window "$window" $((left + 540 - 18)) $((top + 11)) click 1
sleep 0.5
xdotool mousemove --window "$window" 75 98 click 1
sleep 0.3
xdotool type --delay 10 "https://www.youtube.com/watch?v=stand-in"
sleep 0.3
shot "$work/panel.png"
box=$(accent_box "$work/panel.png" "0 78 260 40")
[ -n "$box" ] || fail "no Add button in the media panel"
click_box "$box"
sleep 1
yleft=$(((width - 520) / 2))
ytop=$(((height - 440) / 2))
xdotool mousemove --window "$window" $((yleft + 150)) $((ytop + 53)) click 1
sleep 0.3
xdotool key Return
green=0
for _ in $(seq 1 100); do
  shot "$out/youtube_sheet.png"
  green=$(python3 "$screenshot" count "$out/youtube_sheet.png" $yleft $ytop 520 200 0 128 0 13)
  [ "$green" -gt 1000 ] && break
  sleep 0.2
done
[ "$green" -gt 1000 ] || fail "the YouTube sheet shows no preview picture ($green green pixels)"

# "Download & Import" (the accent button in the sheet's lower part) imports the stand-in's clip.
click_lowest_button "$out/youtube_sheet.png" "$yleft $((ytop + 240)) 520 200" ||
  fail "no Download & Import button in the sheet"
imported=no
for _ in $(seq 1 600); do
  if python3 - "$work/project/project.json" 2>/dev/null <<'PY'
import json, sys
media = json.load(open(sys.argv[1]))["media"]
yt = [m for m in media if m.get("source_label") == "YouTube"]
assert len(yt) == 1 and yt[0]["status"] == "Ready" and yt[0]["name"] == "Stand-in match", yt
assert yt[0]["source_url"] == "https://www.youtube.com/watch?v=stand-in"
assert yt[0]["width"] == 640 and yt[0].get("analysis_path")
PY
  then
    imported=yes
    break
  fi
  sleep 0.1
done
[ "$imported" = yes ] || fail "the YouTube import was not saved: $(cat "$work/project/project.json")"
shot "$out/youtube_imported.png"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the window with status $status"
INNER
# A random first display number keeps parallel runs from racing for the same one.
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
  bash "$work/session.sh" "$kestrova" "$work" "$stand_ins" "$out" \
  "$(cd "$(dirname "$0")/../support" && pwd)/screenshot.py"

# The export: H.264 at the clip's size and frame rate.
streams=$(ffprobe -v error -select_streams v:0 \
  -show_entries stream=codec_name,width,height,r_frame_rate -of csv=p=0 "$out/analysis_export.mp4")
[ "$streams" = "h264,640,360,25/1" ] || { echo "the export reads back as $streams"; exit 1; }
echo "window sheets test passed"
