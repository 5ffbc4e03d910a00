"""End-to-end tests of pelmora-tessivo: the launcher page, the new-message alert and the
registration as a notification sender, seen from outside the program (X properties, the
session bus, the fixture servers and the registry store of reg.exe), the window and its
attention request on a Wayland session (a headless sway, seen through swaymsg), and the
bounded work of page calls that once froze, crashed or swelled it (its answers and the
memory of its process tree).

Every group runs in its own private session (tests/e2e/harness.py): Xvfb, a session bus with
dunst, fixture servers on 127.0.0.1/localhost ports 3001 (granted) and 3002 (not granted),
and a proxy that refuses everything beyond loopback.
"""

from __future__ import annotations

import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import bounded_work
from pelmora_e2e import (ALERT_TITLE, APP_PORT, BASE_TITLE, DEFAULT_SERVER_CONNECT, GREEN_RGB,
                         IDENTIFIER, JS, LOGIN_PATH, LOGIN_QUERY, OTHER_PORT, PAGE_BACKGROUND,
                         PRODUCT, PROGRAM, PROGRAM_IMAGE, REG_EXE, SENDER_KEY, SETTINGS_KEY,
                         TOAST_TITLE, WELCOME_BODY, WELCOME_TITLE, MemoryWatch, Run,
                         clear_notifications, close_to, config_button_spot, configure_server,
                         default_redirects, driver_page, find_input, invoke_js, not_allowed,
                         open_session, pause_daemon, record, reg, reg_values, runs_of, sample,
                         start, start_wayland, unique, wait_page, wait_settled, wait_until)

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


# =========================================================================== start-up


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


# =========================================================================== launcher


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


# =========================================================================== alerts


class AlertsTests(ProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.session
        # One profile for the whole group, its server saved through the form once.
        cls.profile = s.profile()
        run = configure_server(s, cls.profile, f"http://127.0.0.1:{APP_PORT}", s.app)
        run.close()
        cls.helper = s.helper_window()

    def open_operator_page(self):
        clear_notifications(self.session)  # a clean screen for pictures
        since = time.monotonic()
        run = self.start(self.profile)
        page = wait_page(self.session.app, since)
        self.assertEqual(page.hello["origin"], f"http://127.0.0.1:{APP_PORT}")
        return run, page

    def focus(self, window: str, page, focused: bool) -> None:
        self.session.focus(window)
        wait_until(lambda: page.run("return document.hasFocus()") == focused, 15,
                   f"the page's focus to be {focused}")

    def notifications_since(self, mark: int) -> list[dict]:
        return self.session.notify_calls()[mark:]

    def test_alert_blinks_the_title_flashes_the_window_and_notifies(self):
        s = self.session
        run, page = self.open_operator_page()
        # The window starts active: the blink's attention requests are skipped.
        self.focus(run.window, page, True)
        mark = len(s.notify_calls())

        samples: list[dict] = []
        recorder = threading.Thread(
            target=lambda: samples.extend(record(s, run.window, 13.0)), daemon=True)
        recorder.start()
        t_call = time.monotonic()
        answer = page.run("const t0 = performance.now();"
                          f"const r = await outcome({invoke_js('trigger_message_alert', {'sender': 'Ana <b>&</b>'})});"
                          "return {r, ms: performance.now() - t0};")
        figure("alert call round trip in the page (ms)", round(answer["ms"], 1))
        self.assertEqual(answer["r"], {"resolved": None})
        # The operator turns to another window, back, and away again.
        switches = []
        for at, window in ((2.5, self.helper.window), (5.5, run.window),
                           (7.5, self.helper.window)):
            time.sleep(max(0.0, t_call + at - time.monotonic()))
            s.focus(window)
            switches.append(time.monotonic())
        recorder.join()

        titles = [x["title"] for x in samples]
        self.assertEqual(set(titles) - {ALERT_TITLE, BASE_TITLE}, set(), titles)
        self.assertEqual({x["wm_name"] for x in samples} - {ALERT_TITLE, BASE_TITLE}, set())
        alternation = runs_of(titles)
        if alternation[0] == BASE_TITLE:
            alternation = alternation[1:]
        self.assertGreaterEqual(alternation.count(ALERT_TITLE), 8, alternation)
        first_alert = next(x["time"] for x in samples if x["title"] == ALERT_TITLE)
        last_alert = max(x["time"] for x in samples if x["title"] == ALERT_TITLE)
        figure("alert: first to last sample showing the alert title (s)",
               round(last_alert - first_alert, 2))
        self.assertGreaterEqual(last_alert - first_alert, 8.0)
        self.assertLessEqual(last_alert - t_call, 12.0)
        self.assertEqual(samples[-1]["title"], BASE_TITLE)
        self.assertTrue(all(x["title"] == BASE_TITLE for x in samples
                            if x["time"] > last_alert + 0.1))

        # Urgency: never while the window is active; set at the next beat after it lost the
        # focus; gone once it has the focus back; withdrawn at the end of the blink.
        away, back, away_again = switches
        def urgency(start, end):
            return {x["urgent"] for x in samples if start <= x["time"] < end}
        self.assertEqual(urgency(0, away), {False})
        self.assertIn(True, urgency(away + 0.6, back))
        self.assertEqual(urgency(back + 0.6, away_again), {False})
        self.assertIn(True, urgency(away_again + 0.6, last_alert))
        settled = wait_settled(s, run.window)
        self.assertFalse(settled["urgent"])

        # The notification, as sent on the bus (dunst has body markup, so the program
        # escapes the sender's characters) and as dunst shows it.
        calls = [n for n in self.notifications_since(mark) if n["summary"] == TOAST_TITLE]
        self.assertEqual(len(calls), 1, calls)
        call = calls[0]
        self.assertEqual(call["app_name"], PRODUCT)
        self.assertEqual(call["hints"].get("desktop-entry"), IDENTIFIER)
        self.assertEqual(call["body"], "Ana &lt;b&gt;&amp;&lt;/b&gt; enviou uma nova mensagem.")
        self.assertEqual((call["icon"], call["image"]), ("", PROGRAM_IMAGE))
        s.screenshot("e2e-program-alert-notification")
        shown = [n for n in s.dunst_received()
                 if n.get("summary") == TOAST_TITLE and n.get("body") == call["body"]]
        self.assertEqual({(n.get("appname"), rendered(n)) for n in shown},
                         {(PRODUCT, f"{TOAST_TITLE}\nAna <b>&</b> enviou uma nova mensagem.")})
        self.assert_clean_stderr(run)

    def test_a_pages_own_notification_keeps_the_icon_it_names(self):
        s = self.session
        run, page = self.open_operator_page()
        mark = len(s.notify_calls())
        named, plain = unique("Com ícone"), unique("Sem ícone")
        options = [{"title": named, "body": "a", "icon": "mail-unread"},
                   {"title": plain, "body": "b"}]
        self.assertEqual(page.run(
            "for (const o of %s) await window.__OSTREL__.notification.sendNotification(o);"
            "return true;" % json.dumps(options)), True)
        wait_until(lambda: len({n["summary"] for n in self.notifications_since(mark)} &
                               {named, plain}) == 2, 20, "both notifications")
        calls = {n["summary"]: n for n in self.notifications_since(mark)}
        self.assertEqual((calls[named]["icon"], calls[named]["image"]), ("mail-unread", None))
        # One that names none gets the program's own.
        self.assertEqual((calls[plain]["icon"], calls[plain]["image"]), ("", PROGRAM_IMAGE))
        self.assertEqual({calls[t]["app_name"] for t in (named, plain)}, {PRODUCT})
        self.assert_clean_stderr(run)

    def test_closing_the_window_during_blinks_ends_the_program_cleanly(self):
        s = self.session
        run, page = self.open_operator_page()
        self.assertEqual(page.run("const calls = [];"
                                  "for (let i = 0; i < 5; i++) {"
                                  f"  calls.push({invoke_js('trigger_message_alert', {'sender': 'Fim'})});"
                                  "  await sleep(300);"
                                  "}"
                                  "return (await Promise.all(calls)).every((v) => v === null);"),
                         True)
        wait_until(lambda: sample(s, run.window)["title"] == ALERT_TITLE, 5, "the blink")
        # Five blinks still have seconds to run; their window goes away under them.
        s.close_window(run.window)
        self.assertEqual(run.program.wait_exit(30), 0)
        self.assert_clean_stderr(run)

    def test_calls_that_must_not_alert(self):
        s = self.session
        run, page = self.open_operator_page()
        mark = len(s.notify_calls())
        s.focus(self.helper.window)  # so that a stray attention request would show

        samples: list[dict] = []
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                samples.append(sample(s, run.window))
                time.sleep(0.08)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            bad_args = "invalid args `sender` for command `trigger_message_alert`: "
            cases = [
                ("request_native_notification_permission", None,
                 not_allowed("request_native_notification_permission")),
                ("request_native_notification_permission", {"sender": "x"},
                 not_allowed("request_native_notification_permission")),
                ("Trigger_message_alert", {"sender": "x"}, not_allowed("Trigger_message_alert")),
                ("trigger_message_alert", {},
                 bad_args + "command trigger_message_alert missing required key sender"),
                ("trigger_message_alert", {"Sender": "x"},
                 bad_args + "command trigger_message_alert missing required key sender"),
                # Plain arrays go as JSON, numbers or not: not an object, so no key.
                ("trigger_message_alert", [1, 2],
                 bad_args + "command trigger_message_alert missing required key sender"),
                ("trigger_message_alert", [],
                 bad_args + "command trigger_message_alert missing required key sender"),
                ("trigger_message_alert", {"sender": 42},
                 bad_args + "invalid type: integer `42`, expected a string"),
                ("trigger_message_alert", {"sender": None},
                 bad_args + "invalid type: null, expected a string"),
                ("trigger_message_alert", JS("new Uint8Array([115, 101])"),
                 bad_args + "command trigger_message_alert expected a value for key sender "
                 "but the IPC call used a bytes payload"),
            ]
            for command, args, text in cases:
                with self.subTest(command=command, args=args):
                    self.assertEqual(page.run(f"return await outcome({invoke_js(command, args)});"),
                                     {"rejected": text})

            # A page of an origin that no grant names: the same bridge, every call refused.
            since = time.monotonic()
            page.run(f"setTimeout(() => location.assign('http://127.0.0.1:{OTHER_PORT}/other'), 50);")
            other = wait_page(s.other, since)
            self.assertEqual(other.hello["origin"], f"http://127.0.0.1:{OTHER_PORT}")
            self.assertEqual(other.hello["invoke"], "function")
            intruder = unique("Intruso")
            self.assertEqual(
                other.run(f"return await outcome({invoke_js('trigger_message_alert', {'sender': intruder})});"),
                {"rejected": not_allowed("trigger_message_alert")})
            self.assertEqual(
                other.run(f"return await outcome({invoke_js('request_native_notification_permission')});"),
                {"rejected": not_allowed("request_native_notification_permission")})
            time.sleep(2.0)
        finally:
            stop.set()
            watcher.join()

        self.assertGreater(len(samples), 10)
        self.assertEqual({(x["title"], x["urgent"]) for x in samples}, {(BASE_TITLE, False)})
        self.assertEqual([n for n in self.notifications_since(mark)
                          if n["summary"] == TOAST_TITLE], [])

        # The same operator application on localhost:3001 is granted.
        since = time.monotonic()
        other.run(f"setTimeout(() => location.assign('http://localhost:{APP_PORT}{LOGIN_QUERY}'), 50);")
        local = wait_page(s.app, since)
        self.assertEqual(local.hello["origin"], f"http://localhost:{APP_PORT}")
        # A long sender over several lines, with markup characters: taken as it is.
        sender = unique("Via localhost") + "\n<i>linha 2</i> & " + "x" * 100_000
        self.assertEqual(local.run(f"return await outcome({invoke_js('trigger_message_alert', {'sender': sender})});"),
                         {"resolved": None})
        escaped = sender.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        call = s.wait_notification(lambda n: n["body"] == f"{escaped} enviou uma nova mensagem.")
        self.assertEqual(call["summary"], TOAST_TITLE)
        wait_until(lambda: sample(s, run.window)["title"] == ALERT_TITLE, 5, "the blink")
        self.assert_clean_stderr(run)

    def test_deeply_nested_arguments_are_refused_and_the_program_carries_on(self):
        s = self.session
        run, page = self.open_operator_page()
        mark = len(s.notify_calls())
        too_deep = "the call's arguments are nested deeper than 256 levels"
        # The bridge's own request, with the body written as text: a page is not bound to the
        # page API's JSON.stringify, which gives up long before such depths.
        answers = page.run("""
const key = window.__OSTREL_INTERNALS__.invokeKey;
async function raw(command, body) {
  const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
    method: 'POST', body, cache: 'no-store', credentials: 'omit',
    headers: {'Content-Type': 'application/json', 'Ostrel-Invoke-Key': key}});
  return {status: response.status, value: JSON.parse(await response.text())};
}
const nest = (n) => '['.repeat(n) + ']'.repeat(n);
let heard = [];
const handler = window.__OSTREL_INTERNALS__.transformCallback((e) => heard.push(e.payload));
await window.__OSTREL__.core.invoke('plugin:event|listen',
                                    {event: 'deep', target: {kind: 'Any'}, handler});
const out = [];
for (const depth of [1000, 100000, 1000000]) {
  const calls = {
    'plugin:event|emit': '{"event":"deep","payload":' + nest(depth) + '}',
    'plugin:notification|notify':
        '{"options":{"title":"Fundo","body":"b","extra":{"deep":' + nest(depth) + '}}}',
    'trigger_message_alert': '{"sender":' + nest(depth) + '}',
  };
  for (const [command, body] of Object.entries(calls)) {
    out.push({depth, command, answer: await raw(command, body)});
  }
}
// Through the page API too, as far as it goes.
let deepObject = [];
for (let i = 1; i < 1000; i++) deepObject = [deepObject];
out.push({depth: 1000, command: 'invoke plugin:event|emit',
          answer: await outcome(window.__OSTREL__.core.invoke(
              'plugin:event|emit', {event: 'deep', payload: deepObject}))});
// Still up: the next calls are answered.
const next = {
  emit: await outcome(window.__OSTREL__.core.invoke('plugin:event|emit',
                                                    {event: 'deep', payload: {n: 1}})),
  alert: await outcome(window.__OSTREL__.core.invoke('trigger_message_alert',
                                                     {sender: 'Depois do fundo'})),
};
for (let i = 0; i < 50 && heard.length === 0; i++) await sleep(50);
return {out, next, heard};
""", timeout=120)
        self.assertEqual(len(answers["out"]), 10)
        for entry in answers["out"]:
            with self.subTest(depth=entry["depth"], command=entry["command"]):
                if entry["command"].startswith("invoke "):
                    self.assertEqual(entry["answer"], {"rejected": too_deep})
                else:
                    self.assertEqual(entry["answer"], {"status": 400, "value": too_deep})
        self.assertEqual(answers["next"], {"emit": {"resolved": None}, "alert": {"resolved": None}})
        self.assertEqual(answers["heard"], [{"n": 1}])
        self.assertIsNone(run.program.proc.poll())
        call = s.wait_notification(lambda n: n["body"] == "Depois do fundo enviou uma nova mensagem.")
        self.assertEqual(call["summary"], TOAST_TITLE)
        self.assertEqual([n for n in self.notifications_since(mark) if n["summary"] == "Fundo"], [])
        self.assert_clean_stderr(run)

    def test_the_key_then_the_grant_then_the_body(self):
        """Each call passes the invoke key first (a wrong or missing key is dropped with its
        line, whatever the body), then the grant (its text, whatever the body), and only then
        is its body read: size, nesting and strict JSON."""
        s = self.session
        run, page = self.open_operator_page()
        mark = len(s.notify_calls())
        answers = page.run("""
const key = window.__OSTREL_INTERNALS__.invokeKey;
async function raw(command, body, callKey) {
  const headers = {'Content-Type': 'application/json'};
  if (callKey !== null) headers['Ostrel-Invoke-Key'] = callKey;
  const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
    method: 'POST', body, headers, cache: 'no-store', credentials: 'omit'});
  const text = await response.text();
  return {status: response.status, call: response.headers.get('Ostrel-Call'),
          value: text ? JSON.parse(text) : null};
}
const bodies = {
  broken: '{"sender":"Ana"',
  deep: '{"sender":' + '['.repeat(299) + ']'.repeat(299) + '}',
  huge: '{"sender":"' + 'a'.repeat(40 * 1024 * 1024) + '"}',
  block_comment: '{"sender":"Ana" /* c */}',
  line_comment: '{"sender":"Ana"} // c',
};
const callers = {
  wrong_key: ['trigger_message_alert', 'forged'],
  missing_key: ['trigger_message_alert', null],
  not_granted: ['request_native_notification_permission', key],
  granted: ['trigger_message_alert', key],
};
const out = [];
for (const [caller, [command, callKey]] of Object.entries(callers)) {
  for (const [body, text] of Object.entries(bodies)) {
    out.push({caller, body, answer: await raw(command, text, callKey)});
  }
}
const after = await outcome(window.__OSTREL__.core.invoke('trigger_message_alert',
                                                         {sender: 'Depois da ordem'}));
return {out, after};
""", timeout=180)
        own_text = {
            "broken": "the call's arguments are not valid JSON",
            "deep": "the call's arguments are nested deeper than 256 levels",
            "huge": "the call's arguments are larger than 32 MiB",
            "block_comment": "the call's arguments are not valid JSON",
            "line_comment": "the call's arguments are not valid JSON",
        }
        self.assertEqual(len(answers["out"]), 20)
        for entry in answers["out"]:
            caller, body, answer = entry["caller"], entry["body"], entry["answer"]
            with self.subTest(caller=caller, body=body):
                if caller.endswith("_key"):
                    self.assertEqual(answer, {"status": 204, "call": "dropped", "value": None})
                elif caller == "not_granted":
                    self.assertEqual(answer, {"status": 400, "call": None, "value":
                                              not_allowed("request_native_notification_permission")})
                else:
                    self.assertEqual(answer, {"status": 400, "call": None, "value": own_text[body]})
        self.assertEqual(answers["after"], {"resolved": None})
        call = s.wait_notification(lambda n: n["body"] == "Depois da ordem enviou uma nova mensagem.")
        self.assertEqual(call["summary"], TOAST_TITLE)
        # Only the alert that was let through raised one.
        self.assertEqual([n["body"] for n in self.notifications_since(mark)
                          if n["summary"] == TOAST_TITLE],
                         ["Depois da ordem enviou uma nova mensagem."])
        # One line for each dropped call, and nothing else.
        dropped = (f'dropped a page call to "trigger_message_alert" from '
                   f'"http://127.0.0.1:{APP_PORT}": the invoke key is missing or wrong')
        self.assertEqual(run.stderr_lines(), [dropped] * 10)
        self.assertIsNone(run.program.proc.poll())

    def test_a_burst_of_200_alerts(self):
        s = self.session
        run, page = self.open_operator_page()
        s.focus(self.helper.window)
        mark = len(s.notify_calls())
        baseline = run.threads()

        peak = {"threads": baseline}
        stop = threading.Event()
        titles: list[dict] = []

        def watch():
            while not stop.is_set():
                try:
                    peak["threads"] = max(peak["threads"], run.threads())
                except (OSError, AttributeError):
                    pass
                time.sleep(0.02)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        # Cleanups run last first: dunst goes back to drawing, then everything is closed.
        self.addCleanup(clear_notifications, s)
        pause_daemon(s, True)
        self.addCleanup(pause_daemon, s, False)
        try:
            burst = page.run("""
const t0 = performance.now();
const calls = [];
for (let i = 0; i < 200; i++) {
  calls.push(%s);
  if (i %% 10 === 9) await sleep(45);
}
const sent = performance.now() - t0;
const settled = await Promise.allSettled(calls);
const answered = performance.now() - t0;
const nulls = settled.filter((r) => r.status === 'fulfilled' && r.value === null).length;
const odd = settled.filter((r) => !(r.status === 'fulfilled' && r.value === null))
                  .slice(0, 3).map((r) => JSON.stringify(r));
return {sent, answered, nulls, odd};
""" % "window.__OSTREL__.core.invoke('trigger_message_alert', {sender: 'Carga ' + i})")
            t_burst = time.monotonic()
            figure("burst: 200 calls sent within (ms)", round(burst["sent"], 1))
            figure("burst: all 200 answered after (ms)", round(burst["answered"], 1))
            self.assertEqual((burst["nulls"], burst["odd"]), (200, []))
            self.assertLess(burst["sent"], 1500)

            # Still responsive while 200 blinks run: a call is answered, xprop works.
            check = page.run("const t0 = performance.now();"
                             f"const r = await outcome({invoke_js('request_native_notification_permission')});"
                             "return {r, ms: performance.now() - t0};")
            figure("burst: a later call answered after (ms)", round(check["ms"], 1))
            self.assertEqual(check["r"], {"rejected": not_allowed("request_native_notification_permission")})
            self.assertLess(check["ms"], 5000)
            for _ in range(10):
                titles.append(sample(s, run.window))
                time.sleep(0.1)
            self.assertEqual({x["title"] for x in titles} - {ALERT_TITLE, BASE_TITLE}, set())
            self.assertTrue(any(x["title"] == ALERT_TITLE for x in titles))
            self.assertTrue(any(x["urgent"] for x in titles))

            settled = wait_settled(s, run.window, quiet=2.0, timeout=60)
            figure("burst: from the end of the burst to the settled base title (s)",
                   round(settled["time"] - 2.0 - t_burst, 2))
        finally:
            stop.set()
            watcher.join()
        figure("burst: threads of the program before / at the peak",
               f"{baseline} / {peak['threads']}")
        after = record(s, run.window, 1.0)
        self.assertEqual({(x["title"], x["urgent"]) for x in after}, {(BASE_TITLE, False)})
        # Every blink thread has ended.
        wait_until(lambda: run.threads() <= baseline + 5, 20, "the blink threads to end")

        # Every alert handed over its notification.
        bodies = lambda: sorted(n["body"] for n in self.notifications_since(mark)
                                if n["summary"] == TOAST_TITLE)
        expected = sorted(f"Carga {i} enviou uma nova mensagem." for i in range(200))
        wait_until(lambda: bodies() == expected or len(bodies()) > 200, 60,
                   "200 notifications on the bus")
        self.assertEqual(bodies(), expected)
        self.assertEqual(run.program.proc.poll(), None)
        self.assert_clean_stderr(run)


# =========================================================================== Wayland


class WaylandTests(ProgramCase):
    """The program on a Wayland session: its window's title and identity, and the alert's
    attention request, which goes to the compositor as an activation (sway marks the view
    and its workspace urgent)."""

    wayland = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.session
        # The server is saved through the launcher's form once, on Xvfb, where the test can
        # type; the profile then opens the operator page by itself on sway.
        cls.profile = s.profile()
        run = configure_server(s, cls.profile, f"http://127.0.0.1:{APP_PORT}", s.app)
        run.close()

    def open_operator_page(self):
        since = time.monotonic()
        run = start_wayland(self.session, self.profile)
        self.runs.append(run)
        page = wait_page(self.session.app, since)
        self.assertEqual(page.hello["origin"], f"http://127.0.0.1:{APP_PORT}")
        return run, page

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


# =========================================================================== registration


class RegistrationTests(ProgramCase):
    def start_once(self, profile, argv0: str | None = None) -> tuple[list[dict], Run]:
        """One start of the program on `profile`, until the launcher has left for the default
        server (so the start-up hook is long done), then closed. Returns the welcome
        notifications it showed."""
        s = self.session
        mark = len(s.notify_calls())
        redirects = default_redirects(s)
        run = self.start(profile, argv0=argv0)
        wait_until(lambda: default_redirects(s) > redirects, 40,
                   "the launcher to open the default server")
        time.sleep(2.0)  # the notification is handed to a background task
        self.assertEqual(run.close(), 0)
        self.runs.remove(run)
        welcomes = [n for n in s.notify_calls()[mark:] if n["summary"] == WELCOME_TITLE]
        return welcomes, run

    def assert_registered(self, profile, program: str) -> None:
        self.assertEqual(reg_values(profile, SENDER_KEY), {
            "DisplayName": ("REG_SZ", PRODUCT),
            "IconUri": ("REG_SZ", os.path.realpath(program)),
            "IconBackgroundColor": ("REG_SZ", "0"),
        })

    def test_the_welcome_follows_the_settings_key(self):
        profile = self.session.profile()

        welcomes, run = self.start_once(profile)
        self.assertEqual(len(welcomes), 1, welcomes)
        self.assertEqual(welcomes[0]["body"], WELCOME_BODY)
        self.assertEqual(welcomes[0]["app_name"], PRODUCT)
        self.assertEqual(welcomes[0]["hints"].get("desktop-entry"), IDENTIFIER)
        self.assertEqual((welcomes[0]["icon"], welcomes[0]["image"]), ("", PROGRAM_IMAGE))
        self.assert_registered(profile, PROGRAM)
        self.assertEqual(reg_values(profile, SETTINGS_KEY), {"Enabled": ("REG_DWORD", "0x1")})
        self.assert_clean_stderr(run, {REG_KEY_NOT_FOUND})
        received = {rendered(n) for n in self.session.dunst_received()
                    if n.get("appname") == PRODUCT and n.get("summary") == WELCOME_TITLE}
        self.assertEqual(received, {f"{WELCOME_TITLE}\n{WELCOME_BODY}"})

        # Found at the next start: no welcome; the sender values are written again.
        self.assertEqual(reg(profile, "add", SENDER_KEY, "/v", "DisplayName", "/t", "REG_SZ",
                             "/d", "Outro nome", "/f").returncode, 0)
        welcomes, run = self.start_once(profile)
        self.assertEqual(welcomes, [])
        self.assert_registered(profile, PROGRAM)
        self.assert_clean_stderr(run)

        # The settings key removed: welcomed again, and switched on again.
        self.assertEqual(reg(profile, "delete", SETTINGS_KEY, "/f").returncode, 0)
        welcomes, run = self.start_once(profile)
        self.assertEqual(len(welcomes), 1, welcomes)
        self.assertEqual(reg_values(profile, SETTINGS_KEY), {"Enabled": ("REG_DWORD", "0x1")})
        self.assert_clean_stderr(run, {REG_KEY_NOT_FOUND})

        # The user switched the notifications off: a start leaves that alone.
        self.assertEqual(reg(profile, "add", SETTINGS_KEY, "/v", "Enabled", "/t", "REG_DWORD",
                             "/d", "0", "/f").returncode, 0)
        welcomes, run = self.start_once(profile)
        self.assertEqual(welcomes, [])
        self.assertEqual(reg_values(profile, SETTINGS_KEY), {"Enabled": ("REG_DWORD", "0x0")})
        self.assert_clean_stderr(run)

    def test_a_damaged_store_is_kept_aside_and_registration_goes_on(self):
        profile = self.session.profile()
        folder = profile.config / "ostrel-reg"
        folder.mkdir(parents=True)
        store = folder / "hkcu.json"
        damaged = '{"format":"ostrel-reg","version":' + "[" * 50_000 + "]" * 50_000 + ',"root":{}}'
        store.write_text(damaged)

        # The first start registers, switches the notifications on and welcomes once; the
        # damaged store is kept as it was, and one line says where.
        welcomes, run = self.start_once(profile)
        self.assertEqual(len(welcomes), 1, welcomes)
        self.assert_registered(profile, PROGRAM)
        self.assertEqual(reg_values(profile, SETTINGS_KEY), {"Enabled": ("REG_DWORD", "0x1")})
        kept = [p for p in folder.iterdir() if p.name.startswith("hkcu.json.damaged-")]
        self.assertEqual(len(kept), 1, kept)
        self.assertEqual(kept[0].read_text(), damaged)
        self.assertEqual(run.stderr_lines(), [
            f"WARNING: The registry store {store} is damaged (nested deeper than 1028 levels); "
            f"it was kept as {kept[0]} and a new store is begun.",
            REG_KEY_NOT_FOUND])

        # The next start finds everything in place: no welcome, nothing on standard error.
        welcomes, run = self.start_once(profile)
        self.assertEqual(welcomes, [])
        self.assert_registered(profile, PROGRAM)
        self.assert_clean_stderr(run)

    def test_without_the_registry_tool_every_start_welcomes(self):
        profile = self.session.profile()
        # A copy of the program in a folder with a blank and no reg.exe (none on PATH).
        folder = Path(tempfile.mkdtemp(prefix="program-", dir=self.session.tmp)) / "Pelmora Tessivo"
        folder.mkdir()
        program = folder / "pelmora-tessivo"
        shutil.copy2(PROGRAM, program)
        self.assertIsNone(shutil.which("reg.exe", path=self.session.base_env().get("PATH")))

        lines = [f"Falha ao registrar {name} da notificacao: program not found"
                 for name in ("DisplayName", "IconUri", "IconBackgroundColor")]
        for _ in range(2):
            welcomes, run = self.start_once(profile, argv0=str(program))
            self.assertEqual(len(welcomes), 1, welcomes)
            self.assertEqual(run.stderr_lines(), lines)
        self.assertIsNone(reg_values(profile, SENDER_KEY))

        # With the tool beside it, the path with its blank reaches the tool as one argument.
        shutil.copy2(REG_EXE, folder / "reg.exe")
        welcomes, run = self.start_once(profile, argv0=str(program))
        self.assertEqual(len(welcomes), 1, welcomes)
        self.assert_registered(profile, str(program))
        self.assert_clean_stderr(run, {REG_KEY_NOT_FOUND})
        welcomes, run = self.start_once(profile, argv0=str(program))
        self.assertEqual(welcomes, [])



# =========================================================================== bounded work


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

    def open_operator_page(self):
        since = time.monotonic()
        run = self.start(self.profile)
        page = wait_page(self.session.app, since)
        self.assertEqual(page.hello["origin"], f"http://127.0.0.1:{APP_PORT}")
        return run, page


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
    if FIGURES:
        print("\nfigures:", file=sys.stderr)
        for name, value in FIGURES.items():
            print(f"  {name}: {value}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
