"""What a window test was doing when it ran out of time.

CTest kills a test at its time limit and shows nothing of what it printed. When
CORVANE_E2E_REPORT_AFTER gives a number of seconds (set a little under the
limit), a watchdog thread then prints where every thread of the test stands,
the end of each live launcher's driver log, the processes of the test and the
launcher's own threads (through gdb, where there is one), and ends the test as
failed."""

import faulthandler
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from proc_table import process_stats

_launchers = []
_lock = threading.Lock()


def watch(launcher):
    """Includes the launcher's driver log and processes in a report."""
    with _lock:
        _launchers.append(launcher)


def forget(launcher):
    with _lock:
        if launcher in _launchers:
            _launchers.remove(launcher)


def _say(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def _run(args, seconds):
    try:
        out = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=seconds)
        return out.stdout + out.stderr
    except (OSError, subprocess.TimeoutExpired) as error:
        return "(%s: %s)\n" % (args[0], error)


def _descendants(top):
    """The process and every process below it, read from /proc."""
    children = {}
    for pid, _name, fields in process_stats():
        children.setdefault(int(fields[1]), []).append(pid)
    found, todo = [], [top]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def _command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def _report(seconds):
    _say("\n=== still running after %d s: where the test stands ===" % seconds)
    faulthandler.dump_traceback(all_threads=True)
    with _lock:
        launchers = list(_launchers)
    for launcher in launchers:
        log = os.path.join(getattr(launcher, "root", ""), "driver.log")
        try:
            with open(log, errors="replace") as f:
                _say("--- end of %s ---\n%s" % (log, f.read()[-4000:]))
        except OSError:
            pass
    processes = _descendants(os.getpid())
    _say("--- processes ---")
    for pid in processes:
        _say("%d %s" % (pid, _command(pid)))
    gdb = shutil.which("gdb")
    for pid in processes:
        if gdb and _command(pid).split(" ", 1)[0].endswith("corvane-launcher-test"):
            _say("--- threads of the launcher %d ---" % pid)
            _say(_run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"], 30))


def _end_own_processes():
    with _lock:
        launchers = list(_launchers)
    for launcher in launchers:
        for proc in getattr(launcher, "_procs", []):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass


def _arm():
    try:
        seconds = float(os.environ.get("CORVANE_E2E_REPORT_AFTER", "0"))
    except ValueError:
        return
    if seconds <= 0:
        return

    def fire():
        time.sleep(seconds)
        try:
            _report(seconds)
        finally:
            _end_own_processes()
            os._exit(1)

    threading.Thread(target=fire, name="hang-report", daemon=True).start()


_arm()
