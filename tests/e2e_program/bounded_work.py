"""Page calls that make the program do much work for few bytes, as a granted page sends them
through the bridge (window.__OSTREL__.core.invoke): the shared-submenu fan-out, a chain of
submenus built up over many calls, and one large emit to many listeners. Each function
gives the body of a RemotePage step (pelmora_e2e.RemotePage.run), which makes the calls,
times each in the page and returns the answers; with them, as `ms`, the time from the first
call that does the work to the answer of a cheap call made after it (`next`).

The end-to-end tests (test_bounded_work.py) check the answers; the benchmark
bench/bounded/bounded_calls_bench.py times them, on this build or an older one.
"""

from __future__ import annotations

import json

# What one menu shows at most (every occurrence of a shared submenu counted) and how deep
# its items nest; the texts a call gets past them.
MENU_ITEMS = 4096
MENU_LEVELS = 32
TOO_MANY_SHOWN = f"the menu would show more than {MENU_ITEMS} items"
TOO_DEEP = f"the menu would be nested deeper than {MENU_LEVELS} levels"
# The event listeners that one page view keeps at most, and the text past them.
PAGE_LISTENERS = 1024
TOO_MANY_LISTENERS = f"too many event listeners in this page view: at most {PAGE_LISTENERS}"

# Helpers every step starts with. timed() gives the call's outcome with the milliseconds
# it took to be answered; ref() names an entry that `new` returned as an item. The steps
# below call startWork() before the calls that do the work: workMs() is the time since then.
_PRELUDE = """
let workStarted = performance.now();
const startWork = () => { workStarted = performance.now(); };
const workMs = () => performance.now() - workStarted;
const invoke = window.__OSTREL__.core.invoke;
const timed = async (promise) => {
  const t0 = performance.now();
  const result = await outcome(promise);
  result.ms = performance.now() - t0;
  return result;
};
const ref = (entry, kind) => [entry[0], kind];
"""


def next_call_js() -> str:
    """A cheap call, timed: whether the program still answers at once."""
    return _PRELUDE + "return await timed(invoke('plugin:app|version'));"


def fan_out_js(width: int = MENU_ITEMS) -> str:
    """Three `new` calls: a submenu, one holding `width` references to it, one holding
    `width` references to that; then a menu, `append` of the widest submenu made, and the
    menu as the window's menu. Unbounded, the window menu would show width x (width + 1)
    items. Then a cheap call."""
    return _PRELUDE + """
const width = %(width)d;
const leaf = await invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 'folha'}});
const wide = await invoke('plugin:menu|new', {kind: 'Submenu',
    options: {text: 'largo', items: Array(width).fill(ref(leaf, 'Submenu'))}});
startWork();
const fan = await timed(invoke('plugin:menu|new', {kind: 'Submenu',
    options: {text: 'leque', items: Array(width).fill(ref(wide, 'Submenu'))}}));
const widest = fan.resolved || wide;
const menu = await invoke('plugin:menu|new', {kind: 'Menu'});
const append = await timed(invoke('plugin:menu|append',
    {rid: menu[0], kind: 'Menu', items: [ref(widest, 'Submenu')]}));
const windowMenu = await timed(invoke('plugin:menu|set_as_window_menu', {rid: menu[0]}));
const next = await timed(invoke('plugin:app|version'));
return {leaf: leaf[0], wide: wide[0], fan, append, windowMenu, next, ms: workMs()};
""" % {"width": width}


def chain_js(calls: int) -> str:
    """`calls` calls of `new`, each a submenu holding the last one made; then `append` of
    the last to a new menu and that menu as the window's menu. Unbounded, the window menu
    would be `calls` levels deep. Returns how many were accepted, the texts of the refusals,
    the resource ids of the first links of the chain (innermost first) and the new menu's."""
    return _PRELUDE + """
const calls = %(calls)d;
let last = await invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 'elo'}});
const chain = [last[0]];
let accepted = 0;
const refusals = {};
startWork();
for (let i = 0; i < calls; i++) {
  const made = await outcome(invoke('plugin:menu|new',
      {kind: 'Submenu', options: {text: 'elo', items: [ref(last, 'Submenu')]}}));
  if ('resolved' in made) {
    last = made.resolved;
    accepted += 1;
    if (chain.length < 64) chain.push(last[0]);
  } else {
    const text = JSON.stringify(made.rejected);
    refusals[text] = (refusals[text] || 0) + 1;
  }
}
const callsMs = workMs();
const menu = await invoke('plugin:menu|new', {kind: 'Menu'});
const append = await timed(invoke('plugin:menu|append',
    {rid: menu[0], kind: 'Menu', items: [ref(last, 'Submenu')]}));
const windowMenu = await timed(invoke('plugin:menu|set_as_window_menu', {rid: menu[0]}));
const next = await timed(invoke('plugin:app|version'));
return {accepted, refusals, callsMs, chain, menu: menu[0], append, windowMenu, next,
        ms: workMs()};
""" % {"calls": calls}


# A piece of the emitted text: quotes, a backslash, a script end tag, a line separator,
# letters beyond ASCII and one beyond the basic plane, so that the payload's way into the
# page's script is tested as well as its size. 32 bytes in UTF-8.
_PAYLOAD_PIECE = 'a\u00e7"\\</script>\u2028\U0001F600 carga x'


def emit_js(listeners: int, payload_bytes: int, event: str = "carga") -> str:
    """The page registers `listeners` listeners of `event`, and one more; then emits a text
    of about `payload_bytes` (UTF-8) and waits until every listener has been called (at
    most 60 s). Returns the count registered, the answer to the one more, the emit's
    answer, when the last listener was called, how many were called exactly once with the
    text intact, and the lengths of the listener lists that the program's scripts named
    (one entry per script that reached the page)."""
    piece_bytes = len(_PAYLOAD_PIECE.encode("utf-8"))
    return _PRELUDE + """
const internals = window.__OSTREL_INTERNALS__;
const listeners = %(listeners)d;
const event = %(event)s;
const payload = %(piece)s.repeat(%(repeat)d);
const named = [];
const run = internals.runEventCallbacks;
internals.runEventCallbacks = function (list, emission) {
  named.push(list.length);
  return run.call(this, list, emission);
};
const calls = new Array(listeners + 1).fill(0);
let intact = 0;
const listen = (i) => invoke('plugin:event|listen', {event, target: {kind: 'Any'},
    handler: internals.transformCallback((e) => {
      calls[i] += 1;
      if (e.payload === payload) intact += 1;
    })});
const t0 = performance.now();
let registered = 0;
const refused = [];
for (let i = 0; i < listeners; i++) {
  const r = await outcome(listen(i));
  if ('resolved' in r) registered += 1;
  else if (refused.length < 3) refused.push(r.rejected);
}
const registerMs = performance.now() - t0;
const oneMore = await outcome(listen(listeners));
startWork();
const emit = await timed(invoke('plugin:event|emit', {event, payload}));
const total = () => calls.reduce((a, b) => a + b, 0);
while (total() < registered + ('resolved' in oneMore ? 1 : 0) && workMs() < 60000) {
  await sleep(5);
}
const heardMs = workMs();
const next = await timed(invoke('plugin:app|version'));
return {registered, refused, registerMs, oneMore, emit, heardMs,
        once: calls.slice(0, listeners).filter((n) => n === 1).length,
        oneMoreCalls: calls[listeners], intact, named, payloadLength: payload.length, next,
        ms: workMs()};
""" % {"listeners": listeners, "event": json.dumps(event), "piece": json.dumps(_PAYLOAD_PIECE),
       "repeat": max(1, payload_bytes // piece_bytes)}
