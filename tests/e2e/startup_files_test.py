"""The launcher's own files when something other than a file stands in their
place: the window still comes up, and the commands that read them answer."""

import json
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import Launcher, find_launcher, wait_for  # noqa: E402
from page_fixtures import closed_port, main_server  # noqa: E402


class FifoLauncher(Launcher):
    """A launcher whose data folder holds FIFOs under the given names."""

    def __init__(self, fifos, **kwargs):
        super().__init__(**kwargs)
        self.fifos = fifos

    def environment(self):
        # Called once the data folder is set up, just before the launcher starts.
        for name in self.fifos:
            path = os.path.join(self.app_data, name)
            if not os.path.exists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                os.mkfifo(path)
        return super().environment()


class FifoFilesTest(unittest.TestCase):
    def test_fifo_settings_and_news_cache(self):
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            servers_json = os.path.join(tmp, "servers.json")
            with open(servers_json, "w") as f:
                json.dump([main_server()], f)
            origin = "http://127.0.0.1:%d" % closed_port()  # the news cannot be fetched
            env = {"CORVANE_TEST_SERVERS_JSON": servers_json, "CORVANE_TEST_SITE_ORIGIN": origin,
                   "CORVANE_TEST_MASTER_SERVER": origin}
            with FifoLauncher(["settings.json", "news-cache.json"], env=env) as app:
                self.assertIsNotNone(app.window_id(), "no window")
                settings_file = os.path.join(app.app_data, "settings.json")

                # The settings are the defaults, and the FIFO is left alone.
                settings = app.invoke("get_state")["ok"]["settings"]
                self.assertEqual((settings["selectedServer"], settings["embers"], settings["launchArgs"],
                                  settings["minimizeOnLaunch"]), ("main", True, "", True))
                self.assertTrue(stat.S_ISFIFO(os.stat(settings_file).st_mode))

                # No news and no readable cache: the failure comes at once.
                news = app.invoke("fetch_news")
                self.assertEqual(news["error"]["code"], "news_unavailable", news)

                # The first save replaces the FIFO with the settings file.
                saved = app.invoke("update_settings", {"patch": {"embers": False}})
                self.assertIn("ok", saved)
                self.assertTrue(stat.S_ISREG(os.stat(settings_file).st_mode))
                with open(settings_file) as f:
                    self.assertEqual(json.load(f)["embers"], False)



class FileSizeLimitTest(unittest.TestCase):
    """Under a file-size limit below the launcher's icon, writing the icon at
    start-up fails and the launcher goes on to open its window. (The web view's
    own processes keep the default disposition: its shared memory alone passes
    so small a limit, so the page itself is not looked at here.)"""

    LIMIT = 64 * 1024

    def test_the_icon_write_fails_and_the_window_opens(self):
        import signal
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            home = os.path.join(tmp, "home")
            data = os.path.join(home, ".local", "share")
            servers_json = os.path.join(tmp, "servers.json")
            with open(servers_json, "w") as f:
                json.dump([main_server()], f)
            origin = "http://127.0.0.1:%d" % closed_port()
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "XDG_DATA_HOME": data, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                   "XDG_CACHE_HOME": os.path.join(home, ".cache"), "DISPLAY": os.environ["DISPLAY"],
                   "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                   "CORVANE_TEST_SERVERS_JSON": servers_json, "CORVANE_TEST_SITE_ORIGIN": origin,
                   "CORVANE_TEST_MASTER_SERVER": origin}
            if os.environ.get("XAUTHORITY"):
                env["XAUTHORITY"] = os.environ["XAUTHORITY"]
            os.makedirs(data)
            launcher = subprocess.Popen(["prlimit", "--fsize=%d" % self.LIMIT, "--", find_launcher()],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
            try:
                def window_or_end():
                    if launcher.poll() is not None:
                        return True
                    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane$"],
                                          capture_output=True, text=True, timeout=10).stdout.strip()
                wait_for(window_or_end, 60)
                self.assertIsNone(launcher.poll(), "the launcher ended with status %s" % launcher.returncode)
                # Where the page's process meets the limit as well (its shared
                # memory grows on a busy machine), the window is made again
                # with a title bar of its own after the third end: it is
                # briefly unmapped, not gone.
                self.assertTrue(wait_for(window_or_end, 30), "no window")
                self.assertIsNone(launcher.poll(), "the launcher ended with status %s" % launcher.returncode)
                # The icon's write did reach the limit.
                icon = os.path.join(data, "icons", "hicolor", "512x512", "apps", "corvane-launcher.png")
                self.assertEqual(os.path.getsize(icon), self.LIMIT)
            finally:
                if launcher.poll() is None:
                    os.killpg(launcher.pid, signal.SIGTERM)
                launcher.wait()

if __name__ == "__main__":
    unittest.main()
