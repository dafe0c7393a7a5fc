"""The page's start in the real window: the styled page is shown as soon as its
faces and pictures are ready, and a first state that takes long (a game whose
version query is slow) fills the dock when it comes."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, stand_in_game  # noqa: E402
from proc_table import process_stats  # noqa: E402

GROUND = (0x14, 0x0B, 0x0D)


def game_processes():
    """[(pid, start in seconds since boot)] of every process named "Vintagestory",
    leaving out its own children between their fork and their exec (they carry
    its name then). The test runs in a private PID namespace: these are its own."""
    ticks = os.sysconf("SC_CLK_TCK")
    found = {pid: (int(fields[1]), int(fields[19]) / ticks)
             for pid, name, fields in process_stats() if name == "Vintagestory"}
    return sorted((pid, start) for pid, (parent, start) in found.items() if parent not in found)


def boot_to_epoch(seconds):
    return seconds + time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)


def window_points(page, step=10):
    """The colours of the window "main" on the screen as the player sees it, every
    `step` pixels each way."""
    app = page.app
    out = app.xdotool("getwindowgeometry", "--shell", app.window_id())
    geo = {k: int(v) for k, v in (line.split("=", 1) for line in out.splitlines() if "=" in line)
           if k in ("X", "Y", "WIDTH", "HEIGHT")}
    image = app.grab(geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"])
    return [image.getpixel((x, y)) for y in range(step // 2, geo["HEIGHT"], step)
            for x in range(step // 2, geo["WIDTH"], step)]


# Records, in the page's clock, when the page is shown (or, when it already is,
# now: an upper bound) and, as epoch milliseconds, when the dock first shows a state.
WATCH_START = """
window.__revealed = null;
const revealed = (_, observer) => {
  if (document.documentElement.classList.contains('booting')) return;
  window.__revealed = performance.now();
  if (observer) observer.disconnect();
};
revealed();
if (window.__revealed === null)
  new MutationObserver(revealed).observe(document.documentElement, {attributes: true});
window.__filled = null;
const filled = () => {
  if (window.__filled !== null || !document.getElementById('play-label').textContent) return;
  window.__filled = performance.timeOrigin + performance.now();
};
filled();
new MutationObserver(filled).observe(document.getElementById('dock'),
  {subtree: true, childList: true, characterData: true, attributes: true});
"""


LIMIT_S = 10   # how long the launcher waits for the game's version


def gated_game(folder, version):
    """A stand-in game folder whose version query answers only once the file
    "<folder>.gate" exists (the launcher gives up after 10 s), so that the test,
    not the machine's load, decides when the answer comes. Answers the gate's
    path."""
    stand_in_game(folder)
    gate = folder + ".gate"
    with open(os.path.join(folder, "Vintagestory"), "w") as f:
        f.write("#!/bin/sh\n"
                "[ \"$#\" -eq 1 ] && [ \"$1\" = --version ] || exit 3\n"
                "while [ ! -e '%s' ]; do sleep 0.02; done\n"
                "printf '%%s\\n' '%s'\n" % (gate, version))
    os.chmod(os.path.join(folder, "Vintagestory"), 0o755)
    return gate


class SlowGameStartTest(unittest.TestCase):
    def skip_when_the_launcher_gave_up(self, state_came, asked):
        """A machine this busy brought the test to a check only as the launcher gave
        up on the silent game: what the page shows then cannot tell the case."""
        if state_came and time.time() - asked > LIMIT_S - 1:
            self.skipTest("the page was checked %.1f s into the query; the launcher waits %d s"
                          % (time.time() - asked, LIMIT_S))

    def test_styled_page_at_once_and_the_dock_when_the_version_comes(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "game")
            gate = gated_game(folder, "1.21.6-slow")
            with Page([main_server()], settings={"gamePath": folder}, first_state=False) as page:
                page.js(WATCH_START)
                origin = page.js("return performance.timeOrigin") / 1000

                # The version query started with the program, before the page began to load.
                queries = game_processes()
                self.assertEqual(len(queries), 1, "one version query under way: %s" % queries)
                asked = boot_to_epoch(queries[0][1])
                self.assertLess(asked, origin, "the version query started only when the page asked")

                # Shown while the game is still silent, well before the limit that
                # holds the page back when its parts fail; at about 1 s the page is
                # styled, with an empty dock.
                self.assertTrue(page.wait(lambda: page.js("return window.__revealed"), 5), "never shown")
                self.assertLess(page.js("return window.__revealed"), page.js("return FIRST_FRAME_LIMIT_MS") - 100,
                                "the page was held back until its limit")
                self.assertTrue(page.wait(lambda: page.js("return performance.now()") >= 1000, 5))
                seen = page.js("return [app, document.getElementById('play-label').textContent,"
                               " document.getElementById('server-current').textContent]")
                self.skip_when_the_launcher_gave_up(seen[0] is not None, asked)
                self.assertEqual(seen, [None, "", ""])
                self.assertTrue(page.visible(".hero-logo"))
                points = window_points(page)
                ground = sum(1 for p in points if all(abs(a - b) <= 6 for a, b in zip(p, GROUND)))
                self.assertLess(ground / len(points), 0.5, "the window is mostly its ground colour")
                self.assertGreater(len(set(points)), 200, "too few colours for the styled page")
                # Read once: the launcher may give up between two reads.
                early = page.js("return window.__filled")
                self.skip_when_the_launcher_gave_up(early is not None, asked)
                self.assertIsNone(early, "the dock filled before the game answered; the query has run %.1f s (the"
                                  " launcher gives up after 10 s) and the page began %.1f s after it"
                                  % (time.time() - asked, origin - asked))

                # The game answers: the dock fills promptly, with its version.
                opened = time.time()
                with open(gate, "w"):
                    pass
                self.assertTrue(page.wait(lambda: page.js("return window.__filled"), 10))
                filled = page.js("return window.__filled") / 1000
                if page.dock()["info"] == "Vintage Story" and opened - asked > LIMIT_S - 1:
                    # A machine this busy brought the test here only as the launcher gave
                    # up on the silent game (perhaps a moment before the gate opened):
                    # what comes next cannot be told from that.
                    self.skipTest("the gate opened %.1f s into the query; the launcher waits %d s"
                                  % (opened - asked, LIMIT_S))
                self.assertGreaterEqual(filled, opened)
                # Well within the launcher's limit: the answer is read as it comes.
                self.assertLess(filled, opened + 2)
                self.assertEqual(page.dock()["info"], "Vintage Story 1.21.6-slow")
                self.assertEqual(page.dock()["label"], "Играть")
                self.assertEqual(page.text("#server-current"), "Игровой сервер")
                self.assertTrue(page.wait(lambda: not game_processes(), 5))


class FirstStateWaitTest(unittest.TestCase):
    def test_the_first_state_is_waited_for_only_briefly(self):
        with Page([main_server()]) as page:
            wait = page.js("return FIRST_STATE_WAIT_MS")
            self.assertLessEqual(wait, 150)
            # (case, ms until the state is applied or None for never, applied in the first frame)
            cases = [("quick answer", 20, True), ("slow answer", 1500, False), ("no answer", None, False)]
            for label, after, in_first_frame in cases:
                # Each case has its own flag: a slow answer of an earlier case may still come.
                page.js("const [label, after] = arguments;"
                        "document.documentElement.classList.add('booting');"
                        "window.__applied = {}; window.__atReveal = null;"
                        "const start = performance.now();"
                        "new MutationObserver((_, observer) => {"
                        "  if (document.documentElement.classList.contains('booting')) return;"
                        "  window.__atReveal = [performance.now() - start, !!window.__applied[label]];"
                        "  observer.disconnect();"
                        "}).observe(document.documentElement, { attributes: true });"
                        "revealWhenReady(after === null ? new Promise(() => {}) :"
                        "  new Promise(resolve => setTimeout(() => { window.__applied[label] = true; resolve(); }, after)));",
                        label, after)
                self.assertTrue(page.wait(lambda: page.js("return window.__atReveal"), 10), label)
                waited, applied = page.js("return window.__atReveal")
                self.assertEqual(applied, in_first_frame, label)
                if in_first_frame:
                    self.assertGreaterEqual(waited, after - 2, label)
                else:
                    self.assertGreaterEqual(waited, wait - 2, label)
                    self.assertLess(waited, 1000, label)

if __name__ == "__main__":
    unittest.main()
