#!/usr/bin/env python3
"""Figures of the page calls that cost the most work for their size, as a granted page sends
them through the bridge of the real program: the shared-submenu fan-out, a chain of submenus
built over many calls, and a 1 MiB emit to many listeners (tests/e2e_program/bounded_work.py
holds the calls; the end-to-end tests check their answers).

Every scenario runs in a fresh start of the program, under one private X and D-Bus session
(tests/e2e/session.py), from a profile whose server (the loopback fixture on
http://127.0.0.1:3001) was saved once through the launcher's form. Printed for each, as
the page times the calls:
  answered   from the first call that does the work (the fan-out's third `new`, the chain's
             first `new`, the emit) to the answer of a cheap call made after the last of them
             (plugin:app|version); the emit's includes the wait for its last listener;
  next call  that cheap call alone;
  peak PSS   the most that the program and its child processes held at once, sampled every
             0.1 s, and the same before the step;
and, below the table, the answer of each call that does the work.

It is safe against an older build that lacks the bounds: a step that is not answered within
--cap seconds is reported as ">CAP s", and the process tree is killed as soon as it holds more
than --ceiling MiB (reported as ">CEILING MiB"); a program that ends (a crash) is reported with
its signal. Nothing is asserted.

    bounded_calls_bench.py PROGRAM [--scenarios fan-out,chain,emit] [--listeners 200,1024]
                           [--payload 1048576] [--chain 20000] [--cap 60] [--ceiling 4096]

reg.exe must be beside PROGRAM (as the build puts it), for the program's start-up hook.
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "e2e_program"))

import bounded_work  # noqa: E402
import pelmora_e2e  # noqa: E402
from harness_base import HarnessError  # noqa: E402
from programs import MemoryWatch, Profile  # noqa: E402
from session import Session  # noqa: E402

SCENARIOS = ("fan-out", "chain", "emit")


def key_call(scenario: str, result: dict) -> str:
    """The answer of the call that does the work, as printed."""
    def answer(outcome: dict) -> str:
        kind = "refused" if "rejected" in outcome else "accepted"
        return f"{kind} in {outcome['ms']:.0f} ms"
    if scenario == "fan-out":
        return (f"new {answer(result['fan'])}, append {answer(result['append'])}, "
                f"window menu {answer(result['windowMenu'])}")
    if scenario == "chain":
        refused = sum(result["refusals"].values())
        return (f"{result['accepted']} accepted and {refused} refused in {result['callsMs']:.0f} ms; "
                f"append {answer(result['append'])}, window menu {answer(result['windowMenu'])}")
    return (f"emit {answer(result['emit'])}, {result['once']} listeners called once, "
            f"the last after {result['heardMs']:.0f} ms, in {len(result['named'])} script(s)")


def measure(session: Session, seed: Profile, label: str, scenario: str, code: str,
            cap: float, ceiling_mib: int) -> dict:
    run = pelmora_e2e.start(session, session.copy_profile(seed), name=label)
    row = {"label": label}
    try:
        page = pelmora_e2e.wait_page(session.app, run.program.started)
        time.sleep(0.5)  # the page's own start settles
        row["before"] = run.program.tree_pss_kib() // 1024
        started = time.monotonic()
        with MemoryWatch(run.program, ceiling_kib=ceiling_mib * 1024) as memory:
            try:
                result = page.run(code, timeout=cap, give_up=memory.give_up)
            except HarnessError:
                result = None
        took = time.monotonic() - started
        row["peak"] = f">{ceiling_mib}" if memory.exceeded else str(memory.peak_kib // 1024)
        code_now = run.program.proc.poll()
        if memory.exceeded:
            row["answered"] = f"killed past {ceiling_mib} MiB after {took:.1f} s"
        elif result is None and code_now is not None:
            ended = f"signal {-code_now}" if code_now < 0 else f"exit {code_now}"
            row["answered"] = f"crashed ({ended}) after {took:.1f} s"
        elif result is None:
            row["answered"] = f">{cap:.0f} s"
        else:
            row["answered"] = f"{result['ms']:.0f} ms"
            row["key"] = key_call(scenario, result)
            next_call = result["next"]
            row["next"] = f"{next_call['ms']:.0f} ms" if "resolved" in next_call else "refused"
    finally:
        run.close(timeout=10)
    return row


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the pelmora-tessivo binary (reg.exe beside it)")
    parser.add_argument("--scenarios", default=",".join(SCENARIOS),
                        help="which to run, of " + ", ".join(SCENARIOS))
    parser.add_argument("--listeners", default="200,1024",
                        help="listener counts of the emit, comma-separated")
    parser.add_argument("--payload", type=int, default=1 << 20, help="bytes the emit carries")
    parser.add_argument("--width", type=int, default=bounded_work.MENU_ITEMS,
                        help="references in each of the fan-out's `new` calls")
    parser.add_argument("--chain", type=int, default=20000, help="calls of `new` in the chain")
    parser.add_argument("--cap", type=float, default=60, help="seconds a step may take")
    parser.add_argument("--ceiling", type=int, default=4096,
                        help="MiB of the process tree at which it is killed")
    args = parser.parse_args()

    program = Path(args.program).resolve()
    if not program.exists():
        parser.error(f"{program} does not exist")
    pelmora_e2e.PROGRAM = str(program)
    scenarios = [s.strip() for s in args.scenarios.split(",") if s.strip()]
    unknown = set(scenarios) - set(SCENARIOS)
    if unknown:
        parser.error("unknown scenarios: " + ", ".join(sorted(unknown)))

    steps: list[tuple[str, str, str]] = []  # (label, scenario, code)
    if "fan-out" in scenarios:
        steps.append((f"fan-out {args.width} x {args.width}", "fan-out",
                      bounded_work.fan_out_js(args.width)))
    if "chain" in scenarios:
        steps.append((f"chain of {args.chain} calls", "chain", bounded_work.chain_js(args.chain)))
    if "emit" in scenarios:
        for count in (int(n) for n in args.listeners.split(",") if n.strip()):
            steps.append((f"emit {args.payload >> 10} KiB to {count} listeners", "emit",
                          bounded_work.emit_js(count, args.payload)))

    print(f"program: {program}", flush=True)
    print(f"cap {args.cap:.0f} s a step, memory ceiling {args.ceiling} MiB", flush=True)
    rows = []
    with Session("bounded-calls-bench") as session:
        session.app.page(pelmora_e2e.LOGIN_PATH, pelmora_e2e.driver_page("Operador (benchmark)"))
        seed = session.profile()
        pelmora_e2e.configure_server(session, seed, f"http://127.0.0.1:{pelmora_e2e.APP_PORT}",
                                     session.app).close()
        for label, scenario, code in steps:
            row = measure(session, seed, label, scenario, code, args.cap, args.ceiling)
            print(f"  {label}: answered {row.get('answered')}, peak PSS {row.get('peak', '?')} MiB",
                  flush=True)
            rows.append(row)

    print()
    header = ("scenario", "answered", "next call", "peak PSS MiB", "before MiB")
    table = [header] + [(r["label"], r.get("answered", "?"), r.get("next", "-"),
                         r.get("peak", "?"), str(r.get("before", "?"))) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    for line in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    print()
    for r in rows:
        if "key" in r:
            print(f"{r['label']}: {r['key']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
