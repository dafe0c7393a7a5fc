"""Site content in the real page: the allow-list copy of outside HTML, break
opportunities in long words however their characters are split over elements,
and the handling of links inside article areas (the web view never navigates)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, unbroken  # noqa: E402
from tls_site import TlsSite  # noqa: E402

# (outside HTML, what the page keeps; "S" stands for the page's site origin)
CASES = [
    ('<p>a<script>alert(1)</script>b</p><iframe src="https://x.org">t</iframe><form>f<input></form>'
     '<style>p{}</style><video>v</video>', '<p>ab</p>'),
    ('<p>x <span>y</span> <font color="red">z</font></p>', '<p>x y z</p>'),
    ('<p class="c" style="color:red" onclick="evil()" id="i">t</p>', '<p>t</p>'),
    ('<img src="data:image/png;base64,AAAA"><img src="javascript:alert(1)"><img src="/uploads/x.png" alt="X">',
     '<img alt="X" data-src="S/uploads/x.png">'),
    ('<img src="../img/a.png"><img src="img/a.png"><img src=".././/img/a.png">',
     '<img alt="" data-src="S/img/a.png">' * 3),
    ('<img src="HTTP://pics.example/a.png" onerror="evil()">',
     '<img alt="" data-src="HTTP://pics.example/a.png">'),
    ('<a href="corvanewiki:guide/start page">w</a>', '<a href="S/wiki/?c=guide&amp;p=start%20page">w</a>'),
    ('<a href="CORVANEARTICLE:42">n</a>', '<a href="S/articles/view/42">n</a>'),
    ('<a href="#top">f</a><a href="mailto:a@b.c">m</a><a href="javascript:evil()">j</a><a href="//evil.org/x">s</a>'
     '<a href="page.html">r</a><a>n</a>', '<a>f</a><a>m</a><a>j</a><a>s</a><a>r</a><a>n</a>'),
    ('<a href="/rules" target="_blank">r</a><a href="https://x.org/p?q=1">h</a>',
     '<a href="S/rules">r</a><a href="https://x.org/p?q=1">h</a>'),
    ('<!-- note --><h2>T</h2><table><tr><th>a</th><td>b</td></tr></table>',
     '<h2>T</h2><table><tbody><tr><th>a</th><td>b</td></tr></tbody></table>'),
    ('<div><section><b>k</b></section><object data="x">o</object><embed src="y"><audio>a</audio></div>',
     '<div><b>k</b></div>'),
    # Attributes however a start tag spells them, and on the copies the parser
    # makes of a misnested formatting element.
    ('<P\tSTYLE="color:red">a</P><p/class="c">b</p><br/onclick="evil()"><td\nclass=x>', '<p>a</p><p>b</p><br>'),
    ('<b onclick="evil()">x<p>y</b>z</p>', '<b>x</b><p><b>y</b>z</p>'),
]

# 300 KB of one word, however its characters are split over elements (name,
# HTML). A word is laid out in time that grows far faster than its length
# unless it has a break opportunity every so often.
PIECE = "Ж" * 999
WORD_KB = 300
LONG_WORDS = [
    ("one text", "<p>" + PIECE * WORD_KB + "</p>"),
    ("spans", "<p>" + "<span>%s</span>" % PIECE * WORD_KB + "</p>"),
    ("bold and italic", "<p>" + "".join(("<b>%s</b>", "<i>%s</i>")[n % 2] % PIECE for n in range(WORD_KB)) + "</p>"),
    ("fonts", "<div>" + "<font color=red>%s</font>" % PIECE * WORD_KB + "</div>"),
    ("nested", "<p>" + "<a href='/x'><b><span>%s</span></b></a><code>ж</code>" % PIECE[:-1] * WORD_KB + "</p>"),
    # Marks and surrogate pairs stay with the character before them.
    ("marks", "<p>" + "<span>%s</span>" % ("ж\u0301" * 333) * WORD_KB + "</p>"),
    ("pairs", "<p>" + "<span>%s</span>" % ("\U0001d538" * 333) * WORD_KB + "</p>"),
]

# The same content however it is wrapped: alone, beside foreign content, and
# inside unwrapped elements nested three deep (the copy takes other roads there).
WRAPS = ["{}", "{}<svg><a>s</a></svg>", "<span><font><span>{}</span></font></span>"]
FOREIGN = "<a>s</a>"

# Both roads to an article: a section copied from a document kept for later
# copies (rules), and a page's HTML parsed for this copy alone (news, wiki).
COPIES = {
    "kept source": "(html, target) => copyArticleNodes(parseHtml(html).body, target)",
    "used once": "articleFromHtml",
}


def copied(page, how, html):
    return page.js("const target = document.createElement('div');"
                   "(" + COPIES[how] + ")(arguments[0], target);"
                   "return target.innerHTML;", html)


# Sources whose start a document's parser treats otherwise than a body's
# content does, and some that look so: a page parsed for one copy shows what
# the children of the parsed document's body give.
OPENINGS = [
    " \n\t<p>a</p>", "\r\n<b>b</b>", "text first", "  text after space", "\u00a0nbsp first", "",
    " \n ", "<!-- c --> <p>a</p>", "<!DOCTYPE html><p>a<table><tr><td>t</td></tr></table></p>",
    "<p>a<table><tr><td>t</td></tr></table></p>", "</p><p>a</p>", "</div>x", "<?pi?>x",
    "<title>T</title><p>a</p>", "<TITLE>T</TITLE>x", "<noframes>n</noframes>x", "<noscript><p>n</p></noscript>x",
    "<meta charset=utf-8><p>a</p>", "<style>p{}</style>x", "<script>x()</script>y", "<template>t</template>x",
    "<html><head><title>T</title></head><body class=b><p>a</p></body></html>", "<head><title>T</title></head>x",
    "<body><p>a</p></body>", "<p>a</p><title>T</title>", "<p>a</p><frameset><frame></frameset>",
    "<div></div><frameset><frame></frameset>x",
    "<frameset><frame></frameset>", "<p>a</p></body>b<!-- c -->", "<p>a</p></html> c", "< 5 apples",
    "<p\u0000x>a</p>", "<pre>\nline</pre>", "<li>a<li>b", "<b>a<p>b</b>c</p>", "<table><td>t</table>x",
]


class ContentTest(unittest.TestCase):
    def test_a_page_parsed_for_one_copy_shows_what_its_document_would(self):
        with Page([main_server()]) as page:
            for html in OPENINGS:
                with self.subTest(html=html):
                    self.assertEqual(copied(page, "used once", html), copied(page, "kept source", html))

    def test_allow_list_copy(self):
        with Page([main_server()]) as page:
            site = page.js("return SITE")
            for html, expected in CASES:
                for wrap in WRAPS:
                    for how in COPIES:
                        with self.subTest(html=html, wrap=wrap, how=how):
                            got = copied(page, how, wrap.format(html))
                            want = expected + (FOREIGN if "svg" in wrap else "")
                            self.assertEqual(got, want.replace("S/", site + "/"))

    def test_the_source_stays_and_a_page_copies_twice_alike(self):
        with Page([main_server()]) as page:
            html = "".join(h for h, _ in CASES)
            self.assertTrue(page.js("""
                const doc = parseHtml(arguments[0]);
                const before = doc.body.innerHTML;
                const first = document.createElement('div'), second = document.createElement('div');
                copyArticleNodes(doc.body, first);
                copyArticleNodes(doc.body, second);
                return doc.body.innerHTML === before && first.innerHTML === second.innerHTML
                  && first.innerHTML !== '';""", html))

    def test_misnested_formatting_thousands_deep(self):
        # The parser's own repair of misnested tags builds a tree 25,000 deep,
        # past the nesting it allows itself: the copy keeps every text, nests
        # kept elements no deeper than the parser does, and ends.
        html = "<b><span>x" * 25000 + "</span></b>" * 25000
        with Page([main_server()]) as page:
            page.app.driver.set_script_timeout(120)
            for how in COPIES:
                with self.subTest(how=how):
                    self.misnested_copy_ends(page, html, how)

    def misnested_copy_ends(self, page, html, how):
        got = page.app.run_async("""
            const doc = parseHtml(arguments[0]);
            let sourceDepth = 0;
            for (let e = doc.body; e.firstElementChild; e = e.lastElementChild) sourceDepth += 1;
            const target = document.createElement('div');
            try {
              (""" + COPIES[how] + """)(arguments[0], target);
            } catch (error) {
              done({error: String(error)});
              return;
            }
            let depth = 0;
            const walker = document.createTreeWalker(target, NodeFilter.SHOW_ELEMENT);
            for (let e = walker.nextNode(); e; e = walker.nextNode()) {
              if (e.tagName === 'WBR') continue;   // a break in a long word, no container
              let d = 0;
              for (let p = e; p !== target; p = p.parentNode) d += 1;
              depth = Math.max(depth, d);
            }
            done({sourceDepth, depth, text: target.textContent.length,
                  spans: target.querySelectorAll('span').length});""", html)
        self.assertNotIn("error", got, got)
        self.assertGreater(got["sourceDepth"], 10000)
        self.assertEqual(got["text"], 25000)
        self.assertEqual(got["spans"], 0)
        self.assertLessEqual(got["depth"], 512)

    def test_pictures_load_as_they_come_into_view(self):
        site = TlsSite()
        try:
            with Page([main_server()], env=site.launcher_env()) as page:
                page.js("""
                    const area = document.createElement('div');
                    area.id = 'picture-area';
                    area.style.cssText = 'position:fixed;top:0;left:0;width:300px;height:200px;overflow:auto;z-index:99';
                    document.body.appendChild(area);
                    articleFromHtml(arguments[0], area);""",
                        '<img src="/uploads/near.png" alt="n">' + "<p>text</p>" * 400 + '<img src="far.png" alt="f">')
                pictures = "return Array.from(document.querySelectorAll('#picture-area img'), (p) => [p.alt, p.getAttribute('src'), p.getAttribute('data-src')])"
                origin = site.origin
                self.assertTrue(site.wait_asked("/uploads/near.png"))
                self.assertTrue(page.wait(lambda: page.js(pictures)[0] == ["n", origin + "/uploads/near.png", None]))
                page.wait_frames()
                self.assertEqual(page.js(pictures)[1], ["f", None, origin + "/far.png"])
                self.assertNotIn("/far.png", site.targets())

                page.js("const area = document.getElementById('picture-area'); area.scrollTop = area.scrollHeight;")
                self.assertTrue(site.wait_asked("/far.png"))
                self.assertEqual(page.js(pictures)[1], ["f", origin + "/far.png", None])
        finally:
            site.close()

    def test_links_in_articles(self):
        with Page([main_server()]) as page:
            site = page.js("return SITE")
            page.js("window.__sent = []; const real = window.invoke;"
                    "window.invoke = (name, args) => { window.__sent.push([name, args]); return real(name, args); };")
            page.click(".nav-btn[data-target=news]")   # its entry step renders the area; fill it after
            page.js("const area = document.getElementById('news-article'); area.textContent = '';"
                    "copyArticleNodes(parseHtml(arguments[0]).body, area);"
                    "area.insertAdjacentHTML('beforeend', siteLinkHtml(SITE + '/wiki/?c=guide&p=start'));",
                    '<p><a href="corvanewiki:guide/start">w</a> <a href="corvanearticle:42">n</a>'
                    ' <a href="#top">f</a> <a href="https://x.org/">h</a></p>')
            url = page.js("return location.href")

            # (ids do not survive the copy: the links are found by position)
            page.click("#news-article p a:nth-child(2)")   # no news list holds item 42: the system browser gets it
            self.assertTrue(page.wait(lambda: ["open_url", {"url": site + "/articles/view/42"}]
                                      in page.js("return window.__sent"), 5))
            page.click("#news-article p a:nth-child(3)")   # a fragment has no target: nothing happens
            page.click("#news-article p a:nth-child(4)")
            self.assertTrue(page.wait(lambda: ["open_url", {"url": "https://x.org/"}]
                                      in page.js("return window.__sent"), 5))
            page.click(".article-site-link")   # "Читать на сайте" always leaves the launcher
            self.assertTrue(page.wait(lambda: ["open_url", {"url": site + "/wiki/?c=guide&p=start"}]
                                      in page.js("return window.__sent"), 5))
            self.assertEqual(len(page.js("return window.__sent")), 3)
            self.assertEqual(page.js("return location.href"), url)

            page.click("#news-article p a:nth-child(1)")   # a wiki link opens the wiki view on that page
            self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "wiki", 5))
            self.assertEqual(page.js("return wikiView.pageSlug"), "start")
            self.assertTrue(page.wait(lambda: ["fetch_wiki_page", {"slug": "start"}]
                                      in page.js("return window.__sent"), 5))

    def test_wiki_tree(self):
        index = [
            {"slug": "a", "parentSlug": "", "name": "A", "sort": 2, "pages": []},
            {"slug": "b", "parentSlug": "", "name": "B", "sort": 1,
             "pages": [{"slug": "b2", "title": "Второй", "sort": 5}, {"slug": "b1", "title": "Первый", "sort": 5}]},
            {"slug": "a1", "parentSlug": "a", "name": "A1", "sort": 1, "pages": []},
            {"slug": "a1a", "parentSlug": "a1", "name": "A1a", "sort": 1,
             "pages": [{"slug": "deep", "title": "Глубокая <статья>", "sort": 1}]},
            # repeated slugs must not make the tree endless
            {"slug": "c", "parentSlug": "", "name": "C", "sort": 3, "pages": []},
            {"slug": "c", "parentSlug": "c", "name": "C2", "sort": 1, "pages": []},
            {"slug": "c", "parentSlug": "c", "name": "C3", "sort": 1, "pages": []},
        ]
        with Page([main_server()]) as page:
            # The site does not answer here: once the view has given up, the index is set by hand.
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait_text("#wiki-tree", "Вики сейчас недоступна.", 20))
            page.js("wikiView.index.value = arguments[0]; wikiView.pageSlug = 'deep'; renderWikiTree();", index)
            top = page.js("return Array.from(document.querySelectorAll('#wiki-tree > details > summary'))"
                          ".map(s => s.textContent)")
            self.assertEqual(top, ["B", "A", "C"])
            opened = page.js("return Array.from(document.querySelectorAll('#wiki-tree details[open] > summary'))"
                             ".map(s => s.textContent)")
            self.assertEqual(opened, ["A", "A1", "A1a"])
            # A closed branch draws what it lists as it opens.
            self.assertEqual(page.js("return document.querySelectorAll('#wiki-tree [data-wiki-page]').length"), 1)
            page.click("#wiki-tree > details:first-child > summary")
            self.assertTrue(page.wait(lambda: page.js(
                "return document.querySelectorAll('#wiki-tree [data-wiki-page]').length") == 3))
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree [data-wiki-page]'))"
                                     ".map(b => [b.dataset.wikiPage, b.textContent, b.getAttribute('aria-current')])"),
                             [["b2", "Второй", None], ["b1", "Первый", None], ["deep", "Глубокая <статья>", "true"]])
            search = page.app.driver.find_element("css selector", "#wiki-search")
            search.send_keys("ГЛУБОК")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#wiki-tree > [data-wiki-page]'))"
                                     ".map(b => b.dataset.wikiPage)"), ["deep"])
            search.send_keys("zzz")
            self.assertEqual(page.text("#wiki-tree"), "Ничего не найдено.")


class LongWordTest(unittest.TestCase):
    def test_long_words_break_wherever_their_characters_sit(self):
        with Page([main_server()]) as page:
            piece = page.js("return WORD_PIECE")
            page.click(".nav-btn[data-target=news]")
            for name, html in LONG_WORDS:
                with self.subTest(name):
                    # Drawn in the article area, laid out, then read back.
                    page.app.driver.set_script_timeout(120)
                    self.assertTrue(page.app.run_async("""
                        const area = $('#news-article');
                        area.innerHTML = '<div class="article-body"></div>';
                        copyArticleNodes(parseHtml(arguments[0]).body, area.firstChild);
                        requestAnimationFrame(() => requestAnimationFrame(() => done(area.offsetHeight > 0)));""",
                                                       html))
                    longest, parted, text = unbroken(page, "#news-article .article-body")
                    source = page.js("return parseHtml(arguments[0]).body.textContent", html)
                    self.assertEqual(text, source)
                    self.assertGreater(longest, piece // 2)
                    self.assertLessEqual(longest, piece + 2)
                    self.assertEqual(parted, 0)
            # Words of ordinary length get no break, across elements or not.
            page.js("const area = $('#news-article'); area.innerHTML = '<div class=\"article-body\"></div>';"
                    "copyArticleNodes(parseHtml(arguments[0]).body, area.firstChild);",
                    "<p>" + "<b>слово</b>, <i>ещё</i>сло<span>во</span> " * 5000 + "</p>")
            self.assertEqual(page.js("return $('#news-article wbr')"), None)


if __name__ == "__main__":
    unittest.main()
