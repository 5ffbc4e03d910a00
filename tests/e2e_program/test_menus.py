"""End-to-end tests of pelmora-tessivo: the page's menus on screen."""

from __future__ import annotations

import unittest

from pelmora_e2e import (GREEN_RGB, close_to, wait_until)
from program_case import OperatorPageCase


class MenuTests(OperatorPageCase):
    def test_a_popup_menu_shows_where_asked_or_at_the_pointer(self):
        run, page = self.open_operator_page()
        page.run("""
const invoke = window.__OSTREL__.core.invoke;
window.popupMenu = await invoke('plugin:menu|new', {kind: 'Menu',
    options: {items: [{text: 'Responder'}, {text: 'Encerrar'}]}});
return null;
""")
        popup = """
return await window.__OSTREL__.core.invoke('plugin:menu|popup',
    {rid: window.popupMenu[0], kind: 'Menu'%s});
"""
        pixels = run.pixels()
        try:
            def shown_at(x: int, y: int) -> bool:
                pixel = pixels.pixel(x + 20, y + 10)
                return pixel is not None and not close_to(pixel, GREEN_RGB)

            # The page is green where no menu covers it.
            self.assertFalse(shown_at(100, 100))
            self.assertIsNone(page.run(popup % ", at: {x: 100, y: 100}"))
            wait_until(lambda: shown_at(100, 100), 10, "the menu at the place asked for")
            self.session.key("Escape")
            wait_until(lambda: not shown_at(100, 100), 10, "the menu gone")

            self.session.x("xdotool", "mousemove", "--window", run.window, "400", "300")
            self.assertIsNone(page.run(popup % ""))
            wait_until(lambda: shown_at(400, 300), 10, "the menu at the pointer")
            self.session.key("Escape")
        finally:
            pixels.close()
        self.assert_clean_stderr(run)


if __name__ == "__main__":
    unittest.main()
