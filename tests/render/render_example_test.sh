#!/usr/bin/env bash
# Renders the example scene headless (no display) over a generated pitch picture and checks the
# PNG and the raw RGBA bytes. Usage: render_example_test.sh DEVTOOL SCENE WORK_DIR
set -euo pipefail
devtool=$1 scene=$2 work=$3
mkdir -p "$work"
cp "$scene" "$work/scene.json"
convert -size 1280x720 gradient:'rgb(52,150,64)-rgb(30,105,42)' "$work/pitch.png"
rm -f "$work/frame.png" "$work/frame.rgba"
env -u DISPLAY -u WAYLAND_DISPLAY "$devtool" render "$work/scene.json" --out "$work/frame.png" \
  --raw "$work/frame.rgba" --repeat 2
[ "$(identify -format '%wx%h' "$work/frame.png")" = 1280x720 ]
[ "$(stat -c %s "$work/frame.rgba")" -eq $((1280 * 720 * 4)) ]
