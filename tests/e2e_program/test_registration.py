"""End-to-end tests of pelmora-tessivo: the registration as a notification sender."""

from __future__ import annotations

import os
import shutil
import tempfile
import time
import unittest
from pathlib import Path

from pelmora_e2e import (IDENTIFIER, PRODUCT, PROGRAM, PROGRAM_IMAGE, REG_EXE, SENDER_KEY,
                         SETTINGS_KEY, WELCOME_BODY, WELCOME_TITLE, Run, default_redirects,
                         reg, reg_values, wait_until)
from program_case import REG_KEY_NOT_FOUND, ProgramCase, rendered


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


if __name__ == "__main__":
    unittest.main()
