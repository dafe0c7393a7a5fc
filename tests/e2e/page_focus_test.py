"""Keyboard focus that shows, read from the screen: the map view's frame wears
the ring of every other control, and the server menu's focused option stands
out from its unfocused look on any ground (the selected and the locked option
included) by a contrast of at least 3:1, as a ring does.

Set CORVANE_E2E_SHOTS to a folder to keep the screenshots taken here."""

import os
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, restricted_server  # noqa: E402
from page_look_test import keep, window_origin  # noqa: E402
from tls_site import TlsSite, html_answer  # noqa: E402

EMBER = (240, 138, 82)
# A map page of one flat colour, so that a ring over it is told from it at once.
MAP_GROUND = (58, 90, 64)
FLAT_MAP = """<!doctype html><html><head><style>
html, body { margin: 0; height: 100%%; background: rgb%s; }
</style></head><body></body></html>""" % (MAP_GROUND,)


def luminance(rgb):
    """Relative luminance of an sRGB colour."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def near(colour, wanted, within=24):
    return all(abs(a - b) <= within for a, b in zip(colour, wanted))


def edge_bands(image, depth):
    """For each side of the image: the pixels from that edge `depth` deep,
    at the middle of the side (a ring crosses every one of these)."""
    w, h = image.size
    get = image.getpixel
    return {
        "top": [get((w // 2, i)) for i in range(depth)],
        "bottom": [get((w // 2, h - 1 - i)) for i in range(depth)],
        "left": [get((i, h // 2)) for i in range(depth)],
        "right": [get((w - 1 - i, h // 2)) for i in range(depth)],
    }


BOX = """
const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
"""
ACTIVE = "const e = document.activeElement; return e && (e.id || e.tagName);"


class MapFrameRingTest(unittest.TestCase):
    """Tabbed to, the frame (whose own document takes the focus, out of reach
    of the page's focus styles) shows a 2px ember ring along its whole edge,
    a pixel inside it, since the view clips what overflows; a click into the
    map shows none, and leaving the frame takes the ring away."""

    def test_the_frame_shows_the_ring_of_every_control(self):
        site = TlsSite({"/map": html_answer(FLAT_MAP, headers={
            "Content-Security-Policy": "frame-ancestors corvane://localhost"})})
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env(), settings={"embers": False}) as page:
            app = page.app
            x0, y0 = window_origin(app, app.window_id())
            page.click("#open-map")
            self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "map"))
            page.wait_still()   # the view's fade-in moves the frame
            left, top, width, height = page.js(BOX, "#map-frame")

            def frame_area():
                page.wait_frames()
                return app.grab(x0 + left, y0 + top, width, height)

            def bands():
                return edge_bands(frame_area(), 6)
            # The map has painted its ground up to the frame's edges (the
            # outermost row may carry the line of the bar next to it).
            self.assertTrue(page.wait(lambda: all(near(p, MAP_GROUND, 4) for band in bands().values()
                                                  for p in band[1:]), 20), bands())
            page.wait_still()
            resting = bands()

            # The control before the frame in the tab order, then one Tab.
            page.js("document.getElementById('wc-close').focus()")
            ActionChains(app.driver).send_keys(Keys.TAB).perform()
            self.assertTrue(page.wait(lambda: page.js(ACTIVE) == "map-frame", 5), page.js(ACTIVE))
            focused = bands()
            keep(app, "map-frame-focus")
            for side, band in focused.items():
                ring = [i for i, p in enumerate(band) if near(p, EMBER)]
                self.assertEqual(ring, [1, 2], "%s edge: %s" % (side, band))
                self.assertGreaterEqual(min(contrast(band[i], resting[side][i]) for i in ring), 3, side)
                self.assertEqual([band[0]] + band[3:], [resting[side][0]] + resting[side][3:], side)

            # Leaving the frame by the keyboard takes the ring away.
            ActionChains(app.driver).send_keys(Keys.TAB).perform()
            self.assertTrue(page.wait(lambda: page.js(ACTIVE) == "server-toggle", 5), page.js(ACTIVE))
            self.assertEqual(bands(), resting)

            # A click into the map gives it the focus without a ring.
            app.xdotool("mousemove", "--sync", x0 + left + width // 2, y0 + top + height // 2)
            app.xdotool("click", 1)
            self.assertTrue(page.wait(lambda: page.js(ACTIVE) == "map-frame", 5), page.js(ACTIVE))
            self.assertEqual(bands(), resting)


# The open menu's options by key, with their boxes.
OPTIONS = """
return Array.from(document.querySelectorAll('#server-menu .server-option'), o => {
  const r = o.getBoundingClientRect();
  return [o.dataset.server + ':' + o.dataset.proxy,
          [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]];
});
"""
FOCUSED_OPTION = """
const e = document.activeElement;
return e && e.classList.contains('server-option') ? e.dataset.server + ':' + e.dataset.proxy : null;
"""


class ServerMenuFocusTest(unittest.TestCase):
    """The keyboard focus on the selected option and on a locked one differs
    from their unfocused look by at least 3:1 on every side of the option."""

    def test_focus_mark_contrast_on_selected_and_locked_options(self):
        servers = [main_server(proxyAddress="127.0.0.2:1"), restricted_server()]
        with Page(servers, settings={"embers": False, "serverAccess": {"test": False}}) as page:
            app = page.app
            x0, y0 = window_origin(app, app.window_id())
            app.xdotool("mousemove", "--sync", x0 + 600, y0 + 300)   # the pointer away from the menu
            page.js("document.getElementById('server-toggle').focus()")
            ActionChains(app.driver).send_keys(Keys.ENTER).perform()
            self.assertTrue(page.wait(lambda: page.visible("#server-menu")))
            page.wait_still()
            boxes = dict(page.js(OPTIONS))
            self.assertEqual(list(boxes), ["main:false", "main:true", "test:false"])
            self.assertEqual(page.js("return document.querySelector('[data-server=main][data-proxy=false]')"
                                     ".getAttribute('aria-selected')"), "true")

            def option_bands(key):
                left, top, width, height = boxes[key]
                page.wait_frames()
                return edge_bands(app.grab(x0 + left, y0 + top, width, height), 6)
            resting = {key: option_bands(key) for key in ("main:false", "test:false")}

            for key, press in (("main:false", Keys.ARROW_UP), ("test:false", Keys.END)):
                ActionChains(app.driver).send_keys(press).perform()
                self.assertTrue(page.wait(lambda: page.js(FOCUSED_OPTION) == key, 5), page.js(FOCUSED_OPTION))
                page.wait_still()
                focused = option_bands(key)
                keep(app, "server-menu-focus-" + key.replace(":", "-"))
                for side, band in focused.items():
                    best = max(contrast(now, before) for now, before in zip(band, resting[key][side]))
                    self.assertGreaterEqual(best, 3, "%s, %s edge: %s against %s"
                                            % (key, side, band, resting[key][side]))


if __name__ == "__main__":
    unittest.main()
