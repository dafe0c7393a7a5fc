#!/usr/bin/env bash
# Idle benchmark: CPU taken by the launcher and its web processes while nobody
# touches it, shown and focused, shown behind another focused window, and
# minimised, next to a bare WebKitGTK window (empty page, same rendering mode)
# in the same states.
#
#   bench/idle.sh [BUILD_DIR] [SECONDS] [RUNS]    (defaults: build, 30, 1)
#
# Runs under its own Xvfb with openbox (focus and minimising need a window
# manager) and a temporary HOME. CPU is the user and system time of the
# program's whole process tree over the period, in % of one core.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
seconds="${2:-30}"
runs="${3:-1}"
launcher="$build/src/corvane-launcher"
[ -x "$launcher" ] || { echo "build the launcher first: $launcher" >&2; exit 1; }

work="$(mktemp -d /tmp/corvane-idle.XXXXXX)"
trap 'rm -rf "$work"' EXIT

"$repo/bench/build_target.sh" "$build" bare_window
bare="$build/bench/bare_window"

cat > "$work/idle.py" <<'PY'
import os, signal, statistics, subprocess, sys, time

launcher, bare, seconds, runs, work = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[6])
from bench_lib import environment, load, rendering_mode, tree
HZ = os.sysconf("SC_CLK_TCK")

def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout.split()

def window_of(*search):
    end = time.monotonic() + 20
    while time.monotonic() < end:
        visible = set(xdotool("search", "--onlyvisible", "--name", ""))
        found = [w for w in xdotool("search", *search) if w in visible]
        if found:
            return found[-1]
        time.sleep(0.2)
    raise SystemExit("no window for %s" % " ".join(search))

def measure(pid):
    pids = tree(pid)
    before, t0 = cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    after, t1 = cpu_ticks(pids), time.monotonic()
    return 100.0 * (after - before) / HZ / (t1 - t0)

def one(program, name):
    env = environment(work, name)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    wid = window_of("--pid", str(proc.pid))
    time.sleep(6)  # start-up settles
    out = {}
    xdotool("windowactivate", "--sync", wid)
    time.sleep(2)
    out["focused"] = measure(proc.pid)
    other = subprocess.Popen(["xmessage", "-geometry", "+40+40", "another window"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    other_wid = window_of("--class", "Xmessage")
    xdotool("windowactivate", "--sync", other_wid)
    time.sleep(2)
    out["unfocused"] = measure(proc.pid)
    other.terminate()
    other.wait()
    xdotool("windowminimize", "--sync", wid)
    time.sleep(2)
    out["minimised"] = measure(proc.pid)
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait()
    if os.environ.get("BENCH_VERBOSE"):
        print(name, out, file=sys.stderr)
    return out

results = {"launcher": [], "bare": []}
for i in range(runs):
    results["launcher"].append(one(launcher, "launcher"))
    results["bare"].append(one(bare, "bare"))

print("runs: %d interleaved, %.0f s per state   rendering: %s   load: %s" % (runs, seconds, rendering_mode(), load()))
print("%-10s %14s %14s %14s   (%% of one core, median)" % ("program", "focused", "unfocused", "minimised"))
for name in ("launcher", "bare"):
    rows = results[name]
    print("%-10s %14.1f %14.1f %14.1f" % (name, *(statistics.median(r[k] for r in rows)
          for k in ("focused", "unfocused", "minimised"))))
print("targets for the launcher: focused at most 10 %, unfocused and minimised under 1 %")
PY

xvfb-run -a -s "-screen 0 1280x780x24" sh -c 'openbox >/dev/null 2>&1 & sleep 1; exec /usr/bin/python3 "$@"' \
  idle "$work/idle.py" "$launcher" "$bare" "$seconds" "$runs" "$work" "$repo/bench"
