"""Runs the cross-built WinHTTP clients under Wine against the development control plane: the
stream with the bearer token, its sync message, a pushed binary message and a close code, a
refused and a stalled handshake, and a registration."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../integration"))
import devcp  # noqa: E402
import test_winhttp  # noqa: E402

PUSHED = b'\x00\x01{"peers":[]}\xfe'
TOKEN = "tok-winhttp-devcp"


def wine_process(gtest_filter, env_extra):
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    env.update({"WINEPREFIX": test_winhttp.WINEPREFIX, "WINEDEBUG": "-all"}, **env_extra)
    return subprocess.Popen(["wine", test_winhttp.TEST_EXE, f"--gtest_filter={gtest_filter}"],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")


@unittest.skipUnless(os.path.exists(test_winhttp.TEST_EXE),
                     f"no Windows build: {test_winhttp.TEST_EXE} is missing")
@unittest.skipUnless(os.path.exists(devcp.EXECUTABLE),
                     f"no development control plane: {devcp.EXECUTABLE} is missing "
                     "(cmake --build build/linux --target norvane-dev-control-plane)")
class WinHttpAgainstDevControlPlane(unittest.TestCase):
    def setUp(self):
        self.cp = devcp.DevControlPlane(users={"alice": "secret"})
        self.addCleanup(self.cp.close)
        self.cp.seed_token(TOKEN)
        self.env = {"NORVANE_DEVCP_URL": self.cp.url, "NORVANE_DEVCP_TOKEN": TOKEN}

    def finish(self, proc):
        out, _ = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("[  PASSED  ]", out)
        self.assertNotIn("[  SKIPPED ]", out)

    def test_stream_and_registration(self):
        proc = wine_process("DevControlPlane.Stream*:DevControlPlane.Register*", self.env)
        try:
            self.cp.wait_open_streams(1, timeout=60)
            self.assertEqual(self.cp.push(data=PUSHED), 1)
            self.cp.close_streams(code=4002)
        finally:
            self.finish(proc)
        handshake = self.cp.handshakes()[0]
        self.assertEqual(devcp.header(handshake, "Authorization"), "Bearer " + TOKEN)
        self.assertIsNone(devcp.header(handshake, "Sec-WebSocket-Extensions"))
        self.assertEqual(len(self.cp.registrations()), 1)

    def test_refused_handshake(self):
        self.cp.refuse(403)
        self.finish(wine_process("DevControlPlane.Refused*",
                                 {**self.env, "NORVANE_DEVCP_REFUSING": "1"}))

    def test_stalled_handshake_gives_up_at_the_dial_limit(self):
        self.cp.stall(True)
        self.finish(wine_process("DevControlPlane.Stalled*",
                                 {**self.env, "NORVANE_DEVCP_STALLING": "1"}))


if __name__ == "__main__":
    unittest.main()
