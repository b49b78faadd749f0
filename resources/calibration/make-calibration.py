#!/usr/bin/env python3
"""Draws the cutter calibration sheet: calibration.png and its outline calibration.svg.

The sheet shows the calibration rectangle (x 204, y 64, 1417 x 1063 pixels, about
120 x 90 mm) as a dark frame for the cutter's mark sensor. Each side is a bar as
thick as the sheet's corner mark and centred on the rectangle's edge, so that a
search from either side, averaged, lands on the edge itself; the top-left corner
coincides with the corner mark the printer adds. The bars run on past the corners,
because the sensor crosses them 24 pixels outside the rectangle. The interior stays
white for the knife test; the sheet's own outline is cut inside the frame along a
faint dashed guide, so the finished cut shows at a glance whether it runs true.

The SVG's description "CALIBRATION" is what makes the Orla cutter calibrate with
this sheet instead of just cutting it. Its frame paths have stroke-width 0: they are
printed, not cut.

Needs python3 and ImageMagick at /usr/bin/convert with the DejaVu fonts.
"""

import os
import subprocess

WIDTH, HEIGHT = 1844, 1240
RECT_X, RECT_Y, RECT_WIDTH, RECT_HEIGHT = 204, 64, 1417, 1063
BAR = 6
OVERRUN = 40
CUT_INSET = 40
CUT_RADIUS = 24
GUIDE = "#b4b4b4"
LABEL = "#8c8c8c"
FONT = "DejaVu-Sans"
FONT_BOLD = "DejaVu-Sans-Bold"


def frame_bars():
    """The four bars as (left, top, right, bottom) in pixels, right and bottom exclusive."""
    left, top = RECT_X, RECT_Y
    right, bottom = RECT_X + RECT_WIDTH, RECT_Y + RECT_HEIGHT
    half = BAR // 2
    horizontal = (left - OVERRUN, right + OVERRUN)
    vertical = (top - OVERRUN, bottom + OVERRUN)
    return [
        (horizontal[0], top - half, horizontal[1], top + half),
        (horizontal[0], bottom - half, horizontal[1], bottom + half),
        (left - half, vertical[0], left + half, vertical[1]),
        (right - half, vertical[0], right + half, vertical[1]),
    ]


def cut_rectangle():
    return (RECT_X + CUT_INSET, RECT_Y + CUT_INSET,
            RECT_X + RECT_WIDTH - CUT_INSET, RECT_Y + RECT_HEIGHT - CUT_INSET)


def cut_path():
    left, top, right, bottom = cut_rectangle()
    r = CUT_RADIUS
    return ("M%d,%d L%d,%d A%d,%d 0 0,1 %d,%d L%d,%d A%d,%d 0 0,1 %d,%d "
            "L%d,%d A%d,%d 0 0,1 %d,%d L%d,%d A%d,%d 0 0,1 %d,%d Z" % (
                left + r, top, right - r, top, r, r, right, top + r,
                right, bottom - r, r, r, right - r, bottom,
                left + r, bottom, r, r, left, bottom - r,
                left, top + r, r, r, left + r, top))


def write_svg(path):
    with open(path, "w", encoding="utf-8") as svg:
        svg.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        svg.write('<svg xmlns="http://www.w3.org/2000/svg" width="25.6111in" height="14.9306in"'
                  ' viewBox="0 0 1844 1240">\n')
        svg.write('  <title>Sticker Cutter Calibration</title>\n')
        svg.write('  <description>CALIBRATION</description>\n')
        for left, top, right, bottom in frame_bars():
            svg.write('  <path fill="#000000" stroke="none" stroke-width="0" d="M%d,%d L%d,%d L%d,%d L%d,%d Z"/>\n'
                      % (left, top, right, top, right, bottom, left, bottom))
        svg.write('  <path fill="none" stroke="#ff0000" stroke-width="1" d="%s"/>\n' % cut_path())
        svg.write('</svg>\n')


def write_png(path):
    left, top, right, bottom = cut_rectangle()
    draw = ["/usr/bin/convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:white", "+antialias", "-fill", "black"]
    for bar_left, bar_top, bar_right, bar_bottom in frame_bars():
        draw += ["-draw", "rectangle %d,%d %d,%d" % (bar_left, bar_top, bar_right - 1, bar_bottom - 1)]
    draw += ["-antialias", "-fill", "none", "-stroke", GUIDE, "-strokewidth", "2",
             "-draw", "stroke-dasharray 14 10 roundrectangle %d,%d %d,%d %d,%d"
             % (left, top, right, bottom, CUT_RADIUS, CUT_RADIUS),
             "-stroke", "none", "-fill", LABEL, "-gravity", "SouthEast",
             "-font", FONT_BOLD, "-pointsize", "44",
             "-annotate", "+%d+%d" % (WIDTH - right + 30, HEIGHT - bottom + 96), "Sticker Cutter Calibration",
             "-font", FONT, "-pointsize", "24",
             "-annotate", "+%d+%d" % (WIDTH - right + 30, HEIGHT - bottom + 58),
             "Frame 120.0 x 90.0 mm (1417 x 1063 pixels at 300 dpi)",
             "-annotate", "+%d+%d" % (WIDTH - right + 30, HEIGHT - bottom + 24),
             "The cut follows the dashed line, 3.4 mm inside the frame",
             "-strip", "-define", "png:color-type=2", "-depth", "8", path]
    subprocess.run(draw, check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_svg(os.path.join(here, "calibration.svg"))
    write_png(os.path.join(here, "calibration.png"))


if __name__ == "__main__":
    main()
