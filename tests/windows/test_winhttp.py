"""Runs the cross-built WinHTTP client tests under Wine against the scripted peer on 127.0.0.1,
then checks what the peer recorded of the client's side of each exchange."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winhttp_peer  # noqa: E402

SOURCE_DIR = os.path.abspath(os.environ.get("NORVANE_SOURCE_DIR",
                                            os.path.join(os.path.dirname(__file__), "../..")))
WINDOWS_BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", os.path.join(SOURCE_DIR, "build/windows"))
TEST_EXE = os.path.join(WINDOWS_BUILD, "tests/windows/winhttp_client_test.exe")
WINEPREFIX = os.environ.get("WINEPREFIX", os.path.join(WINDOWS_BUILD, "wineprefix"))


def run_under_wine(exe, env_extra, timeout=300):
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    env.update({"WINEPREFIX": WINEPREFIX, "WINEDEBUG": "-all"}, **env_extra)
    return subprocess.run(["wine", exe], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=timeout)


@unittest.skipUnless(os.path.exists(TEST_EXE), f"no Windows build: {TEST_EXE} is missing "
                     "(cmake --preset windows && cmake --build build/windows)")
@unittest.skipUnless(shutil.which("wine"), "wine is not installed")
class WinHttpClientUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        refused = winhttp_peer.closed_port()
        with winhttp_peer.Peer() as peer:
            cls.result = run_under_wine(TEST_EXE, {
                "NORVANE_WINHTTP_PEER": f"127.0.0.1:{peer.port}",
                "NORVANE_WINHTTP_CLOSED_PORT": str(refused.getsockname()[1]),
            })
            cls.records = peer.records
            cls.port = peer.port
        refused.close()

    def test_client_side_checks_pass(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout + self.result.stderr)
        self.assertNotIn("SKIPPED", self.result.stdout.split("[  PASSED  ]")[-1])

    def test_handshake_carries_the_header_path_query_and_host_and_offers_nothing_else(self):
        headers = self.records["agent_headers"]
        self.assertIsNotNone(headers, "the agent stream was never dialled")
        self.assertEqual(headers["path"], "/ws/agent?session=7")
        self.assertEqual(headers["Authorization"], "Bearer tok-123")
        self.assertEqual(headers["Host"], f"127.0.0.1:{self.port}")
        lower = {k.lower() for k in headers}
        self.assertNotIn("sec-websocket-protocol", lower)
        self.assertNotIn("sec-websocket-extensions", lower)

    def test_pings_are_answered_with_their_data(self):
        self.assertEqual(self.records["pongs"], [b"hb-1", b"hb-2"])

    def test_close_is_answered_with_the_same_code_and_no_reason(self):
        self.assertEqual(self.records["client_close"], struct.pack("!H", 4001))

    def test_close_sends_no_close_frame(self):
        self.assertEqual(self.records["silent_after_upgrade"], b"")

    def test_refused_dials_send_nothing(self):
        self.assertEqual(self.records["count_hits"], 0)


if __name__ == "__main__":
    unittest.main()
