"""Runs the cross-built WinHTTP client tests under Wine against the scripted peer on 127.0.0.1,
then checks what the peer recorded of the client's side of each exchange."""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winhttp_peer  # noqa: E402

SOURCE_DIR = os.path.abspath(os.environ.get("NORVANE_SOURCE_DIR",
                                            os.path.join(os.path.dirname(__file__), "../..")))
WINDOWS_BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", os.path.join(SOURCE_DIR, "build/windows"))
TEST_EXE = os.path.join(WINDOWS_BUILD, "tests/windows/winhttp_client_test.exe")
WINEPREFIX = os.environ.get("WINEPREFIX", os.path.join(WINDOWS_BUILD, "wineprefix"))
PING_TEST = "WinHttpPeer.PingIsAnsweredAndTheReadGoesOn"


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


# Wine 8's WinHTTP answers a ping with an empty pong and then fails the pending receive with
# ERROR_WINHTTP_INVALID_SERVER_RESPONSE; Windows' WinHTTP does neither. These tests show the
# fault while it lasts and report an unexpected success once a Wine without it runs them.
wine_ping_fault = unittest.expectedFailure if wine_version().startswith("wine-8.") else (lambda f: f)


def run_under_wine(gtest_filter, env_extra, timeout=300):
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    env.update({"WINEPREFIX": WINEPREFIX, "WINEDEBUG": "-all"}, **env_extra)
    return subprocess.run(["wine", TEST_EXE, f"--gtest_filter={gtest_filter}"], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", timeout=timeout)


@unittest.skipUnless(os.path.exists(TEST_EXE), f"no Windows build: {TEST_EXE} is missing "
                     "(cmake --preset windows && cmake --build build/windows)")
@unittest.skipUnless(shutil.which("wine"), "wine is not installed")
class WinHttpClientUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        refused = winhttp_peer.closed_port()
        cls.pki = tempfile.TemporaryDirectory(prefix="norvane-winhttp-pki-")
        ca_der, trusted, untrusted = winhttp_peer.make_test_pki(cls.pki.name)
        with winhttp_peer.Peer() as peer, \
                winhttp_peer.RecordingProxy(peer.port, credentials="agent:pa:ss") as proxy, \
                winhttp_peer.Peer(tls=trusted) as tls_peer, \
                winhttp_peer.Peer(tls=untrusted) as untrusted_peer:
            env = {"NORVANE_WINHTTP_PEER": f"127.0.0.1:{peer.port}",
                   "NORVANE_WINHTTP_CLOSED_PORT": str(refused.getsockname()[1]),
                   "NORVANE_WINHTTP_PROXY": f"127.0.0.1:{proxy.port}",
                   "NORVANE_WINHTTP_TEST_CA": "Z:" + ca_der,
                   "NORVANE_WINHTTP_TLS_PEER": f"127.0.0.1:{tls_peer.port}",
                   "NORVANE_WINHTTP_UNTRUSTED_PEER": f"127.0.0.1:{untrusted_peer.port}"}
            cls.main_run = run_under_wine(f"-{PING_TEST}", env)
            cls.ping_run = run_under_wine(PING_TEST, env)
            cls.records = peer.records
            cls.proxied = proxy.requests
            cls.port = peer.port
        refused.close()
        cls.pki.cleanup()

    def assert_passed(self, run):
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("[  PASSED  ]", run.stdout)
        self.assertNotIn("[  SKIPPED ]", run.stdout)

    def test_client_side_checks_pass(self):
        self.assert_passed(self.main_run)

    def test_handshake_carries_the_header_path_query_and_host_and_offers_nothing_else(self):
        headers = self.records["agent_headers"]
        self.assertIsNotNone(headers, "the agent stream was never dialled")
        self.assertEqual(headers["path"], "/ws/agent?session=7")
        self.assertEqual(headers["Authorization"], "Bearer tok-123")
        self.assertEqual(headers["Host"], f"127.0.0.1:{self.port}")
        lower = {k.lower() for k in headers}
        self.assertNotIn("sec-websocket-protocol", lower)
        self.assertNotIn("sec-websocket-extensions", lower)

    def test_close_is_answered_with_the_same_code_and_no_reason(self):
        self.assertEqual(self.records["client_close"], struct.pack("!H", 4001))

    def test_close_sends_no_close_frame(self):
        self.assertIsNotNone(self.records["silent_opcodes"], "the silent stream was never dialled")
        self.assertNotIn(0x8, self.records["silent_opcodes"])

    def test_refused_dials_send_nothing(self):
        self.assertEqual(self.records["count_hits"], 0)

    def test_proxy_receives_the_requests_with_basic_credentials(self):
        target = f"peer.test:{self.port}"
        credentials = "Basic " + base64.b64encode(b"agent:pa:ss").decode()
        authorized = {line for line, auth in self.proxied if auth == credentials}
        self.assertIn(f"POST http://{target}/echo HTTP/1.1", authorized, self.proxied)
        # The stream reaches the peer through the proxy either as a tunnel or as a forwarded GET.
        self.assertTrue(authorized & {f"CONNECT {target} HTTP/1.1",
                                      f"GET http://{target}/ws/proxied HTTP/1.1"}, self.proxied)
        self.assertFalse([line for line, _ in self.proxied if "127.0.0.1" in line], self.proxied)

    @wine_ping_fault
    def test_ping_does_not_end_the_read(self):
        self.assert_passed(self.ping_run)

    @wine_ping_fault
    def test_pong_carries_the_ping_data(self):
        self.assertEqual(self.records["pongs"], [b"hb-1"])


if __name__ == "__main__":
    unittest.main()
