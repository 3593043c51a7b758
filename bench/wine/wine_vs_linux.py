"""The Linux kv17 against kv17.exe under Wine; see wine-vs-linux.sh."""

import argparse
import calendar
import csv
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TITLE_PREFIX = b"KV17 "


def log(text):
    print(text, file=sys.stderr, flush=True)


class Failure(Exception):
    pass


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


# --- the display ---------------------------------------------------------

class WindowWatch:
    """Waits for a window titled "KV17 ..." to be mapped, from X events:
    MapNotify of the root's children, and a title set after the map."""

    CREATE, UNMAP, MAP, PROPERTY = 16, 18, 19, 28
    SUBSTRUCTURE, PROPERTY_CHANGE = 1 << 19, 1 << 22

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                 ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
            ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_void_p)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        # A window can go before it is asked about: no exit on BadWindow.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._handler = handler_type(lambda d, e: 0)
        x.XSetErrorHandler(self._handler)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure(f"cannot open display {display}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.fd = x.XConnectionNumber(self.dpy)
        self.wm_name = x.XInternAtom(self.dpy, b"WM_NAME", 0)
        self.net_wm_name = x.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        x.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE)
        x.XSync(self.dpy, 0)

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def _title(self, window):
        name = ctypes.c_char_p()
        if self.x.XFetchName(self.dpy, window, ctypes.byref(name)) and name.value is not None:
            text = name.value
            self.x.XFree(name)
            return text
        kind, size = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.dpy, window, self.net_wm_name, 0, 256, 0, 0,
                                     ctypes.byref(kind), ctypes.byref(size),
                                     ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) == 0 and data.value:
            text = ctypes.string_at(data.value, count.value) if size.value == 8 else b""
            self.x.XFree(data)
            return text
        return b""

    def drain(self):
        event = (ctypes.c_ulong * 24)()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, event)

    def wait(self, alive, timeout_s):
        """Monotonic ns when the window was seen mapped with its title."""
        event = (ctypes.c_ulong * 24)()
        mapped = set()
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, event)
                seen = now_ns()
                kind = event[0] & 0xFFFFFFFF
                if kind == self.CREATE:
                    # Its title may come after the map.
                    self.x.XSelectInput(self.dpy, event[5], self.PROPERTY_CHANGE)
                elif kind == self.MAP:
                    mapped.add(event[5])
                    if self._title(event[5]).startswith(TITLE_PREFIX):
                        return seen
                elif kind == self.UNMAP:
                    mapped.discard(event[5])
                elif kind == self.PROPERTY and event[4] in mapped and \
                        event[5] in (self.wm_name, self.net_wm_name):
                    if self._title(event[4]).startswith(TITLE_PREFIX):
                        return seen
            if not alive():
                raise Failure("the program ended before its window showed")
            select.select([self.fd], [], [], 0.2)
        raise Failure("no KV17 window within %d s" % timeout_s)


def start_xvfb(work):
    for number in range(320, 420):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        out = open(os.path.join(work, "xvfb.log"), "w")
        proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], stdout=out, stderr=out,
                                start_new_session=True)
        for _ in range(50):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return proc, f":{number}"
            if proc.poll() is not None:
                break
            time.sleep(0.1)
        stop(proc)
    raise Failure("no Xvfb display")


# --- processes -----------------------------------------------------------

def stop(proc, grace_s=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace_s)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def cpu_ticks(pid):
    """utime + stime of a process, all its threads, in clock ticks."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return None


def prefix_pids(prefix):
    """The processes whose environment has WINEPREFIX=prefix, by name."""
    wanted = b"WINEPREFIX=" + prefix.encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/comm") as f:
                found[int(entry)] = f.read().strip()
        except OSError:
            pass
    return found


class Simulator:
    def __init__(self, sim, work, link, tag):
        self.log_path = os.path.join(work, f"sim-{tag}.log")
        self.err = open(os.path.join(work, f"sim-{tag}.err"), "w")
        self.proc = subprocess.Popen([sim, "--link", link, "--log", self.log_path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, start_new_session=True, text=True)
        if self.proc.stdout.readline():
            for _ in range(100):
                if os.path.islink(link):
                    return
                time.sleep(0.02)
        self.quit()
        raise Failure("kv17-sim gave no terminal or link")

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.stdin.close()
                self.proc.wait(8)
            except (OSError, subprocess.TimeoutExpired):
                pass
        stop(self.proc)
        self.err.close()


# --- the Wine prefix -----------------------------------------------------

class Wine:
    def __init__(self, wine, work, env):
        self.wine = wine
        self.server = os.path.join(os.path.dirname(wine), "wineserver")
        self.prefix = os.path.join(work, "prefix")
        self.env = dict(env, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.out = open(os.path.join(work, "wine.log"), "a")

    def run(self, args, session=False, timeout=120):
        argv = (["setsid", "-w"] if session else []) + args
        subprocess.run(argv, env=self.env, stdout=self.out, stderr=self.out,
                       stdin=subprocess.DEVNULL, timeout=timeout, check=False)

    def boot(self, link):
        # In a session of its own: wineboot signals its process group as it ends.
        self.run([self.wine, "wineboot", "-i"], session=True, timeout=180)
        self.run([self.wine, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1",
                  "/t", "REG_SZ", "/d", link, "/f"])
        # Wine reads its ports at its start: a new wineserver from now on.
        self.run([self.server, "-w"])

    def warm(self):
        """A wineserver that stays, with Wine's own services started."""
        self.run([self.server, "-p"])
        self.run([self.wine, "wineboot"], session=True)

    def kill(self):
        self.run([self.server, "-k"], timeout=30)
        for _ in range(100):
            if not prefix_pids(self.prefix):
                return
            time.sleep(0.05)

    def server_pid(self):
        for pid, name in prefix_pids(self.prefix).items():
            if name.startswith("wineserver"):
                return pid
        return None


# --- one run of the program --------------------------------------------------

def clock_offset_ns():
    """CLOCK_REALTIME - CLOCK_MONOTONIC, from the closest of 50 readings."""
    best = None
    for _ in range(50):
        before = now_ns()
        wall = time.clock_gettime_ns(time.CLOCK_REALTIME)
        after = now_ns()
        if best is None or after - before < best[0]:
            best = (after - before, wall - (before + after) // 2)
    return best[1]


def csv_rows(path):
    try:
        with open(path, encoding="utf-8-sig", newline="") as f:
            return list(csv.DictReader(f))
    except OSError:
        return []


def utc_ms(text):
    # 2026-12-13T16:07:19.363Z
    seconds = calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S"))
    return seconds * 1000 + int(text[20:23])


def wait_until(condition, timeout_s, alive, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return
        if not alive():
            raise Failure(f"the program ended while waiting for {what}")
        time.sleep(0.05)
    raise Failure(f"no {what} within {timeout_s} s")


def cpu_share(pids, seconds):
    """% of one core each pid used over the next seconds."""
    tick = os.sysconf("SC_CLK_TCK")
    before = {pid: cpu_ticks(pid) for pid in pids}
    start = now_ns()
    time.sleep(seconds)
    after = {pid: cpu_ticks(pid) for pid in pids}
    elapsed = (now_ns() - start) / 1e9
    shares = {}
    for pid in pids:
        if before[pid] is None or after[pid] is None:
            raise Failure(f"process {pid} ended during the CPU window")
        shares[pid] = 100.0 * (after[pid] - before[pid]) / tick / elapsed
    return shares


def run_program(kind, opts, paths, wine, watch, tag):
    """Starts the program on a prompt simulator, times its window, takes its
    idle CPU, floods it, and returns the figures and the files to match."""
    work = paths["work"]
    sim = Simulator(paths["sim"], work, paths["link"], tag)
    record = os.path.join(work, f"record-{tag}.csv")
    out = open(os.path.join(work, f"{tag}.err"), "w")
    proc = None
    try:
        offset_start = clock_offset_ns()
        if kind == "linux":
            argv = [paths["kv17"], "--record", record]
            env = dict(paths["env"], QUARN_COM1=paths["link"])
        else:
            argv = [wine.wine, paths["exe"], "--record", "Z:" + record.replace("/", "\\")]
            env = wine.env
        watch.drain()
        spawned = now_ns()
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=out, start_new_session=True)
        alive = lambda: proc.poll() is None
        shown = watch.wait(alive, 60)
        figures = {"window": (shown - spawned) / 1e6}

        # Connected: the full read is in the recording.
        def read_done():
            return any(r["input"] == "30" and r["source"] == "full read"
                       for r in csv_rows(record))
        wait_until(read_done, 30, alive, "full read in the recording")
        time.sleep(opts.settle)

        # Under Wine the program is the process wine64 became.
        pids = [proc.pid]
        server = wine.server_pid() if kind == "wine" else None
        if server:
            pids.append(server)
        shares = cpu_share(pids, opts.idle)
        figures["idle"] = shares[proc.pid]
        if server:
            figures["idle+server"] = shares[proc.pid] + shares[server]

        sim.command("flood on")
        shares = cpu_share(pids, opts.flood)
        sim.command("flood off")
        figures["flood cpu"] = shares[proc.pid]
        if server:
            figures["flood cpu+server"] = shares[proc.pid] + shares[server]

        # Done when the recording has stopped growing for a second.
        last, still = -1, 0
        for _ in range(300):
            size = os.path.getsize(record)
            still = still + 1 if size == last else 0
            if still >= 10:
                break
            last = size
            time.sleep(0.1)
        offset_end = clock_offset_ns()
        stop(proc, 10)
        sim.quit()
        figures.update(match_stamps(sim.log_path, record, offset_start))
        figures["offset drift"] = abs(offset_end - offset_start) / 1e6
        return figures
    finally:
        stop(proc, 10)
        sim.quit()
        out.close()


# --- matching the recording to the simulator's log ---------------------------

def read_sim_log(path):
    """The monotonic start, the initial inputs, the reports sent (ns, input,
    on), and the first full read's time from its first query to its last reply."""
    start_ns = None
    initial = None
    pending = 0
    reports = []
    queries = replies = 0
    first_query = full_read = None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            t = float(parts[0])
            if parts[1] == "start":
                clock = parts[parts.index("clock") + 1]
                start_ns = int(round(float(clock) * 1e9))
                initial = parts[parts.index("inputs") + 1].replace("_", "")
            elif parts[1] == "rx" and len(parts) == 3 and 0x20 <= int(parts[2], 16) <= 0x23:
                pending += 1   # an answered query: its reply is the next byte out
                queries += 1
                if first_query is None:
                    first_query = t
            elif parts[1] == "tx":
                byte = int(parts[2], 16)
                if pending:
                    pending -= 1
                    replies += 1
                    if replies == 4 and first_query is not None:
                        full_read = (t - first_query) * 1000
                elif 0x41 <= byte <= 0x5E:
                    reports.append((int(round(t * 1e9)), byte - 0x40, False))
                elif 0x81 <= byte <= 0x9E:
                    reports.append((int(round(t * 1e9)), byte - 0x80, True))
    if start_ns is None:
        raise Failure(f"no start line in {path}")
    return start_ns, [c == "1" for c in initial], reports, full_read


def match_stamps(sim_log, record, offset_ns):
    start_ns, inputs, reports, full_read = read_sim_log(sim_log)
    # The changes the reports make on the simulator's inputs.
    made = 0
    for _, n, on in reports:
        if inputs[n - 1] != on:
            inputs[n - 1] = on
            made += 1
    rows = [r for r in csv_rows(record) if r["source"] == "report"]
    # The program takes the bytes in order, so the recorded changes, in the
    # file's order, come from reports in the same order: each is matched to
    # the next report of its input and state. Exact while nothing is lost;
    # past a lost byte it takes the earliest report that fits (never one that
    # an earlier row's report came after).
    errors = []
    early = 0
    at = 0
    for row in rows:
        n, on = int(row["input"]), row["state"] == "1"
        while at < len(reports) and (reports[at][1], reports[at][2]) != (n, on):
            at += 1
        if at == len(reports):
            break
        # The log counts from the simulator's start on the monotonic clock.
        sent_ms = (start_ns + reports[at][0] + offset_ns) / 1e6
        error = utc_ms(row["time"]) - sent_ms
        # The stamp is cut to the ms, and the log's stamp comes just after the
        # byte's write: a program on the other core may stamp the byte some
        # µs before it. More than that means a clock or a match is off.
        if error < -1.1:
            early += 1
        errors.append(error)
        at += 1
    if not errors:
        raise Failure(f"no change of {record} matched the simulator's log")
    # What the program shows at the end against the simulator's inputs.
    shown = {}
    for row in csv_rows(record):
        if row["input"]:
            shown[int(row["input"])] = row["state"] == "1"
    wrong = sum(1 for n in range(1, 31) if shown.get(n) != inputs[n - 1])
    errors.sort()
    p99 = errors[min(len(errors) - 1, int(0.99 * len(errors)))]
    return {"err median": statistics.median(errors), "err p99": p99,
            "err worst": errors[-1], "reports": len(reports), "expected": made,
            "recorded": len(rows), "matched": len(errors), "lost": made - len(errors),
            "early": early, "wrong": wrong, "full read": full_read}


def cold_window(opts, paths, wine, watch, tag):
    """Start to window with no wineserver running."""
    wine.kill()
    sim = Simulator(paths["sim"], paths["work"], paths["link"], tag)
    out = open(os.path.join(paths["work"], f"{tag}.err"), "w")
    proc = None
    try:
        watch.drain()
        spawned = now_ns()
        proc = subprocess.Popen([wine.wine, paths["exe"]], env=wine.env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                start_new_session=True)
        shown = watch.wait(lambda: proc.poll() is None, 90)
        return (shown - spawned) / 1e6
    finally:
        stop(proc, 10)
        sim.quit()
        out.close()
        wine.kill()
        wine.warm()


# --- the table -----------------------------------------------------------

ROWS = [
    # key, label, digits, worst is the larger (else the smaller)
    ("window", "start to window (ms)", 0, True),
    ("cold window", "start to window, cold wineserver (ms)", 0, True),
    ("full read", "full read at start, first query to 4th reply in the simulator's log (ms)",
     0, True),
    ("idle", "idle CPU, 10 s (% of a core), program", 2, True),
    ("idle+server", "idle CPU, 10 s (% of a core), program + wineserver", 2, True),
    ("flood cpu", "CPU under the flood (% of a core), program", 1, True),
    ("flood cpu+server", "CPU under the flood (% of a core), program + wineserver", 1, True),
    ("err median", "stamp error under the flood, median (ms)", 2, True),
    ("err p99", "stamp error under the flood, p99 (ms)", 2, True),
    ("err worst", "stamp error under the flood, worst (ms)", 2, True),
    ("reports", "reports sent during the flood", 0, False),
    ("expected", "changes those reports made", 0, False),
    ("recorded", "changes recorded (report rows in the CSV)", 0, False),
    ("matched", "changes matched to their report", 0, False),
    ("lost", "changes lost (made - matched)", 0, True),
    ("wrong", "inputs shown wrong at the end (of 30)", 0, True),
    ("early", "stamps more than 1.1 ms before the send", 0, True),
]
# Below these a ratio says nothing: the CSV's 1 ms, or nothing measured.
RATIO_FLOOR = {"err median": 1.0, "err p99": 1.0, "err worst": 1.0}


def cell(values, digits, worst_high):
    if not values:
        return "—", "—", None
    middle = statistics.median(values)
    worst = max(values) if worst_high else min(values)
    return f"{middle:.{digits}f}", f"{worst:.{digits}f}", middle


def table(results, opts):
    lines = ["| Figure | Linux median | Linux worst | Wine median | Wine worst | Wine/Linux |",
             "|---|---:|---:|---:|---:|---:|"]
    for key, label, digits, worst_high in ROWS:
        label = label.replace("10 s", f"{opts.idle:g} s")
        linux = [r[key] for r in results["linux"] if key in r]
        wine = [r[key] for r in results["wine"] if key in r]
        if not linux and not wine:
            continue
        lm, lw, lmid = cell(linux, digits, worst_high)
        wm, ww, wmid = cell(wine, digits, worst_high)
        ratio = "—"
        floor = RATIO_FLOOR.get(key, 0.0)
        if lmid is not None and wmid is not None and lmid > 0 and lmid >= floor:
            ratio = f"{wmid / lmid:.2f}"
        lines.append(f"| {label} | {lm} | {lw} | {wm} | {ww} | {ratio} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description="kv17 on Linux against kv17.exe under Wine")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cold", type=int, default=None,
                        help="cold wineserver starts (default: as many as --runs)")
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--flood", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds after the full read before the idle window")
    parser.add_argument("--build", default=os.environ.get("KV17_BUILD",
                                                         os.path.join(REPO, "build")))
    parser.add_argument("--stage", default=os.environ.get(
        "KV17_WIN_STAGE", os.path.join(REPO, "build-windows", "kv17-1.0.0-win64")))
    parser.add_argument("--wine", default=os.environ.get("WINE", "/usr/lib/wine/wine64"))
    parser.add_argument("--work", help="work folder (default: a temporary one, removed)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    opts = parser.parse_args()
    cold_runs = opts.runs if opts.cold is None else opts.cold

    for path in (os.path.join(opts.build, "kv17"), os.path.join(opts.build, "kv17-sim"),
                 os.path.join(opts.stage, "kv17.exe"), opts.wine):
        if not os.path.exists(path):
            sys.exit(f"wine-vs-linux: no {path}")
    for tool in ("Xvfb", "setsid"):
        if not shutil.which(tool):
            sys.exit(f"wine-vs-linux: no {tool}")

    # SIGTERM and SIGHUP end the run the way Ctrl+C does: through the cleanup.
    def interrupted(number, _frame):
        raise KeyboardInterrupt(f"signal {number}")
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    began = time.monotonic()
    if opts.work:
        os.makedirs(opts.work, exist_ok=True)
        work = os.path.abspath(opts.work)
    else:
        work = tempfile.mkdtemp(prefix="kv17-wine-bench.")
    xvfb = wine = watch = None
    ok = False
    try:
        stage = os.path.join(work, "kv17-win64")
        shutil.rmtree(stage, ignore_errors=True)
        shutil.copytree(opts.stage, stage)
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(runtime, 0o700)
        xvfb, display = start_xvfb(work)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WINE", "QUARN_"))}
        env.update(DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime)
        paths = {"work": work, "sim": os.path.join(opts.build, "kv17-sim"),
                 "kv17": os.path.join(opts.build, "kv17"),
                 "exe": os.path.join(stage, "kv17.exe"),
                 "link": os.path.join(work, "com1"), "env": env}
        wine = Wine(opts.wine, work, env)
        log(f"work folder {work}, display {display}; booting the Wine prefix")
        wine.boot(paths["link"])
        wine.warm()
        watch = WindowWatch(display)

        results = {"linux": [], "wine": []}
        for run in range(1, opts.runs + 1):
            for kind in ("linux", "wine"):
                figures = run_program(kind, opts, paths, wine, watch, f"{kind}-{run}")
                results[kind].append(figures)
                log(f"run {run} {kind}: " + ", ".join(
                    f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}"
                    for k, v in figures.items()))
            if run <= cold_runs:
                ms = cold_window(opts, paths, wine, watch, f"cold-{run}")
                results["wine"][-1]["cold window"] = ms
                log(f"run {run} wine, cold wineserver: window {ms:.0f} ms")

        elapsed = time.monotonic() - began
        drift = max(r["offset drift"] for r in results["linux"] + results["wine"])
        print(table(results, opts))
        print()
        tick = 100.0 / os.sysconf("SC_CLK_TCK") / opts.idle
        notes = [
            f"{opts.runs} runs of each, Linux and Wine in turn, on one Xvfb display; worst "
            "is the largest, for the counts of reports and changes the smallest. A ratio "
            "is left out (—) where Linux measured 0 or less than the CSV's 1 ms.",
            "Start to window: from spawning the program until its \"KV17 \" window is "
            "mapped (the X server's MapNotify), with a prompt simulator on COM1. Wine: the "
            "prefix booted and its wineserver kept running (wineserver -p, wineboot done); "
            f"the cold row stops the wineserver before each of its {cold_runs} starts.",
            f"Idle CPU: utime+stime from /proc over {opts.idle:g} s, {opts.settle:g} s after "
            f"the full read, on a quiet simulator; one clock tick is {tick:.2f} %. Wine: "
            "kv17.exe's process alone, and with the whole wineserver over the same time.",
            "Stamp error: the CSV's time (UTC, cut to the ms) minus the time the simulator "
            "logged writing the report's byte (monotonic; put on the wall clock with "
            "CLOCK_REALTIME - CLOCK_MONOTONIC read at each run's start, which moved by "
            f"{drift:.3f} ms at most by its end). The true delay is the figure plus 0 to 1 ms.",
            f"Flood: {opts.flood:g} s of random reports at the line rate (960 a second), "
            "about half of them a change; lost = changes made by the reports but not "
            "matched in the CSV.",
        ]
        for note in notes:
            print("- " + note)
        print(f"- Ran {elapsed:.0f} s in all.")
        ok = True
    except Failure as failure:
        log(f"wine-vs-linux: {failure} (files in {work})")
    except KeyboardInterrupt:
        log(f"wine-vs-linux: interrupted (files in {work})")
    finally:
        if watch:
            watch.close()
        if wine:
            wine.kill()
            wine.out.close()
        stop(xvfb)
        if ok and not opts.keep and not opts.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
