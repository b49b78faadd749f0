#!/usr/bin/env python3
"""Writes N separate shapes three ways: as a picture for vela-cutpath to trace, as the mask that
tracing feeds potrace, and as an SVG outline.

Usage: shapes.py N discs|squares DIR
  DIR/picture.pgm  1744 x 1140, black shapes on white: placed on the print canvas inside the
                   50-pixel margin at (50, 66) without scaling
  DIR/mask.pgm     1844 x 1240, the canvas as the "white" trace sees it: white shapes set apart
                   from the black background
  DIR/outline.svg  the same shapes as subpaths of one outline on the canvas (squares only)
"""
import math
import os
import random
import sys

PICTURE_WIDTH, PICTURE_HEIGHT = 1744, 1140
CANVAS_WIDTH, CANVAS_HEIGHT = 1844, 1240
LEFT, TOP = 50, 66


def centres(count):
    """A jittered grid over the picture, as many cells as shapes."""
    columns = math.ceil(math.sqrt(count * PICTURE_WIDTH / PICTURE_HEIGHT))
    rows = math.ceil(count / columns)
    cell = min(PICTURE_WIDTH / columns, PICTURE_HEIGHT / rows)
    dice = random.Random(count)
    points = []
    for i in range(count):
        x = (i % columns + 0.5) * PICTURE_WIDTH / columns
        y = (i // columns + 0.5) * PICTURE_HEIGHT / rows
        points.append((x + dice.uniform(-0.1, 0.1) * cell, y + dice.uniform(-0.1, 0.1) * cell))
    return points, cell


def spans(kind, x, y, size):
    """Rows and column ranges the shape covers, in picture pixels."""
    radius = size / 2
    for row in range(int(y - radius), int(y + radius) + 1):
        if kind == "squares":
            yield row, int(x - radius), int(x + radius)
        else:
            dy = row + 0.5 - y
            if abs(dy) <= radius:
                half = math.sqrt(radius * radius - dy * dy)
                yield row, int(round(x - half)), int(round(x + half))


def write_pgm(path, width, height, pixels):
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n255\n" % (width, height))
        out.write(bytes(pixels))


def main():
    count, kind, directory = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    points, cell = centres(count)
    size = min(0.5 * cell, 120)
    picture = bytearray(b"\xff" * (PICTURE_WIDTH * PICTURE_HEIGHT))
    mask = bytearray(CANVAS_WIDTH * CANVAS_HEIGHT)
    for x, y in points:
        for row, first, last in spans(kind, x, y, size):
            first, last = max(first, 0), min(last, PICTURE_WIDTH - 1)
            if 0 <= row < PICTURE_HEIGHT and first <= last:
                start = row * PICTURE_WIDTH
                picture[start + first:start + last + 1] = bytes(last - first + 1)
                start = (row + TOP) * CANVAS_WIDTH + LEFT
                mask[start + first:start + last + 1] = b"\xff" * (last - first + 1)
    write_pgm(os.path.join(directory, "picture.pgm"), PICTURE_WIDTH, PICTURE_HEIGHT, picture)
    write_pgm(os.path.join(directory, "mask.pgm"), CANVAS_WIDTH, CANVAS_HEIGHT, mask)
    if kind == "squares":
        data = " ".join("M%.1f,%.1f h%.1f v%.1f h%.1f Z" % (x + LEFT - size / 2, y + TOP - size / 2,
                                                            size, size, -size) for x, y in points)
        with open(os.path.join(directory, "outline.svg"), "w") as out:
            out.write('<svg xmlns="http://www.w3.org/2000/svg" width="25.6111in" height="14.9306in" '
                      'viewBox="0 0 1844 1240"><title>Squares</title>'
                      '<path stroke-width="1" d="%s"/></svg>\n' % data)


if __name__ == "__main__":
    main()
