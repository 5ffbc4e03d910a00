"""Fixtures of the end-to-end harness: web servers on loopback that pages report to, and the
network guard, the programs' proxy that keeps every request on loopback."""

from __future__ import annotations

import contextlib
import errno
import http.client
import http.server
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Callable, Iterable

from harness_base import DEFAULT_TIMEOUT, HarnessError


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
