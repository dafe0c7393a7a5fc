"""The command bridge as the page sees it: answers arrive with their members in
the order the launcher wrote them, call after call, failures included; the
page tells a late answer from the one it waits for, and asks one at a time
where it should; and the map is framed only when the site names the origin
the web view checks."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, restricted_server  # noqa: E402
from tls_site import TlsSite, html_answer, json_answer  # noqa: E402

CALLS = 20

# The page's view of an answer: every object as its [key, shape] pairs in
# Object.keys order, arrays element by element, anything else null.
SHAPES = """
const shape = (v) => Array.isArray(v) ? v.map(shape)
  : (v !== null && typeof v === 'object') ? Object.keys(v).map((k) => [k, shape(v[k])]) : null;
const settle = (p) => p.then((v) => ({ok: shape(v)}),
                              (e) => ({error: typeof e === 'string' ? e : shape(e)}));
(async () => {
  const out = [];
  for (let i = 0; i < arguments[2]; ++i) out.push(await settle(shell.core.invoke(arguments[0], arguments[1])));
  return out;
})().then(done, (e) => done({failed: String(e)}));
"""

SETTINGS_KEYS = ["selectedServer", "minimizeOnLaunch", "useProxy", "launchArgs", "embers"]
ROW_KEYS = ["id", "name", "address", "directAddress", "proxyAddress", "restricted", "access", "hasPassword"]


def flat(keys):
    return [[k, None] for k in keys]


def sorted_shape(value):
    """The shape of a site answer as the launcher writes it: names in ascending byte order."""
    if isinstance(value, list):
        return [sorted_shape(v) for v in value]
    if isinstance(value, dict):
        return [[k, sorted_shape(value[k])] for k in sorted(value, key=lambda k: k.encode())]
    return None


# Names that come out in another order when sorted by their bytes than when
# written, at every depth; none looks like an array index (the script engine
# would list those first).
WIKI = {"ok": True, "title": "Начало", "slug": "start", "contentHtml": "<p>текст</p>",
        "prev": None, "next": {"title": "Дальше", "slug": "next_2", "Sort": 2, "_id": "n2"},
        "catSlug": "top", "catName": "Основы",
        "meta": {"zeta": 1, "Alpha": [{"b": 1, "a": 2, "B": {"y": 0, "x": 0}}], "ключ": "", "key": "",
                 "a-b": 0, "a_b": 0, "aB": 0}}


class AnswerOrderTest(unittest.TestCase):
    def test_every_answer_keeps_the_written_order(self):
        site = TlsSite({"/wiki/api/page?p=start&lang=ru": json_answer(WIKI)})
        self.addCleanup(site.close)
        servers = [main_server(proxyAddress="127.0.0.2:4242"), restricted_server()]
        with Page(servers, env=site.launcher_env()) as page:
            state = page.app.run_async(SHAPES, "get_state", {}, CALLS)
            expected = [["settings", flat(SETTINGS_KEYS)],
                        ["servers", [flat(ROW_KEYS), flat(ROW_KEYS)]],
                        ["game", flat(["path", "version"])],
                        ["runningServer", None]]
            self.assertEqual(len(state), CALLS)
            for answer in state:
                self.assertEqual(answer, {"ok": expected})

            wiki = page.app.run_async(SHAPES, "fetch_wiki_page", {"slug": "start"}, CALLS)
            self.assertEqual(len(wiki), CALLS)
            for answer in wiki:
                self.assertEqual(answer, {"ok": sorted_shape(WIKI)})

            # Failures: the command's {code, message} in that order, and the
            # shell's own refusal as plain text.
            refused = page.app.run_async(SHAPES, "fetch_wiki_page", {"slug": "bad slug"}, CALLS)
            for answer in refused:
                self.assertEqual(answer, {"error": flat(["code", "message"])})
            self.assertEqual(page.app.invoke("fetch_wiki_page", {"slug": "bad slug"}),
                             {"error": {"code": "site_unavailable", "message": "Такой статьи нет"}})
            missing = page.app.run_async(SHAPES, "fetch_wiki_page", {}, 1)
            self.assertIsInstance(missing[0]["error"], str)
            self.assertIn("slug", missing[0]["error"])
            self.assertEqual(page.app.invoke("no_such_command"),
                             {"error": "command no_such_command not found"})
            self.assertEqual(site.targets().count("/wiki/api/page?p=start&lang=ru"), CALLS)

    def test_answers_hold_what_json_text_can_carry(self):
        # Texts that a JSON reader on the page could trip over arrive unchanged.
        awkward = "строка \u2028 \u2029 \" \\ </script> \U0001F525"
        site = TlsSite({"/wiki/api/page?p=odd&lang=ru": json_answer(
            {"ok": True, "title": awkward, "slug": "odd", "n": 1.5, "big": 12345678901234, "neg": -0.25})})
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env()) as page:
            answer = page.app.invoke("fetch_wiki_page", {"slug": "odd"})
            self.assertEqual(answer, {"ok": {"big": 12345678901234, "n": 1.5, "neg": -0.25, "ok": True,
                                             "slug": "odd", "title": awkward}})


# The page's checks for late answers, each case a name and what it answered.
LATE_CHECKS = """
const out = {};
const one = latest(), other = latest();
const first = one(), mine = other(), second = one();
out.latest = [first(), second(), mine()];

let chosen = 'a';
const forA = whileChosen(() => chosen), forB = whileChosen(() => chosen, 'b');
const seen = [forA(), forB()];
chosen = 'b';
seen.push(forA(), forB());
chosen = 'a';
seen.push(forA(), forB());
out.whileChosen = seen;

const steps = [];
let finish, fail;
const load = once(() => new Promise((resolve, reject) => {
  steps.push('load');
  finish = resolve;
  fail = reject;
}), () => steps.push(load.busy ? 'drawn busy' : 'drawn idle'));
const running = load();
load().then(() => steps.push('second call settled'));
await new Promise((resolve) => setTimeout(resolve, 0));
steps.push(load.busy ? 'busy' : 'idle');
finish();
await running;
steps.push(load.busy ? 'busy' : 'idle');
const failing = load();
fail(new Error('refused'));
steps.push(await failing.then(() => 'resolved', (error) => 'rejected: ' + error.message));
steps.push(load.busy ? 'busy' : 'idle');
load();
out.once = steps;
done(out);
"""


class LateAnswerTest(unittest.TestCase):
    def test_late_answers_are_told_apart(self):
        with Page([main_server()]) as page:
            out = page.app.run_async("(async () => {" + LATE_CHECKS + "})()"
                                     ".catch((error) => done({failed: String(error)}));")
            self.assertNotIn("failed", out)
            for name, expected in (
                # Each series has its own newest ask.
                ("latest", [False, True, True]),
                # An ask holds while its choice stands, and again once chosen anew.
                ("whileChosen", [True, False, False, True, True, False]),
                # One load at a time; a load's end, even a failed one, frees the next.
                ("once", ["drawn busy", "load", "second call settled", "busy", "drawn idle", "idle",
                          "drawn busy", "load", "rejected: refused", "idle", "drawn busy", "load"]),
            ):
                with self.subTest(name):
                    self.assertEqual(out[name], expected)


# The map page, recording that it was loaded.
MAP_PAGE = "<!doctype html><title>map</title><script>fetch('/seen?framed=' + (window.top !== window));</script>"


class MapAncestorTest(unittest.TestCase):
    def test_only_the_checked_origin_frames_the_map(self):
        http_form = {"Content-Security-Policy": "frame-ancestors http://corvane.localhost"}
        site = TlsSite({"/map": html_answer(MAP_PAGE, headers=http_form)})
        self.addCleanup(site.close)
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click("#open-map")
            # Named only in the form the web view does not check: the map
            # window, as when the site refuses.
            self.assertIsNotNone(page.app.window_id("Corvane: карта"))
            self.assertTrue(site.wait_asked("/seen?framed=false"), site.targets())
            self.assertNotEqual(page.js("return document.body.dataset.page"), "map")
            self.assertFalse(page.js("return document.getElementById('map-frame').getAttribute('src')"))
            self.assertNotIn("/seen?framed=true", site.targets())

        both = {"Content-Security-Policy": "frame-ancestors http://corvane.localhost corvane://localhost"}
        site.routes["/map"] = html_answer(MAP_PAGE, headers=both)
        with Page([main_server()], env=site.launcher_env()) as page:
            page.click("#open-map")
            self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "map"))
            self.assertTrue(site.wait_asked("/seen?framed=true"), site.targets())


if __name__ == "__main__":
    unittest.main()
