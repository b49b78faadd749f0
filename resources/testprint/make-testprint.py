#!/usr/bin/env python3
"""Renders the built-in test print: testprint.jpg and its cut outline testprint.svg.

The motif is a mountain lake at golden hour on a sticker shaped like a rounded
rectangle with the sun breaking out of its top edge. Both files come from the same
geometry below, so the cut line follows the picture. The picture bleeds a little
past the cut line so that a slightly misplaced cut leaves no white edge.

Needs python3 (standard library only) and ImageMagick at /usr/bin/convert, which
turns the rendered pixels into the JPEG. Run it from anywhere; it writes next to itself.
"""

import math
import os
import random
import subprocess
import tempfile

WIDTH, HEIGHT = 1844, 1240
SEED = 20261218

# Sticker shape: rounded rectangle united with the sun disc, joined by round fillets.
BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM, BOX_RADIUS = 240, 300, 1604, 1120, 90
SUN_X, SUN_Y, SUN_OUTLINE_RADIUS, SUN_DISC_RADIUS = 1230, 330, 200, 120
FILLET_RADIUS = 36
BLEED = 14

HORIZON = 760

SKY_TOP = (34, 78, 156)
SKY_MIDDLE = (118, 168, 222)
SKY_HAZE = (255, 196, 142)
FAR_MOUNTAIN = (118, 124, 172)
SNOW = (238, 240, 252)
NEAR_HILL = (38, 78, 66)
WATER = (22, 66, 104)
MEADOW_FAR = (104, 168, 66)
MEADOW_NEAR = (38, 112, 38)
FLOWER_COLOURS = [(226, 40, 48), (250, 206, 40), (214, 58, 168), (250, 140, 30),
                  (250, 250, 246), (138, 82, 206)]


def clamp(value, low=0.0, high=1.0):
    return low if value < low else high if value > high else value


def smoothstep(edge0, edge1, value):
    t = clamp((value - edge0) / (edge1 - edge0))
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


class ValueNoise:
    """Smooth lattice noise in [0, 1], reproducible from its seed."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.values = [rng.random() for _ in range(256)]
        self.perm = list(range(256))
        rng.shuffle(self.perm)
        self.perm += self.perm

    def lattice(self, ix, iy):
        return self.values[self.perm[(self.perm[ix & 255] + iy) & 255]]

    def noise(self, x, y):
        ix, iy = math.floor(x), math.floor(y)
        fx, fy = x - ix, y - iy
        sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        top = self.lattice(ix, iy) + (self.lattice(ix + 1, iy) - self.lattice(ix, iy)) * sx
        bottom = self.lattice(ix, iy + 1) + (self.lattice(ix + 1, iy + 1) - self.lattice(ix, iy + 1)) * sx
        return top + (bottom - top) * sy

    def fbm(self, x, y, octaves):
        total, amplitude, norm = 0.0, 1.0, 0.0
        for _ in range(octaves):
            total += amplitude * self.noise(x, y)
            norm += amplitude
            amplitude *= 0.5
            x, y = x * 2.03, y * 2.03
        return total / norm


def box_distance(x, y):
    cx, cy = (BOX_LEFT + BOX_RIGHT) / 2, (BOX_TOP + BOX_BOTTOM) / 2
    qx = abs(x - cx) - ((BOX_RIGHT - BOX_LEFT) / 2 - BOX_RADIUS)
    qy = abs(y - cy) - ((BOX_BOTTOM - BOX_TOP) / 2 - BOX_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - BOX_RADIUS


def shape_distance(x, y):
    """Signed distance to the sticker outline (negative inside), fillets included."""
    a = box_distance(x, y)
    b = math.hypot(x - SUN_X, y - SUN_Y) - SUN_OUTLINE_RADIUS
    r = FILLET_RADIUS
    ux, uy = max(r - a, 0.0), max(r - b, 0.0)
    return max(r, min(a, b)) - math.hypot(ux, uy)


def fillet_points():
    """Where the fillets touch the box's top edge and the sun's outline."""
    centre_y = BOX_TOP - FILLET_RADIUS
    reach = SUN_OUTLINE_RADIUS + FILLET_RADIUS
    dx = math.sqrt(reach * reach - (centre_y - SUN_Y) ** 2)
    points = []
    for sign in (-1, 1):
        fx = SUN_X + sign * dx
        scale = SUN_OUTLINE_RADIUS / reach
        points.append(((fx, BOX_TOP), (SUN_X + (fx - SUN_X) * scale, SUN_Y + (centre_y - SUN_Y) * scale)))
    return points


def outline_path():
    (left_on_box, left_on_sun), (right_on_box, right_on_sun) = fillet_points()
    r, f, s = BOX_RADIUS, FILLET_RADIUS, SUN_OUTLINE_RADIUS

    def p(point):
        return "%.2f,%.2f" % point

    return " ".join([
        "M%d,%d" % (BOX_LEFT + r, BOX_TOP),
        "L" + p(left_on_box),
        "A%d,%d 0 0,0 %s" % (f, f, p(left_on_sun)),
        "A%d,%d 0 0,1 %s" % (s, s, p(right_on_sun)),
        "A%d,%d 0 0,0 %s" % (f, f, p(right_on_box)),
        "L%d,%d" % (BOX_RIGHT - r, BOX_TOP),
        "A%d,%d 0 0,1 %d,%d" % (r, r, BOX_RIGHT, BOX_TOP + r),
        "L%d,%d" % (BOX_RIGHT, BOX_BOTTOM - r),
        "A%d,%d 0 0,1 %d,%d" % (r, r, BOX_RIGHT - r, BOX_BOTTOM),
        "L%d,%d" % (BOX_LEFT + r, BOX_BOTTOM),
        "A%d,%d 0 0,1 %d,%d" % (r, r, BOX_LEFT, BOX_BOTTOM - r),
        "L%d,%d" % (BOX_LEFT, BOX_TOP + r),
        "A%d,%d 0 0,1 %d,%d" % (r, r, BOX_LEFT + r, BOX_TOP),
        "Z",
    ])


def write_svg(path):
    with open(path, "w", encoding="utf-8") as svg:
        svg.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        svg.write('<svg xmlns="http://www.w3.org/2000/svg" width="25.6111in" height="14.9306in"'
                  ' viewBox="0 0 1844 1240">\n')
        svg.write('  <title>Test print</title>\n')
        svg.write('  <path fill="none" stroke="#ff0000" stroke-width="1" d="%s"/>\n' % outline_path())
        svg.write('</svg>\n')


class Landscape:
    def __init__(self):
        self.clouds = ValueNoise(SEED)
        self.texture = ValueNoise(SEED + 1)
        ridges = ValueNoise(SEED + 2)
        self.far_ridge = [520 + 170 * (ridges.fbm(x / 260.0, 0.5, 5) - 0.5) * 2.2 for x in range(WIDTH)]
        self.near_ridge = [690 + 70 * (ridges.fbm(x / 150.0, 7.5, 4) - 0.5) * 2.0 for x in range(WIDTH)]
        self.meadow_top = [930 - 55 * math.sin(x / 310.0 + 0.8) - 18 * math.sin(x / 97.0)
                           + 12 * (ridges.fbm(x / 40.0, 3.3, 3) - 0.5) for x in range(WIDTH)]

    def sky(self, x, y):
        t = clamp((y - 110.0) / (HORIZON - 110.0))
        colour = mix(SKY_TOP, SKY_MIDDLE, smoothstep(0.0, 0.55, t))
        colour = mix(colour, SKY_HAZE, smoothstep(0.45, 1.0, t))
        sun = math.hypot(x - SUN_X, y - SUN_Y)
        if sun < SUN_DISC_RADIUS:
            limb = sun / SUN_DISC_RADIUS
            return mix((255, 250, 222), (255, 214, 96), limb ** 3)
        glow = math.exp(-(sun - SUN_DISC_RADIUS) / 110.0)
        colour = mix(colour, (255, 226, 150), 0.85 * glow)
        density = smoothstep(0.52, 0.78, self.clouds.fbm(x / 330.0, y / 95.0, 5))
        density *= smoothstep(HORIZON, HORIZON - 260, y) * smoothstep(SUN_DISC_RADIUS, 320, sun)
        if density > 0.0:
            light = clamp(0.55 + 0.45 * math.cos(math.atan2(y - SUN_Y, x - SUN_X) + 1.2))
            cloud = mix((196, 168, 184), (255, 246, 232), light)
            colour = mix(colour, cloud, density)
        return colour

    def upper(self, x, y):
        """Sky and mountains above the water line."""
        xi = min(max(int(x), 0), WIDTH - 1)
        far, near = self.far_ridge[xi], self.near_ridge[xi]
        if y < far:
            return self.sky(x, y)
        haze = smoothstep(far, HORIZON, y) * 0.55
        if y < near:
            slope = self.far_ridge[min(xi + 3, WIDTH - 1)] - self.far_ridge[max(xi - 3, 0)]
            light = 0.78 + 0.5 * clamp(0.5 + slope * 0.04) * smoothstep(far + 120, far, y)
            rock = light * (0.85 + 0.3 * self.texture.fbm(x / 31.0, y / 13.0, 3))
            colour = mix(tuple(c * rock for c in FAR_MOUNTAIN), SKY_HAZE, haze)
            snowline = 540 + 28 * self.texture.noise(x / 23.0, 1.7) + 14 * self.texture.noise(x / 6.0, y / 6.0)
            if y < snowline:
                return mix(colour, tuple(c * min(light, 1.0) for c in SNOW), smoothstep(snowline, snowline - 6, y))
            return colour
        trees = 0.65 + 0.6 * self.texture.fbm(x / 6.0, y / 11.0, 3)
        return mix(tuple(c * trees for c in NEAR_HILL), SKY_HAZE, 0.12 * smoothstep(near, HORIZON, y))

    def water(self, x, y):
        depth = (y - HORIZON) / 200.0
        ripple = 7.0 * math.sin(y * 0.42 + 3.0 * self.texture.noise(x / 60.0, y / 4.0)) * (0.3 + depth)
        mirrored = self.upper(x + ripple, 2 * HORIZON - y)
        colour = mix(mirrored, WATER, 0.28 + 0.35 * depth)
        glitter = self.texture.noise(x / 5.0, y / 1.5)
        sun_path = math.exp(-((x - SUN_X) / (70.0 + 160.0 * depth)) ** 2)
        if glitter > 0.72:
            colour = mix(colour, (255, 240, 190), sun_path * (glitter - 0.72) * 3.0)
        return colour

    def meadow(self, x, y, top):
        t = clamp((y - top) / (BOX_BOTTOM - top))
        colour = mix(MEADOW_FAR, MEADOW_NEAR, t)
        blades = 0.78 + 0.42 * self.texture.fbm(x / (2.0 + 4 * t), y / (9.0 + 20 * t), 3)
        return tuple(c * blades for c in colour)

    def pixel(self, x, y):
        """Colour and region (1 sky and land, 2 water, 3 meadow) at a pixel."""
        top = self.meadow_top[x]
        if y >= top:
            return self.meadow(x, y, top), 3
        if y >= HORIZON:
            return self.water(x, y), 2
        return self.upper(x, y), 1


class Canvas:
    def __init__(self):
        self.rgb = [[(255.0, 255.0, 255.0)] * WIDTH for _ in range(HEIGHT)]
        self.region = [bytearray(WIDTH) for _ in range(HEIGHT)]

    def blend(self, x, y, colour, alpha):
        if 0 <= x < WIDTH and 0 <= y < HEIGHT and alpha > 0.0:
            self.rgb[y][x] = mix(self.rgb[y][x], colour, min(alpha, 1.0))

    def disc(self, cx, cy, radius, colour, only_region):
        for y in range(int(cy - radius - 1), int(cy + radius + 2)):
            for x in range(int(cx - radius - 1), int(cx + radius + 2)):
                if 0 <= y < HEIGHT and 0 <= x < WIDTH and self.region[y][x] == only_region:
                    self.blend(x, y, colour, radius + 0.5 - math.hypot(x - cx, y - cy))

    def polygon(self, points, colour, alpha, only_region):
        top = max(int(min(p[1] for p in points)), 0)
        bottom = min(int(max(p[1] for p in points)) + 1, HEIGHT - 1)
        for y in range(top, bottom + 1):
            crossings = []
            for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
                if (y0 <= y + 0.5) != (y1 <= y + 0.5):
                    crossings.append(x0 + (y + 0.5 - y0) * (x1 - x0) / (y1 - y0))
            crossings.sort()
            for start, end in zip(crossings[::2], crossings[1::2]):
                for x in range(max(int(start + 0.5), 0), min(int(end + 0.5), WIDTH)):
                    if self.region[y][x] == only_region:
                        self.blend(x, y, colour, alpha)


def pine(base_x, base_y, height, flip):
    """A pine silhouette as one polygon; flip mirrors it downwards for the reflection."""
    sign = -1 if flip else 1
    width = height * 0.42
    points = [(base_x - width * 0.08, base_y), (base_x - width * 0.08, base_y - sign * height * 0.12)]
    for tier in range(4):
        level = 0.12 + tier * 0.21
        spread = width * (1.0 - tier * 0.2) / 2
        points.append((base_x - spread, base_y - sign * height * level))
        points.append((base_x - spread * 0.45, base_y - sign * height * (level + 0.14)))
    points.append((base_x, base_y - sign * height))
    right = [(2 * base_x - x, y) for x, y in reversed(points)]
    return points + right


def render(canvas, landscape):
    for y in range(BOX_TOP - SUN_OUTLINE_RADIUS - BLEED - 30, BOX_BOTTOM + BLEED + 2):
        row, regions = canvas.rgb[y], canvas.region[y]
        for x in range(BOX_LEFT - BLEED - 2, BOX_RIGHT + BLEED + 2):
            if shape_distance(x + 0.5, y + 0.5) - BLEED < 0.5:
                row[x], regions[x] = landscape.pixel(x, y)


def decorate(canvas, landscape):
    rng = random.Random(SEED + 3)
    for base_x, height in ((330, 150), (372, 196), (418, 132), (1500, 120), (1548, 168)):
        base_y = min(landscape.near_ridge[base_x] + 40, HORIZON)
        canvas.polygon(pine(base_x, base_y, height, False), (20, 48, 36), 1.0, 1)
        canvas.polygon(pine(base_x, 2 * HORIZON - base_y, height, True), (14, 40, 46), 0.45, 2)
    for _ in range(900):
        x = rng.uniform(BOX_LEFT - BLEED, BOX_RIGHT + BLEED)
        top = landscape.meadow_top[int(x)]
        depth = rng.random() ** 0.7
        y = top + 10 + depth * (BOX_BOTTOM + BLEED - top - 10)
        size = 2.0 + 12.0 * depth ** 2
        colour = rng.choice(FLOWER_COLOURS)
        if size > 6.0:
            for petal in range(5):
                angle = petal * 2 * math.pi / 5 + rng.random()
                canvas.disc(x + math.cos(angle) * size * 0.55, y + math.sin(angle) * size * 0.55,
                            size * 0.5, colour, 3)
            canvas.disc(x, y, size * 0.32, (240, 170, 30), 3)
        else:
            canvas.disc(x, y, size * 0.6, colour, 3)


def finish(canvas):
    """Clips to the sticker shape with a soft edge, adds a vignette and a little grain."""
    rng = random.Random(SEED + 4)
    cx, cy = WIDTH / 2, (BOX_TOP + BOX_BOTTOM) / 2
    far = math.hypot(BOX_RIGHT - cx, BOX_BOTTOM - cy)
    pixels = bytearray()
    for y in range(HEIGHT):
        row = canvas.rgb[y]
        for x in range(WIDTH):
            if not canvas.region[y][x]:
                pixels += b"\xff\xff\xff"
                continue
            coverage = clamp(0.5 - (shape_distance(x + 0.5, y + 0.5) - BLEED))
            shade = (1.0 - 0.22 * (math.hypot(x - cx, y - cy) / far) ** 2) + (rng.random() - 0.5) * 0.05
            colour = mix((255, 255, 255), tuple(c * shade for c in row[x]), coverage)
            pixels += bytes(int(clamp(c, 0, 255) + 0.5) for c in colour)
    return pixels


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_svg(os.path.join(here, "testprint.svg"))
    landscape = Landscape()
    canvas = Canvas()
    render(canvas, landscape)
    decorate(canvas, landscape)
    pixels = finish(canvas)
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "testprint.ppm")
        with open(raw, "wb") as ppm:
            ppm.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
            ppm.write(pixels)
        subprocess.run(["/usr/bin/convert", raw, "-blur", "0x0.6", "-strip", "-sampling-factor", "4:2:0",
                        "-quality", "90", os.path.join(here, "testprint.jpg")], check=True)


if __name__ == "__main__":
    main()
