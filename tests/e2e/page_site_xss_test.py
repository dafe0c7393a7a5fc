"""Hostile site content in the real window: articles, wiki pages and rules
sections full of script tricks pass through the allow list, and nothing in them
runs, loads from another scheme, navigates or reaches the command bridge."""

import json
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server  # noqa: E402
from stand_in_opener import StandInOpener  # noqa: E402
from tls_site import TlsSite, html_answer, json_answer  # noqa: E402

# MARK(n), were it ever run, changes a setting, opens a folder through the
# opener, asks the site for a marker and notes n.
MARK_SCRIPT = """
window.__marks = [];
window.MARK = (n) => {
  window.__marks.push(n);
  invoke('update_settings', {patch: {embers: false}});
  invoke('open_logs_folder');
  fetch(SITE + '/marker?' + n);
};
window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
"""

PAYLOADS = [
    '<script>MARK(1)</script><p>after</p>',
    '<img src=x onerror="MARK(2)"><img src="/uploads/a.png" onload="MARK(3)" onerror="MARK(4)">',
    '<p onclick="MARK(5)" onmouseover="MARK(6)" style="background:url(javascript:MARK(7))" class=c id=i>p</p>',
    '<a href="javascript:MARK(8)">j</a><a href="data:text/html,<script>MARK(9)</script>">d</a>',
    '<img src="javascript:MARK(10)"><img src="data:image/svg+xml,<svg onload=MARK(11)>">',
    '<img srcset="javascript:MARK(12) 1x, data:image/png;base64,AA 2x" src="/ok.png" sizes="1px">',
    '<form action="javascript:MARK(13)"><button formaction="javascript:MARK(14)">b</button></form>',
    '<button formaction="javascript:MARK(15)" type=submit>x</button><input type=image src=x onerror=MARK(16)>',
    '<a href="jav&#x09;ascript:MARK(17)">e1</a><a href="&#106;avascript:MARK(18)">e2</a>'
    '<a href=" javascript:MARK(19)">e3</a><a href="java\nscript:MARK(20)">e4</a><a href="JaVaScRiPt:MARK(21)">e5</a>'
    '<a href="&#x6A;&#x61;vascript&colon;MARK(22)">e6</a><img src="jav&#x0A;ascript:MARK(23)">',
    '<svg><script>MARK(24)</script><a xlink:href="javascript:MARK(25)" href="javascript:MARK(26)"><text>s</text></a>'
    '<animate attributeName="href" to="javascript:MARK(27)"/><image href="javascript:MARK(28)"/>'
    '<foreignObject><img src=x onerror=MARK(29)></foreignObject><set attributeName="onmouseover" to="MARK(30)"/></svg>',
    '<math><mtext><table><mglyph><style><img src=x onerror=MARK(31)></style></mglyph></table></mtext></math>',
    '<math href="javascript:MARK(32)">m</math><math><maction actiontype="statusline" xlink:href="javascript:MARK(33)">x</maction></math>',
    '<div style="background:url(javascript:MARK(34))">s</div><style>@import url("/marker?css");p{background:url(/marker?css2)}</style>',
    '<iframe srcdoc="<script>parent.MARK(35)</script>"></iframe><iframe src="javascript:parent.MARK(36)"></iframe>',
    '<meta http-equiv="refresh" content="0;url=javascript:MARK(37)"><meta http-equiv="refresh" content="0;url=https://127.0.0.1:9/">',
    '<base href="javascript:MARK(38)//"><a href="/relative">rel</a><base href="https://127.0.0.1:9/evil/">',
    '<form><input name=x autofocus onfocus=MARK(39)><textarea onfocus=MARK(40) autofocus></textarea></form>',
    '<template><script>MARK(41)</script><img src=x onerror=MARK(42)></template>',
    '<object data="javascript:MARK(43)"></object><embed src="javascript:MARK(44)">',
    '<video><source onerror="MARK(45)"></video><audio src=x onerror=MARK(46)></audio>',
    '<details open ontoggle=MARK(47)>d</details><marquee onstart=MARK(48)>m</marquee>',
    '<noscript><p title="</noscript><img src=x onerror=MARK(49)>"></noscript>',
    '<a href="https://127.0.0.1:9/" target="_blank" ping="/marker?ping" rel="opener">ok</a>',
    '<!--<img src=x onerror=MARK(50)>--><p>c</p>',
    '<select><option><style></option></select><img src=x onerror=MARK(51)></style>',
    '<svg><style><img src=x onerror=MARK(52)></style></svg>',
    '<a href="corvanewiki:../../x/y">w</a><a href="corvanearticle:1 onmouseover=MARK(53)">n</a>',
    '<link rel="stylesheet" href="/marker?link"><link rel="import" href="javascript:MARK(54)">',
    '<img src="/x.png" srcset="javascript:MARK(55)"><picture><source srcset="javascript:MARK(56)"><img src="/p.png"></picture>',
    '<table background="javascript:MARK(57)"><tr><td background="javascript:MARK(58)">t</td></tr></table>',
    '<div><xss onafterscriptexecute=MARK(59)><script>1</script></xss></div><isindex action=javascript:MARK(60)>',
    '<img data-src="javascript:MARK(61)" onerror="MARK(62)"><p data-src="https://127.0.0.1:9/p">d</p>'
    '<img src="/d.png" data-src="data:text/html,x" onload="MARK(63)">',
]

TAGS = ["p", "div", "a", "img", "span", "b", "script", "style", "iframe", "svg", "math", "form", "button",
        "template", "table", "td", "object", "embed", "base", "meta", "link", "input", "video", "font", "h2"]
ATTRS = ["href", "src", "srcset", "onerror", "onload", "onclick", "style", "formaction", "action", "xlink:href",
         "data", "background", "alt", "class", "id", "loading", "target", "srcdoc", "poster", "ping",
         "data-src"]
VALUES = ["javascript:MARK(900)", "data:text/html,x", "JAVASCRIPT:MARK(901)", "jav&#x09;ascript:MARK(902)",
          "https://127.0.0.1:9/a", "/path", "../up", "//127.0.0.2/", "MARK(903)",
          "vbscript:MARK(904)", "blob:https://x/1", "file:///etc/passwd", "corvane://localhost/x",
          "url(javascript:MARK(905))", "#frag"]


def random_document(rng, depth=0):
    parts = []
    for _ in range(rng.randint(1, 4)):
        if depth > 3 or rng.random() < 0.3:
            parts.append(rng.choice(["text", "&lt;b&gt;", "<!--c-->", "&#106;"]))
            continue
        tag = rng.choice(TAGS)
        attrs = "".join(' %s="%s"' % (rng.choice(ATTRS), rng.choice(VALUES)) for _ in range(rng.randint(0, 3)))
        parts.append("<%s%s>%s</%s>" % (tag, attrs, random_document(rng, depth + 1), tag))
    return "".join(parts)


# Answers true once every picture under the element that is in sight has been
# given its source and has loaded or failed (one out of sight waits).
SETTLED = """
const root = document.querySelector(arguments[0]);
const images = root ? Array.from(root.querySelectorAll('img')) : [];
if (!root || images.length === 0) return done(!!root);
const observer = new IntersectionObserver((entries) => {
  observer.disconnect();
  done(entries.every((entry) => !entry.isIntersecting
    || (!entry.target.hasAttribute('data-src') && entry.target.complete)));
});
images.forEach((img) => observer.observe(img));
"""

CHECK = """
const root = document.querySelector(arguments[0]);
if (!root) return ['no ' + arguments[0]];
const tags = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'UL', 'OL', 'LI', 'STRONG', 'B', 'EM', 'I', 'U', 'S',
  'BLOCKQUOTE', 'CODE', 'PRE', 'BR', 'HR', 'A', 'IMG', 'DIV', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
const bad = [];
for (const el of root.querySelectorAll('*')) {
  if (!tags.has(el.tagName) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') bad.push('tag ' + el.tagName);
  for (const a of el.attributes)
    if (!['href', 'src', 'alt', 'data-src'].includes(a.name)) bad.push('attribute ' + a.name);
  for (const name of ['href', 'src', 'data-src']) {
    const value = el.getAttribute(name);
    if (value !== null && !/^https?:\\/\\//i.test(value)) bad.push(name + ' ' + value);
  }
}
return bad;
"""

DOCUMENTS = PAYLOADS + [random_document(random.Random(seed)) for seed in range(24)]


class XssCase:
    """Every document through one view (news articles, wiki pages or rules
    sections): nothing in them runs, loads, navigates or reaches the bridge."""

    def setUp(self):
        n = len(DOCUMENTS)
        news = [{"id": i + 1, "title": "Статья %d" % (i + 1), "category": "", "created": 1700000000,
                 "excerpt": "—", "url": "/articles/view/%d" % (i + 1)} for i in range(n)]
        routes = {"/articles/api/list?lang=ru&n=10": json_answer({"ok": True, "articles": news}),
                  "/wiki/api/index?lang=ru": json_answer({"ok": True, "categories": []})}
        menu = "".join('<a class="rules-menu-link" href="#s%d">Раздел %d</a>' % (i, i) for i in range(n))
        sections = "".join('<section id="s%d">%s</section>' % (i, d) for i, d in enumerate(DOCUMENTS))
        routes["/rules"] = html_answer(menu + sections)
        for i, doc in enumerate(DOCUMENTS):
            routes["/articles/api/view?id=%d&lang=ru" % (i + 1)] = json_answer({"ok": True, "contentHtml": doc})
            routes["/wiki/api/page?p=p%d&lang=ru" % i] = json_answer(
                {"ok": True, "title": "Страница %d" % i, "catSlug": "c", "catName": "К", "slug": "p%d" % i,
                 "contentHtml": doc, "prev": None, "next": None})
        self.site = TlsSite(routes)
        self.opener = StandInOpener()
        self.addCleanup(self.site.close)
        self.addCleanup(self.opener.close)

    def assert_clean(self, page, body, what):
        # Whatever the content loads has loaded or failed, and its handlers
        # would have run, before it is checked.
        self.assertTrue(page.wait(lambda: page.app.run_async(SETTLED, body), 10), what)
        page.wait_frames()
        bad = page.js(CHECK, body)
        self.assertEqual(bad, [], what)
        self.assertEqual(page.js("return window.__marks"), [], what)
        self.assertEqual(page.js("return window.__violations"), [], what)

    def show_every_document(self, page):
        raise NotImplementedError

    def test_nothing_in_site_content_runs(self):
        env = dict(self.site.launcher_env(), **self.opener.env())
        with Page([main_server()], settings={"embers": True}, env=env) as page:
            settings_path = os.path.join(page.app.app_data, "settings.json")
            with open(settings_path, "rb") as f:
                settings_before = f.read()
            page.js(MARK_SCRIPT)
            url = page.js("return location.href")
            self.assertTrue(page.wait(lambda: page.js("return Array.isArray(newsView.items) && newsView.items.length") == len(DOCUMENTS)))

            self.show_every_document(page)

            # Anything a mark would have asked of the launcher has its answer.
            self.assertTrue(page.wait_answered())
            self.assertEqual(page.js("return location.href"), url)
            self.assertEqual(page.js("return window.__marks"), [])
            self.assertFalse([r for r in self.site.targets() if r.startswith("/marker")], self.site.targets())
            self.assertEqual(self.opener.opened(), [])
            with open(settings_path, "rb") as f:
                self.assertEqual(f.read(), settings_before)


# One class per view, so that the three run side by side.
class NewsXssTest(XssCase, unittest.TestCase):
    def show_every_document(self, page):
        page.click(".nav-btn[data-target=news]")
        for i in range(len(DOCUMENTS)):
            page.js("openNews(arguments[0])", i + 1)
            self.assertTrue(page.wait(lambda: page.js("return newsView.bodies.has(String(arguments[0]))", i + 1)))
            self.assert_clean(page, "#news-article .article-body", "article %d" % (i + 1))


class WikiXssTest(XssCase, unittest.TestCase):
    def show_every_document(self, page):
        for i in range(len(DOCUMENTS)):
            page.js("openWikiPage(arguments[0])", "p%d" % i)
            self.assertTrue(page.wait_text("#wiki-article h1", "Страница %d" % i))
            self.assert_clean(page, "#wiki-body", "wiki page %d" % i)


class RulesXssTest(XssCase, unittest.TestCase):
    def show_every_document(self, page):
        page.click(".nav-btn[data-target=rules]")
        self.assertTrue(page.wait(lambda: page.js("return !!document.querySelector('#rules-list [data-rules]')")))
        for i in range(len(DOCUMENTS)):
            page.js("document.querySelector('#rules-list [data-rules=s' + arguments[0] + ']').click()", i)
            self.assertTrue(page.wait_text("#rules-article h1", "Раздел %d" % i))
            self.assert_clean(page, "#rules-body", "rules section %d" % i)

        # Past the allow list the page's policy alone stops inline code.
        page.js("document.getElementById('rules-body').innerHTML = arguments[0];",
                '<img src="/nothing.png" onerror="MARK(1000)"><b id="jl" onclick="MARK(1001)">j</b>')
        page.js("document.getElementById('jl').click()")
        # Each refusal comes where the handler would have run.
        self.assertTrue(page.wait(lambda: len(page.js("return window.__violations")) >= 2, 5),
                        page.js("return window.__violations"))
        self.assertEqual(page.js("return window.__marks"), [])
        self.assertEqual(self.opener.opened(), [])
        self.assertFalse([r for r in self.site.targets() if r.startswith("/marker")])


if __name__ == "__main__":
    unittest.main()
