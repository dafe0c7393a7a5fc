#!/usr/bin/python3
"""Draws the desktop and window icon resources/icon.png (512 x 512, RGBA).

A rounded wine-dark tile with transparent corners, an ember glow rising from
its foot, the raven of the logo and the initial "C" in the display face.
Run: /usr/bin/python3 tools/art/icon.py  (Pillow, pycairo, fontTools)."""
import math
import os
import sys

import cairo
from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import ROOT, cormorant_ttf, raven_path, rgb, save_png, surface, to_image  # noqa: E402

S = 512
RADIUS = 104
INSET = 16


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def tinted(mask, colour, alpha=1.0):
    layer = Image.new('RGBA', mask.size, tuple(int(c * 255) for c in rgb(colour)) + (0,))
    layer.putalpha(mask.point(lambda v: int(v * alpha)))
    return layer


def main():
    s, cr = surface(S, S)
    rounded_rect(cr, INSET, INSET, S - 2 * INSET, S - 2 * INSET, RADIUS)
    cr.clip_preserve()
    g = cairo.LinearGradient(0, INSET, 0, S - INSET)
    g.add_color_stop_rgb(0, *rgb('#1d1114'))
    g.add_color_stop_rgb(0.6, *rgb('#28171b'))
    g.add_color_stop_rgb(1, *rgb('#4a1418'))
    cr.set_source(g)
    cr.fill_preserve()
    glow = cairo.RadialGradient(S / 2, S * 1.02, 10, S / 2, S * 1.02, S * 0.72)
    glow.add_color_stop_rgba(0, *rgb('#f08a52', 0.75))
    glow.add_color_stop_rgba(0.4, *rgb('#b3222c', 0.35))
    glow.add_color_stop_rgba(1, *rgb('#b3222c', 0))
    cr.set_source(glow)
    cr.fill_preserve()
    cr.reset_clip()
    cr.set_line_width(6)
    cr.set_source_rgba(*rgb('#d1353b', 0.85))
    cr.stroke()
    tile = to_image(s)
    clip = tile.split()[3]

    # the initial
    font = ImageFont.truetype(cormorant_ttf(700, 'latin'), 400)
    left, top, right, bottom = font.getbbox('C')
    letter = Image.new('L', (S, S), 0)
    ImageDraw.Draw(letter).text(((S - (right - left)) / 2 - left - 6, 300 - (bottom - top) / 2 - top + 8), 'C', font=font, fill=255)
    tile = Image.alpha_composite(tile, tinted(letter.filter(ImageFilter.MaxFilter(7)).filter(ImageFilter.GaussianBlur(14)), '#f08a52', 0.7))
    tile = Image.alpha_composite(tile, tinted(letter.filter(ImageFilter.MaxFilter(7)), '#140b0d', 0.9))
    face = Image.new('RGBA', (S, S))
    fs, fcr = surface(S, S)
    fg = cairo.LinearGradient(0, 120, 0, 470)
    fg.add_color_stop_rgb(0, *rgb('#fbf3e8'))
    fg.add_color_stop_rgb(0.55, *rgb('#ece2d6'))
    fg.add_color_stop_rgb(1, *rgb('#e09a6e'))
    fcr.set_source(fg)
    fcr.paint()
    face = to_image(fs)
    face.putalpha(letter)
    tile = Image.alpha_composite(tile, face)

    # the raven above the letter
    rs, rcr = surface(S, S)
    rcr.set_source_rgb(1, 1, 1)
    raven_path(rcr, S / 2 + 4, 100, 150, flap=0.55)
    rcr.fill()
    raven = to_image(rs).split()[3]
    tile = Image.alpha_composite(tile, tinted(ImageChops.subtract(raven.filter(ImageFilter.MaxFilter(5)), raven), '#ece2d6', 0.9))
    tile = Image.alpha_composite(tile, tinted(raven, '#b3222c', 1.0))

    # keep everything inside the tile; the corners stay fully transparent
    alpha = ImageChops.multiply(tile.split()[3], clip.point(lambda v: 255 if v else 0).filter(ImageFilter.MaxFilter(7)))
    tile.putalpha(alpha)

    out = os.path.join(ROOT, 'resources', 'icon.png')
    print(out, save_png(tile, out))


if __name__ == '__main__':
    main()
