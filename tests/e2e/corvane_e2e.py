"""End-to-end helpers: the real launcher window under Xvfb, driven by WebDriver.

The launcher under test is ``corvane-launcher-test``: the product with WebDriver
automation allowed and the build-time origins taken from CORVANE_TEST_*
variables. Everything runs in a temporary HOME with its own XDG folders; nothing
is written into the repository and nothing leaves loopback.

Typical use (Debian's python3 with python3-selenium: run with /usr/bin/python3)::

    import unittest
    from corvane_e2e import Launcher

    class Page(unittest.TestCase):
        def test_version(self):
            with Launcher() as app:                # Xvfb, HOME, driver, window
                self.assertEqual(app.run_async("shell.app.getVersion().then(done)"),
                                 VERSION)
                result = app.invoke("get_state")   # {"ok": value} | {"error": e}
                app.screenshot("home")             # PNG into app.shots

Launcher(...) arguments (all optional):

* ``openbox``: also start the openbox window manager (needed where minimise,
  maximise or size limits matter).
* ``env``: extra environment for the launcher, e.g. the build-time overrides
  ``CORVANE_TEST_SITE_ORIGIN``, ``CORVANE_TEST_MASTER_SERVER``,
  ``CORVANE_TEST_DRIVE_FOLDER_ORIGIN``, ``CORVANE_TEST_DRIVE_DOWNLOAD_ORIGIN``
  and ``CORVANE_TEST_SERVERS_JSON`` (a file path). Point them at loopback only.
  ``CORVANE_TEST_CA_FILE`` (a PEM CA the HTTP client trusts instead of the
  system's) and ``CORVANE_TEST_TLS_LEAF_FILE`` (a PEM certificate the web view
  accepts for 127.0.0.1) let it talk to a loopback HTTPS site; see tls_site.py.
* ``settings``: a dict written as the launcher's "settings.json" before start.
* ``app_files``: {name: bytes} written into the launcher data folder before start.
* ``pictures``: the XDG pictures folder name below HOME ("Pictures"); None
  writes no user-dirs file.
* ``own_display``: start a private Xvfb even when DISPLAY is set (default: use
  DISPLAY when set, e.g. under ``xvfb-run -a``, else start Xvfb).
* ``binary``: the launcher to run; default $CORVANE_LAUNCHER_TEST, which must
  then be set (ctest sets it to its own tree's launcher; nothing is guessed).

Attributes while running: ``driver`` (selenium WebDriver on the window "main"),
``root`` (the temporary folder), ``home``, ``config``, ``data``, ``cache``
(paths), ``app_data`` (HOME's launcher data folder), ``shots`` (screenshot
folder, also temporary; set CORVANE_E2E_KEEP=1 to keep it), ``display``,
``status_file`` (holds the launcher's exit status once it has exited; see
``wait_exit``).

Helpers: ``run(js)`` runs script in the page and answers its return value;
``run_async(js)`` runs script with a ``done`` callback; ``invoke(name, args)``
calls a command through ``shell.core.invoke``; ``window_id()`` the X window of
"main"; ``xdotool(*args)``; ``screenshot(name)``; ``grab(x, y, width, height)`` the
screen's pixels as an image; ``wait_for(fn, timeout)``;
``wait_exit(timeout)`` the launcher's exit status (or None); ``window_position(wid)``;
``activate(wid)`` focuses a window and waits for it;
``drag(wid, x, y, dx, dy)`` a drag with the primary button that waits for the
page and the launcher on the way; ``bridge_round_trip()``.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import hang_report  # also arms the report of a test that runs out of time
from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

# A driver command that has no answer after this long never gets one (the
# longest script limit a test sets is two minutes): the call fails and says
# where, instead of hanging the test until CTest kills it without a word.
COMMAND_LIMIT_S = 180

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP_NAME = "corvane-launcher"


def project_version():
    """The version in the project() line of the top CMakeLists.txt."""
    with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*corvane\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("no project version in CMakeLists.txt")
    return found.group(1)


VERSION = project_version()


def find_launcher():
    """The launcher of the build tree the run belongs to, which the caller names
    in CORVANE_LAUNCHER_TEST. Never guessed: the repository may hold several
    trees (a sanitizer tree half built, say), and a test of one must not run
    another's binary."""
    path = os.environ.get("CORVANE_LAUNCHER_TEST")
    if not path:
        raise RuntimeError(
            "CORVANE_LAUNCHER_TEST is not set: name the launcher to test, e.g. "
            "CORVANE_LAUNCHER_TEST=build/src/corvane-launcher-test (ctest sets it)")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise RuntimeError("CORVANE_LAUNCHER_TEST names no built launcher: %s" % path)
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(fn, timeout=10.0, interval=0.05):
    """Calls fn until it answers something true; answers that, or None on time-out."""
    end = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(interval)


class _Options(ArgOptions):
    """WebDriver capabilities for a WebKitGTK application (not a browser)."""

    def __init__(self, binary, args=()):
        super().__init__()
        self.binary = binary
        self.args_list = list(args)

    def to_capabilities(self):
        caps = {
            "browserName": APP_NAME,
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args_list},
        }
        return caps

    @property
    def default_capabilities(self):
        return {}


class Launcher:
    def __init__(self, openbox=False, env=None, settings=None, pictures="Pictures",
                 own_display=False, binary=None, width=1600, height=1000, app_files=None):
        self.openbox = openbox
        self.extra_env = dict(env or {})
        self.settings = settings
        self.app_files = dict(app_files or {})
        self.pictures = pictures
        self.own_display = own_display
        self.binary = binary or find_launcher()
        self.screen = "%dx%dx24" % (width, height)
        self._procs = []
        self.driver = None

    # -- set-up ---------------------------------------------------------------

    def __enter__(self):
        hang_report.watch(self)
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start(self):
        self.root = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.app_data = os.path.join(self.data, "Corvane")
        self.shots = tempfile.mkdtemp(prefix="corvane-shots-")
        self.status_file = os.path.join(self.root, "exit-status")
        for d in (self.config, self.data, self.cache):
            os.makedirs(d)
        if self.pictures is not None:
            with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
                f.write('XDG_PICTURES_DIR="$HOME/%s"\n' % self.pictures)
        if self.settings is not None:
            os.makedirs(self.app_data, exist_ok=True)
            with open(os.path.join(self.app_data, "settings.json"), "w") as f:
                json.dump(self.settings, f, indent=2)
        for name, data in self.app_files.items():
            os.makedirs(self.app_data, exist_ok=True)
            with open(os.path.join(self.app_data, name), "wb") as f:
                f.write(data)

        self.display = os.environ.get("DISPLAY")
        if self.own_display or not self.display:
            self.display = self._start_xvfb()
        if self.openbox:
            self._start_openbox()

        # The driver starts this wrapper, which runs the launcher and records
        # its exit status (the driver does not report it).
        wrapper = os.path.join(self.root, "run-launcher")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n"%s" "$@"\necho $? > "%s"\n' % (self.binary, self.status_file))
        os.chmod(wrapper, 0o755)

        env = self.environment()
        port = free_port()
        self._driver_log = open(os.path.join(self.root, "driver.log"), "w")
        self._driver_proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % port], env=env, stdout=self._driver_log,
            stderr=subprocess.STDOUT, start_new_session=True)
        self._procs.append(self._driver_proc)
        if not wait_for(lambda: self._port_open(port), 10):
            raise RuntimeError("WebKitWebDriver did not start")
        RemoteConnection.set_timeout(COMMAND_LIMIT_S)
        self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port,
                                       options=_Options(wrapper))
        self.driver.set_script_timeout(30)
        # The page is ready once its script interface is there and it has loaded.
        if not wait_for(lambda: self.run(
                "return document.readyState === 'complete' && !!window.shell;"), 15):
            raise RuntimeError("the page did not load")

    def environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self._runtime_dir(),
            "DISPLAY": self.display,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        # XAUTHORITY, and in the sanitizer tree the sanitizers' options.
        for name in ("XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if os.environ.get(name):
                env[name] = os.environ[name]
        env.update(self.extra_env)
        return env

    def _runtime_dir(self):
        path = os.path.join(self.root, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    @staticmethod
    def _port_open(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            return False

    def _start_xvfb(self):
        read, write = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write)
        self._procs.append(proc)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        return ":" + number.decode().strip()

    def _start_openbox(self):
        env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                   XDG_CONFIG_HOME=self.config)
        log_path = os.path.join(self.root, "openbox.log")

        def start():
            with open(log_path, "a") as log:
                proc = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                        stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            self._procs.append(proc)
            return proc

        proc = start()
        ended = []

        # Running once it has claimed the screen: the root names its check window
        # and that window exists. A manager that ran before on this display
        # (an earlier launcher of the same test) leaves the root's property
        # behind, naming a window that is gone, and the X server may still hold
        # its claim for a moment after it ended: one that gives up is started again.
        def runs():
            nonlocal proc
            if self._window_manager_runs():
                return True
            if proc.poll() is not None:
                ended.append(proc.returncode)
                proc = start()
            return False

        if not wait_for(runs, 30):
            with open(log_path, errors="replace") as log:
                said = log.read()[-2000:]
            raise RuntimeError("openbox did not take the screen %s (ended %d times: %s); it said: %s"
                               % (self.display, len(ended), ended[-5:], said))

    def _window_manager_runs(self):
        def xprop(*args):
            return subprocess.run(["xprop", "-display", self.display] + list(args),
                                  capture_output=True, text=True)
        found = re.search(r"window id # (0x[0-9a-f]+)", xprop("-root", "_NET_SUPPORTING_WM_CHECK").stdout)
        return bool(found) and "_NET_WM_NAME(" in xprop("-id", found.group(1), "_NET_WM_NAME").stdout

    # -- helpers --------------------------------------------------------------

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def run_async(self, script, *args):
        """Runs script with `done` bound to the callback that answers."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];\n" + script, *args)

    def invoke(self, name, args=None):
        """A command through the page's interface: {"ok": value} or {"error": error}."""
        return self.run_async(
            "shell.core.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({error: e}));",
            name, args if args is not None else {})

    def xdotool(self, *args):
        # "--sync" waits for the change it asked for and never gives up (a pointer
        # already where it is sent never "moves"): such a call is cut short, and
        # the test's own checks then tell whether the change happened. Any other
        # call ends by itself, in seconds when the X server is busy (a search
        # makes a round trip per window): it is given as long as a hang would take.
        timeout = 10 if "--sync" in args else 120
        try:
            out = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                                 text=True, env=dict(os.environ, DISPLAY=self.display),
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            return ""
        return out.stdout.strip()

    def activate(self, window, timeout=30.0):
        """Gives the X window the focus and waits until it has it (a window just
        mapped may not take it at the first asking). Another window of the same
        name having it counts: a search by name may answer a sibling first."""
        name = self.xdotool("getwindowname", window)

        def has_focus():
            now = self.xdotool("getactivewindow")
            return bool(now) and (now == str(window) or self.xdotool("getwindowname", now) == name)

        def active():
            if has_focus():
                return True
            self.xdotool("windowactivate", "--sync", window)
            return has_focus()
        if not wait_for(active, timeout, 0.1):
            now = self.xdotool("getactivewindow")
            raise RuntimeError("window %s never took the focus: %s (%r) has it"
                               % (window, now, self.xdotool("getwindowname", now) if now else None))

    def enter_folder_in_chooser(self, folder):
        """Types folder into the focused folder chooser and takes it with "Open"."""
        # Out of "Recent" (where a typed folder is not entered), then the location bar.
        self.xdotool("key", "alt+Home")
        time.sleep(0.3)
        self.xdotool("key", "ctrl+l")
        time.sleep(0.3)
        self.xdotool("type", "--delay", "5", folder + "/")
        time.sleep(0.3)
        self.xdotool("key", "Return")
        time.sleep(1.0)  # the chooser lists the folder before "Open" takes it
        self.xdotool("key", "alt+o")

    def xprop(self, window, *names):
        try:
            out = subprocess.run(["xprop", "-display", self.display, "-id", str(window)]
                                 + [str(n) for n in names], capture_output=True, text=True,
                                 timeout=120)
        except subprocess.TimeoutExpired:
            return ""
        return out.stdout

    def window_position(self, window):
        """The X window's position on the screen as (x, y)."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def bridge_round_trip(self):
        """Waits for the answer of a request to the launcher: whatever the page
        asked of it before has been handled by then."""
        return self.run_async("shell.app.getVersion().then(() => done(true), () => done(false));")

    def drag(self, window, x, y, dx, dy, moves=True, timeout=30.0):
        """Presses the primary button at screen point (x, y), moves by (dx, dy)
        and releases; answers the window's position before the release.

        A drag region starts the window's drag from the first move the page
        sees with the button down, through the launcher; on a busy machine that
        can come after every move sent. So the drag goes on only once the page
        has seen a move and the launcher has answered a later request. When the
        window is meant to follow (`moves`), the pointer then stirs at the end
        point until the window stands where the drag puts it."""
        self.run("window.__pressedMoves = 0;"
                 "if (!window.__countingMoves) {"
                 "  window.__countingMoves = true;"
                 "  document.addEventListener('mousemove', (e) => {"
                 "    if (e.buttons & 1) window.__pressedMoves += 1; });"
                 "}")
        start = self.window_position(window)
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("mousedown", 1)
        try:
            steps = 5
            self.xdotool("mousemove", x + dx // steps, y + dy // steps)
            if not wait_for(lambda: self.run("return window.__pressedMoves") > 0, timeout):
                raise RuntimeError("the page saw no move with the button down")
            self.bridge_round_trip()
            for step in range(2, steps + 1):
                self.xdotool("mousemove", x + dx * step // steps, y + dy * step // steps)
            end = (x + dx, y + dy)
            if moves:
                want = (start[0] + dx, start[1] + dy)

                def followed():
                    self.xdotool("mousemove", end[0] + 1, end[1])
                    self.xdotool("mousemove", *end)
                    at = self.window_position(window)
                    return abs(at[0] - want[0]) <= 2 and abs(at[1] - want[1]) <= 2
                wait_for(followed, timeout)
            else:
                self.bridge_round_trip()
            return self.window_position(window)
        finally:
            self.xdotool("mouseup", 1)

    def window_id(self, title="Corvane", timeout=30.0):
        found = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title), timeout)
        return found.split()[0] if found else None

    def grab(self, x=0, y=0, width=None, height=None):
        """What the screen shows in the given rectangle (the whole screen by
        default), as an RGB image, read straight from the X server: an image
        tool takes seconds here, tens of seconds on a busy machine."""
        from PIL import Image
        x11 = ctypes.CDLL("libX11.so.6")
        libc = ctypes.CDLL("libc.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError("cannot open display %s" % self.display)
        try:
            width = x11.XDisplayWidth(display, 0) - x if width is None else width
            height = x11.XDisplayHeight(display, 0) - y if height is None else height
            image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height,
                                  0xFFFFFFFF, 2)  # ZPixmap
            if not image:
                raise RuntimeError("no image of %dx%d at %d,%d" % (width, height, x, y))
            stride = ctypes.cast(image, ctypes.POINTER(ctypes.c_int))[11]
            data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p))[0]
            raw = ctypes.string_at(data, stride * height)
            libc.free(ctypes.c_void_p(data))  # XDestroyImage is a macro
            libc.free(ctypes.c_void_p(image))
        finally:
            x11.XCloseDisplay(ctypes.c_void_p(display))
        # 32-bit pixels, blue first.
        return Image.frombuffer("RGB", (width, height), raw, "raw", "BGRX", stride, 1)

    def screenshot(self, name):
        """The whole screen as a PNG file in `shots`; answers its path."""
        path = os.path.join(self.shots, name + ".png")
        self.grab().save(path)
        return path

    def wait_for(self, fn, timeout=10.0):
        return wait_for(fn, timeout)

    def wait_exit(self, timeout=10.0):
        def status():
            try:
                with open(self.status_file) as f:
                    text = f.read().strip()
                return text if text else None
            except OSError:
                return None
        text = wait_for(status, timeout)
        return int(text) if text is not None else None

    # -- tear-down ------------------------------------------------------------

    def close(self):
        hang_report.forget(self)
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        for proc in reversed(self._procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except OSError:
                    pass
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        self._procs = []
        log = getattr(self, "_driver_log", None)
        if log is not None:
            log.close()
            self._driver_log = None
        root = getattr(self, "root", None)
        if root:
            shutil.rmtree(root, ignore_errors=True)
        shots = getattr(self, "shots", None)
        if shots and not os.environ.get("CORVANE_E2E_KEEP"):
            shutil.rmtree(shots, ignore_errors=True)
