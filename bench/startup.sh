#!/usr/bin/env bash
# Start-up benchmark: time from process start to the first complete frame, and
# the memory (PSS, RSS) of all the program's processes, for the launcher and, in
# the same run and interleaved, for the launcher whose saved game folder holds a
# stand-in game that takes 1 s to answer "--version" ("slow game"), and for a bare
# WebKitGTK window with an empty page.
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
# "Dock filled" is the first frame from which the dock (the window's bottom
# 92 px, sampled finely) shows its settled content: most of the points that hold
# still at the end and changed since the first painted frame show their settled
# look. For the slow game the stand-in notes when it answers; the targets are its
# first paint within 50 ms of the launcher's without a game, and its dock filled
# no later than 100 ms after the answer. The whole run sits in a private PID
# namespace, so that its stand-in game processes are seen by nothing else on the
# machine.
# Memory is read from /proc/*/smaps_rollup once the page has settled.
# A program that showed no complete frame in any run (it did not start, or could
# not draw) measured nothing: the run prints what it has, then fails naming what
# could not be measured; so does a target figure that no run could measure.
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

"$repo/bench/build_target.sh" "$build" bare_window
bare="$build/bench/bare_window"

# The stand-in game: answers "--version" after 1 s and notes the moment (epoch
# seconds) in its HOME, which is the run's own.
mkdir -p "$work/game"
: > "$work/game/VintagestoryAPI.dll"
cat > "$work/game/Vintagestory" <<'SH'
#!/bin/sh
[ "$#" -eq 1 ] && [ "$1" = --version ] || exit 3
sleep 1
date +%s.%N > "$HOME/version-answered"
echo 1.21.6
SH
chmod 755 "$work/game/Vintagestory"

cat > "$work/measure.py" <<'PY'
import ctypes, os, signal, statistics, subprocess, sys, time

launcher, bare, runs, work, game = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[6]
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
# The dock, the window's bottom 92 px, is also read finely: every 4th pixel of
# every 4th row, since its texts are thin.
BAND_ROWS = range(H - 90, H, 4)
BAND = [(r * W + x) * 4 for r in range(len(BAND_ROWS)) for x in range(2, W, 4)]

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
    band = b"".join(raw[y * stride:y * stride + W * 4] for y in BAND_ROWS)
    return [tuple(raw[o:o + 3]) for o in offsets], band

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
        if s and all(v == (0, 0, 0) for v in s[0]):
            return
        time.sleep(0.05)

def pixel(band, o):
    return band[o], band[o + 1], band[o + 2]

def dock_filled_at(bands, first_paint):
    """The first moment from which the dock shows its settled content: from which
    most (over half) of the dock points that hold still over the last 2 s (the
    play button's glow and passing embers do not) and differ between the first
    painted frame and the settled one show their settled look (the play button's
    own 160 ms transitions may still be under way). Without such points the dock
    was complete in its first frame."""
    if first_paint is None:
        return None
    last = bands[-1][1]
    late = [b for t, b in bands if t >= SETTLE - 1.5]
    late.append(([b for t, b in bands if t < SETTLE - 1.5] or [last])[-1])
    steady = [o for o in BAND if all(close(pixel(b, o), pixel(last, o), 8) for b in late)]
    painted = [b for t, b in bands if t <= first_paint][-1]
    changed = [o for o in steady if not close(pixel(painted, o), pixel(last, o))]
    if len(changed) < 5:
        return first_paint
    filled = None
    for t, band in bands:
        if t < first_paint:
            continue
        matching = sum(1 for o in changed if close(pixel(band, o), pixel(last, o)))
        if matching > 0.5 * len(changed):
            filled = filled if filled is not None else t
        else:
            filled = None
    return filled

def one(program, name, game=None):
    env = environment(work, name)
    if game:
        settings = os.path.join(env["XDG_DATA_HOME"], "Corvane")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.json"), "w") as f:
            f.write('{"gamePath": "%s"}' % game)
    clear_screen()
    start = time.monotonic()
    start_wall = time.time()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    frames, bands = [], []
    while True:
        now = time.monotonic() - start
        s = sample()
        if s:
            frames.append((now, s[0]))
            if not bands or bands[-1][1] != s[1]:
                bands.append((now, s[1]))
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
    dock_filled = dock_filled_at(bands, first_paint)
    answered = None
    if game:
        try:
            with open(os.path.join(env["HOME"], "version-answered")) as f:
                answered = float(f.read()) - start_wall
        except (OSError, ValueError):
            pass
    mem = memory(proc.pid)
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait()
    if os.environ.get("BENCH_VERBOSE"):
        print(name, first_paint, complete, dock_filled, answered, mem, file=sys.stderr)
    return first_paint, complete, mem, dock_filled, answered

NAMES = ("launcher", "slow game", "bare")
results = {name: [] for name in NAMES}
for i in range(runs):
    results["launcher"].append(one(launcher, "launcher"))
    results["slow game"].append(one(launcher, "slow-game", game))
    results["bare"].append(one(bare, "bare"))

def median_ms(values):
    values = [v * 1000 for v in values if v is not None]
    return statistics.median(values) if values else None

def ms(value, form="%.0f"):
    return form % value if value is not None else "none"

def ratio(a, b):
    return a / b if a is not None and b else None

# What could not be measured fails the benchmark once all is printed: a program
# that never showed a complete frame (it did not start, or could not use the
# display) measured nothing, and neither did any figure that needs it.
unmeasured = []
print("runs: %d interleaved   rendering: %s   compositing: %s   load: %s" % (
    runs, rendering_mode(), "off" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "default", load()))
print("%-10s %15s %17s %24s %15s %10s %10s %6s" % ("program", "first paint ms", "complete frame ms",
      "complete min-max ms", "dock filled ms", "PSS MiB", "RSS MiB", "procs"))
summary = {}
for name in NAMES:
    rows = results[name]
    done = [r[1] for r in rows if r[1] is not None]
    pss = statistics.median(r[2][0] for r in rows) / 1024
    rss = statistics.median(r[2][1] for r in rows) / 1024
    summary[name] = (median_ms(done), pss, median_ms([r[0] for r in rows]))
    early = sum(1 for r in rows if r[0] is not None and r[1] is not None and r[1] - r[0] > 0.02)
    dock = median_ms([r[3] for r in rows]) if name != "bare" else None
    notes = []
    if not done:
        unmeasured.append("%s showed no complete frame within %.0f s in any of %d runs" % (name, SETTLE, runs))
    elif name != "bare" and dock is None:
        unmeasured.append("%s: the dock never showed its settled content" % name)
    if done and len(done) < len(rows):
        notes.append("%d of %d runs showed no complete frame" % (len(rows) - len(done), len(rows)))
    if early and name != "slow game":
        notes.append("%d runs showed an incomplete frame first" % early)
    print("%-10s %15s %17s %24s %15s %10.1f %10.1f %6d%s" % (
        name, ms(summary[name][2]), ms(summary[name][0]),
        "%.0f-%.0f" % (min(done) * 1000, max(done) * 1000) if done else "none",
        ms(dock) if name != "bare" else "-",
        pss, rss, max(r[2][2] for r in rows),
        "   (%s)" % "; ".join(notes) if notes else ""))
print("launcher / bare: complete frame %s (target 1.2x), PSS %s (target 1.3x)" % (
    ms(ratio(summary["launcher"][0], summary["bare"][0]), "%.2fx"),
    ms(ratio(summary["launcher"][1], summary["bare"][1]), "%.2fx")))
slow = results["slow game"]
first_paint_gap = (summary["slow game"][2] - summary["launcher"][2]
                   if summary["slow game"][2] is not None and summary["launcher"][2] is not None else None)
print("slow game: first paint %s against the launcher without a game (target at most +50 ms)" % (
    ms(first_paint_gap, "%+.0f ms")))
late = [(r[3] - r[4]) * 1000 for r in slow if r[3] is not None and r[4] is not None]
after = sum(1 for r in slow if r[0] is not None and r[4] is not None and r[0] > r[4])
answered = median_ms([r[4] for r in slow])
if answered is None:
    unmeasured.append("slow game: the stand-in game's answer to --version was never seen")
elif not late:
    unmeasured.append("slow game: no run saw the dock filled after the answer")
print("slow game: version answered at %s; dock filled after the answer: median %s, max %s,"
      " %d of %d runs measured (target at most 100 ms)%s" % (
          ms(answered, "%.0f ms"), ms(statistics.median(late) if late else None, "%.0f ms"),
          ms(max(late) if late else None, "%.0f ms"),
          len(late), len(slow), "; in %d runs the first paint came after the answer" % after if after else ""))
if unmeasured:
    sys.exit("startup.sh: not measured: " + "; ".join(unmeasured))
PY

"$repo/tests/support/private_pids.sh" xvfb-run -a -s "-screen 0 1280x780x24" \
  /usr/bin/python3 "$work/measure.py" "$launcher" "$bare" "$runs" "$work" "$repo/bench" "$work/game"
