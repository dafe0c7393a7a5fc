#!/usr/bin/python3
"""Draws the page backdrop ui/assets/header.png (1695 x 928, RGB).

A night valley lit from below by forges: layered ridges in haze, a keep on a
crag, a blood moon with ravens, a burning valley and sparks rising from it.
Run: /usr/bin/python3 tools/art/backdrop.py  (Pillow, pycairo)."""
import math
import os
import random
import sys

import cairo
from PIL import Image, ImageChops, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import ROOT, fractal_noise, raven_path, rgb, save_png, surface, to_image  # noqa: E402

W, H = 1695, 928
FOCUS_X = 0.69 * W      # the lit heart of the scene, right of centre (the logo sits left)


def ridge(rng, base, amplitude, roughness, points=257, peaks=()):
    """Midpoint displacement ridge line: a list of (x, y) across the width."""
    heights = [0.0] * points
    heights[0] = rng.uniform(-1, 1)
    heights[-1] = rng.uniform(-1, 1)
    step = points - 1
    scale = 1.0
    while step > 1:
        half = step // 2
        for i in range(half, points - 1, step):
            heights[i] = (heights[i - half] + heights[i + half]) / 2 + rng.uniform(-scale, scale)
        scale *= roughness
        step = half
    out = []
    for i, h in enumerate(heights):
        x = i / (points - 1) * W
        y = base - h * amplitude
        for px, height, width in peaks:
            d = (x - px) / width
            y -= height * math.exp(-d * d)
        out.append((x, y))
    return out


def fill_ridge(cr, line, top_colour, bottom_colour, top_y, bottom_y=H):
    cr.move_to(0, H)
    for x, y in line:
        cr.line_to(x, y)
    cr.line_to(W, H)
    cr.close_path()
    g = cairo.LinearGradient(0, top_y, 0, bottom_y)
    g.add_color_stop_rgb(0, *top_colour)
    g.add_color_stop_rgb(1, *bottom_colour)
    cr.set_source(g)
    cr.fill()


def ridge_y(line, x):
    for (x0, y0), (x1, y1) in zip(line, line[1:]):
        if x0 <= x <= x1:
            t = (x - x0) / (x1 - x0) if x1 > x0 else 0
            return y0 + (y1 - y0) * t
    return line[-1][1]


def sky(cr):
    g = cairo.LinearGradient(0, 0, 0, H)
    g.add_color_stop_rgb(0.0, *rgb('#0a0507'))
    g.add_color_stop_rgb(0.35, *rgb('#1c0b0e'))
    g.add_color_stop_rgb(0.58, *rgb('#44151a'))
    g.add_color_stop_rgb(0.72, *rgb('#7a2a1f'))
    g.add_color_stop_rgb(1.0, *rgb('#2a0e10'))
    cr.set_source(g)
    cr.paint()
    # the valley's fire light on the underside of the sky
    for radius, alpha in ((1.05 * H, 0.5), (0.55 * H, 0.45), (0.25 * H, 0.35)):
        r = cairo.RadialGradient(FOCUS_X, 0.74 * H, 0, FOCUS_X, 0.74 * H, radius)
        r.add_color_stop_rgba(0, *rgb('#f08a52', alpha))
        r.add_color_stop_rgba(0.45, *rgb('#b3222c', alpha * 0.45))
        r.add_color_stop_rgba(1, *rgb('#b3222c', 0))
        cr.set_source(r)
        cr.paint()


def stars(cr, rng):
    for _ in range(260):
        x = rng.uniform(0, W)
        y = rng.uniform(0, 0.5 * H) ** 1.0
        fade = max(0.0, 1 - y / (0.5 * H))
        a = rng.uniform(0.15, 0.7) * fade
        cr.set_source_rgba(1.0, 0.92, 0.86, a)
        cr.arc(x, y, rng.uniform(0.35, 1.1), 0, 2 * math.pi)
        cr.fill()


def moon(cr, cx, cy, radius):
    halo = cairo.RadialGradient(cx, cy, radius * 0.8, cx, cy, radius * 5.5)
    halo.add_color_stop_rgba(0, *rgb('#e0704a', 0.35))
    halo.add_color_stop_rgba(0.3, *rgb('#b3222c', 0.12))
    halo.add_color_stop_rgba(1, *rgb('#b3222c', 0))
    cr.set_source(halo)
    cr.paint()
    disc = cairo.RadialGradient(cx - radius * 0.3, cy - radius * 0.35, radius * 0.1, cx, cy, radius)
    disc.add_color_stop_rgb(0, *rgb('#f6c9a4'))
    disc.add_color_stop_rgb(0.6, *rgb('#e08a64'))
    disc.add_color_stop_rgb(1, *rgb('#b4473a'))
    cr.set_source(disc)
    cr.arc(cx, cy, radius, 0, 2 * math.pi)
    cr.fill()


def moon_marks(cr, rng, cx, cy, radius):
    cr.save()
    cr.arc(cx, cy, radius, 0, 2 * math.pi)
    cr.clip()
    for _ in range(14):
        a = rng.uniform(0, 2 * math.pi)
        d = rng.uniform(0, radius * 0.8)
        r = rng.uniform(radius * 0.06, radius * 0.26)
        cr.set_source_rgba(*rgb('#8a2d2a', rng.uniform(0.12, 0.3)))
        cr.arc(cx + math.cos(a) * d, cy + math.sin(a) * d, r, 0, 2 * math.pi)
        cr.fill()
    cr.restore()


def keep(cr, x, ground, scale, rng, lights):
    """A ruined keep with a tall tower; lit windows are collected into lights."""
    s = scale
    cr.set_source_rgb(*rgb('#150709'))
    # curtain wall with crenellations
    wall_top = ground - 70 * s
    cr.rectangle(x - 150 * s, wall_top, 300 * s, 90 * s)
    cr.fill()
    for i in range(-150, 150, 18):
        cr.rectangle(x + i * s, wall_top - 10 * s, 10 * s, 11 * s)
        cr.fill()
    # side towers
    for tx, th, tw in ((-150, 120, 46), (130, 104, 40)):
        cr.rectangle(x + tx * s, ground - th * s, tw * s, th * s + 20 * s)
        cr.fill()
        for j in range(0, int(tw), 12):
            cr.rectangle(x + (tx + j) * s, ground - th * s - 9 * s, 7 * s, 10 * s)
            cr.fill()
    # the great tower with a broken spire
    cr.rectangle(x - 34 * s, ground - 250 * s, 68 * s, 260 * s)
    cr.fill()
    cr.move_to(x - 42 * s, ground - 250 * s)
    cr.line_to(x + 42 * s, ground - 250 * s)
    cr.line_to(x + 30 * s, ground - 262 * s)
    cr.line_to(x + 6 * s, ground - 330 * s)
    cr.line_to(x - 2 * s, ground - 318 * s)
    cr.line_to(x - 8 * s, ground - 340 * s)
    cr.line_to(x - 30 * s, ground - 262 * s)
    cr.close_path()
    cr.fill()
    # windows
    for wx, wy, ww, wh in ((-8, 200, 8, 16), (10, 160, 7, 14), (-12, 120, 7, 14), (-126, 92, 6, 11),
                           (140, 80, 6, 10), (-60, 40, 6, 9), (40, 46, 6, 9), (80, 38, 5, 8)):
        lights.append((x + wx * s, ground - wy * s, ww * s, wh * s))


def pine(cr, x, ground, height, rng):
    width = height * rng.uniform(0.32, 0.42)
    tiers = max(4, int(height / 16))
    cr.move_to(x, ground - height)
    pts_r, pts_l = [], []
    for i in range(1, tiers + 1):
        t = i / tiers
        y = ground - height + t * height * 0.92
        w = width * (0.15 + 0.85 * t) * rng.uniform(0.85, 1.1)
        pts_r.append((x + w / 2, y))
        pts_r.append((x + w * 0.18, y - height / tiers * 0.35))
        pts_l.append((x - w / 2 * rng.uniform(0.9, 1.05), y))
        pts_l.append((x - w * 0.18, y - height / tiers * 0.35))
    for p in pts_r:
        cr.line_to(*p)
    cr.line_to(x + width * 0.05, ground + 4)
    cr.line_to(x - width * 0.05, ground + 4)
    for p in reversed(pts_l):
        cr.line_to(*p)
    cr.close_path()
    cr.fill()


def fog_band(y, thickness, colour, alpha, seed):
    """A soft band of haze as an RGBA layer, broken up by noise."""
    noise = fractal_noise(W, H, seed, octaves=((5, 3), (10, 5), (20, 9), (40, 18)))
    band = Image.new('L', (W, H), 0)
    s, cr = surface(W, H)
    g = cairo.LinearGradient(0, y - thickness, 0, y + thickness)
    g.add_color_stop_rgba(0, 1, 1, 1, 0)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 1)
    g.add_color_stop_rgba(1, 1, 1, 1, 0)
    cr.set_source(g)
    cr.paint()
    band = to_image(s).split()[3]
    shaped = ImageChops.multiply(band, noise.point(lambda v: max(0, min(255, int((v - 70) * 2.2)))))
    shaped = shaped.point(lambda v: int(v * alpha))
    layer = Image.new('RGBA', (W, H), tuple(int(c * 255) for c in rgb(colour)) + (0,))
    layer.putalpha(shaped)
    return layer


def clouds(seed):
    noise = fractal_noise(W, H, seed, octaves=((4, 3), (9, 5), (18, 9), (36, 18), (72, 36)))
    s, cr = surface(W, H)
    g = cairo.LinearGradient(0, 0, 0, H * 0.62)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.9)
    g.add_color_stop_rgba(0.55, 1, 1, 1, 0.7)
    g.add_color_stop_rgba(1, 1, 1, 1, 0)
    cr.set_source(g)
    cr.paint()
    mask = ImageChops.multiply(to_image(s).split()[3], noise.point(lambda v: max(0, min(255, int((v - 100) * 3.0)))))
    dark = Image.new('RGBA', (W, H), (22, 9, 12, 0))
    dark.putalpha(mask.point(lambda v: int(v * 0.85)))
    # the underside of the clouds catches the fire light
    shifted = Image.new('L', (W, H), 255)
    shifted.paste(mask.crop((0, 0, W, H - 6)), (0, 6))
    lit_mask = ImageChops.subtract(mask, shifted)
    lit = Image.new('RGBA', (W, H), (214, 92, 60, 0))
    lit.putalpha(lit_mask.filter(ImageFilter.GaussianBlur(2)).point(lambda v: int(min(255, v * 1.4))))
    return dark, lit


def main():
    rng = random.Random(20260412)
    s, cr = surface(W, H)
    sky(cr)
    stars(cr, rng)
    moon_x, moon_y, moon_r = 0.77 * W, 0.2 * H, 46
    moon(cr, moon_x, moon_y, moon_r)
    moon_marks(cr, rng, moon_x, moon_y, moon_r)
    img = to_image(s)

    dark, lit = clouds(11)
    img = Image.alpha_composite(img, dark)
    img = Image.alpha_composite(img, lit)

    # ridges, far to near
    far = ridge(rng, 0.6 * H, 0.09 * H, 0.56, peaks=((0.28 * W, 60, 140), (0.9 * W, 40, 120)))
    mid = ridge(rng, 0.68 * H, 0.07 * H, 0.55, peaks=((0.12 * W, 70, 160),))
    crag = ridge(rng, 0.8 * H, 0.05 * H, 0.5, peaks=((FOCUS_X, 140, 190), (0.42 * W, 50, 160)))
    near = ridge(rng, 0.9 * H, 0.035 * H, 0.5, peaks=((0.05 * W, 110, 220), (0.97 * W, 120, 180)))

    s, cr = surface(W, H)
    fill_ridge(cr, far, rgb('#5a2022'), rgb('#3a1418'), 0.45 * H, 0.75 * H)
    img = Image.alpha_composite(img, to_image(s))
    img = Image.alpha_composite(img, fog_band(0.66 * H, 0.07 * H, '#c2553a', 0.45, 21))

    s, cr = surface(W, H)
    fill_ridge(cr, mid, rgb('#34121a'), rgb('#220b10'), 0.55 * H, 0.85 * H)
    img = Image.alpha_composite(img, to_image(s))
    img = Image.alpha_composite(img, fog_band(0.76 * H, 0.06 * H, '#d8683f', 0.5, 33))

    # the valley fires between the crag and the near ridge
    lights = []
    s, cr = surface(W, H)
    fill_ridge(cr, crag, rgb('#1e0b0e'), rgb('#12070a'), 0.6 * H, H)
    keep_ground = ridge_y(crag, FOCUS_X) + 26
    keep(cr, FOCUS_X, keep_ground, 0.62, rng, lights)
    crag_layer = to_image(s)

    glow_s, gcr = surface(W, H)
    for _ in range(34):
        fx = rng.gauss(FOCUS_X - 20, 190)
        fy = ridge_y(crag, max(0, min(W - 1, fx))) + rng.uniform(20, 70)
        r = rng.uniform(8, 26)
        g = cairo.RadialGradient(fx, fy, 0, fx, fy, r)
        g.add_color_stop_rgba(0, *rgb('#ffb070', 0.75))
        g.add_color_stop_rgba(0.3, *rgb('#f08a52', 0.3))
        g.add_color_stop_rgba(1, *rgb('#b3222c', 0))
        gcr.set_source(g)
        gcr.paint()
    for lx, ly, lw, lh in lights:
        g = cairo.RadialGradient(lx + lw / 2, ly + lh / 2, 0, lx + lw / 2, ly + lh / 2, lw * 3)
        g.add_color_stop_rgba(0, *rgb('#ffb070', 0.55))
        g.add_color_stop_rgba(1, *rgb('#f08a52', 0))
        gcr.set_source(g)
        gcr.paint()
    img = Image.alpha_composite(img, crag_layer)
    s, cr = surface(W, H)
    for lx, ly, lw, lh in lights:
        cr.set_source_rgba(*rgb('#ffc27a', 0.95))
        cr.rectangle(lx, ly, lw, lh)
        cr.fill()
    img = Image.alpha_composite(img, to_image(s))
    img = Image.alpha_composite(img, to_image(glow_s))
    img = Image.alpha_composite(img, fog_band(0.86 * H, 0.05 * H, '#e07a48', 0.35, 45))

    # near ridge with pines, darkest
    s, cr = surface(W, H)
    fill_ridge(cr, near, rgb('#0d0507'), rgb('#080304'), 0.75 * H, H)
    cr.set_source_rgb(*rgb('#0b0406'))
    for _ in range(46):
        side = rng.random()
        x = rng.uniform(0, 0.34 * W) if side < 0.62 else rng.uniform(0.86 * W, W)
        pine(cr, x, ridge_y(near, x) + 8, rng.uniform(60, 210), rng)
    for _ in range(14):
        x = rng.uniform(0.34 * W, 0.86 * W)
        pine(cr, x, ridge_y(near, x) + 8, rng.uniform(30, 70), rng)
    img = Image.alpha_composite(img, to_image(s))

    # ravens crossing the moon
    s, cr = surface(W, H)
    cr.set_source_rgb(*rgb('#0c0507'))
    for bx, by, size, flap, facing in ((0.735, 0.175, 44, 0.25, -1), (0.81, 0.255, 28, -0.3, -1), (0.685, 0.27, 21, 0.5, -1),
                                        (0.86, 0.14, 17, 0.1, -1), (0.63, 0.13, 13, -0.4, -1), (0.9, 0.31, 11, 0.4, -1)):
        raven_path(cr, bx * W, by * H, size, flap, facing)
        cr.fill()
    img = Image.alpha_composite(img, to_image(s))

    # sparks drifting up from the valley
    s, cr = surface(W, H)
    for _ in range(170):
        x = rng.gauss(FOCUS_X - 40, 230)
        y = rng.uniform(0.32 * H, 0.9 * H)
        r = rng.uniform(0.6, 2.2)
        a = rng.uniform(0.35, 1.0) * (0.4 + 0.6 * (y / H))
        cr.set_source_rgba(*rgb('#ffb27a', a))
        cr.arc(x, y, r, 0, 2 * math.pi)
        cr.fill()
    sparks = to_image(s)
    glow = sparks.filter(ImageFilter.GaussianBlur(4))
    img = Image.alpha_composite(img, glow)
    img = Image.alpha_composite(img, glow)
    img = Image.alpha_composite(img, sparks)

    # soft bloom over the brightest parts, then a vignette
    bright = img.convert('RGB').point(lambda v: max(0, v - 150) * 2).filter(ImageFilter.GaussianBlur(18))
    img = ImageChops.add(img.convert('RGB'), bright)
    s, cr = surface(W, H)
    v = cairo.RadialGradient(W * 0.58, H * 0.55, H * 0.35, W * 0.58, H * 0.55, W * 0.75)
    v.add_color_stop_rgba(0, 0, 0, 0, 0)
    v.add_color_stop_rgba(1, *rgb('#070304', 0.75))
    cr.set_source(v)
    cr.paint()
    img = Image.alpha_composite(img.convert('RGBA'), to_image(s)).convert('RGB')

    # a touch of grain so the gradients do not band
    grain = fractal_noise(W, H, 5, octaves=((W // 2, H // 2),)).point(lambda v: 128 + (v - 128) // 24)
    img = ImageChops.add(img, Image.merge('RGB', (grain, grain, grain)), 1.0, -128)

    out = os.path.join(ROOT, 'ui', 'assets', 'header.png')
    print(out, save_png(img, out))


if __name__ == '__main__':
    main()
