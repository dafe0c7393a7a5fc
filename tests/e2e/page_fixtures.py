"""Fixtures for the page's end-to-end tests: loopback stand-ins for the site,
the master-server list, mods archives and game servers; a stand-in game folder;
a launcher whose built-in server list and origins point at them; and small
helpers to read and drive the page."""

import http.server
import io
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import REPO, Launcher, find_launcher, wait_for  # noqa: E402,F401


class Stub:
    """A loopback HTTP server. `routes` maps a request target (path and query)
    or a bare path to an answer (status, headers dict, body bytes) or to a
    function (handler) -> answer; every request is recorded as (method, path,
    headers). With `tls` ({"leaf", "key"} PEM files) it speaks HTTPS."""

    def __init__(self, routes=None, tls=None):
        self.routes = dict(routes or {})
        self.requests = []
        self.pace = 0.0
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                stub.requests.append(("GET", self.path, dict(self.headers)))
                route = stub.routes.get(self.path, stub.routes.get(self.path.split("?")[0]))
                if route is None:
                    status, headers, body = 404, {}, b"not here"
                else:
                    status, headers, body = route(self) if callable(route) else route
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                # A body is sent in 64 KiB pieces, `stub.pace` seconds apart.
                try:
                    for at in range(0, len(body), 65536):
                        self.wfile.write(body[at:at + 65536])
                        if stub.pace:
                            time.sleep(stub.pace)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls["leaf"], tls["key"])
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.origin = "%s://127.0.0.1:%d" % ("https" if tls else "http", self.port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def json_route(value, delay=0.0):
    def route(_handler):
        time.sleep(delay)
        return 200, {"Content-Type": "application/json"}, json.dumps(value).encode()
    return route


def ranged_route(data, delay=0.0):
    """Serves `data` answering "Range" requests (206), each after `delay` seconds."""
    def route(handler):
        time.sleep(delay)
        spec = handler.headers.get("Range", "")
        if not spec.startswith("bytes="):
            return 200, {}, data
        first, _, last = spec[len("bytes="):].partition("-")
        size = len(data)
        if first == "":
            start, end = max(0, size - int(last)), size - 1
        else:
            start, end = int(first), min(size - 1, int(last) if last else size - 1)
        return 206, {"Content-Range": "bytes %d-%d/%d" % (start, end, size)}, data[start:end + 1]
    return route


def stored_zip(files):
    """A ZIP archive whose entries are stored without compression."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_STORED) as archive:
        for name, content in files.items():
            archive.writestr(name, content)
    return buffer.getvalue()


class StatusServer:
    """A game server stand-in for the status probe: answers 4 bytes to every
    greeting, `delay` seconds later; counts the connections."""

    def __init__(self, delay=0.0):
        self.delay = delay
        self.connections = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            try:
                conn.recv(8)
                time.sleep(self.delay)
                conn.sendall(b"\x00\x00\x00\x00")
            except OSError:
                pass

    def close(self):
        self.sock.close()


def closed_port():
    """A loopback port with nothing listening."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stand_in_game(folder, *options):
    """Writes a stand-in game folder (see tests/support/stand_in_game.hpp)."""
    # Else the writer of the launcher's own tree (never another tree's).
    writer = os.environ.get("STAND_IN_GAME_WRITER") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(find_launcher()))),
        "tests", "game", "stand_in_game_writer")
    if not os.access(writer, os.X_OK):
        raise RuntimeError("stand_in_game_writer is not built: %s" % writer)
    subprocess.run([writer, folder] + [str(o) for o in options], check=True, capture_output=True)
    return folder


def start_outside_game(folder, seconds=120):
    """Starts a stand-in game outside the launcher and answers its process once it
    runs under the name "Vintagestory"; the caller kills it."""
    stand_in_game(folder, "--run-seconds", str(seconds))
    proc = subprocess.Popen([os.path.join(folder, "Vintagestory")], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def comm():
        with open("/proc/%d/comm" % proc.pid) as f:
            return f.read().strip()
    if not wait_for(lambda: comm() == "Vintagestory", 5):
        proc.kill()
        proc.wait()
        raise RuntimeError("the stand-in game did not start")
    return proc


class Page:
    """A launcher with its own server list and loopback origins, plus helpers."""

    def __init__(self, servers, settings=None, stub=None, openbox=False, game=None, game_options=(), env=None,
                 app_files=None, pictures="Pictures", first_state=True):
        self.first_state = first_state
        self.extra_env = dict(env or {})
        self.app_files = app_files
        self.pictures = pictures
        self.servers = servers
        self.settings = settings
        self.stub = stub
        self.openbox = openbox
        self.game = game
        self.game_options = game_options

    def __enter__(self):
        import tempfile
        self.tmp = tempfile.mkdtemp(prefix="corvane-page-")
        servers_json = os.path.join(self.tmp, "servers.json")
        with open(servers_json, "w") as f:
            json.dump(self.servers, f)
        origin = self.stub.origin if self.stub else "http://127.0.0.1:%d" % closed_port()
        settings = dict(self.settings or {})
        if self.game:
            self.game_dir = stand_in_game(os.path.join(self.tmp, "game"), *self.game_options)
            settings.setdefault("gamePath", self.game_dir)
        env = {
            "CORVANE_TEST_SERVERS_JSON": servers_json,
            "CORVANE_TEST_SITE_ORIGIN": origin,
            "CORVANE_TEST_MASTER_SERVER": origin,
            "CORVANE_TEST_DRIVE_FOLDER_ORIGIN": origin,
            "CORVANE_TEST_DRIVE_DOWNLOAD_ORIGIN": origin,
        }
        env.update(self.extra_env)
        self.app = Launcher(openbox=self.openbox, settings=settings or None, env=env, app_files=self.app_files,
                            pictures=self.pictures)
        self.app.__enter__()
        # The page is usable once the first state has been applied and it is shown
        # (with first_state False: once it has loaded, whatever the state).
        if self.first_state and not self.wait(lambda: self.js("return !!app && !document.documentElement.classList.contains('booting');")):
            raise RuntimeError("the first state never arrived")
        return self

    def __exit__(self, *exc):
        self.app.__exit__(*exc)
        import shutil
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    # -- reading and driving the page -----------------------------------------

    def js(self, script, *args):
        return self.app.run(script, *args)

    def text(self, selector):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)

    def visible(self, selector):
        return self.js("const e = document.querySelector(arguments[0]);"
                       "return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';",
                       selector)

    def click(self, selector):
        # Just after the page is first shown the driver may not yet see it drawn:
        # such a click is tried again for a short while.
        from selenium.common.exceptions import ElementNotInteractableException
        end = time.monotonic() + 20
        while True:
            try:
                self.app.driver.find_element("css selector", selector).click()
                return
            except ElementNotInteractableException:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)

    def wait(self, fn, timeout=10.0):
        return wait_for(fn, timeout)

    def wait_text(self, selector, expected, timeout=10.0):
        """Waits until the element's text equals `expected` (or matches it, when callable)."""
        test = expected if callable(expected) else (lambda t: t == expected)
        found = self.wait(lambda: (lambda t: t is not None and test(t))(self.text(selector)), timeout)
        return bool(found)

    def toast(self):
        return self.js("const t = document.getElementById('toast');"
                       "return t.classList.contains('show') ? t.textContent : null;")

    def wait_toast(self, expected, timeout=10.0):
        test = expected if callable(expected) else (lambda t: t == expected)
        return bool(self.wait(lambda: (lambda t: t is not None and test(t))(self.toast()), timeout))

    def question(self):
        """The open question dialog as (title, text), or None."""
        return self.js("const d = document.getElementById('confirm-modal'); if (!d.open) return null;"
                       "return [d.querySelector('#confirm-title').textContent, d.querySelector('#confirm-text').textContent];")

    def wait_question(self, title, timeout=10.0):
        return self.wait(lambda: (lambda q: q if q and q[0] == title else None)(self.question()), timeout)

    def answer(self, button_id):
        """Presses a button of the open question and waits until the page has
        taken the answer: the dialog's "close" event comes a task after it
        closes, and whatever the page does with the answer starts from there."""
        self.js("window.__questionClosed = false;"
                "document.getElementById('confirm-modal').addEventListener('close',"
                " () => { window.__questionClosed = true; }, {once: true});")
        self.click("#" + button_id)
        if not self.wait(lambda: self.js("return window.__questionClosed;"), 10):
            raise RuntimeError("the question did not close")

    def commands(self):
        """(asked, answered): the page's commands so far, and how many have had their answer."""
        return tuple(self.js("return [commandCount.asked, commandCount.answered];"))

    def wait_answered(self, timeout=10.0):
        """Waits until every command the page has asked has had its answer, and
        the page has taken it (what it does next in script has run by then)."""
        return bool(self.wait(lambda: (lambda c: c[0] == c[1])(self.commands()), timeout))

    def wait_still(self, timeout=10.0):
        """Waits until no animation or transition of the page with an end is
        running (one that runs for ever is left out), then for two more frames,
        so that what a screenshot or a measure sees is the end state."""
        ok = self.wait(lambda: self.js(
            "return document.getAnimations().every((a) => a.playState !== 'running'"
            " || a.effect.getComputedTiming().endTime === Infinity);"), timeout)
        if not ok:
            raise RuntimeError("the page's animations never ended")
        self.wait_frames()

    def read_settled(self, script, *args, timeout=10.0):
        """Reads `script` until two readings, frames apart, agree; answers the
        last (a layout that fits itself to its room may take a few frames)."""
        last = [None]

        def agreed():
            self.wait_frames()
            now = self.js(script, *args)
            same, last[0] = now == last[0], now
            return same
        if not self.wait(agreed, timeout):
            raise RuntimeError("the layout did not settle")
        return last[0]

    def wait_frames(self, count=2):
        """Waits until the page has begun `count` more frames."""
        self.app.run_async("let left = arguments[0];"
                           "const next = () => (left-- > 0 ? requestAnimationFrame(next) : done(true));"
                           "next();", count)

    def settings_file(self):
        with open(os.path.join(self.app.app_data, "settings.json")) as f:
            return json.load(f)

    def dock(self):
        return self.js("const b = document.getElementById('play-btn');"
                       "return {state: b.dataset.state, label: document.getElementById('play-label').textContent,"
                       " disabled: b.disabled, info: document.getElementById('dock-info-label').textContent,"
                       " value: document.getElementById('dock-info-value').textContent};")

    def record_dock(self):
        """Starts recording every distinct (state, label) the play button shows."""
        self.js("""
            window.__dock = [];
            const note = () => {
              const b = document.getElementById('play-btn');
              const entry = b.dataset.state + '|' + document.getElementById('play-label').textContent + '|' +
                document.getElementById('dock-info-value').textContent;
              if (window.__dock[window.__dock.length - 1] !== entry) window.__dock.push(entry);
            };
            note();
            new MutationObserver(note).observe(document.getElementById('dock'),
              {subtree: true, childList: true, characterData: true, attributes: true});
        """)

    def dock_history(self):
        return self.js("return window.__dock;")


# The attribute (None: the text) of every entry drawn.
ENTRIES = ("return Array.from(document.querySelectorAll(arguments[0]),"
           " e => arguments[1] ? e.getAttribute(arguments[1]) : e.textContent)")


def scrolled_through(page, list_selector, entry_selector, attribute, last, up=False):
    """Scrolls the list towards its end (with up, its start) a view and a half at
    a time, as a player scrolling through it would, until the entry whose
    attribute (None: text) is `last` is drawn; answers the attribute values of
    the entries met on the way, in order, and the most entries drawn at once."""
    seen = page.js(ENTRIES, entry_selector, attribute)
    most = len(seen)
    stuck = 0
    while last not in seen and stuck < 20:
        before = page.js("return document.querySelector(arguments[0]).scrollTop", list_selector)
        page.js("const l = document.querySelector(arguments[0]); l.scrollTop += (arguments[1] ? -1.5 : 1.5) * l.clientHeight;",
                list_selector, up)
        page.wait_frames()
        stuck = stuck + 1 if page.js("return document.querySelector(arguments[0]).scrollTop", list_selector) == before \
            else 0
        drawn = page.js(ENTRIES, entry_selector, attribute)
        most = max(most, len(drawn))
        # What is drawn now overlaps what was met before.
        if up:
            at = drawn.index(seen[0])
            assert drawn[at:] == seen[:len(drawn) - at], (drawn[:3], seen[:3])
            seen = drawn[:at] + seen
        else:
            at = seen.index(drawn[0])
            assert seen[at:] == drawn[:len(seen) - at], (drawn[:3], seen[-3:])
            seen = seen[:at] + drawn
    if last in seen:
        seen = seen[seen.index(last):] if up else seen[:seen.index(last) + 1]
    return seen, most


# The longest run of UTF-16 units in the element without a break opportunity
# (white space, an empty WBR, the edge of a block or an image), counted across
# inline elements; how many WBRs part a mark or the second half of a surrogate
# pair from the character before; and the text.
_UNBROKEN = """
const body = document.querySelector(arguments[0]);
let run = 0, longest = 0, parted = 0, wbr = false;
const walk = (node) => {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === Node.TEXT_NODE) {
      const text = child.nodeValue;
      for (let i = 0; i < text.length; i += 1) {
        const code = text.charCodeAt(i);
        if (wbr && ((code >= 0xdc00 && code <= 0xdfff) || /\\p{M}/u.test(text[i]))) parted += 1;
        wbr = false;
        if (/[ \\t\\n\\f\\r]/.test(text[i])) run = 0;
        else longest = Math.max(longest, run += 1);
      }
    } else if (child.tagName === 'WBR') {
      run = 0;
      wbr = true;
    } else {
      const inline = getComputedStyle(child).display === 'inline';
      if (!inline) run = 0;
      walk(child);
      if (!inline) run = 0;
    }
  }
};
walk(body);
return [longest, parted, body.textContent];
"""


def unbroken(page, selector):
    """(the longest run without a break opportunity, WBRs that part a mark or a
    pair, the text) of the element."""
    return page.js(_UNBROKEN, selector)


def big_wiki_index(count):
    """A wiki index of two top-level branches: "Малый" with 3 pages (s0..s2) and
    "Большой" with `count` pages (b0..)."""
    return {"ok": True, "categories": [
        {"slug": "small", "parentSlug": "", "name": "Малый", "sort": 1,
         "pages": [{"slug": "s%d" % n, "title": "Заметка %d" % n, "sort": n} for n in range(3)]},
        {"slug": "big", "parentSlug": "", "name": "Большой", "sort": 2,
         "pages": [{"slug": "b%d" % n, "title": "Страница %d" % n, "sort": n} for n in range(count)]}]}


def main_server(**extra):
    server = {"id": "main", "name": "Игровой сервер", "address": "127.0.0.1:%d" % closed_port(),
              "restricted": False}
    server.update(extra)
    return server


def restricted_server(**extra):
    server = {"id": "test", "name": "Тестовый сервер", "address": "127.0.0.1:%d" % closed_port(),
              "restricted": True}
    server.update(extra)
    return server
