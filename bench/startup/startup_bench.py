#!/usr/bin/env python3
"""Start-up figures of the desktop program on the operator's trip, side by side with a bare
WebKitGTK window doing the same trip, in one run under one private X and D-Bus session.

The trip: exec -> the launcher page -> after 700 ms the stored server's
/quenda/login?desktop=1 -> that page's load event. The stored server is a loopback fixture
on a free port. The program's profile is seeded once through the launcher's form (as the
end-to-end tests do) and copied for every run; the bare window (bench/startup/
bare_webkit_window.c) opens a local copy of the launcher page whose default server is the
fixture, also from a copied profile that has made the trip once.

Milestones, all seen from outside, in ms after exec:
  mapped     the X server maps the top-level window of the process (MapNotify on the root);
  painted    the launcher's background is on screen at (20, 20) of that window;
  requested  the fixture receives GET /quenda/login?desktop=1;
  loaded     the login page's load handler reaches the fixture (a POST beacon).
The beacon carries the login page's own navigation timing, which gives the steps between
(the page's wall-clock times turned into ours), after the start of the first page and network
processes (from /proc/<pid>/stat, to 10 ms):
  net up     the network process is started;
  web up     the first web process is started;
  timer      its time origin less the launcher's 700 ms: about when the launcher's timer
             was set, i.e. when the launcher's script ran;
  nav        the login page's time origin (the navigation begins);
  fetch      fetchStart, the page process begins to fetch the page;
  request    requestStart, the request goes out of the network process;
  response   responseEnd, the page has arrived;
  dcl        the end of DOMContentLoaded;
  onload     loadEventStart.
One second (--settle) after "loaded", the PSS of the process tree is read from
/proc/<pid>/smaps_rollup, split into the UI process, the web processes, the network process
and the rest (sandbox helpers).

Candidates alternate within every round (the order rotates), after one warm-up run each.
Printed: min / median / max of each figure, and each candidate's medians over the bare
window's. Nothing is asserted about the figures.

    startup_bench.py PROGRAM [--runs 7] [--bare PATH]
                     [--variant LABEL:NAME=VALUE[,NAME=VALUE...]]... [--also LABEL=PATH]...

A --variant runs PROGRAM once more per round with extra environment variables; --also runs
another build of the program (reg.exe beside it) from the same profile, to compare builds.
"""

from __future__ import annotations

import argparse
import contextlib
import ctypes
import ctypes.util
import http.server
import json
import os
import shutil
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "e2e_program"))

import pelmora_e2e  # noqa: E402
from harness_base import HarnessError, wait_until  # noqa: E402
from programs import Profile, pss_kib  # noqa: E402
from session import Session  # noqa: E402

LOGIN_PATH = "/quenda/login"
LOGIN_QUERY = "/quenda/login?desktop=1"
LAUNCHER_BACKGROUND = (7, 19, 26)  # #07131a, the launcher page's background
PAINT_SPOT = (20, 20)

LOGIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Login</title></head>
<body style="margin:0;background:#1a7f37;color:#fff;font:20px sans-serif">
<p style="margin:40px">Login (start-up benchmark)</p>
<script>
window.addEventListener('load', () => {
  const entry = performance.getEntriesByType('navigation')[0] || {};
  const timing = {origin: performance.timeOrigin};
  for (const name of ['fetchStart', 'requestStart', 'responseStart', 'responseEnd',
                      'domInteractive', 'domContentLoadedEventEnd', 'loadEventStart']) {
    timing[name] = entry[name];
  }
  fetch('/loaded', {method: 'POST', body: JSON.stringify(timing), keepalive: true});
});
</script></body></html>
"""


# --------------------------------------------------------------------------- the server


class TripServer:
    """The stored server on 127.0.0.1 and a free port: serves the login page, and notes the
    time of every request. `requests` (paths, in order) is what the end-to-end helpers
    that seed the profile look at."""

    def __init__(self):
        self.requests: list[str] = []
        self.timed: list[tuple[float, str, str]] = []  # (monotonic time, method, path)
        self.bodies: dict[float, bytes] = {}  # POST bodies by the time of their request
        # time.time() - time.monotonic(): turns the page's wall-clock times into ours.
        self.clock_offset = time.time() - time.monotonic()
        self._cond = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _note(self, body: bytes = b"") -> None:
                with server._cond:
                    at = time.monotonic()
                    server.timed.append((at, self.command, self.path))
                    if body:
                        server.bodies[at] = body
                    server.requests.append(self.path)
                    server._cond.notify_all()

            def _answer(self, status: int, body: bytes, ctype: str = "text/plain") -> None:
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self._note()
                if self.path.split("?", 1)[0] == LOGIN_PATH:
                    self._answer(200, LOGIN_PAGE.encode(), "text/html; charset=utf-8")
                else:
                    self._answer(404, b"not found")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(min(length, 1 << 16))
                self._note(body)
                self._answer(204, b"")

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
                    super().handle_error(request, client_address)

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def first(self, method: str, path: str, since: float, timeout: float) -> float:
        """The time of the first request `method path` at or after `since`."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for at, m, p in self.timed:
                    if at >= since and m == method and p == path:
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out waiting for {method} {path}")
                self._cond.wait(left)

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()


# --------------------------------------------------------------------------- the X side


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _MapEvent), ("pad", ctypes.c_long * 24)]


_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def _xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


class WindowWatch:
    """Watches the X server from its own connection: the time the first top-level window
    of `pid` is mapped, then (through the end-to-end tests' pixel reader) the time its pixel
    at PAINT_SPOT shows the launcher's background. Start it before the process is started."""

    _handler = None

    def __init__(self, display: str):
        self.display = display
        self.x = _xlib()
        if WindowWatch._handler is None:
            # Reading a window that is gone is an X error; the default handler would end
            # this process.
            kind = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
            WindowWatch._handler = kind(lambda display, event: 0)
            self.x.XSetErrorHandler(WindowWatch._handler)
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError(f"cannot open display {display}")
        self.x.XSelectInput(self.dpy, self.x.XDefaultRootWindow(self.dpy),
                            _SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.dpy, 0)
        self.pid_atom = self.x.XInternAtom(self.dpy, b"_NET_WM_PID", 0)
        self.pid = 0
        self.window = 0
        self.mapped: float | None = None
        self.painted: float | None = None
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None

    def start(self, pid: int) -> None:
        self.pid = pid
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _window_pid(self, window: int) -> int:
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.dpy, window, self.pid_atom, 0, 1, 0, 0,
                                           ctypes.byref(actual_type), ctypes.byref(actual_format),
                                           ctypes.byref(count), ctypes.byref(after),
                                           ctypes.byref(data))
        pid = 0
        if status == 0 and data.value:
            if count.value == 1 and actual_format.value == 32:
                pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
            self.x.XFree(data)
        return pid

    def _watch(self) -> None:
        event = _XEvent()
        while not self._stop.is_set() and not self.window:
            if not self.x.XPending(self.dpy):
                time.sleep(0.0005)
                continue
            self.x.XNextEvent(self.dpy, ctypes.byref(event))
            at = time.monotonic()
            if event.type == _MAP_NOTIFY and not event.xmap.override_redirect:
                if self._window_pid(event.xmap.window) == self.pid:
                    self.window, self.mapped = event.xmap.window, at
        if not self.window:
            return
        reader = pelmora_e2e.PixelReader(self.display, str(self.window))
        try:
            while not self._stop.is_set():
                pixel = reader.pixel(*PAINT_SPOT)
                if pixel and all(abs(a - b) <= 4 for a, b in zip(pixel, LAUNCHER_BACKGROUND)):
                    self.painted = time.monotonic()
                    return
                time.sleep(0.001)
        finally:
            reader.close()

    def close(self) -> None:
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=5)
        self.x.XCloseDisplay(self.dpy)


# --------------------------------------------------------------------------- memory


def process_kind(pid: int) -> str:
    try:
        name = Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "other"
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"


# --------------------------------------------------------------------------- one run


class Candidate:
    def __init__(self, label: str, argv: list[str], seed: Profile, env: dict[str, str]):
        self.label = label
        self.argv = argv
        self.seed = seed
        self.env = env
        self.runs: list[dict] = []


REDIRECT_DELAY_MS = 700.0
STEPS = ("net up", "web up", "timer", "nav", "fetch", "request", "response", "dcl", "onload")
STEP_FIELDS = {"fetch": "fetchStart", "request": "requestStart", "response": "responseEnd",
               "dcl": "domContentLoadedEventEnd", "onload": "loadEventStart"}


def page_steps(server: TripServer, loaded: float, started: float) -> dict[str, float]:
    """The login page's navigation timing from its beacon, in ms after exec."""
    try:
        timing = json.loads(server.bodies.get(loaded, b"{}"))
        origin = float(timing["origin"]) / 1000.0 - server.clock_offset  # our clock, s
    except (ValueError, KeyError, TypeError):
        return {}
    base = (origin - started) * 1000.0
    steps = {"timer": base - REDIRECT_DELAY_MS, "nav": base}
    for step, field in STEP_FIELDS.items():
        value = timing.get(field)
        if isinstance(value, (int, float)) and value > 0:
            steps[step] = base + value
    return steps


def start_ticks(pid: int) -> int | None:
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def process_starts(root: int, children: list[int]) -> dict[str, float]:
    """When the first network and web processes started, in ms after `root` did."""
    tick = 1000.0 / os.sysconf("SC_CLK_TCK")
    base = start_ticks(root)
    out: dict[str, float] = {}
    if base is None:
        return out
    for pid in children:
        kind = process_kind(pid)
        at = start_ticks(pid)
        if kind in ("web", "network") and at is not None:
            step = "web up" if kind == "web" else "net up"
            out[step] = min(out.get(step, float("inf")), (at - base) * tick)
    return out


def measure(session: Session, server: TripServer, candidate: Candidate, settle: float) -> dict:
    watch = WindowWatch(session.display or "")
    profile = session.copy_profile(candidate.seed)
    program = None
    try:
        program = session.launch(candidate.argv, profile=profile, env=candidate.env)
        started = program.started
        watch.start(program.pid)
        requested = server.first("GET", LOGIN_QUERY, started, 60)
        loaded = server.first("POST", "/loaded", started, 60)
        steps = page_steps(server, loaded, started)
        steps.update(process_starts(program.pid, program.descendants()))
        time.sleep(settle)
        parts = {"ui": pss_kib(program.pid), "web": 0, "network": 0, "other": 0}
        web_processes = 0
        for pid in program.descendants():
            kind = process_kind(pid)
            web_processes += kind == "web"
            parts[kind] += pss_kib(pid)
        # On a busy machine the launcher can be left before the watch has seen it painted
        # (or even the window mapped): that run has no such figure, and the report says so.
        ms = lambda at: None if at is None else (at - started) * 1000.0  # noqa: E731
        return {"mapped": ms(watch.mapped), "painted": ms(watch.painted),
                "requested": ms(requested), "loaded": ms(loaded), "steps": steps,
                "pss": sum(parts.values()), "parts": parts, "web processes": web_processes}
    finally:
        watch.close()
        if program:
            family = [program.pid, *program.descendants()]
            program.stop()
            # The next run starts only when every process of this one has ended.
            with contextlib.suppress(HarnessError):
                wait_until(lambda: not any(alive(pid) for pid in family), 10,
                           "the processes of the run to end", interval=0.05)
        shutil.rmtree(profile.root, ignore_errors=True)


# --------------------------------------------------------------------------- seeding


def seed_program(session: Session, server: TripServer, program: Path) -> Profile:
    """Saves the server through the launcher's form, as an operator does once."""
    pelmora_e2e.PROGRAM = str(program)
    profile = session.profile()
    run = pelmora_e2e.configure_server(session, profile, server.url, server)
    server.first("POST", "/loaded", run.program.started, 60)
    if run.close() != 0:
        raise HarnessError("the program did not end cleanly after saving the server")
    return profile


def seed_bare(session: Session, server: TripServer, argv: list[str]) -> Profile:
    """One trip of the bare window, so that its profile is as used as the program's."""
    profile = session.profile()
    program = session.launch(argv, profile=profile)
    server.first("POST", "/loaded", program.started, 60)
    window = session.window_of(program)
    session.close_window(window)
    program.wait_exit(30)
    program.stop()
    return profile


def bare_launch_page(folder: Path, server: TripServer) -> Path:
    """The launcher page, with the fixture as its default server, as a local file."""
    text = (ROOT / "src" / "index.html").read_text("utf-8")
    default = 'var DEFAULT_SERVER = "https://atendimento.pelmora.example";'
    if default not in text:
        raise HarnessError("the launcher page no longer names its default server as expected")
    page = folder / "launch.html"
    page.write_text(text.replace(default, f'var DEFAULT_SERVER = "{server.url}";'), "utf-8")
    return page


# --------------------------------------------------------------------------- report


FIGURES = ("mapped", "painted", "requested", "loaded")


def spread(values: list[float]) -> tuple[float, float, float] | None:
    """min, median and max of the figures that were seen; None when none was."""
    if not values:
        return None
    return (min(values), statistics.median(values), max(values))


def summary(runs: list[dict]) -> dict:
    out = {}
    for name in (*FIGURES, "pss", "web processes"):
        out[name] = spread([r[name] for r in runs if r[name] is not None])
    for part in ("ui", "web", "network", "other"):
        out[part] = spread([r["parts"][part] for r in runs])
    return out


def report(candidates: list[Candidate], runs: int, settle: float) -> None:
    print(f"\nstart-up on the trip exec -> launcher -> {LOGIN_QUERY} -> load event; "
          f"{runs} runs each, alternating; PSS {settle:g} s after the load event")
    print("times in ms after exec (min / median / max); PSS in MiB")
    width = max(len(c.label) for c in candidates) + 2
    sums = {c.label: summary(c.runs) for c in candidates}
    header = f"{'':{width}}" + "".join(f"{n:>22}" for n in (*FIGURES, "PSS"))
    print(header)
    unseen = []
    for c in candidates:
        s = sums[c.label]
        cells = [f"{s[n][0]:.0f}/{s[n][1]:.0f}/{s[n][2]:.0f}" if s[n] else "-" for n in FIGURES]
        cells.append(f"{s['pss'][0] / 1024:.0f}/{s['pss'][1] / 1024:.0f}/{s['pss'][2] / 1024:.0f}")
        print(f"{c.label:{width}}" + "".join(f"{cell:>22}" for cell in cells))
        for n in ("mapped", "painted"):
            missed = sum(r[n] is None for r in c.runs)
            if missed:
                unseen.append(f"{c.label}: {n} not seen in {missed} of {len(c.runs)} runs")
    for line in unseen:
        print(line)
    print("\nPSS by process, medians in MiB (web processes at the reading)")
    for c in candidates:
        s = sums[c.label]
        split = ", ".join(f"{p} {s[p][1] / 1024:.1f}" for p in ("ui", "web", "network", "other"))
        print(f"{c.label:{width}}{split}  ({s['web processes'][1]:g} web)")
    print("\nthe login page's own timing (medians, ms after exec)")
    print(f"{'':{width}}" + "".join(f"{n:>10}" for n in STEPS))
    for c in candidates:
        cells = []
        for step in STEPS:
            values = [r["steps"][step] for r in c.runs if step in r.get("steps", {})]
            cells.append(f"{statistics.median(values):.0f}" if values else "-")
        print(f"{c.label:{width}}" + "".join(f"{cell:>10}" for cell in cells))
    base = sums[candidates[0].label]
    print(f"\nmedians over {candidates[0].label}'s")
    print(f"{'':{width}}" + "".join(f"{n:>11}" for n in (*FIGURES, "PSS")))
    for c in candidates[1:]:
        s = sums[c.label]
        ratios = [s[n][1] / base[n][1] if s[n] and base[n] and base[n][1] else float("nan")
                  for n in (*FIGURES, "pss")]
        print(f"{c.label:{width}}" + "".join(f"{r:>10.3f}x" for r in ratios))


# --------------------------------------------------------------------------- main


def find_bare() -> Path | None:
    for candidate in sorted(ROOT.glob("build*/**/bench/startup/bare-webkit-window")):
        return candidate
    return None


def parse_variant(text: str) -> tuple[str, dict[str, str]]:
    label, _, assignments = text.partition(":")
    env = {}
    for item in filter(None, assignments.split(",")):
        name, sep, value = item.partition("=")
        if not sep or not name:
            raise argparse.ArgumentTypeError(f"not NAME=VALUE: {item!r}")
        env[name] = value
    if not label:
        raise argparse.ArgumentTypeError("a variant needs a label")
    return label, env


def parse_build(text: str) -> tuple[str, Path]:
    label, sep, path = text.partition("=")
    if not sep or not label or not Path(path).exists():
        raise argparse.ArgumentTypeError(f"not LABEL=PATH of a program: {text!r}")
    return label, Path(path).resolve()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", type=Path, help="the desktop program (reg.exe beside it)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--bare", type=Path, default=None)
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between the load event and the memory reading")
    parser.add_argument("--variant", type=parse_variant, action="append", default=[],
                        metavar="LABEL:NAME=VALUE,...",
                        help="the program once more per round, with this environment")
    parser.add_argument("--also", type=parse_build, action="append", default=[],
                        metavar="LABEL=PATH", help="another build of the program, once per round")
    parser.add_argument("--no-warm-up", action="store_true",
                        help="skip the uncounted first run of each candidate")
    args = parser.parse_args()

    bare = args.bare or find_bare()
    if not bare or not bare.exists():
        print("bare-webkit-window not found; build the target or pass --bare", file=sys.stderr)
        return 2
    program = args.program.resolve()
    if not program.exists():
        print(f"{program} does not exist", file=sys.stderr)
        return 2

    with Session("startup-bench", fixtures=False) as session:
        server = TripServer()
        try:
            page = bare_launch_page(session.tmp, server)
            bare_argv = [str(bare.resolve()), page.as_uri()]
            program_seed = seed_program(session, server, program)
            bare_seed = seed_bare(session, server, bare_argv)
            candidates = [Candidate("bare", bare_argv, bare_seed, {}),
                          Candidate("program", [str(program)], program_seed, {})]
            for label, env in args.variant:
                candidates.append(Candidate(label, [str(program)], program_seed, env))
            for label, other in args.also:
                candidates.append(Candidate(label, [str(other)], program_seed, {}))

            if not args.no_warm_up:  # fills the page cache for every candidate
                for c in candidates:
                    measure(session, server, c, 0)
            for round_number in range(args.runs):
                shift = round_number % len(candidates)
                for c in candidates[shift:] + candidates[:shift]:
                    c.runs.append(measure(session, server, c, args.settle))
                    print(f"round {round_number + 1}: {c.label} loaded at "
                          f"{c.runs[-1]['loaded']:.0f} ms", file=sys.stderr, flush=True)
        finally:
            server.close()
        outside = [b for b in session.guard.blocked if b != pelmora_e2e.DEFAULT_SERVER_CONNECT]
        if outside:
            print(f"requests refused by the network guard: {outside}", file=sys.stderr)

    report(candidates, args.runs, args.settle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
