"""End-to-end tests of pelmora-tessivo: the launcher page: the server it keeps and the
redirect."""

from __future__ import annotations

import time
import unittest

from pelmora_e2e import (APP_PORT, BASE_TITLE, GREEN_RGB, IDENTIFIER, LOGIN_QUERY,
                         PAGE_BACKGROUND, Run, close_to, config_button_spot, configure_server,
                         default_redirects, find_input, sample, wait_page, wait_until)
from program_case import REG_KEY_NOT_FOUND, ProgramCase, figure, print_figures


class LauncherTests(ProgramCase):
    def test_the_operator_saves_a_server_and_the_next_start_opens_it(self):
        s = self.session
        profile = s.profile()
        seen_form = {}

        def on_form(run: Run, row: int) -> None:
            # The window: title and inner size.
            self.assertEqual(sample(s, run.window)["wm_name"], BASE_TITLE)
            self.assertEqual(s.window_title(run.window), BASE_TITLE)
            # The window's identity is the application identifier, as its notifications'.
            self.assertEqual(s.xprop(run.window, "WM_CLASS").strip(),
                             f'WM_CLASS(STRING) = "{IDENTIFIER}", "{IDENTIFIER}"')
            self.assertEqual(run.geometry()[2:], (1200, 760))
            info = s.x("xwininfo", "-id", run.window)
            self.assertRegex(info, r"Width: 1200\n")
            self.assertRegex(info, r"Height: 760\n")
            run.artefact("e2e-program-launcher-form")
            # "Cancelar" with nothing stored does nothing: no navigation, the form stays.
            passed, blocked = len(s.guard.passed), len(s.guard.blocked)
            x, y = config_button_spot(run)
            for _ in range(3):
                run.click(x, y)
                time.sleep(0.15)
            time.sleep(1.0)
            self.assertEqual((len(s.guard.passed), len(s.guard.blocked)), (passed, blocked))
            self.assertIsNotNone(find_input(run.grab()))
            seen_form["row"] = row

        since = time.monotonic()
        run = configure_server(s, profile, f"http://127.0.0.1:{APP_PORT}", s.app,
                               on_form=on_form)
        self.runs.append(run)
        self.assertIn("row", seen_form)
        page = wait_page(s.app, since)
        self.assertEqual(page.hello["href"], f"http://127.0.0.1:{APP_PORT}{LOGIN_QUERY}")
        self.assertEqual(page.hello["api"], "object")
        self.assertEqual(page.hello["invoke"], "function")
        # The launcher replaced itself: no history entry to go back to.
        self.assertEqual(page.run("return history.length"), 1)
        self.assertEqual(run.close(), 0)
        self.runs.clear()

        # The next start goes to the saved server by itself, after the launcher's delay.
        redirects = default_redirects(s)
        since = time.monotonic()
        run = self.start(profile)
        reader = run.pixels()
        try:
            wait_until(lambda: close_to(reader.pixel(20, 20) or (0, 0, 0), GREEN_RGB, 3), 40,
                       "the fixture page to be painted", interval=0.02)
        finally:
            reader.close()
        page = wait_page(s.app, since)
        hello = next(r for r in s.app.reports if r["data"].get("hello") == page.id)
        opened_after = hello["time"] - run.program.started
        run.artefact("e2e-program-fixture-page")
        figure("second start: launch to the fixture page's first report (s)",
               round(opened_after, 3))
        self.assertGreaterEqual(opened_after, 0.7)
        self.assertEqual(page.hello["href"], f"http://127.0.0.1:{APP_PORT}{LOGIN_QUERY}")
        self.assertEqual(default_redirects(s), redirects, "the default server was opened")
        self.assert_clean_stderr(run)

    def test_with_nothing_stored_the_launcher_opens_the_default_server(self):
        s = self.session
        before = default_redirects(s)
        requests = len(s.app.requests)
        run = self.start(s.profile())
        # The loading screen is on screen for a moment only: keep a picture when one is
        # caught (dark background, no form).
        reader = run.pixels()
        try:
            while default_redirects(s) == before and time.monotonic() - run.program.started < 40:
                pixel = reader.pixel(20, 20)
                if pixel and close_to(pixel, PAGE_BACKGROUND, 3):
                    grab = run.grab()
                    if close_to(grab.pixel(20, 20), PAGE_BACKGROUND, 3) and not find_input(grab):
                        run.artefact("e2e-program-launcher-loading", grab)
                        figure("loading screen caught on a picture", True)
                    break
                time.sleep(0.01)
        finally:
            reader.close()
        wait_until(lambda: default_redirects(s) > before, 40,
                   "the launcher to open the default server")
        figure("first start: launch to the default server's CONNECT (s)",
               round(time.monotonic() - run.program.started, 3))
        self.assertGreaterEqual(time.monotonic() - run.program.started, 0.7)
        self.assertEqual(s.app.requests[requests:], [])
        self.assertEqual(s.window_title(run.window), BASE_TITLE)
        self.assert_clean_stderr(run, {REG_KEY_NOT_FOUND})


def tearDownModule():
    print_figures()


if __name__ == "__main__":
    unittest.main()
