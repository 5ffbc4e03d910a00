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
import errno
import http.client
import http.server
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Any, Callable, Iterable

HERE = Path(__file__).resolve().parent
ARTIFACTS = Path(os.environ.get("OSTREL_ARTIFACTS", HERE.parent / "artifacts"))

APP_PORT = 3001
OTHER_PORT = 3002
DEFAULT_TIMEOUT = 30.0


class HarnessError(AssertionError):
    pass


def wait_until(predicate: Callable[[], Any], timeout: float = DEFAULT_TIMEOUT,
               what: str = "a condition", interval: float = 0.05) -> Any:
    """Polls until predicate() is truthy and returns its value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def _kill_group(proc: subprocess.Popen | None, grace: float = 3.0) -> None:
    if proc is None or proc.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=grace)


# --------------------------------------------------------------------------- fixtures


class _QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A program that is ended drops its keep-alive connections: not news.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class Fixture:
    """A web server on loopback. Pages are registered by path; pages POST their results to
    /report (JSON), which the fixture keeps in order. Every answer allows any origin, so
    pages of other origins may report too."""

    def __init__(self, port: int, hosts: Iterable[str]):
        self.port = port
        self.pages: dict[str, tuple[str, bytes]] = {}
        self.reports: list[dict] = []
        self.requests: list[str] = []
        self._cond = threading.Condition()
        self._servers: list[http.server.ThreadingHTTPServer] = []
        self._threads: list[threading.Thread] = []
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # quiet
                pass

            def _cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")

            def do_OPTIONS(self):
                self.send_response(204)
                self._cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with fixture._cond:
                    fixture.requests.append(self.path)
                page = fixture.pages.get(path)
                if page is None:
                    self.send_response(404)
                    body = b"not found"
                    ctype = "text/plain"
                else:
                    ctype, body = page
                    self.send_response(200)
                self._cors()
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                try:
                    data = json.loads(raw.decode("utf-8") or "null")
                except ValueError:
                    data = {"unparsed": raw.decode("utf-8", "replace")}
                entry = {"path": self.path, "origin": self.headers.get("Origin"),
                         "host": self.headers.get("Host"), "data": data,
                         "time": time.monotonic()}
                with fixture._cond:
                    fixture.reports.append(entry)
                    fixture._cond.notify_all()
                self.send_response(204)
                self._cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

        for host in hosts:
            family = socket.AF_INET6 if ":" in host else socket.AF_INET

            class Server(_QuietServer):
                address_family = family
                allow_reuse_address = True

            server = self._bind(Server, host, port, Handler)
            if self.port == 0:  # an ephemeral port: the first server picks it
                self.port = port = server.server_address[1]
            thread = threading.Thread(target=server.serve_forever, daemon=True)
            thread.start()
            self._servers.append(server)
            self._threads.append(thread)

    def _bind(self, server_class, host: str, port: int, handler):
        """Binds, waiting while another test run holds the port (the fixture ports are
        fixed; runs of other builds on this machine take turns)."""
        deadline = time.monotonic() + float(os.environ.get("OSTREL_E2E_PORT_WAIT", "600"))
        noted = False
        while True:
            try:
                return server_class((host, port), handler)
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    self.close()
                    raise HarnessError(f"fixture cannot listen on [{host}]:{port}: {error}")
                if not noted:
                    print(f"fixture: [{host}]:{port} is in use; waiting for it", flush=True)
                    noted = True
                time.sleep(1)

    def page(self, path: str, html: str, content_type: str = "text/html; charset=utf-8") -> str:
        self.pages[path] = (content_type, html.encode("utf-8"))
        return path

    def wait_report(self, predicate: Callable[[dict], bool] = lambda r: True,
                    timeout: float = DEFAULT_TIMEOUT, what: str = "a report") -> dict:
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for report in self.reports:
                    if predicate(report):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(
                        f"timed out waiting for {what} on port {self.port}; got {self.reports!r}")
                self._cond.wait(left)

    def close(self) -> None:
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers.clear()


def localhost_addresses() -> list[str]:
    """127.0.0.1, and ::1 when "localhost" resolves there too."""
    hosts = ["127.0.0.1"]
    with contextlib.suppress(OSError):
        for info in socket.getaddrinfo("localhost", None):
            if info[0] == socket.AF_INET6 and info[4][0] == "::1" and "::1" not in hosts:
                hosts.append("::1")
    return hosts


class NetworkGuard:
    """The programs' HTTP and HTTPS proxy (set through http_proxy / https_proxy, which WebKit
    follows), so that no request leaves loopback. Requests to loopback addresses are passed
    through; an origin given to route() is served by a local fixture (for pages that must
    appear to come from, say, a LAN address); everything else is refused and noted in
    `blocked` ("CONNECT host:port" for HTTPS, the full URL for HTTP)."""

    _LOOPBACK = re.compile(r"^(127\.\d+\.\d+\.\d+|localhost|\[?::1\]?)$")
    _HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te",
            "trailer", "transfer-encoding", "upgrade"}

    def __init__(self):
        if not list(Path("/usr/lib").glob("*/gio/modules/libgiolibproxy.so")):
            raise HarnessError("the network guard needs GIO's libproxy module (glib-networking)")
        self.routes: dict[str, int] = {}
        self.blocked: list[str] = []
        self.passed: list[str] = []
        guard = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _refuse(self, what: str) -> None:
                guard.blocked.append(what)
                body = b"blocked by the test network guard"
                self.send_response(502)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def do_CONNECT(self):
                self._refuse("CONNECT " + self.path)

            def _forward(self):
                url = urllib.parse.urlsplit(self.path)
                if url.scheme != "http" or not url.hostname:
                    self._refuse(f"{self.command} {self.path}")
                    return
                origin = f"http://{url.netloc}"
                if origin in guard.routes:
                    target = ("127.0.0.1", guard.routes[origin])
                elif guard._LOOPBACK.match(url.hostname):
                    target = (url.hostname, url.port or 80)
                else:
                    self._refuse(f"{self.command} {self.path}")
                    return
                guard.passed.append(f"{self.command} {self.path}")
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                headers = {k: v for k, v in self.headers.items() if k.lower() not in guard._HOP}
                path = url.path or "/"
                if url.query:
                    path += "?" + url.query
                connection = http.client.HTTPConnection(*target, timeout=20)
                try:
                    connection.request(self.command, path, body=body, headers=headers)
                    response = connection.getresponse()
                    data = response.read()
                    self.send_response(response.status, response.reason)
                    for name, value in response.getheaders():
                        if name.lower() not in guard._HOP and name.lower() != "content-length":
                            self.send_header(name, value)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                finally:
                    connection.close()

            do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = do_DELETE = _forward

        self._server = _QuietServer(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def route(self, origin: str, fixture: "Fixture") -> None:
        """Serves http://host:port (as the page sees it) from a local fixture."""
        self.routes[origin.rstrip("/")] = fixture.port

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()


# --------------------------------------------------------------------------- programs


class Profile:
    """Private HOME and XDG folders for one user of a program; reuse it across restarts."""

    def __init__(self, root: Path):
        self.root = root
        self.home = root / "home"
        self.data = root / "data"
        self.config = root / "config"
        self.cache = root / "cache"
        self.state = root / "state"
        self.runtime = root / "runtime"
        for folder in (self.home, self.data, self.config, self.cache, self.state, self.runtime):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)

    def env(self) -> dict[str, str]:
        return {"HOME": str(self.home), "XDG_DATA_HOME": str(self.data),
                "XDG_CONFIG_HOME": str(self.config), "XDG_CACHE_HOME": str(self.cache),
                "XDG_STATE_HOME": str(self.state), "XDG_RUNTIME_DIR": str(self.runtime)}


class Program:
    """A launched program. Its standard output is read line by line; lines that are JSON
    objects are its events. Standard error goes to a file."""

    def __init__(self, argv: list[str], env: dict[str, str], log_dir: Path, name: str):
        self.argv = argv
        self.stdout_lines: list[str] = []
        self.events: list[dict] = []
        self._cond = threading.Condition()
        self.stderr_path = log_dir / f"{name}.stderr"
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def pid(self) -> int:
        return self.proc.pid

    def _read(self) -> None:
        assert self.proc.stdout is not None
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            event = None
            if line.startswith("{"):
                with contextlib.suppress(ValueError):
                    event = json.loads(line)
            with self._cond:
                self.stdout_lines.append(line)
                if isinstance(event, dict):
                    event["_time"] = time.monotonic()
                    self.events.append(event)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_event(self, predicate: Callable[[dict], bool], timeout: float = DEFAULT_TIMEOUT,
                   what: str = "an event", after: int = 0) -> dict:
        """The first event (from index `after`) that matches."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for event in self.events[after:]:
                    if predicate(event):
                        return event
                if self.proc.poll() is not None and not self._reader.is_alive():
                    raise HarnessError(f"{what}: the program ended with {self.proc.returncode}; "
                                       f"stderr: {self.stderr()[-2000:]}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out waiting for {what}; events: {self.events!r}; "
                                       f"stderr: {self.stderr()[-2000:]}")
                self._cond.wait(min(left, 0.2))

    def send(self, command: dict) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.write((json.dumps(command) + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def stderr(self) -> str:
        self._stderr.flush()
        return self.stderr_path.read_text("utf-8", "replace")

    def wait_exit(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not end within {timeout:.0f} s")

    def stop(self) -> None:
        _kill_group(self.proc)
        self._reader.join(timeout=5)
        with contextlib.suppress(OSError):
            if self.proc.stdin:
                self.proc.stdin.close()
        self._stderr.close()

    def descendants(self) -> list[int]:
        """Pids of the program's child processes, recursively (its WebKit processes)."""
        found: list[int] = []
        pending = [self.pid]
        while pending:
            parent = pending.pop()
            for task in Path(f"/proc/{parent}/task").glob("*"):
                with contextlib.suppress(OSError):
                    for child in (task / "children").read_text().split():
                        found.append(int(child))
                        pending.append(int(child))
        return found

    def tree_pss_kib(self) -> int:
        """The proportional set size of the program and its child processes, in KiB: shared
        pages are split among the processes that share them, so the sum counts each once."""
        return sum(pss_kib(pid) for pid in [self.pid, *self.descendants()])


def pss_kib(pid: int) -> int:
    """The proportional set size of one process in KiB (0 once it has ended)."""
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


class MemoryWatch:
    """Samples a program's process tree (Program.tree_pss_kib) in the background and keeps
    the peak. With a ceiling, the whole tree is killed at the first sample past it, and
    `exceeded` says so: a program whose memory runs away is stopped before it takes the
    machine's. Use it as a context manager around the work to watch."""

    def __init__(self, program: "Program", interval: float = 0.1,
                 ceiling_kib: int | None = None):
        self.program = program
        self.interval = interval
        self.ceiling_kib = ceiling_kib
        self.peak_kib = 0
        self.exceeded = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self) -> "MemoryWatch":
        self.sample()
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join(timeout=10)
        if not self.exceeded:
            self.sample()

    def give_up(self) -> str | None:
        """Why waiting on the program is pointless now, if it is: for RemotePage.run."""
        if self.exceeded:
            return f"its process tree passed {self.ceiling_kib // 1024} MiB and was killed"
        code = self.program.proc.poll()
        if code is not None:
            return f"the program ended with {code}"
        return None

    def sample(self) -> int:
        now = self.program.tree_pss_kib()
        self.peak_kib = max(self.peak_kib, now)
        if self.ceiling_kib is not None and now > self.ceiling_kib and not self.exceeded:
            self.exceeded = True
            self._kill_tree()
        return now

    def _kill_tree(self) -> None:
        # Every process found, then the group: a child that began a session of its own is
        # not in the program's group.
        for pid in [*self.program.descendants(), self.program.pid]:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.kill(pid, signal.SIGKILL)
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.program.pid, signal.SIGKILL)

    def _watch(self) -> None:
        while not self._stop.wait(self.interval) and not self.exceeded:
            if self.program.proc.poll() is not None:
                return
            self.sample()


# --------------------------------------------------------------------------- Wayland


class Sway:
    """A headless sway (no outputs but a virtual one, software rendering, no input devices,
    no Xwayland) in a folder of its own: its XDG_RUNTIME_DIR holds the Wayland socket, which
    programs reach by its absolute path, and the IPC socket that swaymsg talks to.

    sway refuses to run as root: run by root, it runs as the unprivileged user USER (made
    when missing); root still connects to its sockets."""

    USER = "ostrel-compositor"
    _CONFIG = ("xwayland disable\n"
               "output HEADLESS-1 resolution 1600x1000 position 0 0\n")

    def __init__(self, logs: Path):
        if not shutil.which("sway") or not shutil.which("swaymsg"):
            raise HarnessError("the Wayland session needs sway and swaymsg (scripts/setup)")
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-sway-"))
        self.runtime = self.root / "runtime"
        self.runtime.mkdir(mode=0o700)
        (self.root / "config").write_text(self._CONFIG)
        user = self._user() if os.geteuid() == 0 else None
        if user:
            for path in (self.root, self.runtime, self.root / "config"):
                os.chown(path, user.pw_uid, user.pw_gid)
        self.root.chmod(0o755)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.root),
               "XDG_RUNTIME_DIR": str(self.runtime), "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        out = open(logs / "sway.log", "wb")
        ids = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []} if user else {}
        self.proc = subprocess.Popen(["sway", "-c", str(self.root / "config")], env=env,
                                     stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True, cwd=self.root, **ids)
        out.close()
        self._log = logs / "sway.log"
        self.display = str(wait_until(self._socket("wayland-[0-9]"), 20, "sway's Wayland socket"))
        self.ipc = str(wait_until(self._socket("sway-ipc.*.sock"), 20, "sway's IPC socket"))
        wait_until(lambda: self._ready(), 20, "sway to answer on its IPC socket")

    @classmethod
    def _user(cls) -> pwd.struct_passwd:
        with contextlib.suppress(KeyError):
            return pwd.getpwnam(cls.USER)
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                        "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", cls.USER],
                       check=True, capture_output=True, timeout=30)
        return pwd.getpwnam(cls.USER)

    def _socket(self, pattern: str) -> Callable[[], Path | None]:
        def find():
            if self.proc.poll() is not None:
                raise HarnessError("sway ended: " + self._log.read_text("utf-8", "replace")[-3000:])
            return next((p for p in self.runtime.glob(pattern) if p.is_socket()), None)
        return find

    def _ready(self) -> bool:
        return self.msg("-t", "get_version", check=False) is not None

    def msg(self, *args: str, check: bool = True) -> Any:
        """swaymsg with its JSON answer parsed (None when it failed and check is off)."""
        result = subprocess.run(["swaymsg", "-s", self.ipc, "-r", *args], capture_output=True,
                                text=True, timeout=15)
        if result.returncode != 0:
            if check:
                raise HarnessError(f"swaymsg {' '.join(args)} failed: {result.stderr}{result.stdout}")
            return None
        return json.loads(result.stdout) if result.stdout.strip() else None

    def command(self, command: str) -> None:
        """Runs a sway command ("workspace 2", "[pid=12] kill") and checks that it took."""
        answers = self.msg(command)
        if not all(a.get("success") for a in answers or []):
            raise HarnessError(f"sway refused {command!r}: {answers}")

    def tree(self) -> dict:
        return self.msg("-t", "get_tree")

    def view_of(self, pid: int) -> dict | None:
        """The view of the process pid, with the name of its workspace ("workspace") and
        whether the workspace is urgent ("workspace_urgent")."""
        def walk(node: dict, workspace: dict | None):
            if node.get("type") == "workspace":
                workspace = node
            if node.get("pid") == pid and node.get("type") in ("con", "floating_con"):
                return dict(node, workspace=workspace and workspace.get("name"),
                            workspace_urgent=bool(workspace and workspace.get("urgent")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child, workspace)
                if found:
                    return found
            return None
        return walk(self.tree(), None)

    def close(self) -> None:
        _kill_group(self.proc)
        shutil.rmtree(self.root, ignore_errors=True)


# --------------------------------------------------------------------------- the session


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
            _kill_group(proc)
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
