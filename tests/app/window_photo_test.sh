#!/usr/bin/env bash
# Pictures as an analyst meets them in the window, under a virtual X server. A phone photo held
# upright (a JPEG stored on its side with an Exif orientation of 6) shows upright on the stage:
# its red half above its blue half. Then the active still and its thumbnail are a 76-byte PNG
# whose text chunk claims 2 GB, and an 8192 × 8192 picture at 16 bits, the active one: the first is
# refused naming its file, the second shows, and the window's resident memory stays far below what
# the picture's samples and two more full-size copies would take.
# usage: window_photo_test.sh KESTROVA
set -euo pipefail
kestrova=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/photo" "$work/big"
# 480 × 320 as stored: red on the left, blue on the right; turned a quarter clockwise it shows
# 320 × 480 with red on top.
convert -size 240x320 xc:red -size 240x320 xc:blue +append -quality 95 "$work/stored.jpg"
python3 - "$work/stored.jpg" "$work/photo/phone.jpg" <<'PY'
import struct, sys
jpeg = open(sys.argv[1], "rb").read()
tiff = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + b"\0" * 4
exif = b"Exif\0\0" + tiff
after_jfif = 4 + struct.unpack(">H", jpeg[4:6])[0]
segment = b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif
open(sys.argv[2], "wb").write(jpeg[:after_jfif] + segment + jpeg[after_jfif:])
PY
# A 1 × 1 PNG and then a text chunk whose length reads 0x7FFFFFF0: 76 bytes in all.
python3 - "$work/big/claims.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data, length=None):
    body = kind + data
    return struct.pack(">I", len(data) if length is None else length) + body + \
        struct.pack(">I", zlib.crc32(body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
png += chunk(b"tEXt", b"Comment\0x", 0x7FFFFFF0)
png += b"\0" * (76 - len(png))
open(sys.argv[1], "wb").write(png[:76])
PY
ffmpeg -v error -y -f lavfi -i "color=c=0x20A040:s=8192x8192" -frames:v 1 -pix_fmt rgba64be \
  "$work/big/big.png"

write_still_project "$work/photo" phone.jpg
write_still_project "$work/big" big.png claims.png

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"

# The box x0 y0 x1 y1 of a colour in a shot of the window, or nothing.
colour_box() {
  python3 "$work/screenshot.py" colour "$1" 0 0 1600 1000 "$2" "$3" "$4" 24
}

# The phone photo: red above blue, and taller than wide.
KESTROVA_PROJECT_DIR="$work/photo" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
upright=""
for _ in $(seq 1 120); do
  if ! import -window "$window" "$work/photo.png" 2>/dev/null; then
    sleep 0.25
    continue
  fi
  red=$(colour_box "$work/photo.png" 255 0 0)
  blue=$(colour_box "$work/photo.png" 0 0 255)
  if [ -n "$red" ] && [ -n "$blue" ]; then
    read -r rx0 ry0 rx1 ry1 <<<"$red"
    read -r bx0 by0 bx1 by1 <<<"$blue"
    if [ $((ry1 - ry0)) -gt 20 ] && [ $((by1 - by0)) -gt 20 ]; then
      upright="$rx0 $ry0 $rx1 $ry1 / $bx0 $by0 $bx1 $by1"
      break
    fi
  fi
  sleep 0.25
done
[ -n "${KEEP:-}" ] && cp "$work/photo.png" "$KEEP/" 2>/dev/null
[ -n "$upright" ] || fail "the photo does not show on the stage"
[ "$ry1" -le $((by0 + 2)) ] ||
  fail "the photo shows on its side: red $rx0 $ry0 $rx1 $ry1, blue $bx0 $by0 $bx1 $by1"
[ $((by1 - ry0)) -gt $((rx1 - rx0)) ] || fail "the photo is not taller than wide: $upright"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"

# The large picture on the stage and both thumbnails: the claiming PNG refused, memory bounded.
KESTROVA_LOG=debug KESTROVA_PROJECT_DIR="$work/big" "$kestrova" 2>"$work/kestrova.err" &
pid=$!
await_window
for _ in $(seq 1 600); do
  grep -q "claims.png: PNG header" "$work/kestrova.err" && break
  sleep 0.1
done
grep -q "claims.png: PNG header" "$work/kestrova.err" ||
  fail "the claiming PNG was not refused by its header with its path"
shown=""
for _ in $(seq 1 240); do
  if ! import -window "$window" "$work/big.png" 2>/dev/null; then
    sleep 0.25
    continue
  fi
  count=$(python3 "$work/screenshot.py" count "$work/big.png" 0 0 1600 1000 32 160 64 24)
  if [ "$count" -gt 40000 ]; then
    shown=yes
    break
  fi
  sleep 0.25
done
[ -n "${KEEP:-}" ] && cp "$work/big.png" "$work/kestrova.err" "$KEEP/" 2>/dev/null
[ -n "$shown" ] || fail "the large picture does not show on the stage"
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
echo "the window's resident peak: $((peak / 1024)) MiB"
# 256 MiB of RGBA for the stage and the window itself; the old reader held the 512 MiB of
# samples, two RGBA copies and a second decode for the thumbnail.
[ "$peak" -lt $((1200 * 1024)) ] || fail "the window's resident peak reached $((peak / 1024)) MiB"
kill -TERM "$pid"
wait "$pid" || fail "the window did not exit cleanly"
INNER
cp "$(dirname "$0")/window_session.sh" "$(dirname "$0")/../support/screenshot.py" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window photo test passed"
