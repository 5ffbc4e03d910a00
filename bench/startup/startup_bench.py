#!/usr/bin/env python3
"""Start-up figures: a program on the GTK runtime against a bare WebKitGTK window that shows
the same local page, in one run, under the same private X and D-Bus session.

For each program, N runs alternate; every run gets fresh XDG folders. Printed per program:
  - the time from exec to the page's load event (the page POSTs to a loopback fixture from
    its load handler; the fixture notes when the request arrives): median, min, max;
  - the total PSS (from /proc/<pid>/smaps_rollup) of the process and all its descendants
    (the WebKit web and network processes), one second after the load event; median.

    startup_bench.py PROGRAM [--runs 10] [--bare PATH] [--program-args "ARGS"]

PROGRAM is started with --program-args, where {assets} is the folder holding the page
(index.html, served by the program on its own origin) and {identifier} an application
identifier; the default fits the probe program: "--identifier {identifier} --assets {assets}".
The bare window opens the same index.html as a file:// URI.
"""

from __future__ import annotations

import argparse
import shlex
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Fixture, Program, Session, wait_until  # noqa: E402

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>start-up</title></head>
<body style="margin:0;background:#0d2029;color:#e2e8f0;font:14px sans-serif">
<p style="padding:40px">Start-up benchmark page.</p>
<script>
window.addEventListener('load', () => {
  fetch('http://127.0.0.1:%(port)d/loaded', {method: 'POST',
        body: JSON.stringify({at: performance.now()})});
});
</script></body></html>
"""


def pss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def measure(session: Session, fixture: Fixture, argv: list[str], settle: float) -> dict:
    fixture.reports.clear()
    started = time.monotonic()
    program: Program = session.launch(argv)
    try:
        report = fixture.wait_report(lambda r: r["path"] == "/loaded", timeout=60,
                                     what=f"the load event of {argv[0]}")
        elapsed = report["time"] - started
        time.sleep(settle)
        parts: dict[str, int] = {}
        for pid in [program.pid, *program.descendants()]:
            name = "ui" if pid == program.pid else process_name(pid)
            parts[name] = parts.get(name, 0) + pss_kib(pid)
        return {"ms": elapsed * 1000.0, "pss": sum(parts.values()), "parts": parts}
    finally:
        program.stop()


def find_bare() -> Path | None:
    for candidate in sorted(ROOT.glob("build*/bench/startup/bare-webkit-window")):
        return candidate
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--bare", type=Path, default=None)
    parser.add_argument("--program-args", default="--identifier {identifier} --assets {assets}")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between the load event and the memory reading")
    args = parser.parse_args()

    bare = args.bare or find_bare()
    if not bare or not bare.exists():
        print("bare-webkit-window not found; build the target or pass --bare", file=sys.stderr)
        return 2
    program = Path(args.program).resolve()

    with Session("startup-bench", fixtures=False) as session:
        fixture = Fixture(0, ["127.0.0.1"])
        try:
            assets = Path(tempfile.mkdtemp(prefix="assets-", dir=session.tmp))
            (assets / "index.html").write_text(PAGE % {"port": fixture.port}, "utf-8")
            program_argv = [str(program)] + [
                part.format(assets=assets, identifier="org.example.ostrel.startup-bench")
                for part in shlex.split(args.program_args)]
            bare_argv = [str(bare), (assets / "index.html").as_uri()]

            # One warm-up run each, not counted: it fills the page cache for both.
            measure(session, fixture, program_argv, 0)
            measure(session, fixture, bare_argv, 0)
            results: dict[str, list[dict]] = {"program": [], "bare": []}
            for _ in range(args.runs):
                results["program"].append(measure(session, fixture, program_argv, args.settle))
                results["bare"].append(measure(session, fixture, bare_argv, args.settle))
        finally:
            fixture.close()

    def summary(runs: list[dict]) -> dict:
        times = [r["ms"] for r in runs]
        parts: dict[str, list[int]] = {}
        for r in runs:
            for name, kib in r["parts"].items():
                parts.setdefault(name, []).append(kib)
        return {"median": statistics.median(times), "min": min(times), "max": max(times),
                "pss": statistics.median(r["pss"] for r in runs),
                "parts": {n: statistics.median(v) for n, v in parts.items()}}

    mine, base = summary(results["program"]), summary(results["bare"])
    print(f"start-up, {args.runs} runs each (exec -> page load event; PSS {args.settle:g} s "
          f"after load, process and its WebKit children)")
    print(f"{'':24}{'median':>10}{'min':>10}{'max':>10}{'PSS':>12}   PSS by process")
    for label, s in ((program.name, mine), (bare.name, base)):
        parts = ", ".join(f"{n} {v / 1024:.1f}" for n, v in sorted(s["parts"].items()))
        print(f"{label:24}{s['median']:>8.0f}ms{s['min']:>8.0f}ms{s['max']:>8.0f}ms"
              f"{s['pss'] / 1024:>9.1f}MiB   {parts}")
    print(f"{'difference':24}{mine['median'] - base['median']:>+8.0f}ms{'':20}"
          f"{(mine['pss'] - base['pss']) / 1024:>+9.1f}MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
