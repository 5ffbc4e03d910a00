"""End-to-end tests of the GTK runtime and the script bridge, through the probe program.

The probe (probe/probe.cpp) serves pages from a folder on ostrel://localhost, answers a few
commands by fixed rules and prints what the runtime hands it as JSON lines; the pages report
their own view to the probe (command "report") or to the fixture that served them.
"""

from __future__ import annotations

import json
import os
import re
import signal
import sys
import tempfile
import time
import unittest
import urllib.parse
from pathlib import Path

from harness_base import wait_until
from session import APP_PORT, OTHER_PORT, Session

PROBE = os.environ.get("OSTREL_PROBE", "")
IDENTIFIER = "org.example.ostrel.probe"
PRODUCT = "Ostrel Probe"
KEY = "probe-key-0123456789"
# The runtime's queue of notifications that wait for the server (notification_queue.hpp).
QUEUE_LIMIT = 256
QUEUE_FULL = ("too many notifications are waiting to be shown "
              "(at most 256 notifications and 1048576 bytes)")

# Helpers every test page gets.
PAGE_HELPERS = """
const I = window.__OSTREL_INTERNALS__;
// A page that fails says so: the error reaches the probe (or the fixture) as a report.
function reportError(text) {
  if (I) I.invoke('report', {pageError: text});
  else fetch('/report', {method: 'POST', body: JSON.stringify({pageError: text})});
}
window.addEventListener('error', (e) => reportError(String(e.message)));
window.addEventListener('unhandledrejection', (e) => reportError(String(e.reason)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function rawCall(cmd, body, headers, method = 'POST') {
  try {
    const r = await fetch('ipc://localhost/' + cmd, {method, body, headers});
    return {status: r.status, call: r.headers.get('Ostrel-Call'), text: await r.text()};
  } catch (e) { return {error: String(e)}; }
}
function track(promise) {
  const t = {state: 'pending'};
  promise.then((v) => { t.state = 'resolved'; t.value = v; },
               (e) => { t.state = 'rejected'; t.value = e; });
  return t;
}
async function outcome(promise) {
  try { return {resolved: await promise}; } catch (e) {
    return {rejected: e instanceof Error ? {error: e.name, message: e.message} : e};
  }
}
"""


def page(body_script: str, style: str = "") -> str:
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>probe page</title></head>"
            f"<body style='{style}'><script>{PAGE_HELPERS}</script>\n<script>{body_script}</script>"
            f"</body></html>")


class ProbeCase(unittest.TestCase):
    session: Session

    @classmethod
    def setUpClass(cls):
        if not PROBE or not Path(PROBE).exists():
            raise unittest.SkipTest("OSTREL_PROBE does not name the probe program")
        cls.session = Session(cls.__name__)
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        self.assets = Path(tempfile.mkdtemp(prefix="assets-", dir=self.session.tmp))

    def asset(self, name: str, html: str) -> None:
        (self.assets / name).write_text(html, "utf-8")

    def launch(self, *extra: str, profile=None, start_url: str | None = None):
        argv = [PROBE, "--identifier", IDENTIFIER, "--assets", str(self.assets),
                "--key", KEY, "--product", PRODUCT, *extra]
        if start_url:
            argv += ["--start-url", start_url]
        program = self.session.launch(argv, profile=profile)
        program.wait_event(lambda e: e.get("event") == "ready", what="the probe's window")
        return program

    @staticmethod
    def report(program, timeout=40):
        return program.wait_event(lambda e: e.get("event") == "report", timeout=timeout,
                                  what="the page's report")["payload"]

    @staticmethod
    def calls(program, command=None):
        return [e for e in program.events
                if e.get("event") == "call" and (command is None or e["command"] == command)]

    def command(self, program, what: str, **fields):
        """Sends a window command on the probe's standard input and waits until the loop
        thread has applied it."""
        mark = len(program.events)
        program.send({"do": what, **fields})
        return program.wait_event(lambda e: e.get("event") == "done" and e.get("do") == what,
                                  after=mark, what=f"'{what}' applied")


class BridgeTests(ProbeCase):
    def test_calls_from_the_local_page(self):
        self.asset("index.html", page("""
(async () => {
  const r = {};
  r.internals = typeof I;
  r.metadata = I.metadata;
  r.keyMatches = I.invokeKey === %(key)s;
  const d = Object.getOwnPropertyDescriptor(window, '__OSTREL_INTERNALS__');
  r.descriptor = {writable: d.writable, configurable: d.configurable};
  try { window.__OSTREL_INTERNALS__ = {}; } catch (e) {}
  r.stillOurs = window.__OSTREL_INTERNALS__ === I;
  try { I.invokeKey = 'other'; } catch (e) {}
  r.keyKept = I.invokeKey === %(key)s;

  r.json = await outcome(I.invoke('echo', {text: 'olá', n: [1, 2], nested: {ok: true}}));
  r.noArgs = await outcome(I.invoke('echo'));
  r.uint8 = await outcome(I.invoke('echo', new Uint8Array([0, 1, 127, 128, 255])));
  r.buffer = await outcome(I.invoke('echo', new Uint8Array([9, 8]).buffer));
  r.array = await outcome(I.invoke('echo', [3, 2, 1]));
  r.numbers = await outcome(I.invoke('echo', [1, 256]));
  r.emptyArray = await outcome(I.invoke('echo', []));
  r.jsonArray = await outcome(I.invoke('echo', ['a', 1]));
  r.emptyName = await outcome(I.invoke(''));
  r.rejected = await outcome(I.invoke('fail', {reason: 'Command x not allowed by ACL'}));
  r.rejectedText = await outcome(I.invoke('fail', 'just a message'));
  r.unknown = await outcome(I.invoke('no_such_command'));
  r.fromThread = await outcome(I.invoke('later', {thread: 'other'}));
  r.odd = await outcome(I.invoke('echo', {}, {headers: {'X-Probe': 'yes'}}));
  r.name = await outcome(I.invoke('plugin:app|version'));
  const end = '<' + '/script>';
  const hostile = end + '<script>window.pwned = 1' + end + '"; window.pwned = 2; "';
  r.hostile = await outcome(I.invoke('fail', hostile));
  r.pwned = window.pwned === undefined;

  const seen = [];
  const once = I.transformCallback((v) => seen.push(['once', v]), true);
  const many = I.transformCallback((v) => seen.push(['many', v]));
  await I.invoke('emit', {id: once, value: {n: 1}});
  await I.invoke('emit', {id: once, value: {n: 2}});
  await I.invoke('emit', {id: many, value: 'a'});
  await I.invoke('emit', {id: many, value: 'b'});
  I.unregisterCallback(many);
  await I.invoke('emit', {id: many, value: 'c'});
  await sleep(200);
  r.callbacks = seen;
  r.idsDiffer = once !== many && Number.isInteger(once);
  await I.invoke('report', r);
})();
""" % {"key": json.dumps(KEY)}, "background:#1a7f37"))
        probe = self.launch()
        r = self.report(probe)

        self.assertEqual(r["internals"], "object")
        self.assertEqual(r["metadata"], {"currentWindow": {"label": "main"},
                                         "currentWebview": {"windowLabel": "main",
                                                            "label": "main"}})
        self.assertTrue(r["keyMatches"])
        self.assertEqual(r["descriptor"], {"writable": False, "configurable": False})
        self.assertTrue(r["stillOurs"])
        self.assertTrue(r["keyKept"])

        echo = r["json"]["resolved"]
        self.assertEqual(echo["origin"], "ostrel://localhost")
        self.assertEqual(echo["command"], "echo")
        self.assertEqual(echo["webview_label"], "main")
        self.assertEqual(echo["payload"], {"text": "olá", "n": [1, 2], "nested": {"ok": True}})
        self.assertEqual(r["noArgs"]["resolved"]["payload"], {})
        self.assertEqual(r["uint8"]["resolved"]["payload"], {"bytes": [0, 1, 127, 128, 255]})
        self.assertEqual(r["buffer"]["resolved"]["payload"], {"bytes": [9, 8]})
        # Plain arrays go as JSON, numbers or not; only buffers and their views as bytes.
        self.assertEqual(r["array"]["resolved"]["payload"], [3, 2, 1])
        self.assertEqual(r["numbers"]["resolved"]["payload"], [1, 256])
        self.assertEqual(r["emptyArray"]["resolved"]["payload"], [])
        self.assertEqual(r["jsonArray"]["resolved"]["payload"], ["a", 1])
        self.assertEqual(r["emptyName"]["rejected"]["error"], "TypeError")
        self.assertEqual(r["rejected"], {"rejected": {"reason": "Command x not allowed by ACL"}})
        self.assertEqual(r["rejectedText"], {"rejected": "just a message"})
        self.assertEqual(r["unknown"], {"rejected": "unknown command no_such_command"})
        self.assertEqual(r["fromThread"], {"resolved": {"thread": "other"}})
        headers = {k.lower(): v for k, v in r["odd"]["resolved"]["headers"].items()}
        self.assertEqual(headers["x-probe"], "yes")
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(r["name"], {"rejected": "unknown command plugin:app|version"})
        self.assertEqual(r["hostile"]["rejected"],
                         '</script><script>window.pwned = 1</script>"; window.pwned = 2; "')
        self.assertTrue(r["pwned"])
        self.assertEqual(r["callbacks"], [["once", {"n": 1}], ["many", "a"], ["many", "b"]])
        self.assertTrue(r["idsDiffer"])

        # The command name arrives exactly as the page wrote it.
        self.assertIn("plugin:app|version", [c["command"] for c in self.calls(probe)])
        self.assertEqual({c["origin"] for c in self.calls(probe)}, {"ostrel://localhost"})

    def test_dropped_calls_never_settle_and_every_request_is_finished(self):
        self.asset("index.html", page("""
(async () => {
  const r = {};
  const dropped = track(I.invoke('drop', {}));
  const lost = track(I.invoke('lose', {}));
  const json = {'Content-Type': 'application/json'};
  r.forged = await rawCall('echo', '{}', {...json, 'Ostrel-Invoke-Key': 'forged'});
  r.missing = await rawCall('echo', '{}', json);
  r.rawDrop = await rawCall('drop', '{}', {...json, 'Ostrel-Invoke-Key': I.invokeKey});
  r.rawLose = await rawCall('lose', '{}', {...json, 'Ostrel-Invoke-Key': I.invokeKey});
  r.get = await rawCall('echo', undefined, undefined, 'GET');
  r.badJson = await rawCall('echo', '{oops', {...json, 'Ostrel-Invoke-Key': I.invokeKey});
  r.badName = await rawCall('%ZZ', '{}', {...json, 'Ostrel-Invoke-Key': I.invokeKey});
  r.nulName = await rawCall('a%00b', '{}', {...json, 'Ostrel-Invoke-Key': I.invokeKey});
  r.after = await outcome(I.invoke('echo', {after: true}));
  await sleep(1500);
  r.dropped = dropped.state;
  r.lost = lost.state;
  await I.invoke('report', r);
})();
"""))
        probe = self.launch()
        r = self.report(probe)

        for name in ("forged", "missing", "rawDrop", "rawLose"):
            self.assertEqual((r[name]["status"], r[name]["call"], r[name]["text"]),
                             (204, "dropped", ""), name)
        self.assertEqual(r["get"]["status"], 405)
        self.assertEqual(r["badJson"]["status"], 400)
        self.assertIn("not valid JSON", json.loads(r["badJson"]["text"]))
        self.assertEqual(r["badName"]["status"], 400)
        self.assertEqual(r["nulName"]["status"], 400)
        self.assertEqual(r["after"]["resolved"]["payload"], {"after": True})
        self.assertEqual(r["dropped"], "pending")
        self.assertEqual(r["lost"], "pending")

        keys = {(c["command"], c["key"]) for c in self.calls(probe)}
        self.assertIn(("echo", "wrong"), keys)
        self.assertIn(("echo", "missing"), keys)
        dropped = [e for e in probe.events if e.get("event") == "dropped"]
        self.assertEqual(len(dropped), 2)
        # Requests the runtime refused itself never reach the program.
        self.assertNotIn("a\x00b", [c["command"] for c in self.calls(probe)])


class OriginsTests(ProbeCase):
    def test_origins_come_from_the_engine_and_scripts_reach_top_frames_only(self):
        app, other = self.session.app, self.session.other
        frame = page("""
window.addEventListener('message', async (event) => {
  const key = event.data && event.data.key;
  const reply = await rawCall('echo', '{}', {'Content-Type': 'application/json',
                                              'Ostrel-Invoke-Key': key});
  const r = {where: event.data.where, internals: typeof window.__OSTREL_INTERNALS__,
             status: reply.status, reply: reply.text ? JSON.parse(reply.text) : null};
  await fetch('http://127.0.0.1:%d/report', {method: 'POST', body: JSON.stringify(r)});
});
""" % OTHER_PORT)
        other.page("/frame.html", frame)
        sandboxed = frame.replace("&", "&amp;").replace("'", "&#39;").replace('"', "&quot;")
        top = page("""
(async () => {
  const r = {internals: typeof I, href: location.href};
  r.echo = await outcome(I.invoke('echo', {}));
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
  if (document.readyState !== 'complete') {
    await new Promise((done) => window.addEventListener('load', done));
  }
  const frames = document.querySelectorAll('iframe');
  frames[0].contentWindow.postMessage({key: I.invokeKey, where: 'cross-origin'}, '*');
  frames[1].contentWindow.postMessage({key: I.invokeKey, where: 'sandboxed'}, '*');
  frames[2].contentWindow.postMessage({key: 'forged', where: 'cross-origin-forged'}, '*');
})();
""").replace("</body>", f"""<iframe src="http://127.0.0.1:{OTHER_PORT}/frame.html"></iframe>
<iframe sandbox="allow-scripts" srcdoc="{sandboxed}"></iframe>
<iframe src="http://127.0.0.1:{OTHER_PORT}/frame.html"></iframe></body>""")
        app.page("/top.html", top)

        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                app.reports.clear()
                other.reports.clear()
                origin = f"http://{host}:{APP_PORT}"
                probe = self.launch(start_url=f"{origin}/top.html")

                mine = app.wait_report(lambda r: r["path"] == "/report", what="the top page")
                self.assertNotIn("pageError", mine["data"])
                self.assertEqual(mine["data"]["internals"], "object")
                self.assertEqual(mine["data"]["echo"]["resolved"]["origin"], origin)

                seen = {}
                for _ in range(3):
                    report = other.wait_report(
                        lambda r: isinstance(r["data"], dict) and
                        r["data"].get("where", "?") not in seen, what="the frames")
                    self.assertNotIn("pageError", report["data"])
                    seen[report["data"]["where"]] = report
                # Frames of another origin get no page scripts, so they have no key.
                for where in seen:
                    self.assertEqual(seen[where]["data"]["internals"], "undefined", where)
                # With the key handed over, each frame is still judged by its own origin.
                self.assertEqual(seen["cross-origin"]["data"]["reply"]["origin"],
                                 f"http://127.0.0.1:{OTHER_PORT}")
                self.assertEqual(seen["sandboxed"]["data"]["reply"]["origin"], "null")
                self.assertEqual(seen["cross-origin-forged"]["data"]["status"], 204)

                by_origin = {(c["origin"], c["key"]) for c in self.calls(probe, "echo")}
                self.assertEqual(by_origin, {(origin, "ok"),
                                             (f"http://127.0.0.1:{OTHER_PORT}", "ok"),
                                             ("null", "ok"),
                                             (f"http://127.0.0.1:{OTHER_PORT}", "wrong")})
                probe.stop()

    def test_pages_beyond_loopback_are_served_by_the_network_guard(self):
        # A LAN address, as an operator's server would have; the guard serves it locally.
        lan = "http://192.168.77.5:3001"
        self.session.guard.route(lan, self.session.app)
        self.session.app.page("/lan.html", page("""
(async () => {
  const r = {internals: typeof I, echo: await outcome(I.invoke('echo', {}))};
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
  location.replace('https://public-server.example/login');
})();
"""))
        probe = self.launch(start_url=f"{lan}/lan.html")
        report = self.session.app.wait_report(lambda r: r["host"] == "192.168.77.5:3001")
        self.assertEqual(report["data"]["internals"], "object")
        self.assertEqual(report["data"]["echo"]["resolved"]["origin"], lan)
        wait_until(lambda: "CONNECT public-server.example:443" in self.session.guard.blocked,
                   20, "the guard to refuse the public address")
        self.assertEqual(probe.proc.poll(), None)

    def test_scripts_are_added_again_on_every_page_load(self):
        app = self.session.app
        app.page("/second.html", page("""
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'second', internals: typeof I})});
"""))
        self.asset("index.html", page(f"""
(async () => {{
  await I.invoke('report', {{page: 'first', internals: typeof I}});
  location.replace('http://127.0.0.1:{APP_PORT}/second.html');
}})();
"""))
        probe = self.launch()
        self.assertEqual(self.report(probe)["internals"], "object")
        second = app.wait_report(lambda r: r["data"].get("page") == "second")
        self.assertEqual(second["data"]["internals"], "object")


class AttentionTests(ProbeCase):
    def test_attention_follows_the_focus(self):
        self.asset("index.html", page("I.invoke('report', {loaded: true});"))
        probe = self.launch()
        self.report(probe)
        s = self.session
        window = s.window_of(probe)

        # Active window: every request is skipped.
        s.focus(window)
        wait_until(lambda: self.command(probe, "state")["state"]["focused"], 10, "focus")
        self.command(probe, "attention", level="critical")
        self.assertFalse(s.urgent(window))

        helper = s.helper_window()
        s.focus(helper.window)
        wait_until(lambda: not self.command(probe, "state")["state"]["focused"], 10,
                   "the focus to leave")
        self.command(probe, "attention", level="critical")
        self.assertTrue(s.urgent(window))
        self.command(probe, "attention", level=None)
        self.assertFalse(s.urgent(window))

        # Critical stands until the window gets the focus.
        self.command(probe, "attention", level="critical")
        self.assertTrue(s.urgent(window))
        s.focus(window)
        wait_until(lambda: not s.urgent(window), 10, "the urgency hint to clear on focus")

        # Informational clears by itself.
        s.focus(helper.window)
        wait_until(lambda: not self.command(probe, "state")["state"]["focused"], 10,
                   "the focus to leave")
        self.command(probe, "attention", level="informational")
        self.assertTrue(s.urgent(window))
        wait_until(lambda: not s.urgent(window), 15, "the informational request to end")

    def test_window_title_size_and_icon(self):
        self.asset("index.html", page("I.invoke('report', {loaded: true});"))
        probe = self.launch()
        self.report(probe)
        s = self.session
        window = s.window_of(probe)
        self.assertEqual(s.window_title(window), "Ostrel Probe")
        # The window's identity is the identifier it was created with.
        self.assertEqual(s.xprop(window, "WM_CLASS").strip(),
                         f'WM_CLASS(STRING) = "{IDENTIFIER}", "{IDENTIFIER}"')
        self.command(probe, "title", text="⚠️ NOVA MENSAGEM")
        self.assertEqual(s.window_title(window), "⚠️ NOVA MENSAGEM")

        geometry = s.x("xdotool", "getwindowgeometry", window)
        self.assertIn("Geometry: 1200x760", geometry)
        hints = s.xprop(window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 900 by 600", hints)
        self.assertNotIn("maximum size", hints)
        icon = s.x("xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON")
        self.assertRegex(icon, r"_NET_WM_ICON\s*=?\s*\(?32, 32")


class NotificationsTests(ProbeCase):
    def test_notification_reaches_the_daemon_as_plain_text(self):
        self.asset("index.html", page("I.invoke('report', {loaded: true});"))
        probe = self.launch()
        self.report(probe)
        body = "Ana <b>&</b> enviou uma nova mensagem."
        self.command(probe, "notify", title="⚠️ Nova mensagem", body=body)
        # The loop answers at once, whatever the notification does.
        self.command(probe, "state")

        call = self.session.wait_notification(lambda n: n["summary"] == "⚠️ Nova mensagem")
        self.assertEqual(call["app_name"], PRODUCT)
        self.assertEqual(call["hints"].get("desktop-entry"), IDENTIFIER)
        self.assertEqual(call["body"], "Ana &lt;b&gt;&amp;&lt;/b&gt; enviou uma nova mensagem.")
        time.sleep(0.5)
        self.session.screenshot("e2e-probe-notification")
        received = self.session.dunst_received()
        self.assertIn((PRODUCT, "⚠️ Nova mensagem"),
                      [(n.get("appname"), n.get("summary")) for n in received])


    def test_past_the_queue_bound_a_notification_is_refused(self):
        # Behind a server that hangs, the worker waits on the first notification and the next
        # ones wait in the queue: past its bound the show is refused with an error for the
        # caller, and every notification taken reaches the server once it answers.
        self.asset("index.html", page("I.invoke('report', {loaded: true});"))
        probe = self.launch()
        self.report(probe)
        s = self.session
        mark = len(s.notify_calls())
        s.x("dunstctl", "set-paused", "true")  # answers without drawing a stack of popups
        self.addCleanup(clear_daemon, s)
        s.hold_notification_daemon(True)
        self.addCleanup(s.hold_notification_daemon, False)

        sent = QUEUE_LIMIT + 8
        first = len(probe.events)
        for i in range(sent):
            probe.send({"do": "notify", "title": f"Fila {i}", "body": "b"})

        def applied():
            done = [e for e in probe.events[first:]
                    if e.get("event") == "done" and e.get("do") == "notify"]
            return done if len(done) == sent else None
        answers = wait_until(applied, 60, f"{sent} notify commands applied")
        s.hold_notification_daemon(False)

        taken = [i for i, a in enumerate(answers) if a["ok"]]
        self.assertEqual(taken, list(range(len(taken))))  # the first ones, with no gap
        # The bound, and the one that the worker holds while the server hangs.
        self.assertIn(len(taken), (QUEUE_LIMIT, QUEUE_LIMIT + 1))
        self.assertEqual({a.get("error") for a in answers[len(taken):]}, {QUEUE_FULL})

        def summaries():
            return [n["summary"] for n in s.notify_calls()[mark:] if n["summary"].startswith("Fila ")]
        wait_until(lambda: len(summaries()) >= len(taken), 60, "the notifications taken on the bus")
        self.assertEqual(summaries(), [f"Fila {i}" for i in taken])
        # Room again once the server has answered.
        self.assertTrue(self.command(probe, "notify", title="Depois", body="b")["ok"])


def clear_daemon(session: Session) -> None:
    """Dunst draws again, with nothing on screen or held back."""
    session.x("dunstctl", "set-paused", "false")

    def empty():
        session.x("dunstctl", "close-all", check=False)
        return [session.x("dunstctl", "count", what, check=False).strip()
                for what in ("displayed", "waiting")] == ["0", "0"]
    wait_until(empty, 60, "dunst to have nothing on screen or waiting", interval=0.2)


class StorageTests(ProbeCase):
    def test_local_storage_survives_a_restart(self):
        self.asset("index.html", page("""
(async () => {
  const before = localStorage.getItem('probe_value');
  if (before === null) localStorage.setItem('probe_value', 'kept ' + %s);
  await sleep(300);
  await I.invoke('report', {before, origin: location.origin});
})();
""" % json.dumps(str(time.time()))))
        profile = self.session.profile()
        first = self.launch(profile=profile)
        r1 = self.report(first)
        self.assertIsNone(r1["before"])
        self.assertEqual(r1["origin"], "ostrel://localhost")
        self.session.close_window(self.session.window_of(first))
        self.assertEqual(first.wait_exit(), 0)

        self.assertTrue((profile.data / IDENTIFIER).is_dir())
        second = self.launch(profile=profile)
        r2 = self.report(second)
        self.assertRegex(r2["before"] or "", r"^kept ")

        other = self.launch(profile=self.session.profile())
        self.assertIsNone(self.report(other)["before"])


class LifecycleTests(ProbeCase):
    def test_closing_the_last_window_ends_the_loop(self):
        self.asset("index.html", page("I.invoke('report', {loaded: true});"))
        probe = self.launch()
        self.report(probe)
        window = self.session.window_of(probe)
        self.session.close_window(window)
        self.assertEqual(probe.wait_exit(), 0)
        exit_event = probe.wait_event(lambda e: e.get("event") == "exit")
        self.assertEqual(exit_event["code"], 0)
        self.assertFalse(exit_event["late_post_accepted"])
        self.assertTrue(any(e.get("event") == "destroyed" for e in probe.events))

    def test_late_answers_after_the_page_and_the_window_went_away(self):
        self.asset("index.html", page("""
I.invoke('slow', {ms: 1500});
location.replace('/second.html');
"""))
        self.asset("second.html", page("""
(async () => {
  await sleep(2500);
  const r = await outcome(I.invoke('echo', {second: true}));
  I.invoke('slow', {ms: 3000});
  await I.invoke('report', r);
})();
"""))
        probe = self.launch()
        self.assertEqual(self.report(probe)["resolved"]["payload"], {"second": True})
        self.session.close_window(self.session.window_of(probe))
        self.assertEqual(probe.wait_exit(), 0)
        self.assertNotRegex(probe.stderr(), r"CRITICAL|WARNING \*\*")

    def test_fatal_stop_in_a_hook_ends_the_process_with_101(self):
        self.asset("index.html", page("I.invoke('fatal', {});"))
        probe = self.launch()
        self.assertEqual(probe.wait_exit(), 101)
        self.assertIn("the probe was asked to stop", probe.stderr())

    def test_page_process_crash_reloads_the_page(self):
        self.asset("index.html", page("I.invoke('report', {loaded: Date.now()});"))
        probe = self.launch()
        self.report(probe)
        loads = lambda: [e for e in probe.events if e.get("event") == "report"]
        web = wait_until(lambda: self._web_process(probe), 10, "the web process")
        os.kill(web, signal.SIGKILL)
        wait_until(lambda: len(loads()) >= 2, 40, "the page to load again")
        self.assertRegex(probe.stderr(), r"the page process of window 'main' (crashed|ended).*"
                                         r"reloading the page")
        self.assertEqual(probe.proc.poll(), None)

    def test_each_new_document_of_the_view_is_reported_once(self):
        # A new document: the first load, a reload, a navigation, going back (loaded afresh,
        # not restored from a page cache) and the reload after the page process ended. None:
        # a fragment, the history API, frame loads, a navigation that fails.
        self.asset("frame.html", "<!doctype html><p>frame</p>")
        self.asset("index.html", page("""
(async () => {
  const type = performance.getEntriesByType('navigation')[0].type;
  await I.invoke('report', {page: 'index', type});
  if (location.search === '') {
    location.hash = '#fragment';
    history.pushState({}, '', '?pushed');
    const frame = document.createElement('iframe');
    frame.src = '/frame.html';
    await new Promise((done) => { frame.onload = done; document.body.append(frame); });
    frame.src = '/frame.html?again';
    await new Promise((done) => { frame.onload = done; });
    await I.invoke('report', {page: 'index', step: 'same document'});
    location.reload();
  } else if (type === 'reload') {
    location.href = '/second.html';
  } else {
    location.href = 'http://127.0.0.1:1/refused';
    await sleep(1500);
    await I.invoke('report', {page: 'index', step: 'still here'});
    location.href = '/third.html';
  }
})();
"""))
        self.asset("second.html", page("I.invoke('report', {page: 'second'}).then(() => history.back());"))
        self.asset("third.html", page("I.invoke('report', {page: 'third'});"))
        probe = self.launch()

        def seen():
            return [e["payload"] if e["event"] == "report" else "committed"
                    for e in probe.events if e.get("event") in ("report", "committed")]
        wait_until(lambda: {"page": "third"} in seen(), 40, "the third page")
        web = wait_until(lambda: self._web_process(probe), 10, "the web process")
        os.kill(web, signal.SIGKILL)
        wait_until(lambda: seen().count({"page": "third"}) == 2, 40, "the page to load again")
        self.assertEqual(seen(), [
            "committed", {"page": "index", "type": "navigate"},
            {"page": "index", "step": "same document"},
            "committed", {"page": "index", "type": "reload"},
            "committed", {"page": "second"},
            "committed", {"page": "index", "type": "back_forward"},
            {"page": "index", "step": "still here"},
            "committed", {"page": "third"},
            "committed", {"page": "third"},
        ])
        self.assertTrue(all(e["window"] == 1 for e in probe.events if e.get("event") == "committed"))

    def test_screenshot_shows_the_page(self):
        self.asset("index.html", page("I.invoke('report', {loaded: true});",
                                      "background:#1a7f37;margin:0"))
        probe = self.launch()
        self.report(probe)
        window = self.session.window_of(probe)
        geometry = self.session.x("xdotool", "getwindowgeometry", window)
        x, y = (int(v) for v in re.search(r"Position: (\d+),(\d+)", geometry).groups())
        # The page is painted some time after its script ran.
        def painted():
            png = self.session.screenshot("e2e-probe-window")
            return png if self.session.pixel(png, x + 300, y + 300) == (26, 127, 55) else None
        png = wait_until(painted, 20, "the page to be painted", interval=0.5)
        self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

    def test_open_uri_hands_the_address_to_the_default_program(self):
        profile = self.session.profile()
        record = profile.root / "opened.json"
        recorder = profile.root / "recorder.py"
        recorder.write_text("import json, sys\n"
                            f"open({str(record)!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n")
        apps = profile.data / "applications"
        apps.mkdir(parents=True)
        (apps / "ostrel-e2e-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Opener recorder\nNoDisplay=true\n"
            f"Exec={sys.executable} {recorder} %u\n"
            "MimeType=x-scheme-handler/ostrel-e2e;text/plain;\n")
        (profile.config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/ostrel-e2e=ostrel-e2e-opener.desktop\n"
            "text/plain=ostrel-e2e-opener.desktop\n")
        document = profile.root / "a note; $(touch pwned).txt"
        document.write_text("text")

        self.asset("index.html", page("I.invoke('report', {loaded: true});"))
        probe = self.launch(profile=profile)
        self.report(probe)
        uri = "ostrel-e2e://open/item?x=1&y=2;$(touch pwned)"
        self.assertTrue(self.command(probe, "open", uri=uri)["ok"])
        self.assertTrue(self.command(probe, "open", uri=str(document))["ok"])
        refused = self.command(probe, "open", uri="ostrel-e2e-unknown://x")
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"])

        lines = wait_until(lambda: record.exists() and len(record.read_text().splitlines()) >= 2
                           and record.read_text().splitlines(), 20, "the default program")
        opened = [json.loads(line) for line in lines]
        self.assertIn([uri], opened)
        as_text = [urllib.parse.unquote(args[0]).removeprefix("file://") for args in opened]
        self.assertIn(str(document), as_text)
        self.assertFalse((profile.root / "pwned").exists())
        self.assertFalse(Path("pwned").exists())

    @staticmethod
    def _web_process(program):
        for pid in program.descendants():
            try:
                name = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            if name.startswith("WebKitWebProces"):
                return pid
        return None


if __name__ == "__main__":
    unittest.main()
