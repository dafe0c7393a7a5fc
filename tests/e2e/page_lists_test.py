"""The page's long lists in the real window: keyboard focus and the player's
place through news refreshes (the same list, one with a new item at the top, one
without the focused item), a focused row while a 10,000-item list is scrolled to
its end, End and Home and the scroll bar's ends in every stepped list (news,
rules, wiki search results, a 20,000-page wiki branch), the place kept through a
reload of the wiki index and of the rules, and a chip for every news category."""

import os
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import ENTRIES, Page, big_wiki_index, main_server  # noqa: E402
from tls_site import TlsSite, html_answer, json_answer  # noqa: E402

NEWS_LIST = "/articles/api/list?lang=ru&n=10"
WIKI_INDEX = "/wiki/api/index?lang=ru"
CREATED = 1700000000
# A long list draws a few steps of its entries; drawn whole it holds thousands.
FEW = 600

# What has the keyboard focus: which entry or chip, else the element's tag.
ACTIVE = """
const e = document.activeElement;
if (!e || e === document.body) return 'BODY';
for (const name of ['news', 'newsFilter', 'rules', 'wikiPage']) {
  if (e.dataset[name] !== undefined) return name + ':' + e.dataset[name] + (e.closest('#home-news-list') ? '@home' : '');
}
if (e.tagName === 'SUMMARY') return 'branch:' + e.textContent;
return e.tagName;
"""

# The entry at the top of a list's view (its attribute) and how far its top
# lies below the view's top.
TOP_ENTRY = """
const list = document.querySelector(arguments[0]), top = list.getBoundingClientRect().top + list.clientTop;
const entry = Array.from(list.querySelectorAll(arguments[1])).find(e => e.getBoundingClientRect().bottom > top);
return [arguments[2] ? entry.getAttribute(arguments[2]) : entry.textContent, entry.getBoundingClientRect().top - top];
"""

# Whether the element is wholly inside the scrolled element's view.
IN_VIEW = """
const e = document.querySelector(arguments[0]), list = document.querySelector(arguments[1]);
if (!e) return false;
const box = e.getBoundingClientRect(), view = list.getBoundingClientRect();
return box.height > 0 && box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5;
"""

# Counts the changes made inside the elements from now on.
WATCH = """
window.__changes = 0;
const watch = new MutationObserver((records) => { window.__changes += records.length; });
for (const selector of arguments[0]) {
  watch.observe(document.querySelector(selector), {childList: true, subtree: true, attributes: true,
                                                   characterData: true});
}
"""


def news_item(number, category="", title="Новость %d"):
    return {"id": number, "title": title % number, "category": category, "created": CREATED + number,
            "excerpt": "к", "url": "/articles/view/%d" % number}


def news_routes(state):
    """A news list that is state["articles"] at the time of each ask."""
    return {NEWS_LIST: lambda _handler: json_answer({"ok": True, "articles": state["articles"]})}


def rules_html(count):
    """A rules page of `count` sections, with its menu."""
    return ("<nav>" + "".join('<a class="rules-menu-link" href="#s%d">Пункт %d</a>' % (n, n) for n in range(count)) +
            "</nav>" + "".join("<section id='s%d'><p>Текст %d</p></section>" % (n, n) for n in range(count)))


def site_page(test, routes):
    """The page over a stand-in site with these routes, closed when the test ends."""
    site = TlsSite(routes)
    test.addCleanup(site.close)
    return Page([main_server()], settings={"embers": False}, env=site.launcher_env())


def refresh(test, page):
    """Runs the page's periodic news reload once and waits for the frame after it."""
    test.assertEqual(page.app.run_async("refreshNews().then(() => requestAnimationFrame(() =>"
                                        " requestAnimationFrame(() => done('ok'))), e => done(String(e)))"), "ok")


def active(page):
    return page.js(ACTIVE)


def focus(page, selector):
    page.js("document.querySelector(arguments[0]).focus()", selector)
    return active(page)


def press(page, key):
    ActionChains(page.app.driver).send_keys(key).perform()


def drawn(page, selector):
    return page.js("return document.querySelectorAll(arguments[0]).length", selector)


def scroll_to_end(page, root, entries, attribute, last):
    """Sets the list's scroll position to its end until its last entry is drawn,
    never letting more than FEW entries be drawn; answers the most drawn."""
    most = 0
    for _ in range(200):
        page.js("const l = document.querySelector(arguments[0]); l.scrollTop = l.scrollHeight;", root)
        page.wait_frames(3)
        ids = page.js(ENTRIES, entries, attribute)
        most = max(most, len(ids))
        if last in ids or most > FEW:
            break
    return most


class NewsRefreshTest(unittest.TestCase):
    NEWS = [news_item(4, "События"), news_item(3), news_item(2, "События"), news_item(1)]

    def test_the_same_list_changes_nothing_and_keeps_the_focus(self):
        state = {"articles": self.NEWS}
        with site_page(self, news_routes(state)) as page:
            self.assertTrue(page.wait(lambda: drawn(page, "#home-news-list [data-news]") == 3))
            self.assertEqual(focus(page, "#home-news-list [data-news='3']"), "news:3@home")
            page.js(WATCH, ["#home-news-list", "#news-filters", "#news-list"])
            refresh(self, page)
            self.assertEqual(active(page), "news:3@home")
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: drawn(page, "#news-list [data-news]") == 4))
            for selector, want in [("#news-filters [data-news-filter='События']", "newsFilter:События"),
                                   ("#news-list [data-news='2']", "news:2")]:
                self.assertEqual(focus(page, selector), want)
                refresh(self, page)
                self.assertEqual(active(page), want)
            self.assertEqual(page.js("return window.__changes"), 0)

    def test_new_items_keep_the_focus_on_the_same_entry_or_the_nearest(self):
        state = {"articles": self.NEWS}
        with site_page(self, news_routes(state)) as page:
            self.assertTrue(page.wait(lambda: drawn(page, "#home-news-list [data-news]") == 3))
            # Home: the same item while it is still among the first three, else
            # the one now in its place.
            focus(page, "#home-news-list [data-news='3']")
            state["articles"] = [news_item(5, "Анонсы")] + self.NEWS
            refresh(self, page)
            self.assertEqual(active(page), "news:3@home")
            state["articles"] = [news_item(6), news_item(5, "Анонсы")] + self.NEWS
            refresh(self, page)
            self.assertEqual(active(page), "news:4@home")

            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: drawn(page, "#news-list [data-news]") == 6))
            # A chip keeps the focus through a new category before it.
            focus(page, "#news-filters [data-news-filter='События']")
            state["articles"] = [news_item(7, "Обзор")] + state["articles"]
            refresh(self, page)
            self.assertEqual(active(page), "newsFilter:События")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#news-filters .chip'),"
                                     " c => c.textContent)"), ["Все", "Обзор", "Новости", "Анонсы", "События"])
            # A row keeps it through a new item at the top; a row whose item
            # is gone hands it to the entry now in its place.
            focus(page, "#news-list [data-news='2']")
            state["articles"] = [news_item(8)] + state["articles"]
            refresh(self, page)
            self.assertEqual(active(page), "news:2")
            state["articles"] = [item for item in state["articles"] if item["id"] != 2]
            refresh(self, page)
            self.assertEqual(active(page), "news:1")

    def test_the_place_follows_the_entry_when_news_arrives(self):
        state = {"articles": [news_item(n) for n in range(300, 0, -1)]}
        entries = "#news-list [data-news]"
        with site_page(self, news_routes(state)) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: drawn(page, entries) > 50))
            # Scrolled a few views down, the list's top entry sits part way down
            # its row.
            for _ in range(5):
                page.js("const l = $('#news-list'); l.scrollTop += l.clientHeight;")
                page.wait_frames()
            page.js("$('#news-list').scrollTop += 7")
            page.wait_frames()
            top = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            self.assertLess(int(top[0]), 290)
            for number in (301, 302):
                state["articles"] = [news_item(number)] + state["articles"]
                refresh(self, page)
                place = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
                self.assertEqual(place[0], top[0])
                self.assertLessEqual(abs(place[1] - top[1]), 1, (place, top))


class FocusedRowTest(unittest.TestCase):
    def test_a_focused_row_keeps_the_drawing_bounded_and_its_focus(self):
        count = 10_000
        state = {"articles": [news_item(n) for n in range(1, count + 1)]}
        entries = "#news-list [data-news]"
        with site_page(self, news_routes(state)) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#news-list [data-news]')"), 20))
            self.assertEqual(focus(page, "#news-list [data-news='1']"), "news:1")
            most = scroll_to_end(page, "#news-list", entries, "data-news", str(count))
            self.assertLessEqual(most, FEW)
            self.assertIn(str(count), page.js(ENTRIES, entries, "data-news"))
            self.assertTrue(page.js(IN_VIEW, "#news-list [data-news='%d']" % count, "#news-list"))
            self.assertEqual(active(page), "news:1")

            # A reload of the same list changes nothing; one with a new item at
            # the top keeps the focus on the first item and the view on the end.
            page.js(WATCH, ["#news-list"])
            refresh(self, page)
            self.assertEqual(page.js("return window.__changes"), 0)
            self.assertEqual(active(page), "news:1")
            top = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            state["articles"] = [news_item(count + 1)] + state["articles"]
            refresh(self, page)
            self.assertEqual(active(page), "news:1")
            self.assertLessEqual(drawn(page, entries), FEW)
            place = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            self.assertEqual(place[0], top[0])
            self.assertLessEqual(abs(place[1] - top[1]), 1, (place, top))
            # Once the focus leaves, that row is let go.
            page.js("document.activeElement.blur()")
            self.assertTrue(page.wait(lambda: "1" not in page.js(ENTRIES, entries, "data-news")))


def check_ends(test, page, root, entries, attribute, first, last, first_active, last_active, first_entry=None):
    """In the stepped list `root`: End (once) shows and focuses its last entry,
    Home (once) its first; the scroll bar's ends show its ends. `first` and
    `last` are the attribute values of its first and last entries, `*_active`
    what ACTIVE reads when they have the focus; `first_entry` the selector of the
    first entry when it is not found by the attribute."""
    last_entry = "%s [%s='%s']" % (root, attribute, last)
    first_entry = first_entry or "%s [%s='%s']" % (root, attribute, first)
    press(page, Keys.END)
    test.assertTrue(page.wait(lambda: active(page) == last_active), active(page))
    test.assertTrue(page.wait(lambda: page.js(IN_VIEW, last_entry, root)))
    test.assertLessEqual(drawn(page, entries), FEW)
    press(page, Keys.HOME)
    test.assertTrue(page.wait(lambda: active(page) == first_active), active(page))
    test.assertTrue(page.wait(lambda: page.js(IN_VIEW, first_entry, root)))
    test.assertLessEqual(drawn(page, entries), FEW)
    page.js("document.activeElement.blur()")
    # The scroll bar dragged to either end: one move of the scroll position.
    for end, entry in [("l.scrollHeight", last_entry), ("0", first_entry), ("l.scrollHeight", last_entry)]:
        page.js("const l = document.querySelector(arguments[0]); l.scrollTop = %s;" % end, root)
        test.assertTrue(page.wait(lambda: page.js(IN_VIEW, entry, root)), (end, entry))
        test.assertLessEqual(drawn(page, entries), FEW)


class EndsTest(unittest.TestCase):
    def test_news(self):
        count = 10_000
        state = {"articles": [news_item(n, "События" if n % 2 else "") for n in range(count, 0, -1)]}
        entries = "#news-list [data-news]"
        with site_page(self, news_routes(state)) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#news-list [data-news]')"), 20))
            focus(page, "#news-list [data-news='%d']" % count)
            check_ends(self, page, "#news-list", entries, "data-news", str(count), "1", "news:%d" % count, "news:1")
            # The same in a filtered list.
            page.click("#news-filters [data-news-filter='События']")
            focus(page, "#news-list [data-news='%d']" % (count - 1))
            check_ends(self, page, "#news-list", entries, "data-news", str(count - 1), "1",
                       "news:%d" % (count - 1), "news:1")

    def test_rules(self):
        count = 5_000
        with site_page(self, {"/rules": html_answer(rules_html(count))}) as page:
            page.click(".nav-btn[data-target=rules]")
            self.assertTrue(page.wait_text("#rules-article h1", "Пункт 0", 60))
            focus(page, "#rules-list [data-rules=s0]")
            check_ends(self, page, "#rules-list", "#rules-list [data-rules]", "data-rules", "s0", "s%d" % (count - 1),
                       "rules:s0", "rules:s%d" % (count - 1))

    def test_wiki_search_results_and_a_big_branch(self):
        count = 20_000
        index = big_wiki_index(count)
        links = "#wiki-tree [data-wiki-page]"
        with site_page(self, {WIKI_INDEX: json_answer(index)}) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#wiki-tree summary')"), 20))
            # The branch, opened by hand: End reaches its last page, Home the
            # tree's first branch; the scroll bar's top shows the tree's top.
            page.js("Array.from(document.querySelectorAll('#wiki-tree summary')).find(s => s.textContent === 'Большой')"
                    ".click()")
            self.assertTrue(page.wait(lambda: drawn(page, links) > 0))
            focus(page, "#wiki-tree [data-wiki-page=b0]")
            check_ends(self, page, "#wiki-tree", links, "data-wiki-page", "s0", "b%d" % (count - 1),
                       "branch:Малый", "wikiPage:b%d" % (count - 1), first_entry="#wiki-tree > details > summary")
            # Its last page chosen from elsewhere, then the scroll bar at its
            # top: the branch's first pages show under its name.
            page.js("openWikiPage(arguments[0])", "b%d" % (count - 1))
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#wiki-tree [aria-current]", "#wiki-tree")))
            page.js("const t = $('#wiki-tree'); t.scrollTop = 0;")
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#wiki-tree [data-wiki-page=b0]", "#wiki-tree")))
            self.assertLessEqual(drawn(page, links), FEW)

            # Search results.
            page.app.driver.find_element("css selector", "#wiki-search").send_keys("страница")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#wiki-tree > [data-wiki-page]')")))
            focus(page, "#wiki-tree [data-wiki-page=b0]")
            check_ends(self, page, "#wiki-tree", links, "data-wiki-page", "b0", "b%d" % (count - 1),
                       "wikiPage:b0", "wikiPage:b%d" % (count - 1))


class ReloadPlaceTest(unittest.TestCase):
    def scroll_down(self, page, root, views):
        for _ in range(views):
            page.js("const l = document.querySelector(arguments[0]); l.scrollTop += l.clientHeight;", root)
            page.wait_frames()
        page.js("document.querySelector(arguments[0]).scrollTop += 5", root)
        page.wait_frames()

    def test_wiki_tree_and_rules_keep_their_place_through_a_reload(self):
        count = 3_000
        index = {"ok": True, "categories": [
            {"slug": "c%d" % n, "parentSlug": "", "name": "Раздел %d" % n, "sort": n,
             "pages": [{"slug": "p%d" % n, "title": "Страница %d" % n, "sort": 1}]} for n in range(count)]}
        with site_page(self, {WIKI_INDEX: json_answer(index), "/rules": html_answer(rules_html(count))}) as page:
            # Each view's content comes anew (as after a failed load) while the
            # view is shown.
            cases = [("wiki", "#wiki-tree", "#wiki-tree > details > summary", None,
                      "wikiView.index.value = null; await loadWiki();"),
                     ("rules", "#rules-list", "#rules-list [data-rules]", "data-rules",
                      "rulesView.sections.value = null; await loadRules();")]
            for view, root, entries, attribute, reload in cases:
                page.click(".nav-btn[data-target=%s]" % view)
                self.assertTrue(page.wait(lambda: drawn(page, entries) > 50, 20), view)
                self.scroll_down(page, root, 6)
                top = page.js(TOP_ENTRY, root, entries, attribute)
                self.assertGreater(page.js("return document.querySelector(arguments[0]).scrollTop", root), 1000)
                self.assertEqual(page.app.run_async("(async () => { %s })().then(() =>"
                                                    " requestAnimationFrame(() => done('ok')), e => done(String(e)))"
                                                    % reload), "ok")
                self.assertTrue(page.wait(lambda: drawn(page, entries) > 50), view)
                place = page.js(TOP_ENTRY, root, entries, attribute)
                self.assertEqual(place[0], top[0], view)
                self.assertLessEqual(abs(place[1] - top[1]), 1, (view, place, top))


class ChipsTest(unittest.TestCase):
    def test_every_category_has_a_chip(self):
        state = {"articles": [news_item(n, "Раздел %d" % ((n - 1) % 60 + 1)) for n in range(1, 121)]}
        with site_page(self, news_routes(state)) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: drawn(page, "#news-list [data-news]") > 0))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#news-filters .chip'),"
                                     " c => c.textContent)"), ["Все"] + ["Раздел %d" % n for n in range(1, 61)])
            page.js("$('#news-filters [data-news-filter=\"Раздел 60\"]').click()")
            self.assertEqual(page.js(ENTRIES, "#news-list [data-news]", "data-news"), ["60", "120"])

            # Ten thousand categories: a few steps of chips are drawn, and the
            # last is reached from the keyboard and by the scroll bar.
            count = 10_000
            state["articles"] = [news_item(n, "Тема %d" % n) for n in range(1, count + 1)]
            page.js("$('#news-filters [data-news-filter=\"all\"]').click()")
            refresh(self, page)
            chips = "#news-filters .chip"
            self.assertLessEqual(drawn(page, chips), FEW)
            self.assertEqual(focus(page, "#news-filters [data-news-filter='all']"), "newsFilter:all")
            last = "#news-filters [data-news-filter='Тема %d']" % count
            press(page, Keys.END)
            self.assertTrue(page.wait(lambda: active(page) == "newsFilter:Тема %d" % count), active(page))
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, last, "#news-filters")))
            self.assertLessEqual(drawn(page, chips), FEW)
            press(page, Keys.ENTER)
            self.assertTrue(page.wait(lambda: page.js(ENTRIES, "#news-list [data-news]", "data-news") == [str(count)]))
            press(page, Keys.HOME)
            self.assertTrue(page.wait(lambda: active(page) == "newsFilter:all"), active(page))
            page.js("document.activeElement.blur(); const c = $('#news-filters'); c.scrollTop = c.scrollHeight;")
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, last, "#news-filters")))
            self.assertLessEqual(drawn(page, chips), FEW)


if __name__ == "__main__":
    unittest.main()
