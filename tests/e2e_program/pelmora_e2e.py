"""Helpers for end-to-end runs of the desktop program itself, on top of the shared harness
(tests/e2e/session.py): starting and closing the program with a profile, driving the launcher
page with the pointer and keyboard, remote-controlling a fixture page from the test, sampling
the window's title and urgency, and the per-user registry through reg.exe.
"""

from __future__ import annotations

import contextlib
import http.server
import json
import os
import re
import socketserver
import struct
import subprocess
import sys
import time
import uuid
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from fixtures import Fixture  # noqa: E402
from harness_base import HarnessError, wait_until  # noqa: E402
from programs import MemoryWatch, Profile, Program  # noqa: E402
from session import APP_PORT, ARTIFACTS, OTHER_PORT, Session  # noqa: E402

PROGRAM = os.environ.get("PELMORA_PROGRAM", "")
REG_EXE = os.environ.get("PELMORA_REG_EXE") or (
    str(Path(PROGRAM).with_name("reg.exe")) if PROGRAM else "")

IDENTIFIER = "com.morvane.pelmora.tessivo.atendimento.desk"
PRODUCT = "Pelmora Tessivo"
BASE_TITLE = "Pelmora v0.1.7"
ALERT_TITLE = "\u26a0\ufe0f NOVA MENSAGEM"
TOAST_TITLE = "\u26a0\ufe0f Nova mensagem"
WELCOME_TITLE = "Pelmora"
WELCOME_BODY = "Notificações do Windows ativadas para este usuário."
LOGIN_PATH = "/quenda/login"
LOGIN_QUERY = "/quenda/login?desktop=1"
DEFAULT_SERVER_CONNECT = "CONNECT atendimento.pelmora.example:443"
# The program's own notifications carry its icon as pixels: the 256-pixel image of
# desktop/icons/icon.ico, RGBA, as the image-data hint (session.Session.notify_calls).
PROGRAM_IMAGE = {"hint": "image-data", "width": 256, "height": 256, "rowstride": 1024,
                 "has_alpha": True, "bits_per_sample": 8, "channels": 4,
                 "bytes": 256 * 256 * 4}
SENDER_KEY = "HKCU\\Software\\Classes\\AppUserModelId\\" + IDENTIFIER
SETTINGS_KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\"
                + IDENTIFIER)


def _quiet_handle_error(self, request, client_address):
    # A program that is closed drops its keep-alive connections to the fixtures: not news.
    if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
        socketserver.BaseServer.handle_error(self, request, client_address)


http.server.ThreadingHTTPServer.handle_error = _quiet_handle_error

# Colours of the launcher page.
PAGE_BACKGROUND = (7, 19, 26)      # #07131a
INPUT_BORDER = (41, 70, 83)        # #294653
INPUT_BORDER_FOCUS = (16, 185, 129)  # #10b981


def open_session(name: str, wayland: bool = False) -> Session:
    """A started Session (the harness waits while another run holds the fixture ports);
    with wayland, a headless sway runs beside its Xvfb."""
    session = Session(name, wayland=wayland)
    session.__enter__()
    return session


def not_allowed(command: str) -> str:
    return f"Command {command} not allowed by ACL"


# --------------------------------------------------------------------------- the program


class _Started:
    """What every start of the program has, whatever shows its window: the process, its
    standard error and closing it as the user would."""

    def __init__(self, session: Session, program: Program):
        self.session = session
        self.program = program

    @property
    def pid(self) -> int:
        return self.program.pid

    def stderr_lines(self) -> list[str]:
        # Read from the file, which stays readable after the program was stopped.
        with contextlib.suppress(ValueError):
            self.program._stderr.flush()
        text = self.program.stderr_path.read_text("utf-8", "replace")
        return [line for line in text.splitlines() if line.strip()]

    def _ask_to_close(self) -> None:
        raise NotImplementedError

    def close(self, timeout: float = 30) -> int | None:
        """Closes the window as the user would and waits for the process to end, so that
        the web view's data is on disk for the next start; kills what is left over."""
        code = None
        if self.program.proc.poll() is None:
            with contextlib.suppress(Exception):
                self._ask_to_close()
            with contextlib.suppress(HarnessError):
                code = self.program.wait_exit(timeout)
        else:
            code = self.program.proc.returncode
        self.program.stop()
        return code


class Run(_Started):
    """One start of the program: the process and its top-level window."""

    def __init__(self, session: Session, program: Program, window: str):
        super().__init__(session, program)
        self.window = window

    def geometry(self) -> tuple[int, int, int, int]:
        """x, y, width, height of the window's inner area."""
        out = self.session.x("xdotool", "getwindowgeometry", self.window)
        x, y = (int(v) for v in re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
        w, h = (int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", out).groups())
        return x, y, w, h

    def click(self, x: int, y: int) -> None:
        """A click at window-relative coordinates."""
        self.session.x("xdotool", "mousemove", "--window", self.window, str(x), str(y),
                       "click", "1")

    def grab(self) -> Grab:
        out = subprocess.run(["xwd", "-id", self.window, "-silent"], capture_output=True,
                             env=self.session.base_env(), timeout=30)
        if out.returncode != 0:
            raise HarnessError(f"xwd failed: {out.stderr.decode(errors='replace')}")
        return Grab(out.stdout)

    def pixels(self) -> PixelReader:
        return PixelReader(self.session.display or "", self.window)

    def artefact(self, name: str, grab: Grab | None = None) -> Path:
        """A PNG of the window (or of an earlier grab) in the artefacts folder."""
        return (grab or self.grab()).save_png(ARTIFACTS / f"{name}.png")

    def threads(self) -> int:
        text = Path(f"/proc/{self.pid}/status").read_text()
        return int(re.search(r"^Threads:\s+(\d+)", text, re.M).group(1))

    def _ask_to_close(self) -> None:
        self.session.close_window(self.window)


def start(session: Session, profile: Profile, name: str | None = None,
          argv0: str | None = None, env: dict[str, str] | None = None) -> Run:
    if not PROGRAM:
        raise HarnessError("PELMORA_PROGRAM does not name the program")
    program = session.launch([argv0 or PROGRAM], profile=profile, name=name, env=env)
    window = session.window_of(program)
    return Run(session, program, window)


class WaylandRun(_Started):
    """One start of the program on the session's sway: the process and its view, seen
    through swaymsg."""

    def view(self) -> dict | None:
        assert self.session.sway
        return self.session.sway.view_of(self.pid)

    def sample(self) -> dict:
        """The view's title, urgency, focus and workspace (with the workspace's urgency)."""
        view = self.view() or {}
        return {"time": time.monotonic(), "title": view.get("name"),
                "urgent": bool(view.get("urgent")), "focused": bool(view.get("focused")),
                "workspace": view.get("workspace"),
                "workspace_urgent": bool(view.get("workspace_urgent"))}

    def record(self, seconds: float, interval: float = 0.08) -> list[dict]:
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            samples.append(self.sample())
            time.sleep(interval)
        return samples

    def _ask_to_close(self) -> None:
        # sway's "kill" asks the window to close, as the user's close does.
        assert self.session.sway
        self.session.sway.command(f"[pid={self.pid}] kill")


def start_wayland(session: Session, profile: Profile, name: str | None = None) -> WaylandRun:
    """Starts the program on the session's sway and waits for its view."""
    if not PROGRAM:
        raise HarnessError("PELMORA_PROGRAM does not name the program")
    program = session.launch([PROGRAM], profile=profile, name=name, env=session.wayland_env())
    run = WaylandRun(session, program)
    wait_until(lambda: program.proc.poll() is not None or run.view(), 30,
               f"a view of pid {program.pid}", interval=0.2)
    if program.proc.poll() is not None:
        raise HarnessError(f"the program ended with {program.proc.returncode}: "
                           f"{program.stderr()[-2000:]}")
    return run


# --------------------------------------------------------------------------- images


class Grab:
    """A picture of one window, taken with xwd (about ten times faster than import, so a
    screen that lasts a fraction of a second can still be caught)."""

    def __init__(self, data: bytes):
        header = struct.unpack(">25I", data[:100])
        (header_size, _, _, _, self.width, self.height, _, byte_order, _, _, _,
         bits_per_pixel, self.bytes_per_line, _, red, green, blue, _, _, ncolors) = header[:20]
        if bits_per_pixel not in (24, 32):
            raise HarnessError(f"unexpected xwd pixel size {bits_per_pixel}")
        self.bytes_per_pixel = bits_per_pixel // 8
        self.data = data
        self.raw = data[header_size + 12 * ncolors:]
        self.order = "little" if byte_order == 0 else "big"
        self.masks = [(m, (m & -m).bit_length() - 1) for m in (red, green, blue)]

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        at = y * self.bytes_per_line + self.bytes_per_pixel * x
        value = int.from_bytes(self.raw[at:at + self.bytes_per_pixel], self.order)
        return tuple((value & mask) >> shift for mask, shift in self.masks)  # type: ignore

    def column(self, x: int) -> list[tuple[int, int, int]]:
        return [self.pixel(x, y) for y in range(self.height)]

    def save_png(self, path: Path) -> Path:
        path.parent.mkdir(parents=True, exist_ok=True)
        xwd = path.with_suffix(".xwd")
        xwd.write_bytes(self.data)
        subprocess.run(["convert", f"xwd:{xwd}", f"png:{path}"], check=True, timeout=60,
                       capture_output=True)
        xwd.unlink()
        return path


class PixelReader:
    """Reads single pixels of a window straight from the X server (a millisecond each)."""

    _handler = None

    def __init__(self, display: str, window: str):
        import ctypes
        import ctypes.util
        self._ct = ctypes
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        if PixelReader._handler is None:
            # A window that is not viewable yet is an X error; the default handler would
            # end this process.
            handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
            PixelReader._handler = handler_type(lambda display, event: 0)
            x.XSetErrorHandler(PixelReader._handler)
        self._x = x
        self._display = x.XOpenDisplay(display.encode())
        if not self._display:
            raise HarnessError(f"cannot open display {display}")
        self._window = int(window)

    def pixel(self, x: int, y: int) -> tuple[int, int, int] | None:
        image = self._x.XGetImage(self._display, self._window, x, y, 1, 1, 0xFFFFFFFF, 2)
        if not image:
            self._x.XSync(self._display, 0)
            return None
        value = self._x.XGetPixel(image, 0, 0)
        self._x.XDestroyImage(image)
        return ((value >> 16) & 255, (value >> 8) & 255, value & 255)

    def close(self) -> None:
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


def close_to(a: tuple[int, ...], b: tuple[int, ...], tolerance: int = 6) -> bool:
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def find_input(grab: Grab) -> int | None:
    """The middle row of the setup form's address field, found by its border in the
    window's middle column; None when the form is not on screen."""
    pixels = grab.column(grab.width // 2)
    rows = [y for y, p in enumerate(pixels)
            if close_to(p, INPUT_BORDER) or close_to(p, INPUT_BORDER_FOCUS)]
    if len(rows) < 2:
        return None
    top, bottom = rows[0], rows[-1]
    if not 25 <= bottom - top <= 80:
        return None
    return (top + bottom) // 2


# --------------------------------------------------------------------------- launcher


def config_button_spot(run: Run) -> tuple[int, int]:
    """A point inside both bottom-right buttons: "Configurar servidor" on the loading
    screen and "Cancelar" on the form (right 18 px, bottom 15 px, 7 px x 10 px padding)."""
    _, _, width, height = run.geometry()
    return width - 18 - 16, height - 15 - 12


def open_setup_form(run: Run, redirected: Callable[[], bool],
                    timeout: float = 30) -> int | None:
    """Clicks the spot of "Configurar servidor" until the setup form is on screen.
    Returns the row of the address field, or None when the launcher's redirect won.
    Clicks there are safe on either screen: "Cancelar" does nothing with nothing stored."""
    x, y = config_button_spot(run)
    deadline = time.monotonic() + timeout
    clicks = 0
    while time.monotonic() < deadline:
        if redirected():
            return None
        run.click(x, y)
        clicks += 1
        if clicks % 4 == 0:
            row = find_input(run.grab())
            if row is not None:
                return row if not redirected() else None
        time.sleep(0.03)
    raise HarnessError("the setup form did not appear")


def type_server(run: Run, row: int, server: str) -> None:
    """Puts `server` into the address field (replacing its text) and presses Enter."""
    s = run.session
    _, _, width, _ = run.geometry()
    s.focus(run.window)
    run.click(width // 2, row)
    s.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
    s.x("xdotool", "type", "--delay", "15", "--clearmodifiers", server)
    s.x("xdotool", "key", "--clearmodifiers", "Return")


def default_redirects(session: Session) -> int:
    return session.guard.blocked.count(DEFAULT_SERVER_CONNECT)


def configure_server(session: Session, profile: Profile, server: str, fixture: Fixture,
                     attempts: int = 5,
                     on_form: Callable[[Run, int], None] | None = None) -> Run:
    """Starts the program on `profile`, opens the setup form, saves `server` and waits
    until `fixture` serves the login address. Returns the running program; a start at
    which the launcher's redirect won the race is closed and started again."""
    for attempt in range(attempts):
        before = default_redirects(session)
        requests_before = len(fixture.requests)
        run = start(session, profile, name=f"configure-{profile.root.name}-{attempt}")
        row = open_setup_form(run, lambda: default_redirects(session) > before)
        if row is None:
            print("configure_server: the launcher's redirect came first; starting again",
                  file=sys.stderr, flush=True)
            run.close()
            continue
        if on_form:
            on_form(run, row)
        type_server(run, row, server)
        wait_until(lambda: LOGIN_QUERY in fixture.requests[requests_before:], 30,
                   f"the fixture to serve {LOGIN_QUERY}")
        return run
    raise HarnessError(f"the redirect beat every one of {attempts} clicks on the form button")


# --------------------------------------------------------------------------- fixture pages


DRIVER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>%(title)s</title>
</head><body style="margin:0;background:%(background)s;color:#fff;font:20px sans-serif">
<p style="margin:40px">%(title)s</p>
<script>
(function () {
  const id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const post = (data) => fetch('/report', {method: 'POST', body: JSON.stringify(data)});
  async function outcome(promise) {
    try { return {resolved: await promise}; } catch (e) {
      return {rejected: e instanceof Error ? {error: e.name, message: e.message} : e};
    }
  }
  (async () => {
    await post({hello: id, href: location.href, origin: location.origin,
                api: typeof window.__OSTREL__,
                invoke: typeof (window.__OSTREL__ && window.__OSTREL__.core &&
                                window.__OSTREL__.core.invoke)});
    for (let n = 0; ; ) {
      let response = null;
      try { response = await fetch('/step/' + id + '/' + n, {cache: 'no-store'}); } catch (e) {}
      if (!response || !response.ok) { await sleep(40); continue; }
      const code = await response.text();
      let result;
      try {
        result = {value: await new AsyncFunction('sleep', 'outcome', code)(sleep, outcome)};
      } catch (e) {
        result = {error: String(e && e.stack || e)};
      }
      if (result.value === undefined) result.value = null;
      await post({page: id, step: n, result});
      n += 1;
    }
  })();
})();
</script></body></html>
"""

GREEN = "#1a7f37"
GREEN_RGB = (26, 127, 55)


def driver_page(title: str = "Operador (fixture)", background: str = GREEN) -> str:
    return DRIVER_PAGE % {"title": title, "background": background}


class RemotePage:
    """A fixture page under remote control: run() hands it the body of an async function
    (with `sleep` and `outcome` in scope) and returns what the function returned."""

    def __init__(self, fixture: Fixture, hello: dict):
        self.fixture = fixture
        self.id = hello["data"]["hello"]
        self.hello = hello["data"]
        self.step = 0

    def run(self, code: str, timeout: float = 60,
            give_up: Callable[[], str | None] | None = None) -> object:
        """`give_up`, asked every quarter of a second while the step runs, ends the wait
        early when it returns a reason (the program has ended, say)."""
        step = self.step
        self.step += 1
        self.fixture.page(f"/step/{self.id}/{step}", code, "text/javascript; charset=utf-8")
        what = f"step {step} of page {self.id}"
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                report = self.fixture.wait_report(
                    lambda r: isinstance(r["data"], dict) and r["data"].get("page") == self.id
                    and r["data"].get("step") == step,
                    left if give_up is None else min(left, 0.25), what)
                break
            except HarnessError:
                reason = give_up() if give_up else None
                if reason:
                    raise HarnessError(f"gave up waiting for {what}: {reason}")
                if time.monotonic() >= deadline:
                    raise
        result = report["data"]["result"]
        if "error" in result:
            raise HarnessError(f"the page's step failed: {result['error']}\n{code}")
        return result["value"]


def wait_page(fixture: Fixture, since: float, timeout: float = 40,
              origin: str | None = None) -> RemotePage:
    """The first driver page that said hello to `fixture` after the monotonic time `since`."""
    hello = fixture.wait_report(
        lambda r: r["time"] >= since and isinstance(r["data"], dict) and "hello" in r["data"]
        and (origin is None or r["data"].get("origin") == origin),
        timeout, "a fixture page to load")
    return RemotePage(fixture, hello)


class JS(str):
    """A script expression, put into a page call as it is (not as JSON)."""


def invoke_js(command: str, args: object | None = None) -> str:
    """The expression of a page call through the page-global API."""
    if args is None:
        return f"window.__OSTREL__.core.invoke({json.dumps(command)})"
    payload = args if isinstance(args, JS) else json.dumps(args)
    return f"window.__OSTREL__.core.invoke({json.dumps(command)}, {payload})"


# --------------------------------------------------------------------------- window sampling


_SAMPLE_RE = {
    "net": re.compile(r'^_NET_WM_NAME = "(.*)"\s*$', re.M),
    "wm": re.compile(r'^WM_NAME = "(.*)"\s*$', re.M),
    "hints": re.compile(r"^WM_HINTS (-?\d+)\s*$", re.M),
}


def _unquote(text: str) -> str:
    with contextlib.suppress(ValueError):
        return json.loads('"' + text + '"')
    return text


def sample(session: Session, window: str) -> dict:
    """_NET_WM_NAME, WM_NAME and the urgency bit of WM_HINTS, read in one xprop run."""
    out = session.x("xprop", "-id", window, "-notype", "-f", "WM_HINTS", "32i", " $0\n",
                    "WM_HINTS", "_NET_WM_NAME", "WM_NAME")
    found = {k: r.search(out) for k, r in _SAMPLE_RE.items()}
    hints = found["hints"]
    return {"time": time.monotonic(),
            "title": _unquote(found["net"].group(1)) if found["net"] else None,
            "wm_name": _unquote(found["wm"].group(1)) if found["wm"] else None,
            "urgent": bool(hints) and (int(hints.group(1)) & 256) != 0,
            "raw": out}


def record(session: Session, window: str, seconds: float, interval: float = 0.08) -> list[dict]:
    """Samples of the window for `seconds`."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append(sample(session, window))
        time.sleep(interval)
    return samples


def runs_of(values: list) -> list:
    """Consecutive equal values collapsed: [a, a, b, a, a] -> [a, b, a]."""
    out = []
    for value in values:
        if not out or out[-1] != value:
            out.append(value)
    return out


def wait_settled(session: Session, window: str, quiet: float = 1.6, timeout: float = 40) -> dict:
    """Waits until the title has been the base title, without urgency, for `quiet` seconds
    in a row (longer than a blink's beat); returns the last sample."""
    deadline = time.monotonic() + timeout
    since = None
    while time.monotonic() < deadline:
        s = sample(session, window)
        if s["title"] == BASE_TITLE and not s["urgent"]:
            since = since or s["time"]
            if s["time"] - since >= quiet:
                return s
        else:
            since = None
        time.sleep(0.08)
    raise HarnessError("the window did not settle on the base title")


# --------------------------------------------------------------------------- notifications


def pause_daemon(session: Session, paused: bool) -> None:
    """Paused, dunst holds new notifications back instead of drawing them. Drawing a tall
    stack of popups on Xvfb makes it answer in tenths of a second, which would pace a burst
    of notifications at a few per second; paused, it answers at once."""
    session.x("dunstctl", "set-paused", "true" if paused else "false", check=paused)


def clear_notifications(session: Session, timeout: float = 30) -> None:
    """Closes every notification on screen and every one dunst still holds back."""
    def empty():
        session.x("dunstctl", "close-all", check=False)
        counts = [session.x("dunstctl", "count", what, check=False).strip()
                  for what in ("displayed", "waiting")]
        return counts == ["0", "0"]
    wait_until(empty, timeout, "dunst to have nothing on screen or waiting", interval=0.1)


# --------------------------------------------------------------------------- registry


def reg(profile: Profile, *args: str) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    env.update(profile.env())
    return subprocess.run([REG_EXE, *args], env=env, capture_output=True, text=True, timeout=30)


def reg_values(profile: Profile, key: str) -> dict[str, tuple[str, str]] | None:
    """The values of a key as {name: (type, data)}; None when the key does not exist."""
    result = reg(profile, "query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"^    (\S+)    (REG_\w+)    ?(.*)$", line)
        if match:
            values[match.group(1)] = (match.group(2), match.group(3))
    return values


def unique(prefix: str) -> str:
    return f"{prefix}-{uuid.uuid4().hex[:8]}"
