"""The community site in the real window: news and its cache, articles, the
wiki, the rules, the map (framed or in its own window) and outside links, over a
loopback HTTPS site that only the test build trusts."""

import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server  # noqa: E402
from stand_in_opener import StandInOpener  # noqa: E402
from tls_site import TlsSite, html_answer, json_answer  # noqa: E402

NEWS = [
    {"id": 3, "title": "Осада крепости", "category": "События", "created": 1700000000,
     "excerpt": "Сбор у ворот", "url": "/articles/view/3"},
    {"id": 2, "title": "Обновление 1.2", "category": "", "created": 1699000000,
     "excerpt": "Короткий пересказ", "url": "/articles/view/2"},
    {"id": 1, "title": "Открытие", "category": "", "created": 1698000000,
     "excerpt": "Мы открылись", "url": "/articles/view/1"},
    {"id": 4, "title": "Четвёртая", "category": "", "created": 1697000000,
     "excerpt": "—", "url": "/articles/view/4"},
]

WIKI_INDEX = {"ok": True, "categories": [
    {"slug": "deep", "parentSlug": "mid", "name": "Глубоко", "sort": 1,
     "pages": [{"slug": "deep-page", "title": "Глубокая страница", "sort": 1}]},
    {"slug": "top", "parentSlug": "", "name": "Основы", "sort": 1,
     "pages": [{"slug": "start", "title": "Начало", "sort": 1}, {"slug": "next_2", "title": "Дальше", "sort": 2}]},
    {"slug": "mid", "parentSlug": "top", "name": "Середина", "sort": 1, "pages": []},
]}


def wiki_page(slug, title, prev=None, nxt=None, html="<p>текст</p>", cat=("top", "Основы")):
    return json_answer({"ok": True, "title": title, "catSlug": cat[0], "catName": cat[1], "slug": slug,
                        "contentHtml": html, "prev": prev, "next": nxt})


class NewsTest(unittest.TestCase):
    def test_first_run_then_the_cache_when_the_site_is_down(self):
        site = TlsSite({
            "/articles/api/list?lang=ru&n=10": json_answer({"ok": True, "articles": NEWS}),
            "/articles/api/view?id=3&lang=ru": json_answer({"ok": True, "contentHtml": "<p>Полный <b>текст</b></p>"}),
            "/articles/api/view?id=2&lang=ru": (500, {}, b"down"),
        })
        self.addCleanup(site.close)
        with Page([main_server()], settings={"embers": False}, env=site.launcher_env()) as page:
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#home-news-list [data-news]').length") == 3))
            self.assertIn("Осада крепости", page.text("#home-news-list"))
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait_text("#news-article .article-body", "Полный текст"))
            self.assertEqual(page.js("return document.querySelectorAll('#news-list [data-news]').length"), 4)
            page.click("#news-list [data-news='2']")
            self.assertTrue(page.wait_text("#news-article .article-body",
                                           lambda t: "Короткий пересказ…" in t and "Полный текст загрузить не удалось." in t))
            with open(os.path.join(page.app.app_data, "news-cache.json"), "rb") as f:
                cache = f.read()
        self.assertEqual(json.loads(cache), NEWS)
        self.assertFalse(cache.endswith(b"\n"))
        self.assertIn('{"category":"События","created":1700000000,"excerpt"'.encode(), cache)

        site.routes.clear()   # the site is down: every address answers 404
        with Page([main_server()], env=site.launcher_env(), app_files={"news-cache.json": cache}) as page:
            self.assertTrue(page.wait_toast("Нет связи с сайтом, показаны сохранённые новости"))
            self.assertEqual(page.js("return document.querySelectorAll('#home-news-list [data-news]').length"), 3)
            self.assertIn("Осада крепости", page.text("#home-news-list"))

    def test_no_cache_and_no_site(self):
        site = TlsSite()
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env()) as page:
            self.assertTrue(page.wait_text("#home-news-list",
                                           "Не удалось загрузить новости. Проверьте подключение к интернету."))
        self.assertIn("/articles/api/list?lang=ru&n=10", site.targets())


class WikiTest(unittest.TestCase):
    def test_nested_index_steps_links_and_a_bad_slug(self):
        site = TlsSite({
            "/wiki/api/index?lang=ru": json_answer(WIKI_INDEX),
            "/wiki/api/page?p=start&lang=ru": wiki_page(
                "start", "Начало", None, {"slug": "next_2", "title": "Дальше"},
                '<p>См. <a href="corvanewiki:deep/deep-page">глубже</a> и <a href="corvanewiki:top/bad slug">битую</a></p>'),
            "/wiki/api/page?p=next_2&lang=ru": wiki_page("next_2", "Дальше", {"slug": "start", "title": "Начало"}),
            "/wiki/api/page?p=deep-page&lang=ru": wiki_page("deep-page", "Глубокая страница", cat=("deep", "Глубоко")),
        })
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#wiki-tree > details > summary')")))
            # Only the top category is a root; the nested ones sit inside it,
            # drawn as it opens.
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree > details > summary')).map(s => s.textContent)"),
                             ["Основы"])
            page.click("#wiki-tree > details > summary")
            self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#wiki-tree [data-wiki-page=start]')")))
            page.click("#wiki-tree [data-wiki-page=start]")
            self.assertTrue(page.wait_text("#wiki-article h1", "Начало"))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-article [data-wiki-page]')).map(b => b.textContent)"),
                             ["Дальше: Дальше"])
            page.click("#wiki-article [data-wiki-page=next_2]")
            self.assertTrue(page.wait_text("#wiki-article h1", "Дальше"))
            page.click("#wiki-article [data-wiki-page=start]")   # from memory
            self.assertTrue(page.wait_text("#wiki-article h1", "Начало"))
            self.assertEqual(site.targets().count("/wiki/api/page?p=start&lang=ru"), 1)

            page.click("#wiki-body a:nth-of-type(1)")   # a wiki link inside the page
            self.assertTrue(page.wait_text("#wiki-article h1", "Глубокая страница"))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree details[open] > summary')).map(s => s.textContent)"),
                             ["Основы", "Середина", "Глубоко"])

            page.click("#wiki-tree [data-wiki-page=start]")
            self.assertTrue(page.wait_text("#wiki-article h1", "Начало"))
            before = list(site.targets())
            page.click("#wiki-body a:nth-of-type(2)")   # slug "bad slug": refused by the launcher
            self.assertTrue(page.wait_text("#wiki-article", "Не удалось загрузить статью."))
            self.assertTrue(page.wait_answered())
            self.assertEqual(site.targets(), before)


RULES = ('<nav><a class="rules-menu-link" href="#one"> Общие </a><a class="rules-menu-link" href="#gone">Нет такой</a>'
         '<a class="rules-menu-link">Без ссылки</a><a class="rules-menu-link" href="#two">Чат</a></nav>'
         '<section id="one"><p>Будьте вежливы.</p></section><section id="two"><p>Без рекламы.</p></section>')


class RulesTest(unittest.TestCase):
    def test_sections_then_unavailable(self):
        site = TlsSite({"/rules": html_answer(RULES)})
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=rules]")
            self.assertTrue(page.wait_text("#rules-article h1", "Общие"))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#rules-list [data-rules]')).map(b => b.textContent)"),
                             ["Общие", "Чат"])
            page.click("#rules-list [data-rules=two]")
            self.assertTrue(page.wait_text("#rules-body", "Без рекламы."))
        site.routes["/rules"] = html_answer("<p>нет</p>", status=404)
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=rules]")
            self.assertTrue(page.wait_text("#rules-article", lambda t: t.startswith("Правила сейчас недоступны.")))


# The map page tells the site what it saw: its frame ancestry and the style the
# window put in.
MAP_PAGE = """<!doctype html><html><head><title>map</title></head><body>
<div id="page-loader">loader</div><footer>footer</footer>
<a id="out" href="https://127.0.0.2:9999/outside">outside</a>
<a id="mail" href="mailto:someone@example.org">mail</a>
<a id="home" href="/map?again=1">home</a>
<script>
const s = getComputedStyle(document.body);
fetch('/report?framed=' + (window.top !== window) + '&bg=' + encodeURIComponent(s.backgroundColor) +
      '&pad=' + s.paddingTop + '&loader=' + getComputedStyle(document.getElementById('page-loader')).display);
const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
fetch('/boxes?' + encodeURIComponent(JSON.stringify({out: box('out'), mail: box('mail')})));
setTimeout(() => { fetch('/tried'); window.open('https://127.0.0.2:9999/script-tab');
                   location.href = 'https://127.0.0.2:9999/script-nav'; }, 300);
</script></body></html>"""


def map_site(embeddable):
    headers = {"Content-Security-Policy": "frame-ancestors corvane://localhost"} if embeddable else {}
    return TlsSite({"/map": html_answer(MAP_PAGE, headers=headers)})


class MapFrameTest(unittest.TestCase):
    def test_the_frame_loads_and_stays(self):
        site = map_site(True)
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click("#open-map")
            self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "map"))
            self.assertTrue(site.wait_asked("/report?framed=true&bg=rgba(0%2C%200%2C%200%2C%200)&pad=0px&loader=block"),
                            site.targets())
            src = page.js("return document.getElementById('map-frame').src")
            self.assertEqual(src, site.origin + "/map?embed=launcher")
            page.click(".nav-btn[data-target=news]")
            # Entering again keeps the frame: its address is not set again and it
            # is not replaced (either would load the map again).
            page.js("window.__frameChanges = 0;"
                    "new MutationObserver((records) => { window.__frameChanges += records.length; })"
                    ".observe(document.getElementById('map-frame').parentNode,"
                    " {childList: true, subtree: true, attributes: true, attributeFilter: ['src']});")
            page.click("#open-map")
            self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "map"))
            self.assertTrue(page.wait_answered())
            self.assertEqual(page.js("return window.__frameChanges"), 0)
            self.assertEqual(site.targets().count("/map?embed=launcher"), 2)   # the probe and the frame, once


class MapLaunchTest(unittest.TestCase):
    def test_a_launch_empties_the_frame(self):
        site = map_site(True)
        self.addCleanup(site.close)
        with Page([main_server()], settings={"minimizeOnLaunch": False}, game=True,
                  game_options=("--run-seconds", "2"), env=site.launcher_env()) as page:
            page.click("#open-map")
            self.assertTrue(site.wait_asked("/report?framed=true&bg=rgba(0%2C%200%2C%200%2C%200)&pad=0px&loader=block"))
            page.click("#play-btn")
            self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "home", 20))
            self.assertIsNone(page.js("return document.getElementById('map-frame').getAttribute('src')"))
            self.assertEqual(page.js("return app.runningServer"), "main")
            # The next press asks again.
            page.click("#open-map")
            self.assertTrue(page.wait(lambda: site.targets().count("/map?embed=launcher") == 4, 10), site.targets())


class MapWindowTest(unittest.TestCase):
    def test_refused_embedding_opens_the_window(self):
        site = map_site(False)
        opener = StandInOpener()
        self.addCleanup(site.close)
        self.addCleanup(opener.close)
        env = dict(site.launcher_env(), **opener.env())
        with Page([main_server()], env=env, openbox=True) as page:
            app = page.app
            page.click("#open-map")
            window = app.window_id("Corvane: карта")
            self.assertIsNotNone(window)
            self.assertNotEqual(page.js("return document.body.dataset.page"), "map")
            self.assertTrue(site.wait_asked("/report?framed=false&bg=rgb(20%2C%2011%2C%2013)&pad=16px&loader=none"),
                            site.targets())
            def size():
                out = app.xdotool("getwindowgeometry", "--shell", window)
                values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
                return int(values["WIDTH"]), int(values["HEIGHT"])
            self.assertEqual(size(), (1240, 820))
            # Made smaller than it may be: it stops at its least size.
            app.xdotool("windowsize", window, 500, 400)
            self.assertTrue(app.wait_for(lambda: size() != (1240, 820), 10), "the window kept its size")
            width, height = size()
            self.assertGreaterEqual(width, 800)
            self.assertGreaterEqual(height, 600)

            # A second press focuses the window; no second one, no reload.
            app.xdotool("windowactivate", app.window_id("Corvane"))
            page.click("#open-map")
            self.assertTrue(app.wait_for(lambda: app.xdotool("getactivewindow") == window, 15))
            self.assertEqual(len(app.xdotool("search", "--onlyvisible", "--name", "^Corvane: карта$").split()), 1)
            self.assertEqual(site.targets().count("/map"), 1)

            # The page's own window.open reaches nothing; the player's click does
            # (and so comes after anything the page's own attempt opened).
            self.assertTrue(site.wait_asked("/tried"), site.targets())
            app.xdotool("windowsize", window, 1240, 820)
            self.assertTrue(app.wait_for(lambda: size() == (1240, 820), 10))
            app.xdotool("mousemove", "--window", window, 5, 5)
            boxes = [r for r in site.targets() if r.startswith("/boxes?")]
            location = json.loads(urllib.parse.unquote(boxes[-1][len("/boxes?"):]))
            app.xdotool("mousemove", "--window", window, *location["out"])
            app.xdotool("click", 1)
            self.assertTrue(opener.wait_opened("https://127.0.0.2:9999/outside"), opener.opened())
            self.assertEqual(opener.opened(), ["https://127.0.0.2:9999/outside"])
            # A mail link opens nothing; the outside link, clicked after it, again.
            app.xdotool("mousemove", "--window", window, *location["mail"])
            app.xdotool("click", 1)
            app.xdotool("mousemove", "--window", window, *location["out"])
            app.xdotool("click", 1)
            self.assertTrue(app.wait_for(lambda: len(opener.opened()) >= 2, 10), opener.opened())
            self.assertEqual(opener.opened(), ["https://127.0.0.2:9999/outside"] * 2)
            app.screenshot("map-window")

            # Closing "main" ends the launcher although the map is open.
            app.xdotool("windowclose", app.window_id("Corvane"))
            self.assertEqual(app.wait_exit(10), 0)


class OpenUrlTest(unittest.TestCase):
    def test_the_mod_catalogue_button_reaches_the_opener(self):
        opener = StandInOpener()
        self.addCleanup(opener.close)
        with Page([main_server()], env=opener.env()) as page:
            catalogue = page.js("return MODS_CATALOG_URL")
            page.click(".nav-btn[data-target=mods]")
            page.click("#mods-catalog")
            self.assertTrue(opener.wait_opened(catalogue), opener.opened())
            self.assertEqual(page.app.invoke("open_url", {"url": "file:///etc/passwd"}),
                             {"error": {"code": "bad_url", "message": "Такую ссылку открыть нельзя"}})
            # An address opened after the refused one comes after anything it opened.
            after = "https://127.0.0.2:9999/after"
            self.assertEqual(page.app.invoke("open_url", {"url": after}), {"ok": None})
            self.assertTrue(opener.wait_opened(after), opener.opened())
            self.assertEqual(opener.opened(), [catalogue, after])

    def test_an_article_link_reaches_the_opener_and_the_page_stays(self):
        site = TlsSite({
            "/articles/api/list?lang=ru&n=10": json_answer({"ok": True, "articles": NEWS[:1]}),
            "/articles/api/view?id=3&lang=ru": json_answer(
                {"ok": True, "contentHtml": '<p><a href="https://127.0.0.2:9999/outside?a=1">наружу</a></p>'}),
        })
        opener = StandInOpener()
        self.addCleanup(site.close)
        self.addCleanup(opener.close)
        with Page([main_server()], env=dict(site.launcher_env(), **opener.env())) as page:
            url = page.js("return location.href")
            page.click(".nav-btn[data-target=news]")
            self.assertTrue(page.wait_text("#news-article .article-body", "наружу"))
            page.click("#news-article .article-body a")
            self.assertTrue(opener.wait_opened("https://127.0.0.2:9999/outside?a=1"), opener.opened())
            page.click(".article-site-link")
            self.assertTrue(opener.wait_opened(site.origin + "/articles/view/3"), opener.opened())
            self.assertEqual(page.js("return location.href"), url)

    def test_an_opener_failure_toasts(self):
        opener = StandInOpener(missing=True)
        self.addCleanup(opener.close)
        with Page([main_server()], env=opener.env()) as page:
            page.click(".nav-btn[data-target=mods]")
            page.click("#mods-catalog")
            # The toast is the opener's own text.
            failure = page.app.invoke("open_url", {"url": "https://127.0.0.2:9999/"})["error"]
            self.assertEqual(failure["code"], "open_failed")
            self.assertTrue(page.wait_toast(failure["message"]))


if __name__ == "__main__":
    unittest.main()
