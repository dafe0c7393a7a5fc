"""Helpers shared by the window benchmarks (startup.sh, idle.sh)."""
import os
import time


def tree(pid):
    """The process and all its descendants."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids


def environment(work, name):
    """The caller's environment with a fresh HOME and XDG folders below work."""
    home = os.path.join(work, "home-%s-%d" % (name, time.monotonic_ns()))
    os.makedirs(home)
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
                XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
                NO_AT_BRIDGE="1")


def rendering_mode():
    nodes = os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []
    return "platform default" if any(n.startswith("renderD") for n in nodes) else "software (no render node)"


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
