#!/usr/bin/env python3
"""Prints the bounding box (x0 y0 x1 y1, screen pixels) of the pixels of a colour inside a
rectangle of a screenshot, or nothing when there is none.
usage: find_colour.py SCREEN.png X Y W H R G B [TOLERANCE]"""
import subprocess
import sys


def main():
    png = sys.argv[1]
    x, y, w, h, r, g, b = (int(v) for v in sys.argv[2:9])
    tol = int(sys.argv[9]) if len(sys.argv) > 9 else 0
    ppm = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "ppm:-"],
                         check=True, capture_output=True).stdout
    # P6 header: magic, width, height and maxval, each ended by one whitespace byte.
    tokens = []
    pos = 0
    while len(tokens) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        tokens.append(ppm[pos:end])
        pos = end + 1
    width, height = int(tokens[1]), int(tokens[2])
    data = ppm[pos:]
    box = None
    for row in range(height):
        base = row * width * 3
        for col in range(width):
            i = base + col * 3
            if (abs(data[i] - r) <= tol and abs(data[i + 1] - g) <= tol
                    and abs(data[i + 2] - b) <= tol):
                if box is None:
                    box = [col, row, col, row]
                else:
                    box = [min(box[0], col), min(box[1], row), max(box[2], col), max(box[3], row)]
    if box:
        print(box[0] + x, box[1] + y, box[2] + x, box[3] + y)


main()
