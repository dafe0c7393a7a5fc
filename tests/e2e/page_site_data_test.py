"""Long and malformed site data in the real window: a 1 MiB unbroken news
title, category, excerpt and article text, 10,000 news items, wiki pages with
fields of the wrong type or none, a wiki step to a page with a long title at the
smallest window, a wiki category of 20,000 pages, 10,000 wiki categories, and
5,000 rules sections, one holding a long word split into spans.

Screenshots are kept in CORVANE_E2E_SHOTS when it is set, else in "shots" in
the build folder of the launcher under test."""

import os
import sys
import unittest

from PIL import Image
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import find_launcher  # noqa: E402
from page_fixtures import ENTRIES, Page, big_wiki_index, main_server, scrolled_through, unbroken  # noqa: E402
from tls_site import TlsSite, html_answer, json_answer  # noqa: E402

NEWS_LIST = "/articles/api/list?lang=ru&n=10"
WIKI_INDEX = "/wiki/api/index?lang=ru"
CREATED = 1700000000
MIB_WORD = "Ж" * (1 << 20)
MINIMUM = (1080, 660)
# A view that draws a 1 MiB word the slow way takes minutes; drawn in bounded
# time it takes a few seconds even on a busy machine.
DRAW_BOUND_S = 20

# Runs BODY (the body of an async function) in the page, then waits for the
# frame after the one that drew its result; answers the seconds it took.
DRAWN = """
const done = arguments[arguments.length - 1];
const until = (test) => new Promise((resolve) => {
  const check = () => (test() ? resolve() : setTimeout(check, 20));
  check();
});
const t0 = performance.now();
(async () => { BODY })().then(
  () => requestAnimationFrame(() => requestAnimationFrame(() => done((performance.now() - t0) / 1000))),
  (error) => done('failed: ' + error));
"""


def drawn_within(test, page, body, bound=DRAW_BOUND_S):
    """Runs body in the page and checks that its result is drawn within bound seconds."""
    driver = page.app.driver
    driver.set_script_timeout(bound + 10)
    took = driver.execute_async_script(DRAWN.replace("BODY", body))
    test.assertIsInstance(took, float, took)
    test.assertLess(took, bound)
    return took


def keep_shot(page, name):
    """A screenshot of the launcher's window, kept under the shots folder."""
    folder = os.environ.get("CORVANE_E2E_SHOTS") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(find_launcher()))), "shots")
    os.makedirs(folder, exist_ok=True)
    app = page.app
    geometry = dict(line.split("=", 1) for line in
                    app.xdotool("getwindowgeometry", "--shell", app.window_id()).splitlines() if "=" in line)
    x, y, w, h = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    path = os.path.join(folder, name + ".png")
    Image.open(app.screenshot(name)).crop((x, y, x + w, y + h)).save(path)
    return path


def resize(test, page, size):
    app = page.app
    app.xdotool("windowsize", app.window_id(), *size)
    test.assertTrue(page.wait(lambda: page.js("return [innerWidth, innerHeight]") == list(size), 10))


def leaves_box(page, selector, outer, text=True):
    """Why the element's box (or its text, with text) leaves the outer box
    sideways, or the outer box scrolls sideways; None when neither."""
    return page.js("""
        const e = document.querySelector(arguments[0]), outer = document.querySelector(arguments[1]);
        if (!e || !outer) return 'missing';
        const box = e.getBoundingClientRect(), limit = outer.getBoundingClientRect();
        if (box.left < limit.left - 0.5 || box.right > limit.right + 0.5) return 'box at ' + box.right + ' past ' + limit.right;
        if (arguments[2]) {
          const range = document.createRange();
          range.selectNodeContents(e);
          const text = range.getBoundingClientRect();
          if (text.right > limit.right + 0.5) return 'text at ' + text.right + ' past ' + limit.right;
        }
        if (outer.scrollWidth > outer.clientWidth + 1) return 'scrolls sideways';
        return null;""", selector, outer, text)


# A long list draws a few steps of its entries; drawn whole it holds thousands.
FEW = 600

# The entry at the top of a list's view: its attribute and how far its top is
# from the view's top.
TOP_ENTRY = """
const list = document.querySelector(arguments[0]), top = list.getBoundingClientRect().top + list.clientTop;
const entry = Array.from(list.querySelectorAll(arguments[1])).find(e => e.getBoundingClientRect().bottom > top);
return [entry.getAttribute(arguments[2]), entry.getBoundingClientRect().top - top];
"""


def same_place(got, want):
    """The same entry at the top of the view, as far down within a pixel: a row
    may sit between pixels, and the scroll position moves by whole ones."""
    return got[0] == want[0] and abs(got[1] - want[1]) <= 1

# Whether the element is wholly inside the list's view.
IN_VIEW = """
const e = document.querySelector(arguments[0]), list = document.querySelector(arguments[1]);
if (!e) return false;
const box = e.getBoundingClientRect(), view = list.getBoundingClientRect();
return box.height > 0 && box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5;
"""


def press_keeps_place(test, page, column, entries, attribute, key, heading, title, top):
    """Presses the entry `key` of a stepped list: its article opens, and the entry,
    the list's top entry and the number drawn stay as they were."""
    pressed = "%s [%s=%s]" % (column, attribute, key)
    where = "return document.querySelector(arguments[0]).getBoundingClientRect().top"
    box = page.js(where, pressed)
    page.click(pressed)
    test.assertTrue(page.wait_text(heading, title))
    test.assertEqual(page.js("return document.querySelector(arguments[0] + ' [aria-current]')"
                             ".getAttribute(arguments[1])", column, attribute), key)
    # Within a pixel: rows below spacers of fractional height sit at fractions.
    test.assertAlmostEqual(page.js(where, pressed), box, delta=1)
    place = page.js(TOP_ENTRY, column, entries, attribute)
    test.assertTrue(same_place(place, top), (place, top))
    test.assertLessEqual(len(page.js(ENTRIES, entries, attribute)), FEW)


def reload_news(test, page):
    test.assertEqual(page.app.run_async("refreshNews().then(() => requestAnimationFrame(() => done('ok')),"
                                        " e => done(String(e)))"), "ok")


class NewsDataTest(unittest.TestCase):
    maxDiff = 2000

    def test_unbroken_mebibyte_texts_draw_in_bounded_time(self):
        news = [{"id": 1, "title": MIB_WORD, "category": MIB_WORD, "created": CREATED, "excerpt": "к",
                 "url": "/articles/view/1"},
                {"id": 2, "title": "Обычная", "category": "", "created": CREATED, "excerpt": MIB_WORD,
                 "url": "/articles/view/2"}]
        site = TlsSite({NEWS_LIST: json_answer({"ok": True, "articles": news}),
                        "/articles/api/view?id=1&lang=ru": json_answer({"ok": True,
                                                                        "contentHtml": "<p>" + MIB_WORD + "</p>"})})
        self.addCleanup(site.close)   # article 2 answers 404: its excerpt is shown
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            resize(self, page, MINIMUM)
            drawn_within(self, page, "await until(() => newsView.items !== null);")
            drawn_within(self, page, "showPage('home');")
            # The list, the chips, the article's meta line and heading, and
            # its text (fetched, then filled in).
            drawn_within(self, page, """
                showPage('news');
                await until(() => newsView.bodies.has('1') && $('#article-body').textContent.length > 1000);""")

            def shown(selector):
                return page.js("return Array.from(document.querySelectorAll(arguments[0]), e => e.textContent)",
                               selector)
            cut_title = page.js("return clipText(arguments[0], TITLE_SHOWN)", MIB_WORD)
            cut_tag = page.js("return clipText(arguments[0], TAG_SHOWN)", MIB_WORD)
            self.assertTrue(cut_title.endswith("…") and 100 <= len(cut_title) < 1000, len(cut_title))
            self.assertTrue(cut_tag.endswith("…") and len(cut_tag) <= len(cut_title), len(cut_tag))
            self.assertTrue(MIB_WORD.startswith(cut_title[:-1]) and MIB_WORD.startswith(cut_tag[:-1]))
            date = page.js("return formatDate(arguments[0] * 1000)", CREATED)
            self.assertEqual(shown("#news-list .index-title"), [cut_title, "Обычная"])
            self.assertEqual(shown("#news-list .index-meta"), [date + " · " + cut_tag, date + " · Новости"])
            self.assertEqual(shown("#news-filters .chip"), ["Все", cut_tag, "Новости"])
            self.assertEqual(shown("#home-news-list .news-title"), [cut_title, "Обычная"])
            self.assertEqual(shown("#home-news-list .news-meta"), [date + ", " + cut_tag.lower(), date + ", новости"])
            self.assertEqual(page.text("#news-article .article-title"), cut_title)
            self.assertEqual(page.text("#news-article .article-meta"), date + " · " + cut_tag)
            # The article keeps its whole text, wrapped inside the column.
            self.assertEqual(page.js("return $('#article-body').textContent === arguments[0]", MIB_WORD), True)
            for selector in ("#article-body p", "#news-article .article-title", "#news-list .index-title"):
                self.assertIsNone(leaves_box(page, selector, "#news-article" if "article" in selector
                                             else "#news-list"), selector)
            keep_shot(page, "news-1mib-title")

            # A chip press; then an excerpt shown in place of a text that
            # could not be fetched keeps its text too.
            drawn_within(self, page, "$('#news-filters .chip:nth-child(2)').click();")
            self.assertEqual(shown("#news-list .index-title"), [cut_title])
            drawn_within(self, page, """
                openNews(2);
                await until(() => $('#article-body').textContent.includes('Полный текст загрузить не удалось.'));""")
            self.assertEqual(page.js("return $('#article-body p').textContent === arguments[0] + '…'", MIB_WORD), True)
            self.assertIsNone(leaves_box(page, "#article-body p", "#news-article"))

    def test_ten_thousand_items_are_drawn_in_steps(self):
        count = 10_000
        # Every 10th item is "Редкая": 1,000 of them, the first at id 5.
        def item(i, title="Новость %d"):
            return {"id": i, "title": title % i, "category": "Редкая" if i % 10 == 5 else ("События", "")[i % 2],
                    "created": CREATED + 3600 * i, "excerpt": "к", "url": "/articles/view/%d" % i}
        answer = {"articles": [item(i) for i in range(1, count + 1)]}
        site = TlsSite({NEWS_LIST: lambda _handler: json_answer({"ok": True, "articles": answer["articles"]})})
        self.addCleanup(site.close)
        entries = "#news-list [data-news]"
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js("return newsView.items !== null && newsView.items.length") == count, 20))
            drawn_within(self, page, "renderNewsList();")
            self.assertEqual(page.js("return document.querySelector('#news-list [aria-current]').dataset.news"), "1")
            self.assertLessEqual(len(page.js(ENTRIES, entries, "data-news")), FEW)
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#news-filters .chip'),"
                                     " c => c.textContent)"), ["Все", "Новости", "События", "Редкая"])

            # A chip press draws the start of its list; scrolling down brings
            # the rest and back up the start again, in the site's order, never
            # all of it at once.
            drawn_within(self, page, "$('#news-filters [data-news-filter=\"Редкая\"]').click();")
            rare = [str(i) for i in range(5, count + 1, 10)]
            ids, most = scrolled_through(page, "#news-list", entries, "data-news", rare[-1])
            self.assertEqual(ids, rare)
            self.assertLessEqual(most, FEW)
            ids, most = scrolled_through(page, "#news-list", entries, "data-news", rare[0], up=True)
            self.assertEqual(ids, rare)
            self.assertLessEqual(most, FEW)

            # The last item, opened from elsewhere, is drawn, marked current
            # and shown; the filter goes back to "Все".
            page.js("openNews(arguments[0])", count)
            self.assertTrue(page.wait_text("#news-article h1", "Новость %d" % count))
            self.assertEqual(page.js("return document.querySelector('#news-filters [aria-pressed=true]').textContent"),
                             "Все")
            self.assertEqual(page.js("return document.querySelector('#news-list [aria-current]').dataset.news"),
                             str(count))
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#news-list [aria-current]", "#news-list")))
            self.assertLessEqual(len(page.js(ENTRIES, entries, "data-news")), FEW)

            # Scrolled to its end, the list keeps the entry at the top of its
            # view in place through a reload of the same list and of a new
            # one, drawing a few steps each time.
            page.js("const l = $('#news-list'); l.scrollTop = l.scrollHeight;")
            page.wait_frames()
            top = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            self.assertGreater(int(top[0]), count - 100)
            reload_news(self, page)
            self.assertLessEqual(len(page.js(ENTRIES, entries, "data-news")), FEW)
            place = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            self.assertTrue(same_place(place, top), (place, top))
            self.assertEqual(page.js("return document.querySelector('#news-list [aria-current]').dataset.news"),
                             str(count))
            answer["articles"] = [item(count + i, "Свежая %d") for i in range(1, count + 1)]
            reload_news(self, page)
            self.assertLessEqual(len(page.js(ENTRIES, entries, "data-news")), FEW)
            place = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            self.assertTrue(same_place(place, [str(int(top[0]) + count), top[1]]), (place, top))
            # A list grown shorter than the place shows its end.
            answer["articles"] = [item(i) for i in range(1, count // 2 + 1)]
            reload_news(self, page)
            self.assertTrue(page.js(IN_VIEW, "#news-list [data-news='%d']" % (count // 2), "#news-list"))
            answer["articles"] = [item(i) for i in range(1, count + 1)]
            reload_news(self, page)
            page.js("const l = $('#news-list'); l.scrollTop = l.scrollHeight;")
            page.wait_frames()
            top = page.js(TOP_ENTRY, "#news-list", entries, "data-news")
            # Shown again after a reload made while another view was shown,
            # it is where it was.
            page.click(".nav-btn[data-target=home]")
            answer["articles"] = [item(i) for i in range(1, count + 1)]
            reload_news(self, page)
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: same_place(page.js(TOP_ENTRY, "#news-list", entries, "data-news"), top)),
                            (page.js(TOP_ENTRY, "#news-list", entries, "data-news"), top))

    def test_many_categories_give_a_bounded_row_of_chips(self):
        state = {"order": 1}

        def answer(_handler):
            return json_answer({"ok": True, "articles": [
                {"id": i, "title": "Новость %d" % i, "category": "Раздел %d" % i, "created": CREATED, "excerpt": "к",
                 "url": "/articles/view/%d" % i} for i in range(1, 1001)][::state["order"]]})
        site = TlsSite({NEWS_LIST: answer})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js("return newsView.items !== null")))

            def chips():
                return page.js("return Array.from(document.querySelectorAll('#news-filters .chip'),"
                               " c => [c.textContent, c.getAttribute('aria-pressed')])")
            # A chip for every category, a few steps of them drawn.
            shown = chips()
            self.assertLessEqual(len(shown), FEW)
            self.assertLess(len(shown), 1001)
            self.assertEqual(shown[:3], [["Все", "true"], ["Раздел 1", "false"], ["Раздел 2", "false"]])
            self.assertEqual([name for name, _ in shown[1:]], ["Раздел %d" % i for i in range(1, len(shown))])
            names, most = scrolled_through(page, "#news-filters", "#news-filters .chip", None, "Раздел 1000")
            self.assertEqual(names, ["Все"] + ["Раздел %d" % i for i in range(1, 1001)])
            self.assertLessEqual(most, FEW)
            page.js("$('#news-filters').scrollTop = 0")
            # The pressed chip stays after a reload that puts its category last,
            # and shows as the view is shown again.
            page.click("#news-filters [data-news-filter='Раздел 3']")
            page.js("document.activeElement.blur()")
            state["order"] = -1
            self.assertEqual(page.app.run_async("refreshNews().then(() => done('ok'), e => done(String(e)))"), "ok")
            shown = chips()
            self.assertEqual(shown[1:3], [["Раздел 1000", "false"], ["Раздел 999", "false"]])
            self.assertEqual(len(shown), len(set(name for name, _ in shown)))
            page.click(".nav-btn[data-target=home]")
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#news-filters [aria-pressed=true]", "#news-filters")))
            self.assertEqual(page.text("#news-filters [aria-pressed=true]"), "Раздел 3")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#news-list .index-title'),"
                                     " t => t.textContent)"), ["Новость 3"])


def wiki_answer(**fields):
    return json_answer(dict({"ok": True}, **fields))


# (slug asked for, the site's answer, heading (None: none), meta line (None:
# none), step buttons as (slug, label), the site link's category and page (None:
# no link), body text). Fields of the wrong type read as absent; a missing
# category slug is the one of the index's category that lists the page.
MALFORMED_PAGES = [
    ("nulls", wiki_answer(title=None, catName={"a": 1}, catSlug="top", slug="nulls", contentHtml="<p>тело</p>",
                          prev="назад", next=5),
     None, None, [], ("top", "nulls"), "тело"),
    ("bare", wiki_answer(), None, None, [], ("top", "bare"), ""),
    ("orphan", wiki_answer(title="Сирота", catName="Раздел", contentHtml=["<p>x</p>"],
                           prev=[], next={"slug": "bare"}),
     "Сирота", "Раздел", [], None, ""),
    ("steps", wiki_answer(title="Шаги", catSlug="top", slug="steps", prev={"slug": "", "title": "Пустой адрес"},
                          next={"slug": 5, "title": "Числовой адрес"}),
     "Шаги", None, [], ("top", "steps"), ""),
    ("good", wiki_answer(title="Хорошая", catName=7, catSlug=["x"], slug="good",
                         prev={"slug": "bare", "title": "Голая"}, next={"slug": "nulls", "title": ["x"]}),
     "Хорошая", None, [("bare", "Назад: Голая")], ("top", "good"), ""),
]


class WikiDataTest(unittest.TestCase):
    maxDiff = None

    def shown_page(self, page):
        return page.js("""
            const area = $('#wiki-article'), one = (s) => { const e = area.querySelector(s); return e ? e.textContent : null; };
            const link = area.querySelector('.article-site-link');
            return [one('h1'), one('.article-meta'),
                    Array.from(area.querySelectorAll('[data-wiki-page]'), b => [b.dataset.wikiPage, b.textContent]),
                    link ? link.getAttribute('href') : null, one('#wiki-body')];""")

    def test_malformed_pages_show_no_script_values(self):
        index = {"ok": True, "categories": [{"slug": "top", "parentSlug": "", "name": "Основы", "sort": 1, "pages": [
            {"slug": slug, "title": "Страница %s" % slug, "sort": n}
            for n, slug in enumerate(["nulls", "bare", "steps", "good"])]}]}
        routes = {WIKI_INDEX: json_answer(index)}
        routes.update({"/wiki/api/page?p=%s&lang=ru" % case[0]: case[1] for case in MALFORMED_PAGES})
        site = TlsSite(routes)
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return wikiView.index.value !== null")))
            for slug, _answer, heading, meta, steps, link, body in MALFORMED_PAGES:
                with self.subTest(slug):
                    page.js("openWikiPage(arguments[0])", slug)
                    self.assertTrue(page.wait(lambda: page.js("return !!$('#wiki-body')")), page.text("#wiki-article"))
                    site_link = site.origin + "/wiki/?c=%s&p=%s" % link if link else None
                    self.assertEqual(self.shown_page(page), [heading, meta, [list(s) for s in steps], site_link, body])
                    self.assertNotRegex(page.text("#wiki-article"), "undefined|null|object")

            # A step asks for its own slug.
            page.click("#wiki-article [data-wiki-page=bare]")
            self.assertTrue(page.wait(lambda: page.js("return wikiView.pageSlug") == "bare"
                                      and page.js("return !!$('#wiki-body')")))
            self.assertNotIn("/wiki/api/page?p=undefined&lang=ru", site.targets())

    def test_long_titles_stay_in_the_column(self):
        long_title = " ".join(["Очень длинное название страницы"] * 10)[:300]   # cut on the button, whole on hover
        index = {"ok": True, "categories": [{"slug": "top", "parentSlug": "", "name": MIB_WORD, "sort": 1, "pages": [
            {"slug": "start", "title": "Начало", "sort": 1}, {"slug": "long", "title": long_title, "sort": 2},
            {"slug": "huge", "title": MIB_WORD, "sort": 3}]}]}
        site = TlsSite({
            WIKI_INDEX: json_answer(index),
            "/wiki/api/page?p=start&lang=ru": wiki_answer(
                title="Начало", catName="Основы", catSlug="top", slug="start", contentHtml="<p>текст</p>",
                prev={"slug": "huge", "title": MIB_WORD}, next={"slug": "long", "title": long_title}),
            "/wiki/api/page?p=huge&lang=ru": wiki_answer(
                title=MIB_WORD, catName=MIB_WORD, catSlug="top", slug="huge", contentHtml="<p>" + MIB_WORD + "</p>",
                next={"slug": "start", "title": "Начало"}),
        })
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            resize(self, page, MINIMUM)
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return wikiView.index.value !== null")))
            drawn_within(self, page, "openWikiPage('start'); await until(() => !!$('#wiki-body'));")

            steps = page.js("""return Array.from(document.querySelectorAll('#wiki-article .wiki-step'), (b) => {
                const label = b.querySelector('.wiki-step-label');
                return [b.dataset.wikiPage, b.title, label.textContent, label.scrollWidth > label.clientWidth,
                        getComputedStyle(label).textOverflow];
            });""")
            cut_mib = page.js("return clipText(arguments[0], TITLE_SHOWN)", MIB_WORD)
            cut_long = page.js("return clipText(arguments[0], TITLE_SHOWN)", long_title)
            self.assertNotEqual(cut_long, long_title)
            # Hover shows the whole title; of one longer than any title, a start
            # longer than the button's.
            hover_mib = steps[0].pop(1)
            self.assertEqual(steps, [
                ["huge", "Назад: " + cut_mib, True, "ellipsis"],
                ["long", "Дальше: " + long_title, "Дальше: " + cut_long, True, "ellipsis"],
            ])
            self.assertTrue(hover_mib.startswith("Назад: ") and hover_mib.endswith("…"), hover_mib[:20])
            self.assertTrue(MIB_WORD.startswith(hover_mib[len("Назад: "):-1]))
            self.assertTrue(len(long_title) < len(hover_mib) < 10000, len(hover_mib))
            for n in (1, 2):
                self.assertIsNone(leaves_box(page, "#wiki-article .wiki-step:nth-child(%d)" % n, "#wiki-article",
                                             text=False), n)
            # The tree's names are cut as well.
            self.assertEqual(page.js("return $('#wiki-tree summary').textContent"), cut_mib)
            keep_shot(page, "wiki-long-next")

            page.click("#wiki-article .wiki-step:nth-child(2)")
            self.assertTrue(site.wait_asked("/wiki/api/page?p=long&lang=ru"))

            # A page whose title, category and text are one 1 MiB word.
            drawn_within(self, page, "openWikiPage('huge'); await until(() => !!$('#wiki-body'));")
            self.assertEqual(page.text("#wiki-article h1"), cut_mib)
            self.assertEqual(page.text("#wiki-article .article-meta"), cut_mib)
            self.assertEqual(page.js("return $('#wiki-body').textContent === arguments[0]", MIB_WORD), True)
            self.assertIsNone(leaves_box(page, "#wiki-body p", "#wiki-article"))


class WikiScaleTest(unittest.TestCase):
    def test_search_results_are_drawn_as_the_tree_scrolls(self):
        pages = [{"slug": "p%d" % n, "title": "Страница %d" % n, "sort": n} for n in range(1000)]
        index = {"ok": True, "categories": [{"slug": "top", "parentSlug": "", "name": "Все", "sort": 1,
                                             "pages": pages}]}
        site = TlsSite({WIKI_INDEX: json_answer(index)})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return wikiView.index.value !== null")))
            page.app.driver.find_element("css selector", "#wiki-search").send_keys("стр")
            slugs, most = scrolled_through(page, "#wiki-tree", "#wiki-tree [data-wiki-page]", "data-wiki-page", "p999")
            self.assertEqual(slugs, ["p%d" % n for n in range(1000)])
            self.assertLess(most, 1000)
            # Choosing a result far from the view draws it, marked and shown.
            page.js("openWikiPage('p100')")
            self.assertEqual(page.js("return $('#wiki-tree [aria-current]').dataset.wikiPage"), "p100")
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#wiki-tree [aria-current]", "#wiki-tree")))
            # Another search starts from its own first results.
            page.js("const s = $('#wiki-search'); s.value = 'ца 99'; s.dispatchEvent(new Event('input'));")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree [data-wiki-page]'),"
                                     " b => b.dataset.wikiPage)"), ["p99"] + ["p%d" % n for n in range(990, 1000)])

    def test_a_big_category_draws_its_links_in_steps(self):
        count = 20_000
        index = big_wiki_index(count)

        def page_answer(handler):
            slug = handler.path.split("p=", 1)[1].split("&", 1)[0]
            return wiki_answer(title="Статья " + slug, catName="Большой", catSlug="big", slug=slug,
                               contentHtml="<p>текст</p>")
        site = TlsSite({WIKI_INDEX: json_answer(index), "/wiki/api/page": page_answer})
        self.addCleanup(site.close)
        links = "#wiki-tree [data-wiki-page]"
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return wikiView.index.value !== null")))
            # Its last page, opened from elsewhere: the branch opens with that
            # link drawn, marked and shown, and a few steps of the others.
            drawn_within(self, page, "openWikiPage('b%d'); await until(() => !!$('#wiki-body'));" % (count - 1))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree details[open] > summary'),"
                                     " s => s.textContent)"), ["Большой"])
            self.assertEqual(page.js("return $('#wiki-tree [aria-current]').dataset.wikiPage"), "b%d" % (count - 1))
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#wiki-tree [aria-current]", "#wiki-tree")))
            self.assertLessEqual(len(page.js(ENTRIES, links, "data-wiki-page")), FEW)

            # A press on a link keeps it where it was, and the rest of the view.
            page.js("const t = $('#wiki-tree'); t.scrollTop -= 1500;")
            page.wait_frames()
            top = page.js(TOP_ENTRY, "#wiki-tree", links, "data-wiki-page")
            number = int(top[0][1:]) + 3
            press_keeps_place(self, page, "#wiki-tree", links, "data-wiki-page", "b%d" % number,
                              "#wiki-article h1", "Статья b%d" % number, top)

            # Scrolling up brings the pages before, in order (the pressed link,
            # once it has no focus, is not kept drawn apart from them).
            page.js("document.activeElement.blur()")
            first = int(page.js(ENTRIES, links, "data-wiki-page")[0][1:])
            slugs, most = scrolled_through(page, "#wiki-tree", links, "data-wiki-page", "b%d" % (first - 300), up=True)
            self.assertEqual(slugs[:2], ["b%d" % (first - 300), "b%d" % (first - 299)])
            self.assertEqual(slugs, ["b%d" % n for n in range(first - 300, count)])
            self.assertLessEqual(most, FEW)

            # Its first page: the way to it is drawn instead.
            drawn_within(self, page, "openWikiPage('b0'); await until(() => $('#wiki-article h1') &&"
                                     " $('#wiki-article h1').textContent === 'Статья b0');")
            self.assertEqual(page.js("return $('#wiki-tree [aria-current]').dataset.wikiPage"), "b0")
            self.assertTrue(page.wait(lambda: page.js(IN_VIEW, "#wiki-tree [aria-current]", "#wiki-tree")))
            self.assertLessEqual(len(page.js(ENTRIES, links, "data-wiki-page")), FEW)

    def test_clearing_a_search_over_ten_thousand_categories_draws_the_tree_in_steps(self):
        count = 10_000
        # Sorted the other way round from the site's order.
        index = {"ok": True, "categories": [
            {"slug": "c%d" % n, "parentSlug": "", "name": "Раздел %d" % n, "sort": count - n,
             "pages": [{"slug": "p%d" % n, "title": "Страница %d" % n, "sort": 1}]} for n in range(count)]}
        site = TlsSite({WIKI_INDEX: json_answer(index)})
        self.addCleanup(site.close)
        branches = "#wiki-tree > details"
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return wikiView.index.value !== null")))
            self.assertLessEqual(page.js("return document.querySelectorAll('#wiki-tree details').length"), FEW)
            search = page.app.driver.find_element("css selector", "#wiki-search")
            search.send_keys("страница 9999")
            self.assertTrue(page.wait(lambda: page.js(ENTRIES, "#wiki-tree [data-wiki-page]", "data-wiki-page")
                                      == ["p9999"]))
            drawn_within(self, page, "const s = $('#wiki-search'); s.value = ''; s.dispatchEvent(new Event('input'));")
            self.assertLessEqual(page.js("return document.querySelectorAll('#wiki-tree details').length"), FEW)
            self.assertEqual(page.js("return $('#wiki-tree').scrollTop"), 0)
            # The branches come in their order as the tree scrolls, a few
            # steps drawn at a time; one opened by hand shows its page.
            names, most = scrolled_through(page, "#wiki-tree", branches + " > summary", None,
                                           "Раздел %d" % (count - 300))
            self.assertEqual(names, ["Раздел %d" % n for n in range(count - 1, count - 301, -1)])
            self.assertLessEqual(most, FEW)
            page.js("const s = Array.from(document.querySelectorAll(arguments[0]))"
                    ".find(s => s.textContent === 'Раздел 9800'); s.scrollIntoView(); s.click();", branches + " > summary")
            self.assertTrue(page.wait(lambda: page.js(ENTRIES, "#wiki-tree [data-wiki-page]", "data-wiki-page")
                                      == ["p9800"]))


class RulesDataTest(unittest.TestCase):
    def test_five_thousand_sections_and_a_long_word_split_into_spans(self):
        count = 5_000
        word = "<span>%s</span>" % ("Ж" * 999) * 300   # 300 KB of one word
        rules = ("<nav>" + "".join('<a class="rules-menu-link" href="#s%d">Пункт %d</a>' % (n, n) for n in range(count)) +
                 "</nav><section id='s0'><p>Начало " + word + " конец</p></section>" +
                 "".join("<section id='s%d'><p>Текст %d</p></section>" % (n, n) for n in range(1, count)))
        site = TlsSite({"/rules": html_answer(rules)})
        self.addCleanup(site.close)
        entries = "#rules-list [data-rules]"
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=rules]")
            self.assertTrue(page.wait_text("#rules-article h1", "Пункт 0", 60))
            # The long word keeps its text, with a break opportunity every so often.
            longest, parted, text = unbroken(page, "#rules-body")
            self.assertEqual(text, "Начало " + "Ж" * 999 * 300 + " конец")
            self.assertLessEqual(longest, page.js("return WORD_PIECE") + 2)
            self.assertEqual(parted, 0)
            self.assertLessEqual(len(page.js(ENTRIES, entries, "data-rules")), FEW)

            # Scrolled far down, a press keeps the pressed entry and the view
            # where they were, and draws a few steps of the list.
            ids, most = scrolled_through(page, "#rules-list", entries, "data-rules", "s1000")
            self.assertEqual(ids, ["s%d" % n for n in range(1001)])
            self.assertLessEqual(most, FEW)
            top = page.js(TOP_ENTRY, "#rules-list", entries, "data-rules")
            number = int(top[0][1:]) + 2
            press_keeps_place(self, page, "#rules-list", entries, "data-rules", "s%d" % number,
                              "#rules-article h1", "Пункт %d" % number, top)
            # Pressed from the keyboard, the entry keeps the focus.
            page.js("document.querySelector(arguments[0]).focus()", "#rules-list [data-rules=s%d]" % (number + 1))
            page.app.driver.switch_to.active_element.send_keys(Keys.ENTER)
            self.assertTrue(page.wait_text("#rules-article h1", "Пункт %d" % (number + 1)))
            self.assertEqual(page.js("return document.activeElement.dataset.rules"), "s%d" % (number + 1))


if __name__ == "__main__":
    unittest.main()
