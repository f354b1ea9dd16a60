"""The cross-built client under Wine, told of a wake and of the end of the session the way
Windows tells it, by messages to its windows: a wake closes the stream and the supervisor dials
again, in tray mode through the tray's window and headless through the client's one hidden
window, which also hears the end of the session; in headless mode the end of the session stops
the tunnel, which removes the split-DNS rules, and ends the client with status 0."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from devcp import EXECUTABLE as CONTROL_PLANE, DevControlPlane  # noqa: E402
from test_end_to_end_wine import (BUILD, EXE, FAKE_TOOLS, REMOVE_RULES, read_text,  # noqa
                                  state_folder, without_proxies)
from wine_session import WineSession, free_port, port_listens, wait_until  # noqa: E402

POST_MESSAGE = os.path.join(BUILD, "tests", "windows", "post_message.exe")

WM_QUERYENDSESSION, WM_ENDSESSION, WM_POWERBROADCAST = 0x11, 0x16, 0x218
PBT_APMRESUMEAUTOMATIC = 0x12
TOKEN = "tok-wine-wake"


def missing_parts():
    parts = [EXE, POST_MESSAGE, os.path.join(FAKE_TOOLS, "powershell.exe"), CONTROL_PLANE]
    missing = [p for p in parts if not os.path.exists(p)]
    missing += [tool for tool in ("wine", "Xvfb") if not shutil.which(tool)]
    return ", ".join(missing)


@unittest.skipIf(missing_parts(), "missing: " + missing_parts())
class WakeAndEndUnderWine(unittest.TestCase):
    def setUp(self):
        self.wine = WineSession(with_display=True)
        self.addCleanup(self.wine.close)
        self.cp = DevControlPlane()
        self.addCleanup(self.cp.close)
        self.cp.seed_token(TOKEN)
        folder = state_folder(self.wine)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "device.token"), "w") as f:
            f.write(TOKEN)
        self.powershell_record = os.path.join(self.wine.folder, "powershell.jsonl")

    def start_client(self, *mode):
        port = free_port()
        log_path = os.path.join(self.wine.folder, "client-%d.log" % port)
        env = without_proxies({
            "WINEPATH": self.wine.windows_path(FAKE_TOOLS),
            "NORVANE_FAKE_POWERSHELL_LOG": self.wine.windows_path(self.powershell_record)})
        with open(log_path, "w") as log:
            proc = self.wine.start([EXE, "-no-browser", "-port", str(port), "-server",
                                    self.cp.url] + list(mode), env=env,
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(30)))
        wait_until(lambda: port_listens(port) or proc.poll() is not None, "the client", timeout=90)
        self.assertIsNone(proc.poll(), read_text(log_path))
        return proc, log_path

    def post(self, window_class, message, wparam):
        result = self.wine.run([POST_MESSAGE, window_class, str(message), str(wparam)],
                               timeout=60, capture_output=True)
        self.assertEqual(result.returncode, 0, "no window of class " + window_class)

    def powershell_calls(self):
        return [json.loads(line) for line in read_text(self.powershell_record).splitlines()]

    def wake_redials(self, window_class, log_path):
        self.cp.wait_open_streams(1, timeout=60)
        dials = self.cp.handshake_count()
        self.post(window_class, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC)
        wait_until(lambda: "VPN stream disconnected: " in read_text(log_path),
                   "the closed stream's line", timeout=30)
        # Only the dial count: Wine's WinHTTP keeps the socket of a receive that was pending when
        # its handle closed, so the control plane may go on counting the old stream as open.
        self.cp.wait_for(lambda: self.cp.handshake_count() == dials + 1, 30,
                         "the dial after the wake")
        self.assertEqual(read_text(log_path).count("VPN stream disconnected: "), 1)

    def test_tray_mode_redials_after_a_wake(self):
        proc, log_path = self.start_client()
        self.wake_redials("NorvaneVpnTrayWindow", log_path)

    def test_headless_redials_after_a_wake_and_ends_in_order_with_the_session(self):
        proc, log_path = self.start_client("-headless")
        self.wake_redials("NorvaneVpnHiddenWindow", log_path)
        wait_until(lambda: len(self.powershell_calls()) >= 2, "the sync's rule", timeout=30)
        # The sync after the dial may run PowerShell again: wait until the calls have settled.
        calls = -1
        while calls != len(self.powershell_calls()):
            calls = len(self.powershell_calls())
            time.sleep(1.5)

        self.post("NorvaneVpnHiddenWindow", WM_QUERYENDSESSION, 0)
        self.post("NorvaneVpnHiddenWindow", WM_ENDSESSION, 1)
        self.assertEqual(proc.wait(30), 0, read_text(log_path))
        self.assertEqual(self.powershell_calls()[calls:], [REMOVE_RULES])


if __name__ == "__main__":
    unittest.main()
