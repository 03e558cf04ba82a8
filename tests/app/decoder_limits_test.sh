#!/usr/bin/env bash
# The decoder library's own limits, the second guard behind the header check, in a program that
# loads the library lazily as the window does: kestrova-devtool import-local on a 37 × 11 picture
# of a kind that the library decodes whole (a floating-point TIFF, here under a .png name; the kinds
# read row by row never reach it).
# A stricter pixel or side limit the user set is what the library applies (so the program set the
# limits before the library read them, and kept the stricter ones); a looser one is replaced by
# the budget, under which the picture is imported.
# usage: decoder_limits_test.sh KESTROVA_DEVTOOL
set -euo pipefail
devtool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 37x11 gradient:red-blue -depth 32 -define quantum:format=floating-point \
  -compress zip "tiff:$work/small.png"

# usage: import EXPECTED_STATUS VARIABLE=VALUE
import() {
  local status=0
  env "$2" "$devtool" import-local "$work/project" "$work/small.png" >"$work/out" 2>"$work/err" ||
    status=$?
  if [ "$status" -ne "$1" ]; then
    echo "with $2 the import ended with status $status"
    cat "$work/out" "$work/err"
    exit 1
  fi
}

import 1 OPENCV_IO_MAX_IMAGE_PIXELS=100
grep -q "Image open failed: .*small.png: .*CV_IO_MAX_IMAGE_PIXELS" "$work/err" ||
  { echo "the library's pixel limit did not refuse the picture:"; cat "$work/err"; exit 1; }
import 1 OPENCV_IO_MAX_IMAGE_WIDTH=36
grep -q "CV_IO_MAX_IMAGE_WIDTH" "$work/err" ||
  { echo "the library's width limit did not refuse the picture:"; cat "$work/err"; exit 1; }
for looser in OPENCV_IO_MAX_IMAGE_PIXELS=99999999999 OPENCV_IO_MAX_IMAGE_HEIGHT=lots; do
  import 0 "$looser"
  grep -q '"width": *37' "$work/out" || { echo "with $looser:"; cat "$work/out"; exit 1; }
done
echo "decoder limits test passed"
