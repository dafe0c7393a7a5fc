"""Answers that come long after their call: the game folder chooser left open
past the time after which the web view lets go of the script context of its last
message (about 10 s), then cancelled, several times in a row with no other call
from the page in between. Every answer reaches the page and the launcher lives
on."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import Launcher  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

HOLD = 12  # seconds the chooser stays open
CYCLES = 5


class LateAnswersTest(unittest.TestCase):
    def test_chooser_held_open_then_cancelled(self):
        with Launcher(openbox=True) as app:
            for cycle in range(CYCLES):
                app.run("window.choice = undefined; shell.core.invoke('choose_game_folder', {})"
                        ".then(v => { window.choice = {ok: v}; },"
                        " e => { window.choice = {error: e}; });")
                found = app.wait_for(lambda: app.xdotool(
                    "search", "--onlyvisible", "--name", "Папка с Vintage Story"), 30)
                self.assertTrue(found, "no chooser appeared in cycle %d" % cycle)
                dialog = found.split()[0]
                # The answer is held back for as long as the player looks for the
                # folder; nothing touches the page meanwhile.
                time.sleep(HOLD)
                app.xdotool("windowactivate", "--sync", dialog)
                app.xdotool("key", "Escape")
                try:
                    choice = app.wait_for(lambda: app.run("return window.choice"), 30)
                except WebDriverException:
                    # A launcher that died takes its driver session along.
                    self.fail("the launcher died in cycle %d, exit status %s"
                              % (cycle, app.wait_exit(10)))
                self.assertIsNotNone(choice, "no answer in cycle %d" % cycle)
                self.assertIn("ok", choice, choice)
                self.assertIn("settings", choice["ok"])
            # Still there and answering.
            self.assertIn("ok", app.invoke("get_state"))


if __name__ == "__main__":
    unittest.main()
