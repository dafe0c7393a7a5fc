"""Long and malformed site data in the real window: a 1 MiB unbroken news
title, category, excerpt and article text, 10,000 news items, wiki pages with
fields of the wrong type or none, and a wiki step to a page with a long title
at the smallest window.

Screenshots are kept in CORVANE_E2E_SHOTS when it is set, else in "shots" in
the build folder of the launcher under test."""

import os
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import find_launcher  # noqa: E402
from page_fixtures import Page, main_server  # noqa: E402
from tls_site import TlsSite, json_answer  # noqa: E402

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


def scrolled_through(page, list_selector, entry_selector, attribute):
    """Scrolls the list to its end until no more entries are drawn; answers the
    entries' attribute values, in order, and how many were drawn at first."""
    read = ("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.getAttribute(arguments[1]))")
    first = len(page.js(read, entry_selector, attribute))
    count = first
    while True:
        page.js("const l = document.querySelector(arguments[0]); l.scrollTop = l.scrollHeight;", list_selector)
        grown = page.wait(lambda: len(page.js(read, entry_selector, attribute)) > count, 2)
        if not grown:
            return page.js(read, entry_selector, attribute), first
        count = len(page.js(read, entry_selector, attribute))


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

    def test_ten_thousand_items_are_drawn_as_the_list_scrolls(self):
        count = 10_000
        # Every 25th item is "Редкая": 400 of them, the first at id 25.
        news = [{"id": i, "title": "Новость %d" % i, "category": "Редкая" if i % 25 == 0 else ("События", "")[i % 2],
                 "created": CREATED + 3600 * i, "excerpt": "к", "url": "/articles/view/%d" % i}
                for i in range(1, count + 1)]
        site = TlsSite({NEWS_LIST: json_answer({"ok": True, "articles": news})})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait(lambda: page.js("return newsView.items !== null && newsView.items.length") == count, 20))
            drawn_within(self, page, "renderNewsList();")
            self.assertEqual(page.js("return document.querySelector('#news-list [aria-current]').dataset.news"), "1")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#news-filters .chip'),"
                                     " c => c.textContent)"), ["Все", "Новости", "События", "Редкая"])

            # A chip press draws the start of its list; scrolling brings the
            # rest, in the site's order.
            drawn_within(self, page, "$('#news-filters [data-news-filter=\"Редкая\"]').click();")
            ids, first = scrolled_through(page, "#news-list", "#news-list [data-news]", "data-news")
            self.assertEqual(ids, [str(i) for i in range(25, count + 1, 25)])
            self.assertLess(first, len(ids), "the whole list was drawn at once")
            # A reload keeps what the list shows and where it is scrolled.
            page.js("$('#news-list').scrollTop = 5000;")
            self.assertEqual(page.app.run_async("refreshNews().then(() => done('ok'), e => done(String(e)))"), "ok")
            self.assertEqual(page.js("return document.querySelectorAll('#news-list [data-news]').length"), len(ids))
            self.assertEqual(page.js("return $('#news-list').scrollTop"), 5000)

            # An item far down the whole list, opened from elsewhere, is drawn
            # and marked current; the filter goes back to "Все".
            page.js("openNews(9001)")
            self.assertTrue(page.wait_text("#news-article h1", "Новость 9001"))
            self.assertEqual(page.js("return document.querySelector('#news-filters [aria-pressed=true]').textContent"),
                             "Все")
            self.assertEqual(page.js("return document.querySelector('#news-list [aria-current]').dataset.news"),
                             "9001")
            ids, first = scrolled_through(page, "#news-list", "#news-list [data-news]", "data-news")
            self.assertEqual(ids, [str(i) for i in range(1, count + 1)])
            self.assertLess(first, count)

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
            shown = chips()
            self.assertLess(len(shown), 100)
            self.assertEqual(shown[:3], [["Все", "true"], ["Раздел 1", "false"], ["Раздел 2", "false"]])
            self.assertEqual([name for name, _ in shown[1:]], ["Раздел %d" % i for i in range(1, len(shown))])
            # The pressed chip stays after a reload that puts its category last.
            page.click("#news-filters [data-news-filter='Раздел 3']")
            state["order"] = -1
            self.assertEqual(page.app.run_async("refreshNews().then(() => done('ok'), e => done(String(e)))"), "ok")
            shown = chips()
            self.assertEqual(shown[1:3], [["Раздел 1000", "false"], ["Раздел 999", "false"]])
            self.assertEqual(shown[-1], ["Раздел 3", "true"])
            self.assertEqual(len(shown), len(set(name for name, _ in shown)))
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
            slugs, first = scrolled_through(page, "#wiki-tree", "#wiki-tree [data-wiki-page]", "data-wiki-page")
            self.assertEqual(slugs, ["p%d" % n for n in range(1000)])
            self.assertLess(first, 1000)
            # Choosing a result far down keeps it drawn and marked.
            page.js("openWikiPage('p900')")
            self.assertEqual(page.js("return $('#wiki-tree [aria-current]').dataset.wikiPage"), "p900")
            # Another search starts from its own first results.
            page.js("const s = $('#wiki-search'); s.value = 'ца 99'; s.dispatchEvent(new Event('input'));")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree [data-wiki-page]'),"
                                     " b => b.dataset.wikiPage)"), ["p99"] + ["p%d" % n for n in range(990, 1000)])


if __name__ == "__main__":
    unittest.main()
