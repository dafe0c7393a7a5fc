"""The shell's own end-to-end tests: the real window, its page and its bridge."""

import http.server
import json
import os
import shutil
import struct
import sys
import tempfile
import threading
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import VERSION, Launcher  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

PAGE = "corvane://localhost/index.html"


def png(width, height):
    raw = b"".join(b"\x00" + b"\x80\x10\x10\xff" * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


class Site:
    """A loopback stand-in for the community site: serves one page for the map
    frame and records what that page reports."""

    FRAME = """<!doctype html><meta charset="utf-8"><script>
const result = {};
try { result.parentShell = typeof parent.shell; } catch (e) { result.parentShell = 'blocked'; }
result.ownShell = typeof window.shell;
const sendReport = () => fetch('/report', {method: 'POST', body: JSON.stringify(result)});
// A local file named without the page's token (the frame cannot know it).
const probe = new URLSearchParams(location.search).get('probe');
const report = () => {
  if (!probe) return sendReport();
  const img = new Image();
  img.onload = () => { result.file = 'loaded'; sendReport(); };
  img.onerror = () => { result.file = 'refused'; sendReport(); };
  img.src = 'corvane-file://localhost/' + encodeURIComponent(probe);
};
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.corvane;
if (!channel) { result.post = 'no channel'; report(); }
else channel.postMessage({s: 'guess', k: 'invoke', n: 'open_logs_folder', a: {}})
  .then(v => { result.post = 'answered ' + JSON.stringify(v); report(); },
        e => { result.post = 'rejected ' + String(e && e.message); report(); });
</script>"""

    def __init__(self):
        self.reports = []
        self.requests = 0
        self.paths = []  # of every GET, in order
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests += 1
                site.paths.append(self.path)
                body = site.FRAME.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                site.reports.append(json.loads(self.rfile.read(length) or b"{}"))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WindowTest(unittest.TestCase):
    """Size, limits, identity, window operations and the exit rule (with a
    window manager)."""

    def test_window(self):
        with Launcher(openbox=True) as app:
            self.assertEqual(app.run("return [innerWidth, innerHeight]"), [1280, 780])
            wid = app.window_id()
            self.assertIsNotNone(wid)
            wm_class = app.xdotool("getwindowclassname", wid)
            props = app.xprop(wid, "WM_CLASS", "_MOTIF_WM_HINTS")
            # The launcher's icon (its largest copy first).
            self.assertIn("Icon (128 x 128):", app.xprop(wid, "-len", 8, "_NET_WM_ICON"))
            # No frame or title bar from the window manager.
            self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0,", props)
            self.assertIn('"corvane-launcher", "corvane-launcher"', props, wm_class)
            # No page zoom from the keyboard. A plain key sent after the zoom keys
            # reaches the page after them: by then any zoom has been applied.
            app.xdotool("windowactivate", "--sync", wid)
            app.run("window.__lastKey = null;"
                    "document.addEventListener('keydown', (e) => { window.__lastKey = e.key; });")
            for keys in ("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+KP_Add", "x"):
                app.xdotool("key", "--clearmodifiers", keys)
            self.assertTrue(app.wait_for(lambda: app.run("return window.__lastKey") == "x", 10))
            self.assertEqual(app.run("return [innerWidth, innerHeight, devicePixelRatio]"),
                             [1280, 780, 1])
            # The player cannot make it smaller than 1080 x 660.
            app.xdotool("windowsize", wid, 700, 400)
            self.assertTrue(app.wait_for(
                lambda: app.run("return [innerWidth, innerHeight]") == [1080, 660], 30))
            app.xdotool("windowsize", wid, 1300, 800)
            self.assertTrue(app.wait_for(
                lambda: app.run("return [innerWidth, innerHeight]") == [1300, 800], 30))

            def state():
                return app.xprop(wid, "_NET_WM_STATE")
            self.assertIsNone(app.run_async("shell.window.toggleMaximize().then(done)"))
            self.assertTrue(app.wait_for(lambda: "MAXIMIZED_VERT" in state(), 30))
            app.run_async("shell.window.toggleMaximize().then(done)")
            self.assertTrue(app.wait_for(lambda: "MAXIMIZED_VERT" not in state(), 30))
            app.run_async("shell.window.minimize().then(done)")
            self.assertTrue(app.wait_for(lambda: "HIDDEN" in state(), 30))

            self.assertEqual(app.run_async("shell.app.getVersion().then(done)"), VERSION)
            app.xdotool("windowactivate", wid)  # back from minimised
            self.assertTrue(app.wait_for(lambda: "HIDDEN" not in state(), 30))

            # Dragging by a drag region moves the window; a double click there
            # maximises it.
            spot = app.run("""
                const region = document.querySelector('[data-drag-region]');
                const r = region.getBoundingClientRect();
                for (let x = r.left + 4; x < r.right; x += 8) {
                  const hit = document.elementFromPoint(x, r.top + r.height / 2);
                  if (hit && !hit.closest('button, a, input, nav')) return [x, r.top + r.height / 2];
                }
                return null;""")
            self.assertIsNotNone(spot, "no free spot in a drag region")

            x0, y0 = app.window_position(wid)
            after = app.drag(wid, x0 + int(spot[0]), y0 + int(spot[1]), 120, 60)
            self.assertNotEqual(after, (x0, y0), "the window did not move")
            self.assertLess(abs(after[0] - x0 - 120), 20)
            self.assertLess(abs(after[1] - y0 - 60), 20)
            here = [after[0] + int(spot[0]), after[1] + int(spot[1])]
            app.xdotool("mousemove", "--sync", *here)
            app.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            self.assertTrue(app.wait_for(lambda: "MAXIMIZED_VERT" in state(), 30))

            # Closed a moment later, so the driver has its answer before the window goes.
            app.run("setTimeout(() => shell.window.close(), 500)")
            self.assertEqual(app.wait_exit(10), 0)


class ChooserTest(unittest.TestCase):
    """The native folder chooser behind choose_game_folder: it blocks the
    command until answered; Escape cancels, a typed folder comes through."""

    def start_choice(self, app):
        app.run("window.choice = undefined; shell.core.invoke('choose_game_folder', {})"
                ".then(v => { window.choice = {ok: v}; }, e => { window.choice = {error: e}; });")
        found = app.wait_for(lambda: app.xdotool(
            "search", "--onlyvisible", "--name", "Папка с Vintage Story"), 10)
        self.assertTrue(found, "no chooser appeared")
        # The command is still unanswered: an answer sent with the chooser would
        # reach the page before that of a request made after it appeared.
        self.assertTrue(app.bridge_round_trip())
        self.assertIsNone(app.run("return window.choice === undefined ? null : window.choice"))
        return found.split()[0]

    def test_cancel_and_choose(self):
        with Launcher(openbox=True) as app:
            dialog = self.start_choice(app)
            app.activate(dialog)
            app.xdotool("key", "Escape")
            choice = app.wait_for(lambda: app.run("return window.choice"), 10)
            self.assertIn("ok", choice, choice)
            self.assertIn("settings", choice["ok"])

            folder = os.path.join(app.root, "not-a-game")
            os.makedirs(folder)
            dialog = self.start_choice(app)
            app.activate(dialog)
            app.enter_folder_in_chooser(folder)
            choice = app.wait_for(lambda: app.run("return window.choice"), 10)
            self.assertIsNotNone(choice)
            self.assertEqual(choice["error"]["code"], "not_game_dir", choice)
            self.assertIn(folder, choice["error"]["message"])


class StartupTest(unittest.TestCase):
    """Start-up failures end the process with their message; the test build
    takes its server list from CORVANE_TEST_SERVERS_JSON."""

    def run_launcher(self, env):
        from corvane_e2e import find_launcher
        with tempfile.TemporaryDirectory() as home:
            base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                    "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                    "XDG_CACHE_HOME": home + "/.cache"}
            base.update(env)
            import subprocess
            return subprocess.run([find_launcher()], env=base, capture_output=True, timeout=60)

    def test_broken_server_list_aborts(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            f.write('[{"id": "main", "name": "x", "address": "1.2.3.4"}]')
            f.flush()
            result = self.run_launcher({"CORVANE_TEST_SERVERS_JSON": f.name})
        self.assertEqual(result.returncode, -6)  # SIGABRT
        self.assertTrue(result.stderr.decode().startswith(
            "servers.json собран вместе с лаунчером: "), result.stderr)

    def test_no_display_aborts_with_the_shell_error(self):
        result = self.run_launcher({})
        self.assertEqual(result.returncode, -6)
        self.assertEqual(result.stderr.decode().strip().splitlines()[-1],
                         "не удалось запустить лаунчер: cannot open the display")

    def test_server_list_from_the_environment(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            json.dump([{"id": "solo", "name": "Один", "address": "127.0.0.1:1",
                        "restricted": False}], f)
            f.flush()
            with Launcher(env={"CORVANE_TEST_SERVERS_JSON": f.name}) as app:
                state = app.invoke("get_state")["ok"]
                self.assertEqual([s["id"] for s in state["servers"]], ["solo"])
                self.assertEqual(state["settings"]["selectedServer"], "solo")


class PageTest(unittest.TestCase):
    """The bridge, the policy and the local-file scheme, in one launcher run."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        # A desktop opener of our own for folders: it records what it is given.
        cls.marker_dir = tempfile.mkdtemp(prefix="corvane-opener-")
        cls.opened = os.path.join(cls.marker_dir, "opened")
        cls.app = Launcher(env={"CORVANE_TEST_SITE_ORIGIN": cls.site.origin})
        cls.app.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.site.close()
        shutil.rmtree(cls.marker_dir, ignore_errors=True)

    def install_opener(self):
        app = self.app
        script = os.path.join(self.marker_dir, "opener.sh")
        write(script, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened)
        os.chmod(script, 0o755)
        write(os.path.join(app.data, "applications", "corvane-test-opener.desktop"),
              "[Desktop Entry]\nType=Application\nName=Opener\nMimeType=inode/directory;\n"
              "Exec=%s %%u\n" % script)
        write(os.path.join(app.config, "mimeapps.list"),
              "[Default Applications]\ninode/directory=corvane-test-opener.desktop\n")

    def test_unknown_command_is_refused_with_the_shell_text(self):
        self.assertEqual(self.app.invoke("no_such_command"),
                         {"error": "command no_such_command not found"})
        self.assertEqual(self.app.invoke("x" * 40),
                         {"error": "command " + "x" * 40 + " not found"})
        # Arguments travel as JSON: functions are left out, a cycle rejects
        # the call with a text.
        answer = self.app.run_async(
            "shell.core.invoke('no_such_command', {f: () => 1}).then(v => done(['ok', v]),"
            " e => done(['error', e]))")
        self.assertEqual(answer, ["error", "command no_such_command not found"])
        answer = self.app.run_async(
            "const a = {}; a.self = a; shell.core.invoke('get_state', a)"
            ".then(v => done(['ok', v]), e => done(['error', typeof e]))")
        self.assertEqual(answer, ["error", "string"])

    def test_open_logs_folder_round_trip(self):
        self.install_opener()
        answer = self.app.invoke("open_logs_folder")
        self.assertEqual(answer, {"ok": None})
        logs = os.path.join(self.app.app_data, "profiles", "main", "Logs")
        self.assertTrue(os.path.isdir(logs))
        self.assertTrue(self.app.wait_for(lambda: os.path.exists(self.opened), 30))
        with open(self.opened) as f:
            self.assertIn(f.read().split(), ([logs], ["file://" + urllib.parse.quote(logs)]))

    def test_script_interface_is_fixed(self):
        app = self.app
        self.assertEqual(app.run("window.shell = null; return typeof window.shell"), "object")
        self.assertEqual(app.run("return Object.keys(window.shell).sort()"),
                         ["app", "core", "event", "window"])
        # The window operations are these four; nothing resizes or moves it.
        self.assertEqual(app.run("return Object.keys(shell.window).sort()"),
                         ["close", "minimize", "startDragging", "toggleMaximize"])
        self.assertEqual(app.run("return typeof shell.window.setSize"), "undefined")
        self.assertRegex(app.run("return shell.core.fileUrl('/a b/ш#?.png')"),
                         r"^corvane-file://localhost/[0-9a-f]{48}/%2Fa%20b%2F%D1%88%23%3F\.png$")
        # A message without the run's secret is refused and reaches no command.
        answer = app.run_async(
            "window.webkit.messageHandlers.corvane.postMessage("
            "{s: 'nope', k: 'invoke', n: 'get_state', a: {}})"
            ".then(v => done(['answered', v]), e => done(['rejected', e.message]))")
        # The raw answer is the envelope's JSON text, carried as the message of a
        # rejection, which the injected script parses.
        self.assertEqual(answer, ['rejected', '{"refused":"not allowed"}'])

    def test_inline_script_is_blocked(self):
        app = self.app
        result = app.run_async("""
            const seen = [];
            document.addEventListener('securitypolicyviolation',
                e => seen.push(e.violatedDirective), {once: true});
            const s = document.createElement('script');
            s.textContent = 'window.inlineRan = true;';
            document.body.appendChild(s);
            let evalRan = false;
            try { eval('1'); evalRan = true; } catch (e) {}
            setTimeout(() => done({inline: window.inlineRan === true, evalRan, seen}), 200);
        """)
        self.assertFalse(result["inline"])
        self.assertFalse(result["evalRan"])
        self.assertTrue(result["seen"] and result["seen"][0].startswith("script-src"), result)

    def load_image(self, path):
        return self.app.run_async("""
            const img = new Image();
            img.onload = () => done('loaded ' + img.naturalWidth + 'x' + img.naturalHeight);
            img.onerror = () => done('refused');
            img.src = shell.core.fileUrl(arguments[0]);
        """, path)

    def load_url(self, url):
        return self.app.run_async("""
            const img = new Image();
            img.onload = () => done('loaded');
            img.onerror = () => done('refused');
            img.src = arguments[0];
        """, url)

    def test_local_file_urls_need_the_runs_token(self):
        shot = os.path.join(self.app.home, "Pictures", "Vintagestory", "shot.png")
        write(shot, png(2, 2))
        self.assertEqual(self.load_image(shot), "loaded 2x2")
        good = self.app.run("return shell.core.fileUrl(arguments[0])", shot)
        token = good.split("/")[3]
        quoted = urllib.parse.quote(shot, safe="")
        self.assertEqual(self.load_url("corvane-file://localhost/" + quoted), "refused")
        wrong = ("0" if token[0] != "0" else "1") + token[1:]
        self.assertEqual(self.load_url("corvane-file://localhost/%s/%s" % (wrong, quoted)),
                         "refused")

    def test_local_files(self):
        app = self.app
        shots = os.path.join(app.home, "Pictures", "Vintagestory")
        write(os.path.join(shots, "2025-05-05 shot.png"), png(3, 2))
        write(os.path.join(app.cache, "Corvane", "thumbnails", "t.png"), png(4, 4))
        write(os.path.join(app.home, "Pictures", "loose.png"), png(5, 30))
        write(os.path.join(app.root, "elsewhere.png"), png(6, 6))
        os.symlink(os.path.join(app.root, "elsewhere.png"), os.path.join(shots, "link.png"))
        write(os.path.join(app.app_data, "settings.json"), "{}")
        cases = [
            (os.path.join(shots, "2025-05-05 shot.png"), "loaded 3x2"),
            (os.path.join(app.cache, "Corvane", "thumbnails", "t.png"), "loaded 4x4"),
            (os.path.join(app.home, "Pictures", "loose.png"), "refused"),
            (os.path.join(shots, "link.png"), "refused"),
            (os.path.join(shots, "..", "loose.png"), "refused"),
            (os.path.join(app.app_data, "settings.json"), "refused"),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(self.load_image(path), expected)

    def test_plain_http_pictures_are_blocked(self):
        # Only the picture's own requests count: one left over from an earlier
        # case (the site's "/map") may still come in meanwhile.
        app = self.app
        result = app.run_async("""
            const img = new Image();
            img.onload = () => done('loaded');
            img.onerror = () => done('refused');
            img.src = arguments[0] + '/plain-http-picture.png';
        """, self.site.origin)
        self.assertEqual(result, "refused")
        self.assertEqual([p for p in self.site.paths if p.startswith("/plain-http-picture.png")], [])

    def test_page_cannot_navigate_away(self):
        app = self.app
        # Once a request made after the navigation has its answer, the launcher
        # has decided on the navigation (the page sends both, in order).
        opened = app.run_async(
            "window.stayed = true; location.href = 'http://127.0.0.1:9/elsewhere';"
            "const opened = window.open('" + PAGE + "') === null;"
            "setTimeout(() => shell.app.getVersion().then(() => done(opened)), 0);")
        self.assertEqual(app.run("return [location.href, window.stayed]"), [PAGE, True])
        self.assertTrue(opened)
        self.assertEqual(len(app.driver.window_handles), 1)
        # The site may fill the map frame, not the window: the page comes back
        # as a fresh document (the marker set before the navigation is gone).
        app.run("window.beforeNavigation = true;"
                "location.href = arguments[0] + '/map'", self.site.origin)
        def reloaded():
            try:
                return app.run(
                    "return location.href === arguments[0] && document.readyState === 'complete'"
                    " && !!window.shell && !window.beforeNavigation", PAGE)
            except WebDriverException:  # the old document is going away
                return False
        self.assertTrue(app.wait_for(reloaded, 10))

    def test_frame_gets_no_bridge(self):
        app = self.app
        self.install_opener()
        shot = os.path.join(app.home, "Pictures", "Vintagestory", "frame.png")
        write(shot, png(2, 2))
        before = os.path.exists(self.opened) and open(self.opened).read()
        app.run("""
            const frame = document.createElement('iframe');
            frame.id = 'probe-frame';
            frame.src = arguments[0] + '/map?probe=' + encodeURIComponent(arguments[1]);
            document.body.appendChild(frame);
        """, self.site.origin, shot)
        self.assertTrue(app.wait_for(lambda: self.site.reports, 10), "the frame did not report")
        report = self.site.reports[-1]
        self.assertEqual(report["ownShell"], "undefined")
        self.assertEqual(report["parentShell"], "blocked")
        self.assertIn(report["post"], ['rejected {"refused":"not allowed"}', "no channel"])
        self.assertEqual(report["file"], "refused")
        after = os.path.exists(self.opened) and open(self.opened).read()
        self.assertEqual(before, after)
        app.run("document.getElementById('probe-frame').remove()")


if __name__ == "__main__":
    unittest.main()
