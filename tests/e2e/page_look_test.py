"""The page's look in the real window where layout can fail: the title bar with
the update button at the allowed window sizes, whole keyboard focus rings, dark
drop-downs (the closed control and the open list that GTK draws), and long
unbroken texts from outside kept inside their boxes.

Set CORVANE_E2E_SHOTS to a folder to keep the screenshots taken here."""

import os
import shutil
import sys
import unittest

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, restricted_server  # noqa: E402
from page_mods_test import mod_zip  # noqa: E402
from tls_site import TlsSite, json_answer  # noqa: E402
from update_fixtures import MinisignKeys, SigningKeysTest, offering_site  # noqa: E402

LONGEST_VERSION = "10.20.30-alpha.beta.1+build.20261212"
MINIMUM = (1080, 660)
SIZES = [MINIMUM, (1280, 780), "maximised"]


def keep(app, name):
    """A screenshot of the whole screen, kept in CORVANE_E2E_SHOTS when it is set."""
    path = app.screenshot(name)
    folder = os.environ.get("CORVANE_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shutil.copy(path, os.path.join(folder, name + ".png"))
    return path


def window_origin(app, wid):
    out = app.xdotool("getwindowgeometry", "--shell", wid)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"])


def set_maximised(page, wid, wanted):
    """Brings the window to `wanted` maximised state as the window manager reports
    it. A toggle the manager has not taken (a window it is still managing on a
    busy machine) is asked again once the state still reads the old one."""
    app = page.app

    def maximised():
        return "MAXIMIZED_VERT" in app.xprop(wid, "_NET_WM_STATE")
    for _ in range(3):
        if maximised() == wanted:
            return True
        page.js("shell.window.toggleMaximize()")
        if page.wait(lambda: maximised() == wanted, 10):
            return True
    return False


def set_size(page, wid, size):
    """Resizes the window (or maximises it) and waits until the page has that size."""
    app = page.app
    ok = set_maximised(page, wid, size == "maximised")
    if ok and size == "maximised":
        ok = page.wait(lambda: page.js("return innerWidth === screen.width"), 10)
    elif ok:
        app.xdotool("windowsize", wid, *size)
        ok = page.wait(lambda: page.js("return [innerWidth, innerHeight]") == list(size), 10)
    if not ok:
        raise RuntimeError("the window did not take the size %s: state %r, page %r" % (
            size, app.xprop(wid, "_NET_WM_STATE"),
            page.js("return [innerWidth, innerHeight, screen.width, screen.height]")))
    page.wait_still()


def overlap(a, b):
    return a["l"] < b["r"] - 0.5 and b["l"] < a["r"] - 0.5 and a["t"] < b["b"] - 0.5 and b["t"] < a["b"] - 0.5


# Boxes of the title bar's parts; `hit` tells whether a click at the element's
# left end, right end and centre reaches it (nothing lies over it).
TITLE_BAR = """
const box = e => { const r = e.getBoundingClientRect(); return {l: r.left, r: r.right, t: r.top, b: r.bottom}; };
const hit = e => { const r = e.getBoundingClientRect(), y = r.top + r.height / 2;
  return [r.left + 1, (r.left + r.right) / 2, r.right - 1].every(x => {
    const found = document.elementFromPoint(x, y); return !!found && (found === e || e.contains(found)); }); };
const part = e => ({text: e.textContent, box: box(e), hit: hit(e), whole: e.scrollWidth <= e.clientWidth});
const update = document.getElementById('update-btn');
return {width: innerWidth, nav: box(document.querySelector('.nav')),
        navButtons: Array.from(document.querySelectorAll('.nav-btn')).map(part),
        windowButtons: Array.from(document.querySelectorAll('.wc-btn')).map(part),
        brand: part(document.querySelector('.brand-name')),
        update: Object.assign(part(update), {hidden: update.hidden, title: update.title,
                                             style: getComputedStyle(update).textOverflow})};
"""


class TitleBarWithUpdateTest(SigningKeysTest, unittest.TestCase):
    """The update button pushes the navigation right of the window's centre only
    as far as it needs, and never over the window buttons, however long the version."""

    def test_navigation_stays_centred_and_whole(self):
        for version in ("0.3.0", "1.0.0-beta.2", LONGEST_VERSION):
            with self.subTest(version=version):
                self.check_version(version)

    def check_version(self, version):
        site, env = offering_site(self, version, self.keys)
        with Page([main_server()], stub=site.stub, env=env, openbox=True, settings={"embers": False}) as page:
            self.assertTrue(page.wait_question("Вышло обновление лаунчера", 20))
            page.answer("confirm-cancel")
            wid = page.app.window_id()
            for size in SIZES:
                set_size(page, wid, size)
                bar = page.read_settled(TITLE_BAR)
                where = "%s at %s" % (version, size)
                update = bar["update"]
                self.assertFalse(update["hidden"], where)
                self.assertEqual(update["text"], "Обновить до " + version, where)
                self.assertTrue(update["hit"], where)
                self.assertGreaterEqual(update["box"]["l"], bar["brand"]["box"]["r"], where)
                if not update["whole"]:
                    self.assertEqual(update["style"], "ellipsis", where)
                    self.assertEqual(update["title"], "Обновить до " + version, where)   # the cut text on hover
                self.assertTrue(bar["brand"]["whole"], where)

                centre = (bar["nav"]["l"] + bar["nav"]["r"]) / 2
                if abs(centre - bar["width"] / 2) > 1.5:
                    self.assertGreater(centre, bar["width"] / 2, "%s: %s" % (where, bar["nav"]))
                    self.assertLessEqual(bar["nav"]["l"] - update["box"]["r"], 13, "%s: %s" % (where, bar["nav"]))
                self.assertEqual(len(bar["navButtons"]), 8)
                others = [update, bar["brand"]] + bar["windowButtons"]
                for button in bar["navButtons"] + bar["windowButtons"]:
                    label = "%s: %s %s" % (where, button["text"].strip(), button["box"])
                    self.assertTrue(button["hit"], label)
                    self.assertTrue(button["whole"] or button in bar["windowButtons"], label)
                    self.assertGreaterEqual(button["box"]["l"], 0, label)
                    self.assertLessEqual(button["box"]["r"], bar["width"], label)
                for button in bar["navButtons"]:
                    for other in others:
                        self.assertFalse(overlap(button["box"], other["box"]),
                                         "%s: %s over %s" % (where, button["text"], other["text"].strip()))
                if version == LONGEST_VERSION and size == MINIMUM:
                    keep(page.app, "titlebar-update-minimum")


# The focused element's ring: its outline, and the ring's box against the
# window and every ancestor that clips what overflows it.
RING = """
const el = document.activeElement;
if (!el || el === document.body) return null;
const cs = getComputedStyle(el);
const r = el.getBoundingClientRect();
const grow = cs.outlineStyle === 'none' ? 0 : parseFloat(cs.outlineWidth) + parseFloat(cs.outlineOffset);
const ring = {l: r.left - grow, t: r.top - grow, r: r.right + grow, b: r.bottom + grow};
const cut = [];
if (ring.l < -0.5 || ring.t < -0.5 || ring.r > innerWidth + 0.5 || ring.b > innerHeight + 0.5) cut.push('window');
for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
  const s = getComputedStyle(a);
  const x = s.overflowX !== 'visible', y = s.overflowY !== 'visible';
  if (!x && !y) continue;
  const b = a.getBoundingClientRect();
  const l = b.left + a.clientLeft, t = b.top + a.clientTop;
  if ((x && (ring.l < l - 0.5 || ring.r > l + a.clientWidth + 0.5)) ||
      (y && (ring.t < t - 0.5 || ring.b > t + a.clientHeight + 0.5)))
    cut.push(a.id || a.className);
}
return {key: el.id || el.className + ':' + (el.dataset.news || el.dataset.target || el.textContent.trim()),
        tag: el.tagName, style: cs.outlineStyle, width: cs.outlineWidth, offset: cs.outlineOffset,
        colour: cs.outlineColor, cut};
"""
EMBER = "rgb(240, 138, 82)"
BLOOD_HI = "rgb(209, 53, 59)"


def news_items(count):
    return [{"id": n, "title": "Новость номер %d" % n, "category": ("События", "Обновления", "")[n % 3],
             "created": 1700000000 - n * 86400, "excerpt": "Кратко", "url": "/articles/view/%d" % n}
            for n in range(1, count + 1)]


class FocusRingTest(unittest.TestCase):
    def test_every_ring_is_whole_while_tabbing_through_each_view(self):
        keys = MinisignKeys()
        self.addCleanup(keys.close)
        site, env = offering_site(self, "0.3.0", keys)
        site.stub.routes.update({
            "/articles/api/list?lang=ru&n=10": json_answer({"ok": True, "articles": news_items(10)}),
            "/articles/api/view?id=1&lang=ru": json_answer(
                {"ok": True, "contentHtml": '<p>Текст со <a href="https://example.invalid/x">ссылкой</a>.</p>'}),
            "/wiki/api/index?lang=ru": json_answer({"ok": True, "categories": [
                {"slug": "top", "parentSlug": "", "name": "Основы", "sort": 1,
                 "pages": [{"slug": "p%d" % n, "title": "Страница %d" % n, "sort": n} for n in range(1, 4)]}]}),
        })
        with Page([main_server(), restricted_server()], stub=site.stub, env=env, openbox=True,
                  settings={"embers": False}) as page:
            app = page.app
            self.assertTrue(page.wait_question("Вышло обновление лаунчера", 20))
            page.answer("confirm-cancel")
            mod_zip(os.path.join(app.app_data, "user-mods", "all", "Readable.zip"),
                    modid="readable", name="Readable", version="1.2.0", side="Client")
            set_size(page, app.window_id(), MINIMUM)
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#news-list [data-news]').length") == 10))

            reached = set()
            for view, ready in (("home", "#home-news-list [data-news]"), ("news", "#news-article .article-body a"),
                                ("wiki", "#wiki-tree summary"), ("mods", "#mods-list select"),
                                ("settings", "#page-settings button")):
                page.click(".nav-btn[data-target=%s]" % view)
                self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector(arguments[0])", ready)),
                                view)
                page.wait_still()  # the view's fade-in
                first = None
                for _ in range(200):
                    ActionChains(app.driver).send_keys(Keys.TAB).perform()
                    ring = page.js(RING)
                    if ring is None:
                        continue
                    if ring["key"] == first:
                        break
                    first = first or ring["key"]
                    reached.add(ring["key"])
                    where = "%s: %s" % (view, ring["key"])
                    if ring["tag"] in ("INPUT", "SELECT") and ring["style"] == "none":
                        continue  # fields show focus with their border
                    self.assertEqual([ring["style"], ring["width"], ring["offset"]], ["solid", "2px", "2px"], where)
                    self.assertEqual(ring["colour"], BLOOD_HI if ring["key"] == "server-toggle" else EMBER, where)
                    self.assertEqual(ring["cut"], [], where)
                else:
                    self.fail("tabbing in %s never came round" % view)
            for key in ("update-btn", "wc-min", "wc-max", "wc-close", "open-map", "server-toggle", "play-btn",
                        "nav-btn:settings", "index-entry:10", "btn btn-ghost article-site-link:Читать на сайте"):
                self.assertIn(key, reached)


def popup_windows(app, main):
    """The visible X windows of the launcher other than its main window."""
    found = app.xdotool("search", "--onlyvisible", "--class", "corvane-launcher").split()
    return [w for w in found if w != main]


class DropDownTest(unittest.TestCase):
    def test_closed_and_open_drop_downs_are_dark(self):
        with Page([main_server(), restricted_server()], openbox=True, settings={"embers": False}) as page:
            app = page.app
            mod_zip(os.path.join(app.app_data, "user-mods", "all", "Readable.zip"),
                    modid="readable", name="Readable", version="1.2.0", side="Client")
            page.click(".nav-btn[data-target=mods]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#mods-list select')")))
            page.wait_still()
            look = page.js("const s = getComputedStyle(document.querySelector('#mods-list select'));"
                           "return [s.appearance || s.webkitAppearance, s.backgroundColor, s.color, s.borderTopColor,"
                           " s.borderTopLeftRadius, s.height, s.backgroundImage.startsWith('url(\"data:image/svg+xml')];")
            self.assertEqual(look, ["none", "rgb(29, 17, 20)", "rgb(236, 226, 214)", "rgba(236, 226, 214, 0.18)",
                                    "4px", "38px", True])

            wid = app.window_id()
            x0, y0 = window_origin(app, wid)
            box = page.js("const r = document.querySelector('#mods-list select').getBoundingClientRect();"
                          "return [r.left, r.top, r.width, r.height];")
            # On screen the closed control shows the page's crypt ground, not the engine's grey.
            with Image.open(keep(app, "dropdown-closed")).convert("RGB") as shot:
                ground = shot.getpixel((x0 + int(box[0]) + 6, y0 + int(box[1] + box[3] / 2)))
            self.assertLess(max(abs(a - b) for a, b in zip(ground, (29, 17, 20))), 6, ground)

            # The open list is GTK's own pop-up; it follows the dark variant of the theme.
            self.assertEqual(popup_windows(app, wid), [])
            app.xdotool("mousemove", "--sync", x0 + int(box[0] + box[2] / 2), y0 + int(box[1] + box[3] / 2))
            app.xdotool("click", 1)
            popup = page.wait(lambda: popup_windows(app, wid), 5)
            self.assertTrue(popup, "no list opened")
            geometry = app.xdotool("getwindowgeometry", "--shell", popup[0])
            g = {k: int(v) for k, v in (line.split("=", 1) for line in geometry.splitlines()) if k != "SCREEN"}

            def painted_list():
                # The list once GTK has drawn its rows: more than its ground alone.
                with Image.open(keep(app, "dropdown-open")).convert("L") as shot:
                    inside = shot.crop((g["X"], g["Y"], g["X"] + g["WIDTH"], g["Y"] + g["HEIGHT"]))
                    pixels = list(inside.getdata())
                return pixels if len(set(pixels)) > 8 else None
            pixels = page.wait(painted_list, 10)
            self.assertTrue(pixels, "the list was never drawn")
            light = sum(1 for p in pixels if p > 160) / len(pixels)
            # Text and the highlighted row may be light; the list's ground is not.
            self.assertLess(light, 0.35, "the open list is light (%.0f %% light pixels)" % (light * 100))
            app.xdotool("key", "Escape")


class LongTextTest(unittest.TestCase):
    """200 characters without a break point, from the site, a mod file and an
    error text, at the smallest window."""

    maxDiff = None

    def test_long_unbroken_texts_stay_in_their_boxes(self):
        word = "Щ" * 200
        news = [{"id": n, "title": word, "category": word, "created": 1700000000, "excerpt": word,
                 "url": "/articles/view/%d" % n} for n in (1, 2, 3)]
        site = TlsSite({"/articles/api/list?lang=ru&n=10": json_answer({"ok": True, "articles": news})})
        self.addCleanup(site.close)
        with Page([main_server()], stub=site, env=site.launcher_env(), openbox=True,
                  settings={"embers": False}) as page:
            app = page.app
            mod_file = "m" * 200 + ".zip"
            mod_zip(os.path.join(app.app_data, "user-mods", "all", mod_file),
                    modid="long", name=word, version="1.0.0", side="Client")
            set_size(page, app.window_id(), MINIMUM)
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#home-news-list [data-news]').length") == 3))
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#news-article .article-title')")))
            page.wait_still()
            keep(app, "long-text-news")
            news_boxes = self.boxes(page, [
                # (element, the box it must stay in, how it gives way)
                ("#news-filters .chip:last-child", "#news-filters", "ellipsis"),
                ("#news-list .index-meta", "#news-list", "wrap"),
                ("#news-list .index-title", "#news-list", "wrap"),
                ("#news-article .article-meta", "#news-article", "wrap"),
                ("#news-article .article-title", "#news-article", "wrap"),
            ])
            page.click(".nav-btn[data-target=home]")
            page.wait_still()
            home_boxes = self.boxes(page, [
                ("#home-news-list .news-meta", ".home-news", "ellipsis"),
                ("#home-news-list .news-title", ".home-news", "wrap"),
                # The home view does not scroll: its news block keeps within it.
                (".home-news", "#page-home", "inside"),
            ])
            page.click(".nav-btn[data-target=mods]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#mods-list .mod-row')")))
            page.wait_still()
            keep(app, "long-text-mods")
            mod_boxes = self.boxes(page, [
                ("#mods-list .row-label", "#mods-list .row-text", "wrap"),
                ("#mods-list .row-hint", "#mods-list .row-text", "wrap"),
            ])
            self.assertEqual(page.text("#mods-list .row-hint"), "1.0.0 · " + mod_file)
            text_right = page.js("return document.querySelector('#mods-list .row-text').getBoundingClientRect().right")
            select_left = page.js("return document.querySelector('#mods-list select').getBoundingClientRect().left")

            page.click(".nav-btn[data-target=home]")
            page.wait_still()
            page.js("toast('Не удалось открыть папку ' + arguments[0]);", "/home/player/" + "п" * 200)
            page.wait_still()
            toast_boxes = self.boxes(page, [("#toast", "body", "wrap")])
            toast_width = page.js("return document.getElementById('toast').getBoundingClientRect().width")
            keep(app, "toast-long-text")
            found = {label: problems for label, problems in news_boxes + home_boxes + mod_boxes + toast_boxes
                     if problems}
            self.assertEqual(found, {})
            self.assertLessEqual(text_right, select_left, "the mod's text runs under its drop-down")
            self.assertLessEqual(toast_width, 480)

    @staticmethod
    def boxes(page, table):
        """For each (element, outer box, way): the ways its text leaves its box."""
        found = []
        for selector, outer, way in table:
            problems = page.js("""
                const [selector, outerSelector, way] = arguments;
                const e = document.querySelector(selector), outer = document.querySelector(outerSelector);
                if (!e) return ['missing'];
                const problems = [];
                const box = e.getBoundingClientRect(), limit = outer.getBoundingClientRect();
                if (box.left < limit.left - 0.5 || box.right > limit.right + 0.5) problems.push('box leaves ' + outerSelector);
                if (way === 'inside' && (box.top < limit.top - 0.5 || box.bottom > limit.bottom + 0.5))
                  problems.push('box leaves ' + outerSelector + ' downwards');
                const s = getComputedStyle(e);
                if (way === 'inside') {
                  // only the box counts
                } else if (way === 'wrap') {
                  if (e.scrollWidth > e.clientWidth + 1) problems.push('text wider than its box');
                  const range = document.createRange();
                  range.selectNodeContents(e);
                  const text = range.getBoundingClientRect();
                  if (text.right > box.right + 0.5 || text.left < box.left - 0.5) problems.push('text outside its box');
                } else if (s.textOverflow !== 'ellipsis' || s.overflowX === 'visible' || s.whiteSpace !== 'nowrap') {
                  problems.push('not cut with an ellipsis');
                }
                return problems;""", selector, outer, way)
            found.append((selector, problems))
        return found


# The news view's column: the chips' box and what they leave the list, the
# entries whose whole box shows in the list, and the last chip once the chips'
# box is scrolled to its end (`hit`: a click at its centre reaches it).
NEWS_COLUMN = """
const box = e => { const r = e.getBoundingClientRect(); return {t: r.top, b: r.bottom, l: r.left, r: r.right}; };
const chips = document.getElementById('news-filters'), list = document.getElementById('news-list');
const area = box(list);
const shown = Array.from(list.querySelectorAll('[data-news]')).filter(e => {
  const r = e.getBoundingClientRect(); return r.top >= area.t - 0.5 && r.bottom <= area.b + 0.5; }).length;
chips.scrollTop = chips.scrollHeight;
const last = chips.lastElementChild, r = last.getBoundingClientRect();
const found = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
return {chips: box(chips), list: area, shown, count: chips.children.length, view: innerHeight - 92,
        last: box(last), hit: !!found && last.contains(found)};
"""


# The pressed chip's text, and whether it shows whole within the chips' box.
PRESSED_CHIP = """
const chips = document.getElementById('news-filters').getBoundingClientRect();
const chip = document.querySelector('#news-filters [aria-pressed=true]'), p = chip.getBoundingClientRect();
return [chip.textContent, p.top >= chips.top - 0.5 && p.bottom <= chips.bottom + 0.5];
"""


class NewsChipsTest(unittest.TestCase):
    """However many and however long the categories, the chips keep to a few
    rows of the news column, each reachable within them, and the list below
    them shows several entries at every allowed window size."""

    # (categories, at least this many entries shown whole at the default and
    # the larger size, and at the smallest)
    CASES = [
        (["Раздел номер %02d " % n + "ж" * 44 for n in range(20)], 4, 3),   # 20 chips of 60 characters
        (["Р%d" % n for n in range(40)], 6, 4),                             # 40 short chips
    ]

    def test_chips_leave_the_list_its_room(self):
        state = {"tags": self.CASES[0][0]}

        def answer(_handler):
            tags = state["tags"]
            return json_answer({"ok": True, "articles": [
                {"id": n, "title": "Новость номер %d" % n, "category": tags[(n - 1) % len(tags)],
                 "created": 1700000000 - n * 3600, "excerpt": "к", "url": "/articles/view/%d" % n}
                for n in range(1, 2 * len(tags) + 1)]})
        site = TlsSite({"/articles/api/list?lang=ru&n=10": answer})
        self.addCleanup(site.close)
        with Page([main_server()], stub=site, env=site.launcher_env(), openbox=True,
                  settings={"embers": False}) as page:
            app = page.app
            wid = app.window_id()
            page.click(".nav-btn[data-target=news]")
            for tags, enough, enough_smallest in self.CASES:
                state["tags"] = tags
                self.assertEqual(app.run_async("refreshNews().then(() => done('ok'), e => done(String(e)))"), "ok")
                self.assertEqual(page.js("return document.querySelectorAll('#news-filters .chip').length"),
                                 len(tags) + 1)
                for size in [(1280, 780), "maximised", MINIMUM]:
                    set_size(page, wid, size)
                    page.js("document.getElementById('news-filters').scrollTop = 0")
                    column = page.read_settled(NEWS_COLUMN)
                    where = "%d chips at %s: %s" % (len(tags) + 1, size, column)
                    self.assertGreaterEqual(column["shown"], enough_smallest if size == MINIMUM else enough, where)
                    self.assertLessEqual(column["chips"]["b"], column["list"]["t"], where)
                    # The last chip, once the chips are scrolled, shows inside
                    # their box and the view, and takes a click.
                    self.assertTrue(column["hit"], where)
                    self.assertGreaterEqual(column["last"]["t"], column["chips"]["t"] - 0.5, where)
                    self.assertLessEqual(column["last"]["b"], min(column["chips"]["b"], column["view"]) + 0.5, where)
                    if size == (1280, 780):
                        keep(app, "news-chips-%d" % len(tags))

                # Tabbing onto the last chip brings it into view with its whole ring.
                page.js("document.getElementById('news-filters').scrollTop = 0;"
                        "document.querySelector('#news-filters .chip:nth-last-child(2)').focus();")
                ActionChains(app.driver).send_keys(Keys.TAB).perform()
                ring = page.read_settled(RING)
                self.assertEqual(ring["key"], "chip:" + tags[-1], ring)
                self.assertEqual(ring["cut"], [], ring)

                # Pressing it: it shows as pressed when the view is shown again.
                # Opening an item of another category from home: the chips go
                # back to "Все", which shows.
                page.js("document.activeElement.click()")
                self.assertEqual(page.js("return newsView.filter"), tags[-1])
                page.click(".nav-btn[data-target=home]")
                page.click(".nav-btn[data-target=news]")
                self.assertEqual(page.read_settled(PRESSED_CHIP), [tags[-1], True])
                page.js("showPage('home'); openNews(1);")
                self.assertEqual(page.read_settled(PRESSED_CHIP), ["Все", True])


# The open server menu's options: key, whether focus shows as keyboard focus,
# and the point inside each option's padding (no text there) where its ground
# is read on screen.
MENU = """
return Array.from(document.querySelectorAll('#server-menu .server-option'), o => {
  const r = o.getBoundingClientRect();
  return {key: o.dataset.server + ':' + o.dataset.proxy, x: Math.floor(r.right - 6), y: Math.floor(r.top + 4)};
});
"""
FOCUSED = """
const e = document.activeElement;
return e && e.classList.contains('server-option')
  ? [e.dataset.server + ':' + e.dataset.proxy, e.matches(':focus-visible')] : [e && e.id, false];
"""


class ServerMenuKeysTest(unittest.TestCase):
    """The server menu as a list box for the keyboard: the arrow keys, Home and
    End move between its options, and the focused one shows, selected and
    locked ones included."""

    def test_arrow_keys_move_a_visible_focus(self):
        servers = [main_server(proxyAddress="127.0.0.2:1"),
                   {"id": "far", "name": "Дальний", "address": "127.0.0.1:2", "restricted": False},
                   restricted_server()]
        with Page(servers, settings={"embers": False, "serverAccess": {"test": False}}) as page:
            app = page.app
            wid = app.window_id()
            x0, y0 = window_origin(app, wid)
            app.xdotool("mousemove", "--sync", x0 + 600, y0 + 300)   # the pointer away from the menu

            def press(key):
                ActionChains(app.driver).send_keys(key).perform()

            page.js("document.getElementById('server-toggle').focus()")
            press(Keys.ENTER)
            self.assertTrue(page.wait(lambda: page.visible("#server-menu")))
            options = page.js(MENU)
            self.assertEqual([o["key"] for o in options], ["main:false", "main:true", "far:false", "test:false"])
            page.wait_still()

            def grounds():
                return {o["key"]: app.grab(x0 + o["x"], y0 + o["y"], 1, 1).getpixel((0, 0)) for o in options}
            resting = grounds()

            steps = [(Keys.ARROW_UP, "main:false"),      # from the toggle to the selected option
                     (Keys.ARROW_DOWN, "main:true"), (Keys.ARROW_DOWN, "far:false"),
                     (Keys.ARROW_DOWN, "test:false"),    # the locked one is reached too
                     (Keys.ARROW_DOWN, "test:false"),    # the last stays
                     (Keys.HOME, "main:false"), (Keys.ARROW_UP, "main:false"),
                     (Keys.END, "test:false"), (Keys.ARROW_UP, "far:false")]
            for key, expected in steps:
                press(key)
                self.assertTrue(page.wait(lambda: page.js(FOCUSED)[0] == expected, 5), (expected, page.js(FOCUSED)))
                self.assertEqual(page.js(FOCUSED), [expected, True])
                self.assertTrue(page.visible("#server-menu"))
                page.wait_still()
                now = grounds()
                change = sum(abs(a - b) for a, b in zip(now[expected], resting[expected]))
                self.assertGreaterEqual(change, 20, "focus on %s does not show: %s then %s"
                                        % (expected, resting[expected], now[expected]))
                for other in options:
                    if other["key"] != expected:
                        self.assertEqual(now[other["key"]], resting[other["key"]], (expected, other["key"]))
                if expected == "main:false":
                    keep(app, "server-menu-focus-selected")

            # Enter on a focused option chooses it, as a click does.
            press(Keys.ENTER)
            self.assertTrue(page.wait_text("#server-current", "Дальний"))
            self.assertFalse(page.visible("#server-menu"))
            self.assertEqual(page.js("return document.activeElement.id"), "server-toggle")


if __name__ == "__main__":
    unittest.main()
