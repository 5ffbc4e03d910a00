"""What the end-to-end tests of pelmora-tessivo share: a test case that opens its own
private session (tests/e2e/session.py: Xvfb, a session bus with dunst, fixture servers on
127.0.0.1/localhost ports 3001 (granted) and 3002 (not granted), and a proxy that refuses
everything beyond loopback), starts the program in it and checks what leaves it; a case that
calls from the operator application's page; and the figures that cases print.

Each group of cases is a module test_<group>.py of its own.
"""

from __future__ import annotations

import html
import re
import sys
import time
import unittest
from pathlib import Path

from pelmora_e2e import (APP_PORT, DEFAULT_SERVER_CONNECT, LOGIN_PATH, PROGRAM, REG_EXE, Run,
                         configure_server, driver_page, open_session, start, wait_page)

# What reg.exe (run by the program with its standard streams inherited) writes to standard
# error when the settings query finds no key: the only line a start may show there.
REG_KEY_NOT_FOUND = "ERROR: The system was unable to find the specified registry key or value."

FIGURES: dict[str, object] = {}


def figure(name: str, value: object) -> None:
    FIGURES[name] = value
    print(f"\n[figure] {name}: {value}", file=sys.stderr, flush=True)


def rendered(notification: dict) -> str:
    """The text dunst shows for a notification of its history: its formatted markup with
    the tags applied (dropped) and the entities resolved."""
    return html.unescape(re.sub(r"<[^>]*>", "", notification.get("message") or ""))


class ProgramCase(unittest.TestCase):
    session = None
    wayland = False  # a headless sway beside Xvfb

    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not Path(PROGRAM).exists():
            raise unittest.SkipTest("PELMORA_PROGRAM does not name the program")
        if not REG_EXE or not Path(REG_EXE).exists():
            raise unittest.SkipTest("reg.exe is not beside the program")
        cls.session = open_session(cls.__name__, wayland=cls.wayland)
        s = cls.session
        s.app.page(LOGIN_PATH, driver_page("Operador (fixture 3001)"))
        s.other.page("/other", driver_page("Outra origem (fixture 3002)", "#7f1d1d"))
        cls.runs: list[Run] = []

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            for run in cls.runs:
                run.close(timeout=5)
            cls.session.close()

    def tearDown(self):
        # Nothing may leave the machine: the only request the guard ever refuses is the
        # launcher's redirect to the default public server.
        if self.session:
            self.assertEqual(set(self.session.guard.blocked) - {DEFAULT_SERVER_CONNECT}, set(),
                             "requests beyond loopback")
        for run in self.runs:
            run.close()
        self.runs.clear()

    def start(self, profile, **kwargs) -> Run:
        run = start(self.session, profile, **kwargs)
        self.runs.append(run)
        return run

    def assert_clean_stderr(self, run: Run, allowed: set[str] = frozenset()) -> None:
        extra = [line for line in run.stderr_lines() if line not in allowed]
        self.assertEqual(extra, [], "unexpected lines on the program's standard error")


class OperatorPageCase(ProgramCase):
    """Cases that call from the operator application's page, on a granted origin, after
    the server was saved once through the launcher."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.profile = cls.session.profile()
        run = configure_server(cls.session, cls.profile, f"http://127.0.0.1:{APP_PORT}",
                               cls.session.app)
        run.close()

    def start_program(self) -> Run:
        return self.start(self.profile)

    def open_operator_page(self):
        since = time.monotonic()
        run = self.start_program()
        page = wait_page(self.session.app, since)
        self.assertEqual(page.hello["origin"], f"http://127.0.0.1:{APP_PORT}")
        return run, page


def print_figures() -> None:
    """Each test module's tearDownModule: the figures its cases noted, once more at the end."""
    if FIGURES:
        print("\nfigures:", file=sys.stderr)
        for name, value in FIGURES.items():
            print(f"  {name}: {value}", file=sys.stderr)
