"""Shared helpers for the artwork scripts (Pillow and pycairo, no other deps)."""
import os
import random
import tempfile

import cairo
from PIL import Image, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
FONTS = os.path.join(ROOT, 'ui', 'assets', 'fonts')


def rgb(hex_text, alpha=None):
    """'#b3222c' -> (r, g, b) floats, or (r, g, b, a) with alpha."""
    h = hex_text.lstrip('#')
    values = tuple(int(h[i:i + 2], 16) / 255 for i in (0, 2, 4))
    return values if alpha is None else values + (alpha,)


def surface(width, height):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    return s, cairo.Context(s)


def to_image(s):
    """A cairo surface (premultiplied BGRA) as an RGBA Pillow image."""
    s.flush()
    w, h = s.get_width(), s.get_height()
    return Image.frombuffer('RGBA', (w, h), bytes(s.get_data()), 'raw', 'BGRa', s.get_stride(), 1).copy()


def fractal_noise(width, height, seed, octaves=((6, 4), (12, 7), (24, 13), (48, 26), (96, 52))):
    """Smooth fractal noise as an 'L' image in 0..255 (weights halve per octave)."""
    from PIL import ImageChops
    rng = random.Random(seed)
    weights = [0.5 ** i for i in range(len(octaves))]
    total = sum(weights)
    acc = Image.new('L', (width, height), 0)
    for (gw, gh), weight in zip(octaves, weights):
        grid = Image.new('L', (gw, gh))
        grid.putdata([rng.randrange(256) for _ in range(gw * gh)])
        layer = grid.resize((width, height), Image.BICUBIC)
        layer = layer.point(lambda v, k=weight / total: int(round(v * k)))
        acc = ImageChops.add(acc, layer)
    return acc


def cormorant_ttf(weight=700, subset='latin'):
    """Decompresses the page's own WOFF2 face into a temporary TTF for Pillow."""
    from fontTools.ttLib import TTFont
    src = os.path.join(FONTS, 'cormorant-garamond-%s-%d-normal.woff2' % (subset, weight))
    font = TTFont(src)
    font.flavor = None
    out = os.path.join(tempfile.gettempdir(), 'corvane-art-cormorant-%s-%d.ttf' % (subset, weight))
    font.save(out)
    return out


def raven_path(cr, x, y, size, flap=0.0, facing=1):
    """A gliding raven seen from below: wedge tail, long fingered wings, heavy bill.

    flap in [-1, 1] lifts (positive) or lowers the wing tips; facing 1 or -1."""
    cr.save()
    cr.translate(x, y)
    cr.scale(size * facing, size)
    lift = -0.22 * flap

    def wing(side):
        k = side
        pts = [
            (0.07, -0.03), (0.3, -0.1 + lift * 0.5), (0.55, -0.12 + lift), (0.78, -0.1 + lift * 1.4),
            (0.98, -0.06 + lift * 1.8),  # tip
            (0.9, -0.02 + lift * 1.6), (0.95, 0.0 + lift * 1.6), (0.86, 0.02 + lift * 1.4),
            (0.9, 0.05 + lift * 1.3), (0.78, 0.05 + lift * 1.1), (0.8, 0.08 + lift),  # primaries
            (0.6, 0.08 + lift * 0.6), (0.4, 0.1 + lift * 0.3), (0.12, 0.1),
        ]
        return [(px * k, py) for px, py in pts]

    right = wing(1)
    left = wing(-1)
    cr.move_to(*right[0])
    for p in right[1:]:
        cr.line_to(*p)
    # wedge tail
    cr.line_to(0.08, 0.2)
    cr.line_to(0.1, 0.32)
    cr.line_to(0.0, 0.36)
    cr.line_to(-0.1, 0.32)
    cr.line_to(-0.08, 0.2)
    for p in reversed(left):
        cr.line_to(*p)
    # head and bill
    cr.line_to(-0.05, -0.1)
    cr.line_to(-0.025, -0.17)
    cr.line_to(0.0, -0.23)
    cr.line_to(0.025, -0.17)
    cr.line_to(0.05, -0.1)
    cr.close_path()
    cr.restore()


def save_png(image, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, 'PNG', optimize=True)
    return os.path.getsize(path)
