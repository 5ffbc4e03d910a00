"""End-to-end tests of pelmora-tessivo: the window and its attention request on a Wayland
session."""

from __future__ import annotations

import time
import unittest

from pelmora_e2e import (ALERT_TITLE, BASE_TITLE, IDENTIFIER, invoke_js, runs_of, start_wayland,
                         wait_until)
from program_case import OperatorPageCase, figure, print_figures


class WaylandTests(OperatorPageCase):
    """The program on a Wayland session: its window's title and identity, and the alert's
    attention request, which goes to the compositor as an activation (sway marks the view
    and its workspace urgent)."""

    wayland = True

    # The server is saved through the launcher's form once, on Xvfb, where the test can
    # type; the profile then opens the operator page by itself on sway.
    def start_program(self):
        run = start_wayland(self.session, self.profile)
        self.runs.append(run)
        return run

    @staticmethod
    def wait_focus(run, focused: bool) -> None:
        # The compositor's focus: with no input devices, sway gives the window no keyboard,
        # so the page itself never has the focus here.
        wait_until(lambda: run.sample()["focused"] == focused, 15,
                   f"the view's focus to be {focused}")

    def alert(self, page, sender: str) -> float:
        t_call = time.monotonic()
        self.assertEqual(
            page.run(f"return await outcome({invoke_js('trigger_message_alert', {'sender': sender})});"),
            {"resolved": None})
        return t_call

    def assert_blinked(self, samples: list[dict], t_call: float) -> None:
        """The view's name alternated through the blink and settled on the base title."""
        titles = [x["title"] for x in samples]
        self.assertEqual(set(titles) - {ALERT_TITLE, BASE_TITLE}, set(), titles)
        alternation = runs_of(titles)
        if alternation[0] == BASE_TITLE:
            alternation = alternation[1:]
        self.assertGreaterEqual(alternation.count(ALERT_TITLE), 8, alternation)
        last_alert = max(x["time"] for x in samples if x["title"] == ALERT_TITLE)
        self.assertGreaterEqual(last_alert - t_call, 8.0)
        self.assertEqual(samples[-1]["title"], BASE_TITLE)
        self.assertTrue(all(x["title"] == BASE_TITLE for x in samples
                            if x["time"] > last_alert + 0.1))

    def test_the_window_opens_with_the_configured_title_and_identity(self):
        run, _ = self.open_operator_page()
        view = run.view()
        self.assertEqual((view["shell"], view["app_id"], view["name"]),
                         ("xdg_shell", IDENTIFIER, BASE_TITLE))
        self.assertEqual(run.close(), 0)
        self.runs.remove(run)
        self.assert_clean_stderr(run)

    def test_an_alert_while_the_window_is_focused_does_not_mark_it(self):
        run, page = self.open_operator_page()
        self.wait_focus(run, True)
        t_call = self.alert(page, "Bia")
        samples = run.record(t_call + 11.5 - time.monotonic())
        self.assert_blinked(samples, t_call)
        self.assertEqual({(x["focused"], x["urgent"], x["workspace_urgent"]) for x in samples},
                         {(True, False, False)})
        self.assert_clean_stderr(run)

    def test_an_alert_while_another_workspace_is_focused_marks_the_window_urgent(self):
        sway = self.session.sway
        run, page = self.open_operator_page()
        home = run.sample()["workspace"]
        sway.command("workspace away")
        self.wait_focus(run, False)
        self.assertEqual(run.sample()["urgent"], False)
        t_call = self.alert(page, "Caio")
        samples = run.record(4.0)
        marked = next((x for x in samples if x["urgent"]), None)
        self.assertIsNotNone(marked, runs_of([(x["title"], x["urgent"]) for x in samples]))
        figure("wayland: alert call to the view marked urgent (s)",
               round(marked["time"] - t_call, 2))
        self.assertLess(marked["time"] - t_call, 1.5)
        self.assertEqual((marked["workspace"], marked["workspace_urgent"]), (home, True))
        self.assertEqual({x["urgent"] for x in samples if x["time"] >= marked["time"]}, {True})

        # The operator comes back: the compositor clears the mark on focus, and the later
        # beats do not mark the focused window again.
        sway.command(f"workspace {home}")
        back = time.monotonic()
        self.wait_focus(run, True)
        samples += run.record(t_call + 11.5 - time.monotonic())
        later = [x for x in samples if x["time"] > back + 0.6]
        self.assertGreater(len(later), 20)
        self.assertEqual({(x["urgent"], x["workspace_urgent"]) for x in later}, {(False, False)})
        self.assert_blinked(samples, t_call)
        self.assert_clean_stderr(run)


def tearDownModule():
    print_figures()


if __name__ == "__main__":
    unittest.main()
