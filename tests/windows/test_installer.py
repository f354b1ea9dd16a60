"""The per-user installer under Wine: a silent install puts the client under
%LOCALAPPDATA%\\Programs\\Norvane VPN with a Start-menu shortcut; the installed client, started
as from the Start menu, serves its dashboard and logs to its file; a silent uninstall leaves
neither folder, shortcut nor the start-at-login value behind."""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineSession, free_port, port_listens, wait_until  # noqa: E402

BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", "")
SETUP = os.path.join(BUILD, "installer", "norvane-vpn-setup.exe")

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvaneVPN"


@unittest.skipUnless(os.path.exists(SETUP), "the installer is missing: " + SETUP)
class InstallerUnderWine(unittest.TestCase):
    def setUp(self):
        self.wine = WineSession()
        self.addCleanup(self.wine.close)

    def unix_path_of(self, variable, *parts):
        windows = self.wine.run(["cmd", "/c", "echo", "%" + variable + "%"], capture_output=True,
                                text=True, check=True).stdout.strip()
        unix = subprocess.run(["winepath", "-u", windows], env=self.wine.env, check=True,
                              capture_output=True, text=True, timeout=60).stdout.strip()
        return os.path.join(unix, *parts)

    def registry_has(self, key, value=None):
        args = ["reg", "query", key] + (["/v", value] if value else [])
        return self.wine.run(args, capture_output=True).returncode == 0

    def test_install_start_uninstall(self):
        folder = self.unix_path_of("LOCALAPPDATA", "Programs", "Norvane VPN")
        exe = os.path.join(folder, "norvane-vpn.exe")
        shortcut = self.unix_path_of("APPDATA", "Microsoft", "Windows", "Start Menu",
                                     "Programs", "Norvane VPN.lnk")

        self.assertEqual(self.wine.run([SETUP, "/S"]).returncode, 0)
        self.assertTrue(os.path.isfile(exe), exe)
        self.assertTrue(os.path.isfile(os.path.join(folder, "Uninstall.exe")))
        self.assertTrue(os.path.isfile(shortcut), shortcut)
        self.assertTrue(self.registry_has(UNINSTALL_KEY, "UninstallString"))

        # Started as from the Start menu, the client has no standard error: it serves its
        # dashboard and writes its log lines to the file in its state folder.
        port = free_port()
        pid = self.wine.start_detached(exe, ["-headless", "-no-browser", "-port", str(port)])
        try:
            wait_until(lambda: port_listens(port), "the installed client's port", timeout=90)
        finally:
            os.kill(pid, signal.SIGKILL)
        log = self.unix_path_of("USERPROFILE", ".norvane-vpn", "norvane-vpn.log")
        with open(log, encoding="utf-8") as f:
            # This session has no X display, and Wine makes no windows without one: the watches
            # that hear the end of the session and the wake from sleep say that they are missing.
            lines = [line for line in f.readlines() if not re.search(
                r" No (orderly end on request|reconnect on wake or network change): ", line)]
        self.assertRegex("".join(lines), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Norvane VPN Client "
                         r"UI listening at http://127\.0\.0\.1:%d\n$" % port)

        # As if the user had turned start at login on from the client.
        self.assertEqual(self.wine.run(["reg", "add", RUN_KEY, "/v", "NorvaneVPN", "/d",
                                        '"C:\\x\\norvane-vpn.exe"', "/f"],
                                       capture_output=True).returncode, 0)
        self.assertTrue(self.registry_has(RUN_KEY, "NorvaneVPN"))

        # The uninstaller runs from a temporary copy and returns at once; wait for that copy.
        self.assertEqual(self.wine.run([os.path.join(folder, "Uninstall.exe"), "/S"]).returncode,
                         0)
        wait_until(lambda: not os.path.exists(folder), "the uninstaller to remove " + folder,
                   timeout=60)
        self.assertFalse(os.path.exists(shortcut))
        self.assertFalse(self.registry_has(RUN_KEY, "NorvaneVPN"))
        self.assertFalse(self.registry_has(UNINSTALL_KEY))
        self.assertTrue(self.registry_has(RUN_KEY), "the uninstaller removed the whole Run key")


if __name__ == "__main__":
    unittest.main()
