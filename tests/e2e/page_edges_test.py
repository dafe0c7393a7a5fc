"""Odd data and odd timing in the real window: news items of the wrong shape
from the site or the cache, a wiki index with repeated or broken categories, and
the game tab following a server switch (a late answer for the previous server
included)."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, scrolled_through  # noqa: E402
from tls_site import TlsSite, json_answer  # noqa: E402

NEWS_LIST = "/articles/api/list?lang=ru&n=10"
CREATED = 1700000000


def good_item(number):
    return {"id": 100 + number, "title": "Хорошая %d" % number, "category": "События", "created": CREATED,
            "excerpt": "кратко", "url": "/articles/view/%d" % (100 + number)}


# (what is wrong, the extra items after one good item, how the list shows them:
# (id, dated, tag, title, site link, article body when the text cannot be
# fetched)). Items that are not records or have no usable id or title are left
# out; optional fields of the wrong type read as absent.
FAILED = "Полный текст загрузить не удалось."
MALFORMED_NEWS = [
    ("a null item", [None], []),
    ("items that are not records", [7, "строка", [1, 2], True], []),
    ("no usable id", [{"title": "Без номера"}, {"id": "5", "title": "Текстовый номер"},
                      {"id": 2.5, "title": "Дробный"}, {"id": -1, "title": "Отрицательный"},
                      {"id": None, "title": "Пустой номер"}], []),
    ("no usable title", [{"id": 6}, {"id": 7, "title": 7}, {"id": 8, "title": None}, {"id": 9, "title": ["a"]},
                         {"id": 10, "title": "  "}], []),
    ("a number as category", [{"id": 11, "title": "Числовая", "category": 5, "created": CREATED,
                               "excerpt": "ч", "url": "/articles/view/11"}],
     [(11, True, "Новости", "Числовая", "/articles/view/11", "ч…" + FAILED)]),
    ("optional fields of the wrong type", [{"id": 12, "title": "Кривая", "category": ["a"], "created": "вчера",
                                            "excerpt": {}, "url": 3}],
     [(12, False, "Новости", "Кривая", None, "…" + FAILED)]),
    ("a date out of range, a link that is no path", [{"id": 13, "title": "Далёкая", "category": "", "created": 1e300,
                                                      "url": "@127.0.0.2/x"}],
     [(13, False, "Новости", "Далёкая", None, "…" + FAILED)]),
]


class NewsEdgesTest(unittest.TestCase):
    def entries(self, page, selector, meta, title):
        return page.js("return Array.from(document.querySelectorAll(arguments[0])).map(e => ["
                       "e.dataset.news, e.querySelector(arguments[1]).textContent,"
                       " e.querySelector(arguments[2]).textContent]);", selector, meta, title)

    def chips(self, page):
        return page.js("return Array.from(document.querySelectorAll('#news-filters [data-news-filter]'))"
                       ".map(c => c.textContent)")

    def refresh(self, page):
        # The page's own reload; a throw inside it is the fault looked for.
        return page.app.run_async("refreshNews().then(() => done('ok'), e => done(String(e)))")

    def test_malformed_items_from_the_site(self):
        state = {"articles": []}
        site = TlsSite({NEWS_LIST: lambda _h: json_answer({"ok": True, "articles": state["articles"]})})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            date = page.js("return formatDate(arguments[0] * 1000)", CREATED)
            for number, (name, extra, shown) in enumerate(MALFORMED_NEWS):
                with self.subTest(name):
                    good = good_item(number)
                    state["articles"] = [good] + extra
                    self.assertEqual(self.refresh(page), "ok")
                    rows = [(good["id"], True, "События", good["title"])] + [row[:4] for row in shown]

                    def meta(dated, tag, joint):
                        return (date + joint + tag) if dated else tag
                    self.assertEqual(self.entries(page, "#news-list [data-news]", ".index-meta", ".index-title"),
                                     [[str(i), meta(d, tag, " · "), t] for i, d, tag, t in rows])
                    self.assertEqual(self.entries(page, "#home-news-list [data-news]", ".news-meta", ".news-title"),
                                     [[str(i), meta(d, tag.lower(), ", "), t] for i, d, tag, t in rows[:3]])
                    tags = ["Все", "События"] + (["Новости"] if shown else [])
                    self.assertEqual(self.chips(page), tags)

                    # Every chip filters; "Все" brings the whole list back.
                    page.click(".nav-btn[data-target=news]")
                    for chip in tags[1:] + ["Все"]:
                        page.click("#news-filters [data-news-filter='%s']" % ("all" if chip == "Все" else chip))
                        titles = page.js("return Array.from(document.querySelectorAll('#news-list .index-title'))"
                                         ".map(t => t.textContent)")
                        self.assertEqual(titles, [t for _, _, tag, t in rows if chip in ("Все", tag)], chip)

                    # The odd item opens; its text cannot be fetched (no route).
                    for item_id, dated, tag, title, link, body in shown:
                        page.click("#news-list [data-news='%d']" % item_id)
                        self.assertTrue(page.wait_text("#news-article h1", title))
                        self.assertEqual(page.text("#news-article .article-meta"), meta(dated, tag, " · "))
                        self.assertTrue(page.wait_text("#article-body", body), page.text("#article-body"))
                        self.assertEqual(page.js("return Array.from(document.querySelectorAll("
                                                 "'#news-article .article-site-link')).map(a => a.getAttribute('href'))"),
                                         [site.origin + link] if link else [])

    def test_article_text_that_is_not_text_shows_nothing(self):
        site = TlsSite({NEWS_LIST: lambda _h: json_answer({"ok": True, "articles": [good_item(0)]}),
                        "/articles/api/view?id=100&lang=ru": json_answer({"ok": True, "contentHtml": 5})})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#news-list [data-news]')")))
            page.click(".nav-btn[data-target=news]")
            page.click("#news-list [data-news='100']")
            self.assertTrue(page.wait_text("#news-article h1", good_item(0)["title"]))
            # The answer is stored just before the body is filled from it.
            self.assertTrue(page.wait(lambda: page.js("return newsView.bodies.has('100')")))
            self.assertEqual(page.text("#article-body"), "")

    def test_malformed_items_from_the_cache(self):
        cached = [None, {"id": 1, "title": "Из кеша", "category": 3, "created": CREATED, "excerpt": "к",
                         "url": "/articles/view/1"}, "лишнее", {"id": 2}]
        site = TlsSite()   # the site is down: every address answers 404
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env(),
                  app_files={"news-cache.json": json.dumps(cached).encode()}) as page:
            self.assertTrue(page.wait_toast("Нет связи с сайтом, показаны сохранённые новости"))
            self.assertTrue(page.wait(lambda: page.js(
                "return Array.from(document.querySelectorAll('#news-list .index-title')).map(t => t.textContent)")
                == ["Из кеша"]))
            self.assertEqual(self.chips(page), ["Все", "Новости"])
            self.assertEqual(self.refresh(page), "ok")   # every reload reads the same cache
            page.click(".nav-btn[data-target=news]")
            page.click("#news-filters [data-news-filter='Новости']")
            self.assertEqual(page.js("return document.querySelectorAll('#news-list [data-news]').length"), 1)


class WikiEdgesTest(unittest.TestCase):
    def test_repeated_slugs_place_each_category_once(self):
        copies = 1000
        categories = [{"slug": "s", "parentSlug": "", "name": "Корень", "sort": 1, "pages": []}]
        categories += [{"slug": "s", "parentSlug": "s", "name": "Копия %d" % n, "sort": 1,
                        "pages": [{"slug": "p%d" % n, "title": "Страница %d" % n, "sort": 1}]}
                       for n in range(copies)]
        site = TlsSite({"/wiki/api/index?lang=ru": json_answer({"ok": True, "categories": categories})})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#wiki-tree details').length")
                                      == 1, 20))
            # Every copy sits once, right under the one root, in the index's
            # order (drawn as the root opens and the tree scrolls).
            page.click("#wiki-tree > details > summary")
            copy = "#wiki-tree > details > .wiki-branch-body > details > summary"
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector(arguments[0])", copy)))
            names, _most = scrolled_through(page, "#wiki-tree", copy, None, "Копия %d" % (copies - 1))
            self.assertEqual(names, ["Копия %d" % n for n in range(copies)])
            self.assertEqual(page.js("return document.querySelectorAll('#wiki-tree > details').length"), 1)

            page.js("openWikiPage('p500')")
            self.assertTrue(page.wait_text("#wiki-article", "Не удалось загрузить статью."))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree details[open] > summary'))"
                                     ".map(s => s.textContent)"), ["Корень", "Копия 500"])
            # Placing each copy once is linear; a copy taking every copy's children
            # again grows beyond any bound.
            took = page.js("const t = performance.now(); renderWikiTree(); return performance.now() - t;")
            self.assertLess(took, 5000)

    def test_malformed_index_entries(self):
        categories = [
            None, 5, "строка",
            {"slug": "top", "parentSlug": "", "name": "Основы", "sort": 1,
             "pages": [None, {"slug": "a", "title": "Первая", "sort": 1}, {"slug": 3, "title": "Номер"},
                       {"slug": "b", "title": 4}, "страница"]},
            {"slug": "bare", "name": "Пустая"},
            {"slug": "kids", "parentSlug": "top", "name": "Дети", "sort": 2, "pages": {"slug": "c"}},
            {"slug": "odd", "parentSlug": 7, "name": ["x"], "sort": 3,
             "pages": [{"slug": "d", "title": "Четвёртая", "sort": 1}]},
        ]
        site = TlsSite({"/wiki/api/index?lang=ru": json_answer({"ok": True, "categories": categories})})
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#wiki-tree details')")))
            # A wrong-typed parent reads as none (a root), a wrong-typed name as
            # empty and a missing order as 0.
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree > details > summary'))"
                                     ".map(s => s.textContent)"), ["Пустая", "Основы", ""])
            page.js("for (const s of document.querySelectorAll('#wiki-tree > details > summary')) s.click();")
            self.assertTrue(page.wait(lambda: page.js(
                "return document.querySelectorAll('#wiki-tree [data-wiki-page]').length") == 2))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree [data-wiki-page]'))"
                                     ".map(b => [b.dataset.wikiPage, b.textContent])"),
                             [["a", "Первая"], ["d", "Четвёртая"]])
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree > details'))"
                                     ".find(d => d.querySelector('summary').textContent === 'Основы')"
                                     ".querySelectorAll(':scope > .wiki-branch-body > details').length"), 1)
            page.app.driver.find_element("css selector", "#wiki-search").send_keys("р")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree [data-wiki-page]'))"
                                     ".map(b => b.textContent)"), ["Первая", "Четвёртая"])


# Holds the page's answers of the named commands until released; the commands
# themselves reach the program at once. `__released` counts the held answers
# the page has been given (what it does with one in script has run by the time
# a test reads the count).
HOLD_ANSWERS = """
window.__held = [];
window.__hold = new Set();
window.__released = 0;
const real = window.invoke;
window.invoke = (name, args) => {
  const answer = real(name, args);
  if (!window.__hold.has(name)) return answer;
  window.__hold.delete(name);
  const held = new Promise((resolve, reject) => window.__held.push(() => answer.then(resolve, reject)));
  const count = () => { window.__released += 1; };
  held.then(count, count);
  return held;
};
"""


class GameTabServerTest(unittest.TestCase):
    def bloom(self, page):
        return page.js("const c = document.querySelector('#game-settings-list [data-setting=bloom]');"
                       "return c ? c.checked : null;")

    def stored_bloom(self, page):
        return page.app.invoke("get_client_settings")["ok"]["values"]["bloom"]

    def switch_to(self, page, server, name):
        page.click("#server-toggle")
        page.click("#server-menu .server-option[data-server=%s][data-proxy=false]" % server)
        self.assertTrue(page.wait_text("#server-current", name))

    def test_the_tab_follows_the_selected_server(self):
        servers = [main_server(), main_server(id="far", name="Дальний")]
        with Page(servers, settings={"embers": False}, game=True) as page:
            page.click(".nav-btn[data-target=settings]")
            page.click("[data-settings-tab=game]")
            self.assertTrue(page.wait(lambda: self.bloom(page) is True, 10))
            page.click("#game-settings-both")   # this server only
            page.click("#game-settings-list [data-setting=bloom]")
            self.assertTrue(page.wait(lambda: self.stored_bloom(page) is False, 5))

            self.switch_to(page, "far", "Дальний")
            self.assertIs(self.stored_bloom(page), True)
            self.assertTrue(page.wait(lambda: self.bloom(page) is True, 5), "the tab kept the other server's value")
            # A change now starts from this server's values.
            page.click("#game-settings-list [data-setting=bloom]")
            self.assertTrue(page.wait(lambda: self.stored_bloom(page) is False, 5))
            self.switch_to(page, "main", "Игровой сервер")
            self.assertTrue(page.wait(lambda: self.bloom(page) is False, 5))
            page.click("#game-settings-list [data-setting=bloom]")
            self.assertTrue(page.wait(lambda: self.stored_bloom(page) is True, 5))

            # Late answers for the previous server: its values, and its change's
            # answer, come in after the next server's values are shown.
            page.js(HOLD_ANSWERS)
            page.js("window.__hold.add('get_client_settings'); refreshGameSettings();")
            self.assertTrue(page.wait(lambda: page.js("return window.__held.length") == 1, 5))
            self.switch_to(page, "far", "Дальний")
            self.assertTrue(page.wait(lambda: self.bloom(page) is False, 5))
            page.js("window.__held.splice(0).forEach(release => release());")
            self.assertTrue(page.wait(lambda: page.js("return window.__released") == 1, 5))
            self.assertIs(self.bloom(page), False, "a late answer showed the previous server's value")

            # Both servers alike again, then a change on one whose answer comes
            # in once the other is shown.
            page.click("#game-settings-list [data-setting=bloom]")
            self.assertTrue(page.wait(lambda: self.stored_bloom(page) is True, 5))
            self.switch_to(page, "main", "Игровой сервер")
            self.assertTrue(page.wait(lambda: self.bloom(page) is True, 5))
            page.js("window.__hold.add('set_client_setting');")
            page.click("#game-settings-list [data-setting=bloom]")
            self.assertTrue(page.wait(lambda: page.js("return window.__held.length") == 1, 5))
            self.switch_to(page, "far", "Дальний")
            self.assertTrue(page.wait(lambda: self.bloom(page) is True, 5))
            page.js("window.__held.splice(0).forEach(release => release());")
            self.assertTrue(page.wait(lambda: page.js("return window.__released") == 2, 5))
            page.js("renderGameSettings()")   # drawn again from what the page holds
            self.assertIs(self.bloom(page), True, "a late change was stored as the next server's value")
            self.assertIs(self.stored_bloom(page), True)


if __name__ == "__main__":
    unittest.main()
