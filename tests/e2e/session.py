"""End-to-end harness: a private desktop session for programs built on the GTK runtime.

A Session starts, each on its own and all bounded in time:
  - Xvfb on a free display (-displayfd);
  - on request (wayland=True), a headless sway beside it, for programs launched with
    Session.wayland_env() (the rest of the session stays on Xvfb);
  - a private D-Bus session bus (the same daemon dbus-run-session starts, run directly so
    that the harness owns its lifetime);
  - dunst, a real notification daemon, with a minimal configuration, and dbus-monitor
    recording every Notify call;
  - the fixture web servers: the "operator application" on http://127.0.0.1:3001 and
    http://localhost:3001, and a second origin that no grant names on port 3002;
and launches programs with private HOME and XDG folders (a Profile, which a test may reuse
across restarts), their HTTP(S) proxy set to a NetworkGuard, so nothing they request leaves
loopback. Everything is killed when the session closes.

Usage:
    with Session("name") as s:
        app = s.launch([binary, ...])
        app.wait_event(lambda e: e.get("event") == "ready")
        wid = s.window_of(app)
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable

from fixtures import Fixture, NetworkGuard, localhost_addresses
from harness_base import DEFAULT_TIMEOUT, HarnessError, kill_group, wait_until
from programs import Profile, Program
from wayland import Sway

HERE = Path(__file__).resolve().parent
ARTIFACTS = Path(os.environ.get("OSTREL_ARTIFACTS", HERE.parent / "artifacts"))

APP_PORT = 3001
OTHER_PORT = 3002


_DUNSTRC = """\
[global]
    monitor = 0
    follow = none
    width = 420
    height = 200
    origin = top-right
    offset = 10x10
    markup = full
    format = "<b>%s</b>\\n%b"
    idle_threshold = 0
    show_indicators = no
    sticky_history = yes
    history_length = 50
[urgency_low]
    timeout = 30
[urgency_normal]
    timeout = 30
[urgency_critical]
    timeout = 30
"""


class Session:
    def __init__(self, name: str, *, screen: str = "1600x1000x24", fixtures: bool = True,
                 notifications: bool = True, wayland: bool = False):
        self.name = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
        self.screen = screen
        self.want_fixtures = fixtures
        self.want_notifications = notifications
        self.want_wayland = wayland
        self.sway: Sway | None = None
        self.tmp = Path(tempfile.mkdtemp(prefix=f"ostrel-e2e-{self.name}-"))
        self.logs = self.tmp / "logs"
        self.logs.mkdir()
        self.display: str | None = None
        self.bus_address: str | None = None
        self.app: Fixture | None = None
        self.other: Fixture | None = None
        self.guard: NetworkGuard | None = None
        self._procs: list[subprocess.Popen] = []
        self._programs: list[Program] = []
        self._monitor_log = self.logs / "dbus-monitor.log"
        self._monitor_read = 0  # bytes of the log parsed so far, but for the tail
        self._monitor_tail = b""  # the last message, which may still be written
        self._monitor_calls: list[dict] = []
        self._profiles = 0
        self._dunst: subprocess.Popen | None = None

    # ---- lifetime

    def __enter__(self) -> "Session":
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def start(self) -> None:
        self.guard = NetworkGuard()
        self._start_xvfb()
        if self.want_wayland:
            self.sway = Sway(self.logs)
        if self.want_notifications:
            self._start_bus()
            self._start_dunst()
            self._start_monitor()
        if self.want_fixtures:
            self.app = Fixture(APP_PORT, localhost_addresses())
            self.other = Fixture(OTHER_PORT, localhost_addresses())

    def close(self) -> None:
        for program in self._programs:
            program.stop()
        for proc in reversed(self._procs):
            kill_group(proc)
        if self.sway:
            self.sway.close()
        for fixture in (self.app, self.other):
            if fixture:
                fixture.close()
        if self.guard:
            self.guard.close()
        if os.environ.get("OSTREL_E2E_KEEP"):
            print(f"session files kept in {self.tmp}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def _spawn(self, argv: list[str], log: str, **kwargs) -> subprocess.Popen:
        out = open(self.logs / log, "wb")
        proc = subprocess.Popen(argv, stdout=kwargs.pop("stdout", out), stderr=out,
                                start_new_session=True, env=kwargs.pop("env", self.base_env()),
                                **kwargs)
        out.close()
        self._procs.append(proc)
        return proc

    def _start_xvfb(self) -> None:
        read_end, write_end = os.pipe()
        try:
            self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                         "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_end,),
                        env=os.environ.copy())
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise HarnessError("Xvfb did not report its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise HarnessError("Xvfb ended before reporting its display: " +
                                       (self.logs / "xvfb.log").read_text())
                number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.display = ":" + number.decode().strip()

    def _start_bus(self) -> None:
        socket_path = self.tmp / "bus"
        proc = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address=unix:path={socket_path}", "--print-address=1"],
                           "dbus.log", stdout=subprocess.PIPE)
        assert proc.stdout is not None
        line = proc.stdout.readline().decode().strip()
        if not line:
            raise HarnessError("dbus-daemon did not start: " + (self.logs / "dbus.log").read_text())
        self.bus_address = line

    def _bus_name_has_owner(self, name: str) -> bool:
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.base_env(), capture_output=True, text=True, timeout=10)
        return "boolean true" in result.stdout

    def _start_dunst(self) -> None:
        config = self.tmp / "dunstrc"
        config.write_text(_DUNSTRC)
        self._dunst = self._spawn(["dunst", "-config", str(config)], "dunst.log")
        wait_until(lambda: self._bus_name_has_owner("org.freedesktop.Notifications"), 20,
                   "dunst to own org.freedesktop.Notifications")

    def _start_monitor(self) -> None:
        out = open(self._monitor_log, "wb")
        proc = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=out, stderr=subprocess.STDOUT, env=self.base_env(), start_new_session=True)
        out.close()
        self._procs.append(proc)
        # The monitor is listening once it has printed its own NameAcquired/NameLost lines.
        wait_until(lambda: self._monitor_log.stat().st_size > 0, 10, "dbus-monitor to listen")

    # ---- environment and programs

    def base_env(self) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GIO_", "GNOME_")) and
               k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "display",
                                 "desktop_session")}
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        env.update({
            "NO_AT_BRIDGE": "1",             # no accessibility bus activation
            "GSETTINGS_BACKEND": "memory",   # no dconf service
            "GIO_USE_VFS": "local",          # no gvfs daemons
            "GDK_BACKEND": "x11",
        })
        if self.guard:
            # Every request of the programs goes through the guard, loopback included. GIO's
            # libproxy resolver reads these variables; naming it keeps a desktop's own proxy
            # settings (the GNOME resolver) out of the way.
            env.update({"http_proxy": self.guard.url, "https_proxy": self.guard.url,
                        "HTTP_PROXY": self.guard.url, "HTTPS_PROXY": self.guard.url,
                        "GIO_USE_PROXY_RESOLVER": "libproxy"})
        return env

    def wayland_env(self) -> dict[str, str | None]:
        """What launch() takes to put a program on the session's sway instead of Xvfb."""
        if not self.sway:
            raise HarnessError("the session was started without Wayland")
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": self.sway.display, "DISPLAY": None}

    def profile(self) -> Profile:
        self._profiles += 1
        return Profile(self.tmp / f"profile-{self._profiles}")

    def copy_profile(self, seed: Profile) -> Profile:
        """A fresh copy of a used profile, without its runtime folder: a run that is
        killed cannot spoil the next one."""
        self._profiles += 1
        root = self.tmp / f"profile-{self._profiles}"
        shutil.copytree(seed.root, root, ignore=lambda folder, names:
                        ["runtime"] if Path(folder) == seed.root else [])
        return Profile(root)

    def launch(self, argv: list[str], profile: Profile | None = None,
               env: dict[str, str | None] | None = None, name: str | None = None) -> Program:
        """Starts a program; a variable given as None in `env` is removed."""
        profile = profile or self.profile()
        full_env = self.base_env()
        full_env.update(profile.env())
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        program = Program([str(a) for a in argv], full_env, self.logs,
                          name or f"program-{len(self._programs) + 1}")
        self._programs.append(program)
        return program

    # ---- X helpers

    def x(self, *argv: str, check: bool = True, timeout: float = 15) -> str:
        result = subprocess.run(list(argv), env=self.base_env(), capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise HarnessError(f"{argv[0]} failed ({result.returncode}): {result.stderr}")
        return result.stdout

    def window_of(self, program: Program, timeout: float = DEFAULT_TIMEOUT) -> str:
        """The visible top-level window of the program (by _NET_WM_PID)."""
        def find():
            out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(program.pid),
                         check=False)
            ids = out.split()
            return ids[0] if ids else None
        return wait_until(find, timeout, f"a window of pid {program.pid}", interval=0.2)

    def xprop(self, window: str, prop: str) -> str:
        return self.x("xprop", "-id", window, prop)

    def window_title(self, window: str) -> str:
        out = self.xprop(window, "_NET_WM_NAME")
        match = re.search(r'= "(.*)"\s*$', out, re.S)
        return json.loads('"' + match.group(1) + '"') if match else ""

    def urgent(self, window: str) -> bool:
        """The urgency bit (256) of WM_HINTS."""
        out = self.x("xprop", "-id", window, "-notype", "-f", "WM_HINTS", "32i", " $0\n",
                     "WM_HINTS")
        match = re.search(r"WM_HINTS\s+(-?\d+)", out)
        return bool(match) and (int(match.group(1)) & 256) != 0

    def focus(self, window: str) -> None:
        self.x("xdotool", "windowfocus", "--sync", window)

    def click(self, window: str, x: int, y: int, button: int = 1) -> None:
        """A click at (x, y) inside the window."""
        self.x("xdotool", "mousemove", "--sync", "--window", window, str(x), str(y))
        self.x("xdotool", "click", str(button))

    def type_text(self, text: str, delay_ms: int = 20) -> None:
        """Types into the focused window."""
        self.x("xdotool", "type", "--delay", str(delay_ms), "--", text, timeout=60)

    def key(self, *keys: str) -> None:
        """Presses keys, like "Return" or "ctrl+a", in the focused window."""
        self.x("xdotool", "key", "--", *keys)

    def focused_window(self) -> str:
        return self.x("xdotool", "getwindowfocus").strip()

    def helper_window(self) -> subprocess.Popen:
        """Another client's window (xlogo), to take the focus away from a program."""
        proc = self._spawn(["xlogo", "-geometry", "200x200+1300+700"], "xlogo.log")
        def find():
            out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                         check=False).split()
            if out:
                return out[0]
            out = self.x("xdotool", "search", "--onlyvisible", "--class", "xlogo",
                         check=False).split()
            return out[0] if out else None
        proc.window = wait_until(find, 15, "the xlogo window", interval=0.2)  # type: ignore
        return proc

    def close_window(self, window: str) -> None:
        """What a window manager does when the user closes a window: it sends the window a
        WM_DELETE_WINDOW message."""
        _send_wm_delete(self.display or "", int(window))

    def screenshot(self, name: str) -> Path:
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{name}.png"
        self.x("import", "-window", "root", str(path), timeout=30)
        return path

    def pixel(self, png: Path, x: int, y: int) -> tuple[int, int, int]:
        """The RGB value of one pixel of a screenshot."""
        channels = ",".join(f"%[fx:int(255*p{{{x},{y}}}.{c}+0.5)]" for c in "rgb")
        out = self.x("convert", str(png), "-format", channels, "info:")
        match = re.fullmatch(r"\s*(\d+),(\d+),(\d+)\s*", out)
        if not match:
            raise HarnessError(f"cannot read pixel: {out}")
        return tuple(int(v) for v in match.groups())  # type: ignore

    # ---- notifications

    def notify_calls(self) -> list[dict]:
        """Every Notify call seen on the bus, parsed from dbus-monitor's log. Calls that are
        followed by another message are parsed once and kept; images sent as pixels make
        the log grow by about a megabyte per call."""
        with open(self._monitor_log, "rb") as log:
            log.seek(self._monitor_read)
            new = log.read()
        self._monitor_read += len(new)
        blocks = re.split(rb"\n(?=method call )", self._monitor_tail + new)
        self._monitor_tail = blocks.pop()
        for block in blocks:
            call = _notify_call(block.decode("utf-8", "replace"))
            if call:
                self._monitor_calls.append(call)
        last = _notify_call(self._monitor_tail.decode("utf-8", "replace"))
        return self._monitor_calls + ([last] if last else [])

    def wait_notification(self, predicate: Callable[[dict], bool] = lambda n: True,
                          timeout: float = DEFAULT_TIMEOUT) -> dict:
        return wait_until(lambda: next((n for n in self.notify_calls() if predicate(n)), None),
                          timeout, "a Notify call on the session bus", interval=0.1)

    def hold_notification_daemon(self, held: bool) -> None:
        """Held, dunst is stopped: every Notify call waits on the bus for an answer, as
        behind a notification server that hangs. Released, it answers what waited."""
        assert self._dunst is not None, "the session has no notification daemon"
        os.killpg(self._dunst.pid, signal.SIGSTOP if held else signal.SIGCONT)

    def dunst_received(self) -> list[dict]:
        """What dunst received: closes every notification on screen, then reads dunst's
        history (appname, summary, body)."""
        self.x("dunstctl", "close-all", check=False)
        def history():
            out = self.x("dunstctl", "history", check=False)
            with contextlib.suppress(ValueError):
                data = json.loads(out)
                return [{k: v.get("data") for k, v in item.items()}
                        for group in data.get("data", []) for item in group]
            return []
        return wait_until(history, 10, "dunst's history")


# An image hint as dbus-monitor prints it: the struct's six numbers, then the pixels as hex.
_IMAGE_HINT = re.compile(
    r'string "(image-data|image_data|icon_data)"\s*variant\s+struct \{\s*'
    r'int32 (-?\d+)\s+int32 (-?\d+)\s+int32 (-?\d+)\s+boolean (true|false)\s+'
    r'int32 (-?\d+)\s+int32 (-?\d+)\s+array of bytes \[([0-9a-f\s]*)\]')


def _notify_call(block: str) -> dict | None:
    """One Notify call of dbus-monitor's log: app name, icon, summary, body, the hints
    that hold a text or a number, and the image hint (its numbers and its byte count)."""
    if "member=Notify" not in block:
        return None
    image = None
    found = _IMAGE_HINT.search(block)
    if found:
        name, width, height, rowstride, alpha, bits, channels, pixels = found.groups()
        image = {"hint": name, "width": int(width), "height": int(height),
                 "rowstride": int(rowstride), "has_alpha": alpha == "true",
                 "bits_per_sample": int(bits), "channels": int(channels),
                 "bytes": len(pixels.split())}
        block = block[:found.start(8)] + block[found.end(8):]
    strings = _dbus_values(block)
    if len(strings) < 5:
        return None
    hints = {name: value for name, value in re.findall(
        r'string "([^"]*)"\s*variant\s+(?:string "([^"]*)"|\w+ \S+)', block)}
    return {"app_name": strings[0], "icon": strings[2], "summary": strings[3],
            "body": strings[4], "hints": hints, "image": image}


def _dbus_values(block: str) -> list[str]:
    """The top-level values of a method call in dbus-monitor's text, in order."""
    values = []
    for match in re.finditer(r'^   (string|uint32|int32) ("((?:[^"\\]|\\.)*)"|\S+)', block, re.M):
        values.append(match.group(3) if match.group(3) is not None else match.group(2))
    return values


def _send_wm_delete(display_name: str, window: int) -> None:
    import ctypes
    import ctypes.util

    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]  # an XEvent is 24 longs

    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise HarnessError(f"cannot open display {display_name}")
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)
