#!/usr/bin/env python3
"""Site benchmark, in one run against one loopback HTTPS site (medians of 20):

(a) `fetch_news` and a 300-page `fetch_wiki_index` in the real window, from the
    invoke to the next animation frame after the view was rebuilt, next to
    `curl --cacert` of the same addresses (a fresh process each). Target: at
    most 2x: the launcher's additions must not outweigh the fetch.
(b) A 1 MB article parsed and copied as a news page is (`articleFromHtml`:
    the engine's parser plus the allow-list copy), against DOMParser alone.
    Target: at most 4x (rules pages may be 10 MiB). Also shown, without a
    target: 50,000 nested inline elements, kept ones (B) and unwrapped ones
    (SPAN), each holding a character (the parser nests them 511 deep at most).
(c) A news list of 10,000 items in the news view: from the `fetch_news` answer
    reaching the page to the list drawn (the frame after the one that laid it
    out), and a chip press to the filtered list drawn, alternating between a
    category and "Все". Target: at most 500 ms each (medians of RUNS / 4).
(d) Large site data, each from its start to the result drawn (medians of RUNS /
    4): a reload of the 10,000-item list scrolled to its end, from the answer
    reaching the page; opening a page (already fetched) of a 20,000-page wiki
    category, alternating between two pages far apart; 300 KB of one word split
    into 999-character spans, parsed, copied into the article area and laid out.
    Target: at most 500 ms each.

    bench/site_bench.py [BUILD_DIR] [RUNS]     (defaults: build, 20)

Measures BUILD_DIR's test launcher (src/corvane-launcher-test, built first with
`cmake --build BUILD_DIR --target corvane-launcher-test`). Runs under xvfb-run.
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
# The harness runs the launcher named here, that of the tree given, nothing else.
LAUNCHER = os.path.join(BUILD, "src", "corvane-launcher-test")
if not os.access(LAUNCHER, os.X_OK):
    sys.exit("build the test launcher first: %s" % LAUNCHER)
os.environ["CORVANE_LAUNCHER_TEST"] = LAUNCHER
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from page_fixtures import Page, main_server  # noqa: E402
from tls_site import TlsSite, json_answer  # noqa: E402

NEWS = {"ok": True, "articles": [
    {"id": i, "title": "Новость номер %d" % i, "category": "События" if i % 2 else "", "created": 1700000000 + i,
     "excerpt": "Кратко о новости " * 8, "url": "/articles/view/%d" % i} for i in range(1, 11)]}
BIG_NEWS = {"ok": True, "articles": [
    {"id": i, "title": "Новость номер %d о событиях на сервере" % i, "category": ("События", "Обновления", "")[i % 3],
     "created": 1700000000 + 3600 * i, "excerpt": "Кратко о новости " * 8, "url": "/articles/view/%d" % i}
    for i in range(1, 10_001)]}
BIG_WIKI = {"ok": True, "categories": [
    {"slug": "big", "parentSlug": "", "name": "Большой раздел", "sort": 1,
     "pages": [{"slug": "b%d" % p, "title": "Страница %d" % p, "sort": p} for p in range(20_000)]}]}
WIKI = {"ok": True, "categories": [
    {"slug": "c%d" % c, "parentSlug": "" if c < 5 else "c%d" % (c % 5), "name": "Раздел %d" % c, "sort": c,
     "pages": [{"slug": "p%d-%d" % (c, p), "title": "Страница %d.%d" % (c, p), "sort": p} for p in range(20)]}
    for c in range(15)]}   # 300 pages

TIMED = """
const done = arguments[arguments.length - 1];
const which = arguments[0];
const t0 = performance.now();
const run = which === 'news' ? refreshNews()
  : (wikiView.index.value = null, loadWiki());
run.then(() => requestAnimationFrame(() => done(performance.now() - t0)));
"""

# Drawn: two frames on, so that the frame that laid out and painted the change
# has ended.
DRAWN = "const drawn = (t0) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));"

ANSWER_TO_LIST = """
const done = arguments[arguments.length - 1];
""" + DRAWN + """
const real = window.invoke;
let answered = 0;
window.invoke = (name, args) => real(name, args).then((value) => {
  if (name === 'fetch_news') answered = performance.now();
  return value;
});
newsView.currentId = null;
refreshNews().then(() => { window.invoke = real; drawn(answered); });
"""

CHIP_PRESS = """
const done = arguments[arguments.length - 1];
""" + DRAWN + """
const t0 = performance.now();
document.querySelector('#news-filters [data-news-filter="' + arguments[0] + '"]').click();
drawn(t0);
"""

# Scrolls the news list to its end (drawing it as a player would, from the last
# item), then times a reload from the answer reaching the page to the list
# drawn; fails when the entry at the top of the view has moved.
RELOAD_AT_END = """
const done = arguments[arguments.length - 1];
""" + DRAWN + """
const list = $('#news-list');
const top = () => {
  const edge = list.getBoundingClientRect().top;
  const entry = Array.from(list.children).find((e) => e.getBoundingClientRect().bottom > edge);
  return entry.dataset.news + ' ' + Math.round(entry.getBoundingClientRect().top - edge);
};
openNews(newsView.items[newsView.items.length - 1].id);
requestAnimationFrame(() => requestAnimationFrame(() => {
  list.scrollTop = list.scrollHeight;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const before = top();
    const real = window.invoke;
    let answered = 0;
    window.invoke = (name, args) => real(name, args).then((value) => {
      if (name === 'fetch_news') answered = performance.now();
      return value;
    });
    refreshNews().then(() => {
      window.invoke = real;
      const after = top();
      if (after !== before) done('moved from ' + before + ' to ' + after);
      else drawn(answered);
    });
  }));
}));
"""

OPEN_WIKI_PAGE = """
const done = arguments[arguments.length - 1];
""" + DRAWN + """
const t0 = performance.now();
openWikiPage(arguments[0]).then(() => drawn(t0));
"""

# Parses and copies the HTML into the news view's article area, drawn.
LONG_WORD = """
const done = arguments[arguments.length - 1];
""" + DRAWN + """
const area = $('#news-article');
area.innerHTML = '<div class="article-body"></div>';
requestAnimationFrame(() => requestAnimationFrame(() => {
  const t0 = performance.now();
  articleFromHtml(arguments[0], area.firstChild);
  drawn(t0);
}));
"""

PARSE = """
const html = arguments[0], copy = arguments[1];
const t0 = performance.now();
if (copy) articleFromHtml(html, document.createElement('div'));
else parseHtml(html);
return performance.now() - t0;
"""


def article(size):
    block = ('<h2>Раздел</h2><p>Текст <b>жирный</b>, <i>курсив</i> и <a href="https://127.0.0.1:9/x">ссылка</a>.'
             '<span class="x" style="color:red">обёртка</span></p><ul><li>раз</li><li>два</li></ul>'
             '<table><tr><td>1</td><td>2</td></tr></table><img src="/uploads/a.png" alt="a"><script>x()</script>')
    return (block * (size // len(block.encode()) + 1))


def median_ms(values):
    return statistics.median(values)


def curl_ms(site, path):
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run(["curl", "-s", "-o", "/dev/null", "--cacert", site.certs["ca"], site.origin + path],
                       check=True)
        times.append((time.perf_counter() - t0) * 1000)
    return median_ms(times)


def wiki_page(handler):
    slug = handler.path.split("p=", 1)[1].split("&", 1)[0]
    return json_answer({"ok": True, "title": "Страница " + slug, "catName": "Большой раздел", "catSlug": "big",
                        "slug": slug, "contentHtml": "<p>Текст страницы.</p>", "prev": None, "next": None})


def timed(page, script, *args):
    """Runs an asynchronous timing script; answers its milliseconds."""
    took = page.app.driver.execute_async_script(script, *args)
    if not isinstance(took, (int, float)):
        raise RuntimeError(str(took))
    return took


def main():
    answer = {"news": NEWS, "wiki": WIKI}
    site = TlsSite({"/articles/api/list?lang=ru&n=10": lambda _h: json_answer(answer["news"]),
                    "/wiki/api/index?lang=ru": lambda _h: json_answer(answer["wiki"]),
                    "/wiki/api/page": wiki_page})
    try:
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click(".nav-btn[data-target=wiki]")
            results = {}
            for which, path in (("news", "/articles/api/list?lang=ru&n=10"), ("wiki", "/wiki/api/index?lang=ru")):
                launcher = median_ms([page.app.driver.execute_async_script(TIMED, which)
                                      for _ in range(RUNS)])
                curl = curl_ms(site, path)
                results[which] = (launcher, curl)
                print("(a) %-5s launcher %.1f ms, curl %.1f ms: %.2fx (target <= 2x)"
                      % (which, launcher, curl, launcher / curl))
            html = article(1_000_000)
            for _ in range(3):   # warm-up
                page.js(PARSE, html, True)
            parse_runs, copied_runs = [], []
            for _ in range(RUNS):   # interleaved, so that load changes hit both alike
                parse_runs.append(page.js(PARSE, html, False))
                copied_runs.append(page.js(PARSE, html, True))
            parse, copied = median_ms(parse_runs), median_ms(copied_runs)
            print("(b) 1 MB article: DOMParser %.1f ms, with the copy %.1f ms: %.2fx (target <= 4x)"
                  % (parse, copied, copied / parse))
            for tag in ("b", "span"):
                nested = ("<%s>x" % tag) * 50_000 + ("</%s>" % tag) * 50_000
                page.js(PARSE, nested, True)   # warm-up
                parse_runs, copied_runs = [], []
                for _ in range(max(1, RUNS // 4)):
                    parse_runs.append(page.js(PARSE, nested, False))
                    copied_runs.append(page.js(PARSE, nested, True))
                parse, copied = median_ms(parse_runs), median_ms(copied_runs)
                print("(b) 50,000 nested %s: DOMParser %.1f ms, with the copy %.1f ms: %.2fx"
                      % (tag.upper(), parse, copied, copied / parse))

            answer["news"] = BIG_NEWS
            page.click(".nav-btn[data-target=news]")
            page.app.driver.set_script_timeout(600)
            big_runs = max(1, RUNS // 4)
            listed = median_ms([page.app.driver.execute_async_script(ANSWER_TO_LIST) for _ in range(big_runs)])
            if page.js("return newsView.items.length && document.querySelectorAll('#news-list [data-news]').length") == 0:
                raise RuntimeError("the 10,000-item list was not drawn")
            chips = median_ms([page.app.driver.execute_async_script(CHIP_PRESS, tag)
                               for _ in range(big_runs) for tag in ("События", "all")])
            print("(c) 10,000 news: answer to drawn list %.1f ms, chip press %.1f ms (target <= 500 ms each)"
                  % (listed, chips))

            # The list shows every item again.
            page.click("#news-filters [data-news-filter=all]")
            reload_at_end = median_ms([timed(page, RELOAD_AT_END) for _ in range(big_runs)])

            answer["wiki"] = BIG_WIKI
            page.click(".nav-btn[data-target=wiki]")
            page.app.run_async("wikiView.index.value = null; loadWiki().then(() => done(true));")
            pages = ("b19990", "b10000")
            for slug in pages:   # fetched once; from memory afterwards
                timed(page, OPEN_WIKI_PAGE, slug)
            opened = median_ms([timed(page, OPEN_WIKI_PAGE, slug) for _ in range(big_runs) for slug in pages])

            page.click(".nav-btn[data-target=news]")
            word = "<p>" + "<span>%s</span>" % ("Ж" * 999) * 300 + "</p>"
            long_word = median_ms([timed(page, LONG_WORD, word) for _ in range(big_runs)])
            print("(d) a reload of 10,000 news scrolled to the end %.1f ms, a page of a 20,000-page wiki category"
                  " %.1f ms, 300 KB of one word in spans %.1f ms (target <= 500 ms each)"
                  % (reload_at_end, opened, long_word))
            print("load average: %.1f" % os.getloadavg()[0])
    finally:
        site.close()


if __name__ == "__main__":
    main()
