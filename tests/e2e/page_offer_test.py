"""Room for the update offer in the title bar at the window widths 1080, 1280 and
1600, the title bar without an offer, and the mods view's scope drop-down with
long server names, in the real window under Xvfb.

Set CORVANE_E2E_SHOTS to a folder to keep the title bar at each width with the
offer "Обновить до 0.3.0" (titlebar-1080.png and so on) and the mods row."""

import os
import sys
import threading
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, restricted_server  # noqa: E402
from page_look_test import LONGEST_VERSION, keep, overlap, set_size, window_origin  # noqa: E402
from page_mods_test import mod_zip  # noqa: E402
from update_fixtures import SigningKeysTest, offering_site  # noqa: E402

# Window sizes: the smallest allowed, the default, and maximised on the 1600 by
# 1000 screen.
SMALLEST, DEFAULT, MAXIMISED = (1080, 660), (1280, 780), "maximised"
NAV_PAD = {1080: 10, 1280: 18, 1600: 18}  # the navigation's side padding without an offer
NAV_PAD_MIN = 10
OFFER_SPACE = 12  # the least space between the offer and a navigation moved aside

# The title bar's parts as laid out now. `hit`: a click at the element's left
# end, centre and right end reaches it. `whole`: its text is not cut.
# `versionRoom`: the width the brand's version takes when shown (with its gap).
# `underline`: the insets of a navigation button's underline.
TITLE_BAR = """
const box = e => { const r = e.getBoundingClientRect(); return {l: r.left, r: r.right, t: r.top, b: r.bottom}; };
const hit = e => { const r = e.getBoundingClientRect(), y = r.top + r.height / 2;
  return [r.left + 1, (r.left + r.right) / 2, r.right - 1].every(x => {
    const found = document.elementFromPoint(x, y); return !!found && (found === e || e.contains(found)); }); };
const part = e => ({text: e.textContent.trim(), box: box(e), hit: hit(e), whole: e.scrollWidth <= e.clientWidth});
const update = document.getElementById('update-btn');
const version = document.getElementById('brand-version');
const probe = version.cloneNode(true);
probe.removeAttribute('id');
probe.style.position = 'absolute';
document.body.append(probe);
const versionRoom = probe.getBoundingClientRect().width + parseFloat(getComputedStyle(version.parentElement).columnGap);
probe.remove();
const navButton = document.querySelector('.nav-btn');
return {width: innerWidth, nav: box(document.querySelector('.nav')),
        navPad: [parseFloat(getComputedStyle(navButton).paddingLeft), parseFloat(getComputedStyle(navButton).paddingRight)],
        underline: [parseFloat(getComputedStyle(navButton, '::after').left),
                    parseFloat(getComputedStyle(navButton, '::after').right)],
        navButtons: Array.from(document.querySelectorAll('.nav-btn')).map(part),
        windowButtons: Array.from(document.querySelectorAll('.wc-btn')).map(part),
        brand: part(document.querySelector('.brand-name')),
        version: Object.assign(part(version), {shown: version.getClientRects().length > 0}),
        versionRoom,
        update: Object.assign(part(update), {hidden: update.hidden, title: update.title,
                                             style: getComputedStyle(update).textOverflow})};
"""

def resize(page, wid, size):
    """Gives the window `size` (or maximises it); answers the page's width."""
    set_size(page, wid, size)
    return page.js("return innerWidth")


def offer_launcher(test, version, keys):
    """A launcher whose update check finds `version` once the answered event is
    set: until then the site holds the release manifest back."""
    site, env = offering_site(test, version, keys)
    answered = threading.Event()
    test.addCleanup(answered.set)
    manifest = site.stub.routes["/launcher/latest.json"]
    site.stub.routes["/launcher/latest.json"] = lambda handler: (answered.wait(25), manifest(handler))[1]
    return Page([main_server()], stub=site.stub, env=env, openbox=True, settings={"embers": False}), answered


class OfferTitleBarTest(SigningKeysTest, unittest.TestCase):
    """The offer's label is whole wherever the brand's version, the navigation's
    centring and its padding can make room for it, in that order; the navigation
    stays whole, reachable and centred whenever it fits centred. Before the offer
    the bar is as it always was."""

    maxDiff = None

    def test_offer_gets_room_in_order(self):
        # (version, width) -> the label is whole; the rest the order decides.
        whole = {("0.3.0", 1280): True, ("0.3.0", 1600): True, ("1.0.0-beta.2", 1600): True,
                 (LONGEST_VERSION, 1080): False}
        for version in ("0.3.0", "1.0.0-beta.2", LONGEST_VERSION):
            launcher, answered = offer_launcher(self, version, self.keys)
            with self.subTest(version=version), launcher as page:
                wid = page.app.window_id()
                self.assertTrue(page.wait(lambda: page.text("#brand-version")))
                for size in [MAXIMISED, SMALLEST, DEFAULT]:
                    self.check_without_offer(page, resize(page, wid, size))

                # The offer arrives at 1280: the bar makes room without a resize.
                answered.set()
                self.assertTrue(page.wait_question("Вышло обновление лаунчера", 20))
                page.answer("confirm-cancel")
                for size in [DEFAULT, SMALLEST, MAXIMISED]:
                    width = resize(page, wid, size)
                    bar = page.read_settled(TITLE_BAR)
                    where = "%s at %d" % (version, width)
                    self.check_bar(bar, where)
                    self.check_order(bar, NAV_PAD[width], where)
                    if (version, width) in whole:
                        self.assertEqual(bar["update"]["whole"], whole[(version, width)], where)
                    if version == "0.3.0":
                        self.keep_bar(page, wid, "titlebar-%d" % width)

    def check_without_offer(self, page, width):
        bar = page.read_settled(TITLE_BAR)
        where = "no offer at %d" % width
        self.assertTrue(bar["update"]["hidden"], where)
        self.check_bar(bar, where)
        self.assertTrue(bar["version"]["shown"] and bar["version"]["whole"], where)
        self.assertEqual(bar["navPad"], [NAV_PAD[width]] * 2, where)
        self.assertLessEqual(abs(self.centre_offset(bar)), 1, where)
        if width == 1280:
            self.keep_bar(page, page.app.window_id(), "titlebar-1280-no-offer")

    def check_bar(self, bar, where):
        """Everything but the offer: whole, reachable, inside the window, apart;
        the current page's underline as wide as its word."""
        self.assertTrue(bar["brand"]["whole"], where)
        self.assertEqual(bar["underline"], bar["navPad"], where)
        self.assertEqual([b["text"] for b in bar["navButtons"]],
                         ["Главная", "Новости", "Вики", "Карта", "Правила", "Скриншоты", "Моды", "Настройки"], where)
        others = [bar["brand"]] + bar["windowButtons"]
        if not bar["update"]["hidden"]:
            others.append(bar["update"])
        for button in bar["navButtons"] + bar["windowButtons"]:
            label = "%s: %s %s" % (where, button["text"] or "window button", button["box"])
            self.assertTrue(button["hit"], label)
            self.assertGreaterEqual(button["box"]["l"], -0.5, label)
            self.assertLessEqual(button["box"]["r"], bar["width"] + 0.5, label)
        for button in bar["navButtons"]:
            self.assertTrue(button["whole"], where + ": " + button["text"])
            for other in others:
                self.assertFalse(overlap(button["box"], other["box"]), "%s: %s over %s" % (where, button["text"], other))

    def check_order(self, bar, default_pad, where):
        """The offer is shown and reachable, and each part gave way only after the
        one before it in the order, and only when it had to."""
        update, nav = bar["update"], bar["nav"]
        self.assertFalse(update["hidden"], where)
        self.assertTrue(update["hit"], where)
        self.assertEqual(update["text"], update["title"], where)
        self.assertGreaterEqual(update["box"]["l"], bar["brand"]["box"]["r"], where)
        self.assertEqual(bar["navPad"][0], bar["navPad"][1], where)
        pad = bar["navPad"][0]
        nav_width = nav["r"] - nav["l"]
        right = bar["width"] - bar["windowButtons"][0]["box"]["l"]
        # What the offer would need from the left edge with the version shown.
        with_version = update["box"]["r"] + (0 if bar["version"]["shown"] else bar["versionRoom"])
        after_offer = nav["l"] - update["box"]["r"]
        state = "%s: %s" % (where, {k: bar[k] for k in ("nav", "navPad", "versionRoom")})

        offset = self.centre_offset(bar)
        if abs(offset) > 1:
            # Moved aside: to the right, and no further than the offer needs.
            self.assertGreater(offset, 0, state)
            self.assertLessEqual(after_offer, OFFER_SPACE + 1, state)
        else:
            self.assertGreaterEqual(after_offer, OFFER_SPACE - 1, state)
        if not bar["version"]["shown"]:
            # Hidden only when the navigation moved aside would not leave it room.
            full_nav = nav_width + 16 * (default_pad - pad)
            self.assertGreater(with_version + OFFER_SPACE + full_nav + right, bar["width"], state)
        else:
            self.assertTrue(bar["version"]["whole"], state)
        if pad < default_pad:
            # Narrowed only when the version is already hidden and more room is needed.
            self.assertFalse(bar["version"]["shown"], state)
            self.assertGreater(update["box"]["r"] + OFFER_SPACE + nav_width + 16 * (default_pad - pad) + right,
                               bar["width"], state)
            self.assertGreaterEqual(pad, NAV_PAD_MIN, state)
        else:
            self.assertEqual(pad, default_pad, state)
        if not update["whole"]:
            # Cut last: no version, the least padding, nothing spare in the bar.
            self.assertEqual(update["style"], "ellipsis", state)
            self.assertFalse(bar["version"]["shown"], state)
            self.assertEqual(pad, min(NAV_PAD_MIN, default_pad), state)
            self.assertLessEqual(bar["windowButtons"][0]["box"]["l"] - nav["r"], 1, state)

    @staticmethod
    def centre_offset(bar):
        return (bar["nav"]["l"] + bar["nav"]["r"]) / 2 - bar["width"] / 2

    @staticmethod
    def keep_bar(page, wid, name):
        """Keeps the window's title bar strip as a picture (see the module's text)."""
        folder = os.environ.get("CORVANE_E2E_SHOTS")
        if not folder:
            return
        path = keep(page.app, name)
        x, y = window_origin(page.app, wid)
        width = page.js("return innerWidth")
        with Image.open(path) as shot:
            shot.crop((x, y, x + width, y + 56)).save(os.path.join(folder, name + ".png"))


class ScopeDropDownTest(unittest.TestCase):
    def test_long_server_names_keep_the_row_in_its_box(self):
        name = "Сервер" + "Щ" * 194
        servers = [main_server(name=name), restricted_server(name=name[:-1] + "Ж")]
        with Page(servers, openbox=True, settings={"embers": False}) as page:
            app = page.app
            mod_zip(os.path.join(app.app_data, "user-mods", "test", "Chosen.zip"),
                    modid="chosen", name="Выбранный мод", version="1.0.0", side="Client")
            mod_zip(os.path.join(app.app_data, "user-mods", "all", "Everywhere.zip"),
                    modid="everywhere", name="Везде", version="2.0.0", side="Client")
            wid = app.window_id()
            page.click(".nav-btn[data-target=mods]")
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#mods-list .mod-row').length") == 2))
            for size in [SMALLEST, DEFAULT]:
                width = resize(page, wid, size)
                rows = page.read_settled("""
                    const box = e => { const r = e.getBoundingClientRect(); return {l: r.left, r: r.right}; };
                    return Array.from(document.querySelectorAll('#mods-list .mod-row')).map(row => {
                      const select = row.querySelector('select'), remove = row.querySelector('[data-mod-remove]');
                      const r = remove.getBoundingClientRect();
                      const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
                      return {chosen: select.selectedOptions[0].textContent, hover: select.title,
                              row: box(row), list: box(row.parentElement),
                              text: box(row.querySelector('.row-text')), select: box(select), remove: box(remove),
                              removeHit: !!found && remove.contains(found), cut: getComputedStyle(select).textOverflow};
                    });""")
                self.assertEqual([r["chosen"] for r in rows], ["Оба сервера", servers[1]["name"]])
                # The whole chosen name on hover.
                self.assertEqual([r["hover"] for r in rows], [r["chosen"] for r in rows])
                for row in rows:
                    where = "%s at %d: %s" % (row["chosen"][:12], width, row)
                    self.assertLessEqual(row["select"]["r"] - row["select"]["l"], 280, where)
                    self.assertEqual(row["cut"], "ellipsis", where)
                    self.assertGreaterEqual(row["row"]["l"], row["list"]["l"] - 0.5, where)
                    self.assertLessEqual(row["row"]["r"], row["list"]["r"] + 0.5, where)
                    self.assertLessEqual(row["remove"]["r"], row["row"]["r"] + 0.5, where)
                    self.assertTrue(row["removeHit"], where)
                    self.assertLessEqual(row["text"]["r"], row["select"]["l"], where)
                    # The name column keeps a fair share of the row.
                    self.assertGreater(row["text"]["r"] - row["text"]["l"], (row["row"]["r"] - row["row"]["l"]) / 3, where)
                if width == 1080:
                    keep(app, "mods-long-scope-1080")

            # Another choice: the hover text follows it at once, and stays once
            # the move is done.
            page.js("""const select = document.querySelector('#mods-list .mod-row:last-child select');
                       select.value = 'main'; select.dispatchEvent(new Event('change', {bubbles: true}));""")
            self.assertEqual(page.js("return document.querySelector('#mods-list .mod-row:last-child select').title"),
                             servers[0]["name"])
            self.assertTrue(page.wait_answered())
            self.assertTrue(page.wait(lambda: os.path.exists(
                os.path.join(app.app_data, "user-mods", "main", "Chosen.zip"))))
            hovers = page.js("return Array.from(document.querySelectorAll('#mods-list select'),"
                             " s => [s.selectedOptions[0].textContent, s.title])")
            self.assertEqual(sorted(hovers), sorted([["Оба сервера"] * 2, [servers[0]["name"]] * 2]))


if __name__ == "__main__":
    unittest.main()
