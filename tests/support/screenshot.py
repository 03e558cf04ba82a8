#!/usr/bin/env python3
"""Reads screenshots of the window tests (PNG through ImageMagick's PPM).

As a module (PYTHONPATH holding this folder):
  load(png, region)          width, height and RGB bytes of a screenshot or of a region of it
  pixels(png, x0, y0, x1, y1)  (x, y, r, g, b) of every pixel in a box
  box(png, test, step, longest)  the box of the rows and columns a colour fills
  stage(png, test, longest)  the stage's box, which must be a 16:9 picture

As a command:
  stage SHOT green|bright    x0 y0 x1 y1 of the stage: the pitch's green, or the one large bright
                             box among the window's dark panels (its longest run of rows and
                             columns, apart from the scrub bar's bright row)
  colour SHOT X Y W H R G B [TOLERANCE]
                             x0 y0 x1 y1 (inclusive) of the pixels of a colour in a rectangle,
                             or nothing when there is none
  count SHOT X Y W H R G B [TOLERANCE]
                             how many pixels of the rectangle have the colour
  bands SHOT X Y W H R G B [TOLERANCE [LEAST]]
                             "first last" of each band of adjacent rows with at least LEAST
                             (1) pixels of the colour, in screen rows, one band a line
  white SHOT X0 Y0 X1 Y1     how many near-white pixels a box holds
  changed A B X0 Y0 X1 Y1    how many pixels of a box differ clearly between two shots
  player PEOPLE FRAME ID X0 Y0 X1 Y1
                             a player of the 640 x 360 fixture's people file on the stage box:
                             his box centre x y, feet x y and height in screen pixels
"""
import json
import subprocess
import sys


def load(png, region=None):
    """Width, height and RGB bytes of the screenshot, or of its region (x, y, w, h)."""
    command = ["convert", png]
    if region is not None:
        x, y, w, h = region
        command += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    command += ["-alpha", "off", "-depth", "8", "ppm:-"]
    ppm = subprocess.run(command, check=True, capture_output=True).stdout
    # P6 header: magic, width, height and maxval, each ended by one white-space byte.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), ppm[pos + 1:]


def pixels(png, x0, y0, x1, y1, step=1):
    """(x, y, r, g, b) of every pixel (every step-th one) of the box x0..x1, y0..y1 (exclusive)."""
    width, height, data = load(png)
    for y in range(max(y0, 0), min(y1, height), step):
        for x in range(max(x0, 0), min(x1, width), step):
            i = 3 * (width * y + x)
            yield x, y, data[i], data[i + 1], data[i + 2]


def _longest(counts):
    """The longest run of the rows (columns) that are at least half filled; gaps of up to two
    pixels do not break a run."""
    keep = sorted(v for v, n in counts.items() if n >= max(counts.values()) / 2)
    best, start = (keep[0], keep[0]), keep[0]
    for a, b in zip(keep, keep[1:] + [None]):
        if b is None or b > a + 2:
            if a - start > best[1] - best[0]:
                best = (start, a)
            start = b
    return best


def box(png, test, step=1, longest=False):
    """x0 y0 x1 y1 (exclusive) of the rows and columns where the colour of test(r, g, b) fills at
    least half as many pixels as in its fullest row (column), so that small items of the colour
    elsewhere in the window do not count; with longest, only their longest run. Sampled every
    step-th pixel. Exits with a message when no pixel has the colour."""
    rows, cols = {}, {}
    for x, y, r, g, b in pixels(png, 0, 0, 1 << 20, 1 << 20, step):
        if test(r, g, b):
            rows[y] = rows.get(y, 0) + 1
            cols[x] = cols.get(x, 0) + 1
    if not rows:
        sys.exit("no pixel of the colour on the screen")
    if longest:
        (x0, x1), (y0, y1) = _longest(cols), _longest(rows)
    else:
        ys = [y for y, n in rows.items() if n >= max(rows.values()) / 2]
        xs = [x for x, n in cols.items() if n >= max(cols.values()) / 2]
        x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
    return x0, y0, x1 + 1, y1 + 1


def green(r, g, b):
    return g > r + 40 and g > b + 40


def bright(r, g, b):
    return max(r, g, b) > 70


def stage(png, test=green, longest=False):
    """The stage's box x0 y0 x1 y1, from the pixels of test; exits unless it is a 16:9 picture at
    least 320 pixels wide."""
    x0, y0, x1, y1 = box(png, test, longest=longest)
    if x1 - x0 < 320 or abs((x1 - x0) / (y1 - y0) - 16 / 9) > 0.03:
        sys.exit("the pitch is not a 16:9 stage: %d %d %d %d" % (x0, y0, x1, y1))
    return x0, y0, x1, y1


def _matches(png, region, colour, tolerance):
    """(x, y) in screen pixels of the pixels of the region that have the colour."""
    x, y, w, h = region
    width, height, data = load(png, region)
    for row in range(height):
        base = row * width * 3
        for col in range(width):
            i = base + col * 3
            if all(abs(data[i + k] - colour[k]) <= tolerance for k in range(3)):
                yield x + col, y + row


def _colour_args(args):
    region = tuple(int(v) for v in args[1:5])
    colour = tuple(int(v) for v in args[5:8])
    tolerance = int(args[8]) if len(args) > 8 else 0
    return args[0], region, colour, tolerance


def white(png, x0, y0, x1, y1):
    return sum(1 for _, _, r, g, b in pixels(png, x0, y0, x1, y1) if min(r, g, b) >= 225)


def changed(a, b, x0, y0, x1, y1):
    before = {(x, y): (r, g, bl) for x, y, r, g, bl in pixels(a, x0, y0, x1, y1)}
    return sum(1 for x, y, r, g, bl in pixels(b, x0, y0, x1, y1)
               if max(abs(r - before[x, y][0]), abs(g - before[x, y][1]),
                      abs(bl - before[x, y][2])) >= 60)


def player(people, frame, ident, x0, y0, x1, y1):
    found = [p for p in json.load(open(people))["people"][frame] if p["id"] == int(ident)]
    if not found:
        sys.exit("no player %s at frame %s" % (ident, frame))
    p = found[0]
    # Frame pixels of the 640 x 360 fixture to the screen.
    sx, sy = (int(x1) - int(x0)) / 640.0, (int(y1) - int(y0)) / 360.0
    fx, fy = p["feet"]
    return (round(int(x0) + fx * sx), round(int(y0) + (fy - p["height"] / 2) * sy),
            round(int(x0) + fx * sx), round(int(y0) + fy * sy), round(p["height"] * sy))


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "stage":
        kind = args[1] if len(args) > 1 else "green"
        print(*stage(args[0], bright if kind == "bright" else green, longest=kind == "bright"))
    elif command == "colour":
        found = list(_matches(*_colour_args(args)))
        if found:
            xs, ys = [p[0] for p in found], [p[1] for p in found]
            print(min(xs), min(ys), max(xs), max(ys))
    elif command == "count":
        print(sum(1 for _ in _matches(*_colour_args(args))))
    elif command == "bands":
        least = int(args[9]) if len(args) > 9 else 1
        per_row = {}
        for _, y in _matches(*_colour_args(args)):
            per_row[y] = per_row.get(y, 0) + 1
        band = None
        for y in sorted(y for y, n in per_row.items() if n >= least):
            if band and y == band[1] + 1:
                band[1] = y
            else:
                if band:
                    print(*band)
                band = [y, y]
        if band:
            print(*band)
    elif command == "white":
        print(white(args[0], *(int(v) for v in args[1:])))
    elif command == "changed":
        print(changed(args[0], args[1], *(int(v) for v in args[2:])))
    elif command == "player":
        print(*player(*args))
    else:
        sys.exit("unknown command %s" % command)


if __name__ == "__main__":
    main(sys.argv)
