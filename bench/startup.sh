#!/usr/bin/env bash
# Start-up benchmark: time from process start to the first complete frame, and
# the memory (PSS, RSS) of all the program's processes, for the launcher and, in
# the same run and interleaved, for a bare WebKitGTK window with an empty page.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 7)
#
# Runs under its own Xvfb with a temporary HOME per run. The screen is read
# whole every few milliseconds through Xlib and sampled on a 20 px grid. The
# settled page is what the window shows 6 s after start; points that still
# change then (embers, the play button's glow) are left out. The complete frame
# is the first frame that equals the settled page at 97 % of the remaining points
# (each channel within 24). "First paint" is the first frame that shows anything
# but the empty screen and the window background: when it comes before the
# complete frame, the player saw an incomplete page in between.
# Memory is read from /proc/*/smaps_rollup once the page has settled.
# The bare window draws in the same mode as the launcher: without hardware
# acceleration when the machine has no /dev/dri/renderD* node, as the launcher
# chooses; WEBKIT_DISABLE_COMPOSITING_MODE, when set, applies to both alike.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
runs="${2:-7}"
launcher="$build/src/corvane-launcher"
[ -x "$launcher" ] || { echo "build the launcher first: $launcher" >&2; exit 1; }

work="$(mktemp -d /tmp/corvane-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/bare" "$repo/bench/bare_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

cat > "$work/measure.py" <<'PY'
import ctypes, os, signal, statistics, subprocess, sys, time

launcher, bare, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[5])
from bench_lib import environment, load, rendering_mode, tree
W, H = 1280, 780
SETTLE = 6.0
x11 = ctypes.CDLL("libX11.so.6")
libc = ctypes.CDLL("libc.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
dpy = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(dpy)
offsets = [(y * W + x) * 4 for y in range(10, H, 20) for x in range(10, W, 20)]
EMPTY = {(0, 0, 0), (0x0D, 0x0B, 0x14)}  # the empty screen; the window ground (BGR)

def sample():
    image = x11.XGetImage(dpy, root, 0, 0, W, H, 0xFFFFFFFF, 2)
    if not image:
        return None
    stride = ctypes.cast(image, ctypes.POINTER(ctypes.c_int))[11]
    data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p))[0]
    raw = ctypes.string_at(data, stride * H)
    # XDestroyImage is a macro: free the pixels and the record ourselves.
    libc.free(ctypes.c_void_p(data))
    libc.free(ctypes.c_void_p(image))
    return [tuple(raw[o:o + 3]) for o in offsets]

def close(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))

def memory(pid):
    pss = rss = 0
    pids = tree(pid)
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss, len(pids)

def clear_screen():
    end = time.monotonic() + 5
    while time.monotonic() < end:
        s = sample()
        if s and all(v == (0, 0, 0) for v in s):
            return
        time.sleep(0.05)

def one(program, name):
    env = environment(work, name)
    clear_screen()
    start = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    frames = []
    while True:
        now = time.monotonic() - start
        s = sample()
        if s:
            frames.append((now, s))
        if now > SETTLE + 0.6:
            break
        time.sleep(0.002 if now < 3 else 0.05)
    settled = [s for t, s in frames if t >= SETTLE]
    a, b = settled[0], settled[-1]
    stable = [i for i in range(len(a)) if close(a[i], b[i], 8)]
    first_paint = complete = None
    for t, s in frames:
        if first_paint is None and sum(1 for v in s if v not in EMPTY) >= 3:
            first_paint = t
        if first_paint is not None:
            matching = sum(1 for i in stable if close(s[i], b[i]))
            if matching >= 0.97 * len(stable):
                complete = t
                break
    mem = memory(proc.pid)
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait()
    if os.environ.get("BENCH_VERBOSE"):
        print(name, first_paint, complete, mem, file=sys.stderr)
    return first_paint, complete, mem

results = {"launcher": [], "bare": []}
for i in range(runs):
    results["launcher"].append(one(launcher, "launcher"))
    results["bare"].append(one(bare, "bare"))

def median_ms(values):
    values = [v * 1000 for v in values if v is not None]
    return statistics.median(values) if values else float("nan")

print("runs: %d interleaved   rendering: %s   compositing: %s   load: %s" % (
    runs, rendering_mode(), "off" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "default", load()))
print("%-10s %15s %17s %24s %10s %10s %6s" % ("program", "first paint ms", "complete frame ms",
      "complete min-max ms", "PSS MiB", "RSS MiB", "procs"))
summary = {}
for name in ("launcher", "bare"):
    rows = results[name]
    done = [r[1] for r in rows if r[1] is not None]
    pss = statistics.median(r[2][0] for r in rows) / 1024
    rss = statistics.median(r[2][1] for r in rows) / 1024
    summary[name] = (median_ms(done), pss)
    early = sum(1 for r in rows if r[0] is not None and r[1] is not None and r[1] - r[0] > 0.02)
    print("%-10s %15.0f %17.0f %24s %10.1f %10.1f %6d%s" % (
        name, median_ms([r[0] for r in rows]), summary[name][0],
        "%.0f-%.0f" % (min(done) * 1000, max(done) * 1000) if done else "none",
        pss, rss, max(r[2][2] for r in rows),
        "   (%d runs showed an incomplete frame first)" % early if early else ""))
print("launcher / bare: complete frame %.2fx (target 1.2x), PSS %.2fx (target 1.3x)" % (
    summary["launcher"][0] / summary["bare"][0], summary["launcher"][1] / summary["bare"][1]))
PY

xvfb-run -a -s "-screen 0 1280x780x24" /usr/bin/python3 "$work/measure.py" "$launcher" "$work/bare" "$runs" "$work" "$repo/bench"
