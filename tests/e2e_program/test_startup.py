"""End-to-end tests of pelmora-tessivo: the start without a display."""

from __future__ import annotations

import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from pelmora_e2e import PROGRAM
from program_case import figure, print_figures


class StartupTests(unittest.TestCase):
    def test_without_a_display_the_start_fails_with_its_line_and_exit_code_101(self):
        if not PROGRAM or not Path(PROGRAM).exists():
            raise unittest.SkipTest("PELMORA_PROGRAM does not name the program")
        with tempfile.TemporaryDirectory(prefix="pelmora-no-display-") as home:
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_"))
                   and k not in ("DISPLAY", "HOME")}
            env.update({"HOME": home, "DBUS_SESSION_BUS_ADDRESS": "disabled:",
                         "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
                         "XDG_CACHE_HOME": f"{home}/cache"})
            started = time.monotonic()
            done = subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
            figure("start without a display: launch to exit (s)",
                   round(time.monotonic() - started, 3))
        lines = done.stderr.decode("utf-8", "replace").splitlines()
        self.assertEqual(done.returncode, 101, lines)
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^thread 'main' stopped at \S*desktop/src/startup\.cpp:\d+:\d+:$")
        self.assertEqual(lines[1], "erro ao iniciar a Pelmora: failed to initialise GTK (no display?)")
        self.assertEqual(done.stdout, b"")


def tearDownModule():
    print_figures()


if __name__ == "__main__":
    unittest.main()
