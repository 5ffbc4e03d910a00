"""End-to-end tests of pelmora-tessivo: the new-message alert: notification, blinking title and
attention request."""

from __future__ import annotations

import json
import threading
import time
import unittest

from pelmora_e2e import (ALERT_TITLE, APP_PORT, BASE_TITLE, IDENTIFIER, JS, LOGIN_QUERY,
                         OTHER_PORT, PRODUCT, PROGRAM_IMAGE, TOAST_TITLE, clear_notifications,
                         invoke_js, not_allowed, pause_daemon, record, runs_of, sample, unique,
                         wait_page, wait_settled, wait_until)
from program_case import OperatorPageCase, figure, print_figures, rendered


class AlertsTests(OperatorPageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.helper = cls.session.helper_window()

    def open_operator_page(self):
        clear_notifications(self.session)  # a clean screen for pictures
        return super().open_operator_page()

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
            self.assertLess(burst["sent"], 5000)  # the page is never held up: 900 ms of its own pauses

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


def tearDownModule():
    print_figures()


if __name__ == "__main__":
    unittest.main()
