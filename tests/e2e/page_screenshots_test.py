"""The screenshots view in the real window: the grid with thumbnails made on
request through the local-file scheme, the viewer with its arrows and deletion,
and the missing pictures folder."""

import os
import sys
import unittest

from PIL import Image
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server  # noqa: E402

# Counts the thumbnail requests the page makes and the most outstanding at once.
COUNT_THUMBNAILS = """
window.__thumbs = {asked: [], outstanding: 0, peak: 0};
const real = window.invoke;
window.invoke = (name, args) => {
  if (name !== 'screenshot_thumbnail') return real(name, args);
  const seen = window.__thumbs;
  seen.asked.push(args.name);
  seen.outstanding++;
  seen.peak = Math.max(seen.peak, seen.outstanding);
  return real(name, args).finally(() => { seen.outstanding--; });
};
"""


def picture(width, height, seed, mode="RGB"):
    """A smooth colour field, different for each seed."""
    image = Image.new(mode, (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            r = (x * 255 // width + seed * 40) % 256
            g = (y * 255 // height + seed * 70) % 256
            b = ((x + y) * 128 // (width + height) + seed * 90) % 256
            pixels[x, y] = (r, g, b) if mode == "RGB" else (r, g, b, 200)
    return image


def write_shots(folder):
    """Six pictures, newest first as listed; the PNG named broken.png is cut short."""
    os.makedirs(folder, exist_ok=True)
    specs = [  # (name, format, size, mode)
        ("2024-01-06_12-00-00.png", "PNG", (320, 180), "RGBA"),
        ("2024-01-05_12-00-00.jpg", "JPEG", (640, 360), "RGB"),
        ("2024-01-04_12-00-00.webp", "WEBP", (400, 250), "RGB"),
        ("2024-01-03_12-00-00.png", "PNG", (200, 100), "RGB"),
        ("broken.png", "PNG", (300, 200), "RGB"),
        ("2024-01-01_12-00-00.jpeg", "JPEG", (960, 600), "RGB"),
    ]
    for index, (name, kind, size, mode) in enumerate(specs):
        path = os.path.join(folder, name)
        picture(size[0], size[1], index, mode).save(path, kind)
        if name == "broken.png":
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) // 2)
        stamp = 1700000000 - index * 3600
        os.utime(path, (stamp, stamp))
    return [name for name, _, _, _ in specs]


class ScreenshotsTest(unittest.TestCase):
    def names_shown(self, page):
        return page.js("return Array.from(document.querySelectorAll('#shots-grid [data-shot]'))"
                       ".map(b => b.getAttribute('aria-label'))")

    def loaded_widths(self, page):
        return page.js("return Array.from(document.querySelectorAll('#shots-grid img'))"
                       ".map(i => i.complete ? i.naturalWidth : -1)")

    def test_grid_thumbnails_and_viewer(self):
        with Page([main_server()]) as page:
            folder = os.path.join(page.app.home, "Pictures", "Vintagestory")
            names = write_shots(folder)
            page.js(COUNT_THUMBNAILS)
            page.click(".nav-btn[data-target=screenshots]")
            self.assertTrue(page.wait(lambda: self.names_shown(page) == names, 10), self.names_shown(page))
            self.assertTrue(page.wait(lambda: len(page.js("return window.__thumbs.asked")) == 6
                                      and page.js("return window.__thumbs.outstanding") == 0, 30))
            seen = page.js("return window.__thumbs")
            self.assertEqual(sorted(seen["asked"]), sorted(names))   # each missing one once
            self.assertLessEqual(seen["peak"], 2)
            self.assertFalse(page.visible("#shots-empty"))

            # Every thumbnail but the damaged one's arrives through the local-file scheme.
            expected = [0 if name == "broken.png" else 480 for name in names]
            self.assertTrue(page.wait(lambda: self.loaded_widths(page) == expected, 15),
                            self.loaded_widths(page))
            sources = page.js("return Array.from(document.querySelectorAll('#shots-grid img')).map(i => i.src)")
            self.assertEqual([s != "" for s in sources], [w != 0 for w in expected])
            page.app.screenshot("screenshots-grid")

            # Entering again lists again: only the picture without a thumbnail is asked for.
            page.click(".nav-btn[data-target=home]")
            page.click(".nav-btn[data-target=screenshots]")
            self.assertTrue(page.wait(lambda: page.js("return window.__thumbs.outstanding") == 0
                                      and len(page.js("return window.__thumbs.asked")) == 7, 15))
            self.assertEqual(page.js("return window.__thumbs.asked")[6:], ["broken.png"])
            self.assertTrue(page.wait(lambda: self.loaded_widths(page) == expected, 15))

            # The viewer: position line, wrapping arrows both ways.
            page.click('#shots-grid [data-shot="2"]')
            self.assertTrue(page.wait_text("#shot-name", names[2] + " · 3 из 6"))
            self.assertTrue(page.js("return document.getElementById('shot-viewer').open"))
            self.assertTrue(page.wait(lambda: page.js(
                "const i = document.getElementById('shot-image'); return i.complete && i.naturalWidth;") == 400, 10))
            page.app.screenshot("screenshots-viewer")
            page.click("#shot-prev")
            page.click("#shot-prev")
            page.click("#shot-prev")
            self.assertTrue(page.wait_text("#shot-name", names[5] + " · 6 из 6"))
            page.click("#shot-next")
            self.assertTrue(page.wait_text("#shot-name", names[0] + " · 1 из 6"))
            # The arrow keys do the same while the viewer has the focus.
            page.app.driver.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
            self.assertTrue(page.wait_text("#shot-name", names[5] + " · 6 из 6"))
            page.app.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
            self.assertTrue(page.wait_text("#shot-name", names[0] + " · 1 из 6"))
            page.click("#shot-prev")

            # Deleting the last picture shows the new last one.
            page.click("#shot-delete")
            self.assertTrue(page.wait_question("Удалить скриншот?"))
            self.assertEqual(page.question()[1],
                             "Файл " + names[5] + " будет удалён без возможности восстановления.")
            page.answer("confirm-ok")
            self.assertTrue(page.wait_text("#shot-name", names[4] + " · 5 из 5"))
            self.assertFalse(os.path.exists(os.path.join(folder, names[5])))
            self.assertEqual(self.names_shown(page), names[:5])

            # A cancelled question deletes nothing; arrows do nothing under it.
            page.click("#shot-delete")
            self.assertTrue(page.wait_question("Удалить скриншот?"))
            page.app.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
            self.assertEqual(page.text("#shot-name"), names[4] + " · 5 из 5")
            page.answer("confirm-cancel")
            self.assertTrue(page.wait_answered())
            self.assertTrue(os.path.exists(os.path.join(folder, names[4])))
            page.click("#shot-close")
            self.assertFalse(page.js("return document.getElementById('shot-viewer').open"))

            # Deleting the only picture closes the viewer and shows the empty note.
            for name in names[1:5]:
                os.remove(os.path.join(folder, name))
            page.click(".nav-btn[data-target=home]")
            page.click(".nav-btn[data-target=screenshots]")
            self.assertTrue(page.wait(lambda: self.names_shown(page) == names[:1], 10))
            page.click('#shots-grid [data-shot="0"]')
            self.assertTrue(page.wait_text("#shot-name", names[0] + " · 1 из 1"))
            page.click("#shot-delete")
            self.assertTrue(page.wait_question("Удалить скриншот?"))
            page.answer("confirm-ok")
            self.assertTrue(page.wait(lambda: not page.js("return document.getElementById('shot-viewer').open"), 10))
            self.assertTrue(page.wait(lambda: page.visible("#shots-empty"), 5))
            self.assertEqual(page.text("#shots-empty"), "Скриншотов пока нет. В игре они делаются клавишей F12.")
            self.assertEqual(self.names_shown(page), [])
            self.assertEqual(os.listdir(folder), [])

    def test_without_pictures_folder(self):
        with Page([main_server()], pictures=None) as page:
            page.click(".nav-btn[data-target=screenshots]")
            self.assertTrue(page.wait_toast("Не найдена папка изображений"))


if __name__ == "__main__":
    unittest.main()
