#!/usr/bin/python3
"""Draws the home-view logo ui/assets/logo.png (1536 x 1024, with transparency).

The word-mark "Corvane" in the page's display face (Cormorant Garamond 700),
bone with an ember glow, a raven in flight above it and an ember rule below.
The page shows it 520 px wide with a soft drop shadow and a radial fade at its
edges; both are drawn into the picture here, so the page paints a plain image.
Run: /usr/bin/python3 tools/art/logo.py  (Pillow, pycairo, fontTools)."""
import math
import os
import sys

import cairo
from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import ROOT, cormorant_ttf, raven_path, rgb, save_png, surface, to_image  # noqa: E402

W, H = 1536, 1024
WORD = 'Corvane'
SHOWN_WIDTH = 520                     # CSS px on the home view
SHADOW_DY, SHADOW_BLUR, SHADOW_ALPHA = 10, 40, 0.7   # CSS px, as drop-shadow(0 10px 40px)


def vertical_gradient(size, stops):
    """An RGBA image filled with a top-to-bottom gradient of (offset, '#hex')."""
    s, cr = surface(*size)
    g = cairo.LinearGradient(0, 0, 0, size[1])
    for offset, colour in stops:
        g.add_color_stop_rgb(offset, *rgb(colour))
    cr.set_source(g)
    cr.paint()
    return to_image(s)


def tinted(mask, colour, alpha=1.0):
    layer = Image.new('RGBA', mask.size, tuple(int(c * 255) for c in rgb(colour)) + (0,))
    layer.putalpha(mask.point(lambda v: int(v * alpha)))
    return layer


def word_mask(font_size):
    font = ImageFont.truetype(cormorant_ttf(700, 'latin'), font_size)
    left, top, right, bottom = font.getbbox(WORD)
    mask = Image.new('L', (W, H), 0)
    x = (W - (right - left)) / 2 - left
    y = 560 - top
    ImageDraw.Draw(mask).text((x, y), WORD, font=font, fill=255)
    return mask, (x + left, y + top, x + right, y + bottom)


def raven_mask(cx, cy, size):
    s, cr = surface(W, H)
    cr.set_source_rgb(1, 1, 1)
    raven_path(cr, cx, cy, size, flap=0.55, facing=1)
    cr.fill()
    return to_image(s).split()[3]


def rule_mask(cx, y, half_width):
    s, cr = surface(W, H)
    cr.set_source_rgb(1, 1, 1)
    for side in (-1, 1):
        # a hairline that thins out towards its end
        cr.move_to(cx + side * 34, y - 2.2)
        cr.curve_to(cx + side * half_width * 0.5, y - 1.4, cx + side * half_width * 0.8, y - 0.5, cx + side * half_width, y)
        cr.curve_to(cx + side * half_width * 0.8, y + 0.5, cx + side * half_width * 0.5, y + 1.4, cx + side * 34, y + 2.2)
        cr.close_path()
        cr.fill()
        cr.arc(cx + side * (half_width + 16), y, 3.2, 0, 2 * math.pi)
        cr.fill()
    # central diamond
    cr.move_to(cx, y - 16)
    cr.line_to(cx + 16, y)
    cr.line_to(cx, y + 16)
    cr.line_to(cx - 16, y)
    cr.close_path()
    cr.fill()
    return to_image(s).split()[3]


def with_drop_shadow(image):
    """The picture over its own shadow: black at SHADOW_ALPHA of its alpha, moved
    down and blurred as the page's drop shadow would be at the shown width."""
    scale = W / SHOWN_WIDTH
    alpha = image.getchannel('A')
    moved = Image.new('L', (W, H), 0)
    dy = round(SHADOW_DY * scale)
    moved.paste(alpha.crop((0, 0, W, H - dy)), (0, dy))
    # A CSS blur length is twice the Gaussian's standard deviation.
    blurred = moved.filter(ImageFilter.GaussianBlur(SHADOW_BLUR / 2 * scale))
    shadow = Image.new('RGBA', (W, H), (0, 0, 0, 0))
    shadow.putalpha(blurred.point(lambda v: round(v * SHADOW_ALPHA)))
    return Image.alpha_composite(shadow, image)


def fade_edges(image):
    """Opaque inside 70 % of an ellipse of 52 % by 50 % around the centre, fading
    linearly to nothing at its edge."""
    mask = Image.new('L', (W, H), 0)
    rx, ry = 0.52 * W, 0.50 * H
    values = []
    for y in range(H):
        dy = (y + 0.5 - H / 2) / ry
        for x in range(W):
            dx = (x + 0.5 - W / 2) / rx
            d = math.sqrt(dx * dx + dy * dy)
            values.append(255 if d <= 0.7 else 0 if d >= 1 else round(255 * (1 - d) / 0.3))
    mask.putdata(values)
    out = image.copy()
    out.putalpha(ImageChops.multiply(image.getchannel('A'), mask))
    return out


def main():
    word, box = word_mask(300)
    x0, y0, x1, y1 = box
    cx = W / 2

    image = Image.new('RGBA', (W, H), (0, 0, 0, 0))

    # warm halo behind everything, so the mark reads over a dark backdrop
    s, cr = surface(W, H)
    halo = cairo.RadialGradient(cx, (y0 + y1) / 2 - 60, 40, cx, (y0 + y1) / 2 - 60, 560)
    halo.add_color_stop_rgba(0, *rgb('#b3222c', 0.34))
    halo.add_color_stop_rgba(0.55, *rgb('#6e1219', 0.16))
    halo.add_color_stop_rgba(1, *rgb('#6e1219', 0))
    cr.set_source(halo)
    cr.paint()
    image = Image.alpha_composite(image, to_image(s))

    # the raven, blood red with a bone rim
    raven = raven_mask(cx, y0 - 150, 250)
    image = Image.alpha_composite(image, tinted(raven.filter(ImageFilter.GaussianBlur(22)), '#f08a52', 0.55))
    rim = ImageChops.subtract(raven.filter(ImageFilter.MaxFilter(7)), raven)
    image = Image.alpha_composite(image, tinted(rim, '#ece2d6', 0.9))
    top, bottom = raven.getbbox()[1] / H, raven.getbbox()[3] / H
    body = vertical_gradient((W, H), ((0, '#d1353b'), (top, '#d1353b'), ((top + bottom) / 2, '#9a1c25'),
                                      (bottom, '#4a0b12'), (1, '#4a0b12')))
    body.putalpha(raven)
    image = Image.alpha_composite(image, body)

    # ember glow under the letters, a dark edge, then the bone face
    glow = word.filter(ImageFilter.MaxFilter(9)).filter(ImageFilter.GaussianBlur(26))
    image = Image.alpha_composite(image, tinted(glow, '#f08a52', 0.75))
    edge = word.filter(ImageFilter.MaxFilter(9))
    image = Image.alpha_composite(image, tinted(edge, '#140b0d', 0.92))
    face = vertical_gradient((W, H), ((0, '#fbf3e8'), (y0 / H, '#fbf3e8'), ((y0 + y1) / 2 / H, '#ece2d6'),
                                      (y1 / H, '#d99a72'), (1, '#d99a72')))
    face.putalpha(word)
    image = Image.alpha_composite(image, face)
    # a thin highlight along the top of each stroke
    shifted = Image.new('L', (W, H), 0)
    shifted.paste(word.crop((0, 3, W, H)), (0, 0))
    highlight = ImageChops.subtract(word, shifted.crop((0, 0, W, H)))
    image = Image.alpha_composite(image, tinted(highlight.filter(ImageFilter.GaussianBlur(0.6)), '#ffffff', 0.35))

    # the ember rule below the word
    rule = rule_mask(cx, y1 + 62, (x1 - x0) / 2 - 30)
    image = Image.alpha_composite(image, tinted(rule.filter(ImageFilter.GaussianBlur(6)), '#f08a52', 0.8))
    image = Image.alpha_composite(image, tinted(rule, '#f3a06e', 1.0))

    image = fade_edges(with_drop_shadow(image))
    out = os.path.join(ROOT, 'ui', 'assets', 'logo.png')
    print(out, save_png(image, out))


if __name__ == '__main__':
    main()
