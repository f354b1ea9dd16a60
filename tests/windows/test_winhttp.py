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
AUTH_TUNNEL_TEST = "WinHttpProxy.SecureStreamsTunnelThroughAnAuthenticatingProxy"


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


# Wine 8's WinHTTP answers a ping with an empty pong and then fails the pending receive with
# ERROR_WINHTTP_INVALID_SERVER_RESPONSE; Windows' WinHTTP does neither. These tests show the
# fault while it lasts and report an unexpected success once a Wine without it runs them.
wine_8 = wine_version().startswith("wine-8.")
wine_ping_fault = unittest.expectedFailure if wine_8 else (lambda f: f)
# Wine's WinHTTP writes a status code into every close frame it sends, so the answer to a close
# frame without a code carries 1005, a code RFC 6455 keeps off the wire.
wine_close_fault = unittest.expectedFailure if wine_8 else (lambda f: f)
# Wine's WinHTTP sends every request header of the request along with the CONNECT of a tunnel,
# and goes on to the TLS handshake when the proxy answers the CONNECT with 407.
wine_tunnel_fault = unittest.expectedFailure if wine_8 else (lambda f: f)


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
                winhttp_peer.RecordingProxy(credentials="agent:pa:ss") as proxy, \
                winhttp_peer.RecordingProxy() as open_proxy, \
                winhttp_peer.Peer(tls=trusted) as tls_peer, \
                winhttp_peer.Peer(tls=untrusted) as untrusted_peer:
            env = {"NORVANE_WINHTTP_PEER": f"127.0.0.1:{peer.port}",
                   "NORVANE_WINHTTP_CLOSED_PORT": str(refused.getsockname()[1]),
                   "NORVANE_WINHTTP_PROXY": f"127.0.0.1:{proxy.port}",
                   "NORVANE_WINHTTP_OPEN_PROXY": f"127.0.0.1:{open_proxy.port}",
                   "NORVANE_WINHTTP_TEST_CA": "Z:" + ca_der,
                   "NORVANE_WINHTTP_TLS_PEER": f"127.0.0.1:{tls_peer.port}",
                   "NORVANE_WINHTTP_UNTRUSTED_PEER": f"127.0.0.1:{untrusted_peer.port}"}
            cls.main_run = run_under_wine(f"-{PING_TEST}:{AUTH_TUNNEL_TEST}:DevControlPlane.*", env)
            cls.ping_run = run_under_wine(PING_TEST, env)
            cls.tunnel_run = run_under_wine(AUTH_TUNNEL_TEST, env)
            cls.records = peer.records
            cls.proxied = proxy.requests
            cls.tunnelled = open_proxy.origin_headers
            cls.port = peer.port
            cls.tls_port = tls_peer.port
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

    @wine_close_fault
    def test_close_without_a_code_is_answered_without_one(self):
        self.assertEqual(self.records["empty_close_answer"], b"")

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

    def test_secure_streams_tunnel_with_connect(self):
        self.assertIn(f"CONNECT peer.test:{self.tls_port} HTTP/1.1",
                      [line for line, _ in self.tunnelled])

    @wine_tunnel_fault
    def test_tunnel_request_carries_no_origin_headers(self):
        self.assertEqual([line for line, auth in self.tunnelled if auth], [])

    @wine_tunnel_fault
    def test_tunnel_through_an_authenticating_proxy(self):
        self.assert_passed(self.tunnel_run)
        credentials = "Basic " + base64.b64encode(b"agent:pa:ss").decode()
        self.assertIn((f"CONNECT peer.test:{self.tls_port} HTTP/1.1", credentials), self.proxied)

    @wine_ping_fault
    def test_ping_does_not_end_the_read(self):
        self.assert_passed(self.ping_run)

    @wine_ping_fault
    def test_pong_carries_the_ping_data(self):
        self.assertEqual(self.records["pongs"], [b"hb-1"])


if __name__ == "__main__":
    unittest.main()
