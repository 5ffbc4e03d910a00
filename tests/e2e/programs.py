"""Programs of the end-to-end harness: the private folders of a user (Profile), a launched
program and its events (Program), and the memory of its process tree (pss_kib, MemoryWatch)."""

from __future__ import annotations

import contextlib
import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Callable

from harness_base import DEFAULT_TIMEOUT, HarnessError, kill_group


class Profile:
    """Private HOME and XDG folders for one user of a program; reuse it across restarts."""

    def __init__(self, root: Path):
        self.root = root
        self.home = root / "home"
        self.data = root / "data"
        self.config = root / "config"
        self.cache = root / "cache"
        self.state = root / "state"
        self.runtime = root / "runtime"
        for folder in (self.home, self.data, self.config, self.cache, self.state, self.runtime):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)

    def env(self) -> dict[str, str]:
        return {"HOME": str(self.home), "XDG_DATA_HOME": str(self.data),
                "XDG_CONFIG_HOME": str(self.config), "XDG_CACHE_HOME": str(self.cache),
                "XDG_STATE_HOME": str(self.state), "XDG_RUNTIME_DIR": str(self.runtime)}


class Program:
    """A launched program. Its standard output is read line by line; lines that are JSON
    objects are its events. Standard error goes to a file."""

    def __init__(self, argv: list[str], env: dict[str, str], log_dir: Path, name: str):
        self.argv = argv
        self.stdout_lines: list[str] = []
        self.events: list[dict] = []
        self._cond = threading.Condition()
        self.stderr_path = log_dir / f"{name}.stderr"
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def pid(self) -> int:
        return self.proc.pid

    def _read(self) -> None:
        assert self.proc.stdout is not None
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            event = None
            if line.startswith("{"):
                with contextlib.suppress(ValueError):
                    event = json.loads(line)
            with self._cond:
                self.stdout_lines.append(line)
                if isinstance(event, dict):
                    event["_time"] = time.monotonic()
                    self.events.append(event)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_event(self, predicate: Callable[[dict], bool], timeout: float = DEFAULT_TIMEOUT,
                   what: str = "an event", after: int = 0) -> dict:
        """The first event (from index `after`) that matches."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for event in self.events[after:]:
                    if predicate(event):
                        return event
                if self.proc.poll() is not None and not self._reader.is_alive():
                    raise HarnessError(f"{what}: the program ended with {self.proc.returncode}; "
                                       f"stderr: {self.stderr()[-2000:]}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out waiting for {what}; events: {self.events!r}; "
                                       f"stderr: {self.stderr()[-2000:]}")
                self._cond.wait(min(left, 0.2))

    def send(self, command: dict) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.write((json.dumps(command) + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def stderr(self) -> str:
        self._stderr.flush()
        return self.stderr_path.read_text("utf-8", "replace")

    def wait_exit(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not end within {timeout:.0f} s")

    def stop(self) -> None:
        kill_group(self.proc)
        self._reader.join(timeout=5)
        with contextlib.suppress(OSError):
            if self.proc.stdin:
                self.proc.stdin.close()
        self._stderr.close()

    def descendants(self) -> list[int]:
        """Pids of the program's child processes, recursively (its WebKit processes)."""
        found: list[int] = []
        pending = [self.pid]
        while pending:
            parent = pending.pop()
            for task in Path(f"/proc/{parent}/task").glob("*"):
                with contextlib.suppress(OSError):
                    for child in (task / "children").read_text().split():
                        found.append(int(child))
                        pending.append(int(child))
        return found

    def tree_pss_kib(self) -> int:
        """The proportional set size of the program and its child processes, in KiB: shared
        pages are split among the processes that share them, so the sum counts each once."""
        return sum(pss_kib(pid) for pid in [self.pid, *self.descendants()])


def pss_kib(pid: int) -> int:
    """The proportional set size of one process in KiB (0 once it has ended)."""
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


class MemoryWatch:
    """Samples a program's process tree (Program.tree_pss_kib) in the background and keeps
    the peak. With a ceiling, the whole tree is killed at the first sample past it, and
    `exceeded` says so: a program whose memory runs away is stopped before it takes the
    machine's. Use it as a context manager around the work to watch."""

    def __init__(self, program: "Program", interval: float = 0.1,
                 ceiling_kib: int | None = None):
        self.program = program
        self.interval = interval
        self.ceiling_kib = ceiling_kib
        self.peak_kib = 0
        self.exceeded = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self) -> "MemoryWatch":
        self.sample()
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join(timeout=10)
        if not self.exceeded:
            self.sample()

    def give_up(self) -> str | None:
        """Why waiting on the program is pointless now, if it is: for RemotePage.run."""
        if self.exceeded:
            return f"its process tree passed {self.ceiling_kib // 1024} MiB and was killed"
        code = self.program.proc.poll()
        if code is not None:
            return f"the program ended with {code}"
        return None

    def sample(self) -> int:
        now = self.program.tree_pss_kib()
        self.peak_kib = max(self.peak_kib, now)
        if self.ceiling_kib is not None and now > self.ceiling_kib and not self.exceeded:
            self.exceeded = True
            self._kill_tree()
        return now

    def _kill_tree(self) -> None:
        # Every process found, then the group: a child that began a session of its own is
        # not in the program's group.
        for pid in [*self.program.descendants(), self.program.pid]:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.kill(pid, signal.SIGKILL)
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.program.pid, signal.SIGKILL)

    def _watch(self) -> None:
        while not self._stop.wait(self.interval) and not self.exceeded:
            if self.program.proc.poll() is not None:
                return
            self.sample()
