"""End-to-end tests of pelmora-tessivo: the bounded work of page calls that once froze, crashed
or swelled the program."""

from __future__ import annotations

import json
import os
import time
import unittest

import bounded_work
from pelmora_e2e import (GREEN_RGB, MemoryWatch, Run, close_to, wait_page, wait_until)
from program_case import OperatorPageCase, figure, print_figures


class BoundedWorkTests(OperatorPageCase):
    """Calls of a granted page that once made the program do unbounded work for a few
    bytes: each is refused, or done within its bound, and the next call is answered at once
    while the program's process tree (its WebKit processes with it) stays small."""

    # Generous for a loaded machine, and far from the tens of seconds, gigabytes and crashes
    # that these calls used to cost. Past twice the memory bound the program is killed, so
    # that a fault fails the test at once instead of taking the machine's memory.
    AT_ONCE_MS = 5000
    MEMORY_BOUND_KIB = 1 << 20  # 1 GiB

    def watch(self, run: Run) -> MemoryWatch:
        return MemoryWatch(run.program, ceiling_kib=2 * self.MEMORY_BOUND_KIB)

    def assert_answered_at_once(self, answer: dict, what: str) -> None:
        self.assertIn("resolved", answer, what)
        figure(f"{what}: answered after (ms)", round(answer["ms"], 1))
        self.assertLess(answer["ms"], self.AT_ONCE_MS, what)

    def assert_small(self, run: Run, memory: MemoryWatch, what: str) -> None:
        figure(f"{what}: peak PSS of the process tree (MiB)", memory.peak_kib // 1024)
        self.assertLess(memory.peak_kib, self.MEMORY_BOUND_KIB, what)
        self.assertIsNone(run.program.proc.poll(), "the program ended")
        self.assert_clean_stderr(run)

    def test_a_shared_submenu_fan_out_is_refused_and_a_menu_at_the_bound_is_shown(self):
        run, page = self.open_operator_page()
        with self.watch(run) as memory:
            # The widest submenu that can be made shows 4096 (empty) submenus; one holding it
            # 4096 times, or a menu holding it, is refused. The menu, left empty, is shown.
            fan = page.run(bounded_work.fan_out_js(), timeout=120, give_up=memory.give_up)
            self.assertEqual(fan["fan"]["rejected"], bounded_work.TOO_MANY_SHOWN)
            self.assertEqual(fan["append"]["rejected"], bounded_work.TOO_MANY_SHOWN)
            self.assertEqual(fan["windowMenu"]["resolved"], None)
            self.assert_answered_at_once(fan["next"], "fan-out: the next call")
            for step in ("fan", "append", "windowMenu"):
                figure(f"fan-out: {step} answered after (ms)", round(fan[step]["ms"], 1))
            # An empty menu bar takes no room: the page reaches the window's top.
            self.assertTrue(close_to(run.grab().pixel(20, 2), GREEN_RGB), "a menu bar")

            # A menu of 4096 items goes into the window's menu bar. One that passed the bound
            # through a submenu of its own, while it was not shown, is refused when shown;
            # once shown, the submenu cannot grow it again.
            shown = page.run("""
const invoke = window.__OSTREL__.core.invoke;
const leaf = [%(leaf)d, 'Submenu'];
const part = await invoke('plugin:menu|new', {kind: 'Submenu',
    options: {text: 'parte', items: Array(4095).fill(leaf)}});
const menu = await invoke('plugin:menu|new', {kind: 'Menu',
    options: {items: [[part[0], 'Submenu']]}});
const grow = {rid: part[0], kind: 'Submenu', items: [leaf]};
const grown = await outcome(invoke('plugin:menu|append', grow));
const past = {
  windowMenu: await outcome(invoke('plugin:menu|set_as_window_menu', {rid: menu[0]})),
  popup: await outcome(invoke('plugin:menu|popup', {rid: menu[0], kind: 'Menu'})),
};
const removed = await outcome(invoke('plugin:menu|remove_at',
    {rid: part[0], kind: 'Submenu', position: 0}));
const t0 = performance.now();
const atBound = await outcome(invoke('plugin:menu|set_as_window_menu', {rid: menu[0]}));
atBound.ms = performance.now() - t0;
const inUse = await outcome(invoke('plugin:menu|append', grow));
const items = (await invoke('plugin:menu|items', {rid: part[0], kind: 'Submenu'})).length;
return {grown, past, removed: 'resolved' in removed, atBound, inUse, items};
""" % {"leaf": fan["leaf"]}, timeout=120, give_up=memory.give_up)
            wait_until(lambda: not close_to(run.grab().pixel(20, 2), GREEN_RGB), 10,
                       "the window's menu bar above the page")
            next_call = page.run(bounded_work.next_call_js(), give_up=memory.give_up)
        self.assertEqual(shown["grown"], {"resolved": None})
        self.assertEqual(shown["past"], {"windowMenu": {"rejected": bounded_work.TOO_MANY_SHOWN},
                                         "popup": {"rejected": bounded_work.TOO_MANY_SHOWN}})
        self.assertTrue(shown["removed"])
        # The window's previous menu, the empty one, comes back as the answer.
        self.assertEqual(shown["atBound"]["resolved"][2], "Menu")
        figure("fan-out: a window menu of 4096 items shown after (ms)",
               round(shown["atBound"]["ms"], 1))
        self.assertEqual(shown["inUse"],
                         {"rejected": "the window menu would show more than 4096 items"})
        self.assertEqual(shown["items"], 4095)
        self.assert_answered_at_once(next_call, "fan-out: a call after the window menu")
        self.assert_small(run, memory, "fan-out")

    def test_a_chain_of_submenus_built_over_many_calls_stops_at_32_levels(self):
        # Past the 32nd link every call is refused in the same way, so 2,000 calls (a few
        # seconds through the bridge) show what the 100,000 of the headless test do.
        calls = 2000
        run, page = self.open_operator_page()
        with self.watch(run) as memory:
            chain = page.run(bounded_work.chain_js(calls), timeout=180, give_up=memory.give_up)
            figure(f"chain: {calls} calls of new answered within (ms)", round(chain["callsMs"], 1))
            self.assertEqual(chain["accepted"], bounded_work.MENU_LEVELS)
            self.assertEqual(chain["refusals"], {json.dumps(bounded_work.TOO_DEEP):
                                                 calls - bounded_work.MENU_LEVELS})
            self.assertEqual(chain["append"]["rejected"], bounded_work.TOO_DEEP)
            self.assertEqual(chain["windowMenu"]["resolved"], None)
            self.assert_answered_at_once(chain["next"], "chain: the next call")

            # 32 links below the menu: shown by the window; then the innermost link takes
            # no item.
            deepest = page.run("""
const invoke = window.__OSTREL__.core.invoke;
const chain = %(chain)s;
const append = (rid, kind, items) => outcome(invoke('plugin:menu|append', {rid, kind, items}));
return {
  tooDeep: await append(%(menu)d, 'Menu', [[chain[32], 'Submenu']]),
  atBound: await append(%(menu)d, 'Menu', [[chain[31], 'Submenu']]),
  windowMenu: await outcome(invoke('plugin:menu|set_as_window_menu', {rid: %(menu)d})),
  below: await append(chain[0], 'Submenu', [{text: 'fundo'}]),
};
""" % {"chain": json.dumps(chain["chain"]), "menu": chain["menu"]}, give_up=memory.give_up)
            next_call = page.run(bounded_work.next_call_js(), give_up=memory.give_up)
        self.assertEqual(deepest["tooDeep"], {"rejected": bounded_work.TOO_DEEP})
        self.assertEqual(deepest["atBound"], {"resolved": None})
        self.assertEqual(deepest["windowMenu"]["resolved"][2], "Menu")
        self.assertEqual(deepest["below"],
                         {"rejected": "the window menu would be nested deeper than 32 levels"})
        self.assert_answered_at_once(next_call, "chain: a call after the window menu")
        self.assert_small(run, memory, "chain")

    def test_a_large_emit_reaches_each_listener_once_and_a_reload_ends_them(self):
        n = bounded_work.PAGE_LISTENERS
        run, page = self.open_operator_page()
        with self.watch(run) as memory:
            big = page.run(bounded_work.emit_js(n, 1 << 20), timeout=180, give_up=memory.give_up)
            self.assertEqual((big["registered"], big["refused"]), (n, []))
            self.assertEqual(big["oneMore"], {"rejected": bounded_work.TOO_MANY_LISTENERS})
            self.assertEqual(big["emit"]["resolved"], None)
            self.assert_answered_at_once(big["emit"], "emit: 1 MiB to 1024 listeners")
            # Every listener once, with the text as it was sent, from one script.
            self.assertEqual((big["once"], big["intact"], big["oneMoreCalls"]), (n, n, 0))
            self.assertEqual(big["named"], [n])
            figure("emit: the last listener called after (ms)", round(big["heardMs"], 1))
            self.assertLess(big["heardMs"], self.AT_ONCE_MS)
            self.assert_answered_at_once(big["next"], "emit: the next call")

            # The reloaded document starts with none of the listeners of the one before: it
            # gets as many of its own, and an emit names those alone.
            since = time.monotonic()
            page.run("setTimeout(() => location.reload(), 50);", give_up=memory.give_up)
            reloaded = wait_page(self.session.app, since)
            self.assertNotEqual(reloaded.id, page.id)
            again = reloaded.run(bounded_work.emit_js(n, 1024), timeout=120, give_up=memory.give_up)
        self.assertEqual((again["registered"], again["refused"]), (n, []))
        self.assertEqual(again["oneMore"], {"rejected": bounded_work.TOO_MANY_LISTENERS})
        self.assertEqual((again["once"], again["intact"], again["named"]), (n, n, [n]))
        self.assert_answered_at_once(again["next"], "emit: a call after the reload")
        self.assert_small(run, memory, "emit")

    def test_a_fifo_as_the_user_dirs_file_is_answered_at_once(self):
        # The FIFO is there before the program starts, with no writer: reading it would
        # wait for good.
        fifo = self.profile.config / "user-dirs.dirs"
        os.mkfifo(fifo, 0o600)
        self.addCleanup(fifo.unlink, missing_ok=True)
        run, page = self.open_operator_page()
        code = """
const invoke = window.__OSTREL__.core.invoke;
const resolve = async (directory) => {
  const t0 = performance.now();
  const result = await outcome(invoke('plugin:path|resolve_directory', {directory}));
  result.ms = performance.now() - t0;
  return result;
};
// Document, Desktop (which has a default of its own), Home.
return {document: await resolve(6), desktop: await resolve(18), home: await resolve(21)};
"""
        with self.watch(run) as memory:
            answers = page.run(code, timeout=60, give_up=memory.give_up)
            # A regular file in its place is read at the next call.
            fifo.unlink()
            fifo.write_text('XDG_DOCUMENTS_DIR="$HOME/Documentos"\n')
            regular = page.run(code, timeout=60, give_up=memory.give_up)
            next_call = page.run(bounded_work.next_call_js(), give_up=memory.give_up)
        refused = f"cannot read {fifo}: not a regular file"
        self.assertEqual({k: v.get("rejected", v.get("resolved")) for k, v in answers.items()},
                         {"document": refused, "desktop": refused, "home": str(self.profile.home)})
        for name, answer in answers.items():
            figure(f"FIFO: {name} answered after (ms)", round(answer["ms"], 1))
            self.assertLess(answer["ms"], self.AT_ONCE_MS, name)
        self.assertEqual({k: v.get("resolved") for k, v in regular.items()},
                         {"document": str(self.profile.home / "Documentos"),
                          "desktop": str(self.profile.home / "Desktop"),
                          "home": str(self.profile.home)})
        self.assert_answered_at_once(next_call, "FIFO: the next call")
        self.assert_small(run, memory, "FIFO")


def tearDownModule():
    print_figures()


if __name__ == "__main__":
    unittest.main()
