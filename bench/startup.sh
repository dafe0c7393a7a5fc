#!/usr/bin/env bash
# Start-up benchmark: time from process start to the page's first frame, and the
# memory (PSS and RSS) of the process with its web processes, for the launcher
# and, in the same run, for a bare WebKitGTK window that loads an empty page.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
#
# Runs under its own Xvfb with a temporary HOME. "First frame" is the moment the
# window on screen shows something painted by the page: for the launcher, pixels
# that are neither the empty screen nor the window's background colour #140b0d;
# for the bare window, its page's own background colour. The screen is sampled
# every few milliseconds through Xlib. Memory is read from /proc/*/smaps_rollup
# one second after the first frame. Set WEBKIT_DISABLE_COMPOSITING_MODE=1 to
# compare without compositing (it applies to both programs alike).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
runs="${2:-5}"
launcher="$build/src/corvane-launcher"
[ -x "$launcher" ] || { echo "build the launcher first: $launcher" >&2; exit 1; }

work="$(mktemp -d /tmp/corvane-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The bare window: GTK + WebKitGTK, the same window size, an empty page.
cat > "$work/bare.c" <<'EOF'
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 780);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
      "<!doctype html><html><body style=\"background:#2a6b3c\"></body></html>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
EOF
cc -O2 -o "$work/bare" "$work/bare.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

cat > "$work/measure.py" <<'EOF'
import ctypes, os, signal, statistics, subprocess, sys, time

launcher, bare, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
dpy = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(dpy)
points = [(x, y) for x in range(80, 1280, 160) for y in range(60, 780, 120)]

libc = ctypes.CDLL("libc.so.6")

def pixel(x, y):
    image = x11.XGetImage(dpy, root, x, y, 1, 1, 0xFFFFFFFF, 2)
    if not image:
        return 0
    value = x11.XGetPixel(image, 0, 0) & 0xFFFFFF
    # XDestroyImage is a macro: free the pixels and the record ourselves.
    libc.free(ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p))[0])
    libc.free(ctypes.c_void_p(image))
    return value

def sample():
    return [pixel(x, y) for x, y in points]

def launcher_painted(values):
    changed = [v for v in values if v not in (0x000000, 0x140B0D)]
    return len(changed) >= 3

def bare_painted(values):
    return sum(1 for v in values if v == 0x2A6B3C) >= len(values) // 2

def tree(pid):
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

def memory(pid):
    pss = rss = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss, len(tree(pid))

def clear_screen():
    # Wait until nothing of the last run is left on screen.
    end = time.monotonic() + 5
    while time.monotonic() < end and any(sample()):
        time.sleep(0.05)

def one(program, painted, env):
    clear_screen()
    start = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    first = None
    while time.monotonic() - start < 30:
        if painted(sample()):
            first = time.monotonic() - start
            break
        time.sleep(0.005)
    time.sleep(1.0)
    mem = memory(proc.pid)
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait()
    return first, mem

def env_for(name):
    home = os.path.join(work, "home-" + name)
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               NO_AT_BRIDGE="1")
    return env

results = {"launcher": [], "bare": []}
for i in range(runs):
    results["launcher"].append(one(launcher, launcher_painted, env_for("launcher")))
    results["bare"].append(one(bare, bare_painted, env_for("bare")))

print("runs: %d   compositing: %s" % (runs, "off" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "default"))
print("%-10s %18s %12s %12s %10s" % ("program", "first frame (ms)", "PSS (MiB)", "RSS (MiB)", "processes"))
for name in ("launcher", "bare"):
    rows = results[name]
    frames = [r[0] * 1000 for r in rows if r[0] is not None]
    pss = statistics.median(r[1][0] for r in rows) / 1024
    rss = statistics.median(r[1][1] for r in rows) / 1024
    procs = max(r[1][2] for r in rows)
    frame = "%.0f (%.0f-%.0f)" % (statistics.median(frames), min(frames), max(frames)) if frames else "none"
    missed = len(rows) - len(frames)
    print("%-10s %18s %12.1f %12.1f %10d%s" % (name, frame, pss, rss, procs,
          "   (%d runs never painted)" % missed if missed else ""))
print("medians; first frame with min-max")
EOF

xvfb-run -a -s "-screen 0 1280x780x24" /usr/bin/python3 "$work/measure.py" "$launcher" "$work/bare" "$runs" "$work"
