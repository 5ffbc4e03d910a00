"""Wayland for the end-to-end harness: a headless sway that programs can be put on."""

from __future__ import annotations

import contextlib
import json
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Any, Callable

from harness_base import HarnessError, kill_group, wait_until


class Sway:
    """A headless sway (no outputs but a virtual one, software rendering, no input devices,
    no Xwayland) in a folder of its own: its XDG_RUNTIME_DIR holds the Wayland socket, which
    programs reach by its absolute path, and the IPC socket that swaymsg talks to.

    sway refuses to run as root: run by root, it runs as the unprivileged user USER (made
    when missing); root still connects to its sockets."""

    USER = "ostrel-compositor"
    _CONFIG = ("xwayland disable\n"
               "output HEADLESS-1 resolution 1600x1000 position 0 0\n")

    def __init__(self, logs: Path):
        if not shutil.which("sway") or not shutil.which("swaymsg"):
            raise HarnessError("the Wayland session needs sway and swaymsg (scripts/setup)")
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-sway-"))
        self.runtime = self.root / "runtime"
        self.runtime.mkdir(mode=0o700)
        (self.root / "config").write_text(self._CONFIG)
        user = self._user() if os.geteuid() == 0 else None
        if user:
            for path in (self.root, self.runtime, self.root / "config"):
                os.chown(path, user.pw_uid, user.pw_gid)
        self.root.chmod(0o755)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.root),
               "XDG_RUNTIME_DIR": str(self.runtime), "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        out = open(logs / "sway.log", "wb")
        ids = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []} if user else {}
        self.proc = subprocess.Popen(["sway", "-c", str(self.root / "config")], env=env,
                                     stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True, cwd=self.root, **ids)
        out.close()
        self._log = logs / "sway.log"
        self.display = str(wait_until(self._socket("wayland-[0-9]"), 20, "sway's Wayland socket"))
        self.ipc = str(wait_until(self._socket("sway-ipc.*.sock"), 20, "sway's IPC socket"))
        wait_until(lambda: self._ready(), 20, "sway to answer on its IPC socket")

    @classmethod
    def _user(cls) -> pwd.struct_passwd:
        with contextlib.suppress(KeyError):
            return pwd.getpwnam(cls.USER)
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                        "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", cls.USER],
                       check=True, capture_output=True, timeout=30)
        return pwd.getpwnam(cls.USER)

    def _socket(self, pattern: str) -> Callable[[], Path | None]:
        def find():
            if self.proc.poll() is not None:
                raise HarnessError("sway ended: " + self._log.read_text("utf-8", "replace")[-3000:])
            return next((p for p in self.runtime.glob(pattern) if p.is_socket()), None)
        return find

    def _ready(self) -> bool:
        return self.msg("-t", "get_version", check=False) is not None

    def msg(self, *args: str, check: bool = True) -> Any:
        """swaymsg with its JSON answer parsed (None when it failed and check is off)."""
        result = subprocess.run(["swaymsg", "-s", self.ipc, "-r", *args], capture_output=True,
                                text=True, timeout=15)
        if result.returncode != 0:
            if check:
                raise HarnessError(f"swaymsg {' '.join(args)} failed: {result.stderr}{result.stdout}")
            return None
        return json.loads(result.stdout) if result.stdout.strip() else None

    def command(self, command: str) -> None:
        """Runs a sway command ("workspace 2", "[pid=12] kill") and checks that it took."""
        answers = self.msg(command)
        if not all(a.get("success") for a in answers or []):
            raise HarnessError(f"sway refused {command!r}: {answers}")

    def tree(self) -> dict:
        return self.msg("-t", "get_tree")

    def view_of(self, pid: int) -> dict | None:
        """The view of the process pid, with the name of its workspace ("workspace") and
        whether the workspace is urgent ("workspace_urgent")."""
        def walk(node: dict, workspace: dict | None):
            if node.get("type") == "workspace":
                workspace = node
            if node.get("pid") == pid and node.get("type") in ("con", "floating_con"):
                return dict(node, workspace=workspace and workspace.get("name"),
                            workspace_urgent=bool(workspace and workspace.get("urgent")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child, workspace)
                if found:
                    return found
            return None
        return walk(self.tree(), None)

    def close(self) -> None:
        kill_group(self.proc)
        shutil.rmtree(self.root, ignore_errors=True)
