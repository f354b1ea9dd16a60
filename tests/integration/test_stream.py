"""The control stream of the real executable against the development control plane: the
handshake, when the client dials and redials, what a stop writes to the log, how messages are
taken, TLS, and the two kinds of proxy."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from api_fixture import SEEDED_IP, SEEDED_TOKEN, USERS, ApiRun
from devcp import header
from harness import end_process, free_port

DISCONNECTED = "VPN stream disconnected: "
PAUSE = 3.0  # the shipped pause between two stream sessions


class StreamTestCase(unittest.TestCase):
    def run_client(self, **kwargs):
        run = ApiRun(**kwargs)
        self.addCleanup(run.close)
        return run

    def disconnect_lines(self, run):
        return [m for m in run.client.messages() if m.startswith(DISCONNECTED)]

    def assertQuietFor(self, run, seconds, lines, handshakes):
        """Nothing new for `seconds`: no further disconnect line and no further dial."""
        time.sleep(seconds)
        self.assertEqual(self.disconnect_lines(run), lines)
        self.assertEqual(run.cp.handshake_count(), handshakes)


def handshake_times(cp, count, timeout):
    """The moments at which the control plane's handshake counter reached 1..count more than it
    is now, polled finely enough to measure the client's pause."""
    start = cp.handshake_count()
    times = []
    deadline = time.monotonic() + timeout
    while len(times) < count:
        seen = cp.handshake_count() - start
        while len(times) < min(seen, count):
            times.append(time.monotonic())
        if time.monotonic() > deadline:
            raise AssertionError("only %d of %d dials within %ss" % (len(times), count, timeout))
        time.sleep(0.02)
    return times


class Dialing(StreamTestCase):
    def test_stored_token_is_the_bearer_credential_of_one_dial(self):
        run = self.run_client(token=SEEDED_TOKEN)
        run.wait_connected()
        [handshake] = run.cp.handshakes()
        self.assertEqual(handshake["method"], "GET")
        self.assertEqual(handshake["target"], "/ws/agent")
        self.assertEqual(header(handshake, "Authorization"), "Bearer " + SEEDED_TOKEN)
        self.assertIsNone(header(handshake, "Sec-WebSocket-Protocol"))
        self.assertIsNone(header(handshake, "Sec-WebSocket-Extensions"))

    def test_no_dial_without_a_token_and_one_supervisor_for_two_connects(self):
        run = self.run_client()
        time.sleep(0.5)
        self.assertEqual(run.cp.handshake_count(), 0, "no token, no supervisor")

        code, _, body = run.request("POST", "/api/connect", {"username": "alice",
                                                             "password": USERS["alice"]})
        self.assertEqual(code, 200, body)
        run.wait_connected()
        with open(run.token_file) as f:
            token = f.read().strip()
        code, _, body = run.request("POST", "/api/connect", {})
        self.assertEqual(code, 200, body)
        time.sleep(0.5)
        [handshake] = run.cp.handshakes()
        self.assertEqual(header(handshake, "Authorization"), "Bearer " + token)
        self.assertEqual(run.cp.open_streams(), 1)
        self.assertEqual(self.disconnect_lines(run), [])

    def test_stream_url_replaces_the_path_keeps_the_query_and_refuses_user_information(self):
        run = self.run_client(token=SEEDED_TOKEN,
                              server="HTTP://127.0.0.1:{port}/console/?org=a%20b#frag")
        run.wait_connected()
        [handshake] = run.cp.handshakes()
        self.assertEqual(handshake["target"], "/ws/agent?org=a%20b")
        self.assertEqual(header(handshake, "Host"), "127.0.0.1:%d" % run.cp.port)

        run = self.run_client(token=SEEDED_TOKEN, server="http://user:hunter2@127.0.0.1:{port}")
        [line] = run.client.wait_for_line(DISCONNECTED)
        self.assertNotIn("hunter2", line)
        self.assertEqual(run.cp.handshake_count(), 0, "refused before any traffic")

    def test_loopback_control_plane_is_reached_past_the_proxy_settings(self):
        dead = "http://127.0.0.1:%d" % free_port()
        run = self.run_client(token=SEEDED_TOKEN, env={"HTTP_PROXY": dead, "HTTPS_PROXY": dead})
        run.wait_connected()


class Reconnecting(StreamTestCase):
    def test_server_close_and_refused_upgrades_cost_one_line_each_three_seconds_apart(self):
        run = self.run_client(token=SEEDED_TOKEN)
        run.wait_connected()
        run.cp.refuse(403)
        closed_at = time.monotonic()
        self.assertEqual(run.cp.close_streams(code=4001), 1)
        [line] = run.client.wait_for_line(DISCONNECTED)
        self.assertIn("4001", line)
        # The supervisor logs the end of the session, then clears the flag.
        run.wait_status(lambda s: not s["connected"], "the flag cleared after the break")

        # Two refused dials, each one line naming the status, each about 3 s after the last end.
        times = handshake_times(run.cp, 2, timeout=3 * PAUSE)
        lines = run.client.wait_for_line(DISCONNECTED, count=3)
        self.assertIn("403", lines[1])
        self.assertIn("403", lines[2])
        gaps = [times[0] - closed_at, times[1] - times[0]]
        for gap in gaps:
            self.assertGreaterEqual(gap, PAUSE - 0.25, gaps)
            self.assertLess(gap, PAUSE + 1.5, gaps)
        self.assertEqual(len(self.disconnect_lines(run)), 3)

        # The same token is sent again, and accepted once the control plane lets it in.
        run.cp.refuse(None)
        run.wait_connected()
        handshakes = run.cp.handshakes()
        self.assertEqual(len(handshakes), 4)
        self.assertEqual({header(h, "Authorization") for h in handshakes},
                         {"Bearer " + SEEDED_TOKEN})
        self.assertEqual(len(self.disconnect_lines(run)), 3)

    def test_stop_writes_one_line_for_a_live_stream_and_none_during_the_wait(self):
        run = self.run_client(token=SEEDED_TOKEN)
        run.wait_connected()
        run.request("POST", "/api/disconnect")
        lines = run.client.wait_for_line(DISCONNECTED)
        run.cp.wait_open_streams(0)
        # Stopped means stopped: no second line and no redial after the pause.
        self.assertQuietFor(run, PAUSE + 0.5, lines, 1)

        run.cp.refuse(503)
        run.request("POST", "/api/connect", {})
        lines = run.client.wait_for_line(DISCONNECTED, count=2)
        self.assertIn("503", lines[1])
        run.request("POST", "/api/disconnect")
        self.assertQuietFor(run, PAUSE + 0.5, lines, 2)
        self.assertFalse(run.status()["connected"])


class Messages(StreamTestCase):
    def test_connected_only_after_the_first_message_and_binary_applied_like_text(self):
        run = self.run_client(token=SEEDED_TOKEN, auto_sync=False)
        run.cp.wait_open_streams(1)
        time.sleep(0.3)
        self.assertFalse(run.status()["connected"], "open but nothing received yet")

        message = {"virtual_ip": "198.51.100.77", "dns_servers": ["198.51.100.53"],
                   "dns_search_domains": ["bin.example"], "peers": [], "exit_nodes": []}
        run.cp.push(data=json.dumps(message).encode(), binary=True)
        s = run.wait_connected()
        self.assertEqual((s["virtual_ip"], s["dns_domains"], s["dns_servers"]),
                         ("198.51.100.77", ["bin.example"], ["198.51.100.53"]))

    def test_invalid_message_is_dropped_and_the_stream_stays_open(self):
        run = self.run_client(token=SEEDED_TOKEN)
        synced = run.wait_connected()
        self.assertEqual(synced["virtual_ip"], SEEDED_IP)
        for text in ('{"node_id":"5","virtual_ip":"198.51.100.99"}',
                     '{"virtual_ip":"198.51.100.99"} x',
                     '{"peers":[{"persistent_keepalive":1.5}],"virtual_ip":"198.51.100.99"}'):
            run.cp.push(text=text)
        # A valid message after them shows that they were read, and nothing of them was kept.
        run.cp.push(text='{"VIRTUAL_IP":"198.51.100.98","unknown":1}')
        s = run.wait_status(lambda s: s["virtual_ip"] == "198.51.100.98", "the valid message")
        self.assertEqual((s["connected"], s["peers_count"], s["dns_domains"]),
                         (True, 0, None))
        self.assertEqual(run.cp.handshake_count(), 1)
        self.assertEqual(self.disconnect_lines(run), [])

    def test_status_fields_survive_a_break(self):
        run = self.run_client(token=SEEDED_TOKEN)
        synced = run.wait_connected()
        run.cp.refuse(503)
        run.cp.close_streams(abrupt=True)
        run.client.wait_for_line(DISCONNECTED)
        s = run.wait_status(lambda s: not s["connected"], "the break")
        for key in ("virtual_ip", "dns_domains", "dns_servers", "exit_nodes", "peers_count"):
            self.assertEqual(s[key], synced[key], key)
        self.assertTrue(s["enrolled"])


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


class TestCertificates:
    """A certificate authority made for this run and certificates it signs."""

    def __init__(self, folder, name):
        self.folder = folder
        self.ca_key = os.path.join(folder, name + "-ca.key")
        self.ca = os.path.join(folder, name + "-ca.pem")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", self.ca_key, "-out", self.ca, "-days", "2",
                "-subj", "/CN=Norvane test CA " + name)

    def issue(self, name, subject_alt_names):
        key, csr, cert = (os.path.join(self.folder, name + ext) for ext in (".key", ".csr", ".pem"))
        extensions = os.path.join(self.folder, name + ".ext")
        with open(extensions, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n" % subject_alt_names)
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", csr, "-subj", "/CN=" + name)
        openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key,
                "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions)
        return cert, key


class Tls(StreamTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="norvane-tls-")
        cls.ours = TestCertificates(cls.folder, "ours")
        cls.other = TestCertificates(cls.folder, "other")
        cls.for_ip = cls.ours.issue("loopback", "IP:127.0.0.1")
        cls.for_name = cls.ours.issue("elsewhere", "DNS:elsewhere.example")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_wss_is_verified_against_the_trusted_roots_and_the_host(self):
        cases = [
            ("signed by the trusted CA", self.for_ip, self.ours.ca, None),
            ("signed by a CA not trusted", self.for_ip, self.other.ca, "local issuer"),
            ("trusted CA, another host name", self.for_name, self.ours.ca, "mismatch"),
        ]
        # Independent runs, so the cases share the time the failing dials take.
        runs = [(label, self.run_client(token=SEEDED_TOKEN, env={"SSL_CERT_FILE": roots}, tls=cert),
                 expected)
                for label, cert, roots, expected in cases]
        for label, run, expected in runs:
            with self.subTest(label):
                self.assertTrue(run.cp.url.startswith("https://127.0.0.1:"))
                if expected is None:
                    run.wait_connected()
                    self.assertEqual(run.cp.open_streams(), 1)
                else:
                    # The runs started together; a later one may have retried by now.
                    line = run.client.wait_for_line(DISCONNECTED)[0]
                    self.assertIn(expected, line.lower())
                    self.assertEqual(run.cp.open_streams(), 0)
                    self.assertFalse(run.status()["connected"])


def proxies_unavailable():
    if os.geteuid() != 0:
        return "needs root for the network namespace that puts the control plane off loopback"
    for tool in ("ip", "tinyproxy", "microsocks"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None


class OffLoopbackHost:
    """A network namespace joined to this host by a veth pair, so the control plane can listen on
    an address that is not loopback (and so is proxied) yet reachable from here only."""

    def __init__(self):
        n = os.getpid() % 65536
        self.netns = "nv-stream-%d" % os.getpid()
        self.host_link, peer = "nvsh%d" % n, "nvsn%d" % n
        base = "10.%d.%d" % (200 + n // 4096, (n // 16) % 256)
        low = (n % 16) * 4
        self.host_address, self.address = "%s.%d" % (base, low + 1), "%s.%d" % (base, low + 2)
        ip = lambda *a: subprocess.run(["ip"] + list(a), check=True, capture_output=True)
        ip("netns", "add", self.netns)
        try:
            ip("link", "add", self.host_link, "type", "veth", "peer", "name", peer,
               "netns", self.netns)
            ip("addr", "add", self.host_address + "/30", "dev", self.host_link)
            ip("link", "set", self.host_link, "up")
            ip("-n", self.netns, "addr", "add", self.address + "/30", "dev", peer)
            ip("-n", self.netns, "link", "set", peer, "up")
            ip("-n", self.netns, "link", "set", "lo", "up")
        except BaseException:
            self.close()
            raise

    def close(self):
        # Deleting the namespace deletes its end of the pair, and with it the host's end.
        subprocess.run(["ip", "netns", "delete", self.netns], capture_output=True)
        subprocess.run(["ip", "link", "delete", self.host_link], capture_output=True)


class ProxyServer:
    """tinyproxy or microsocks on a free loopback port, requiring a user name and password; its
    log is collected so a test can see the tunnels it made."""

    def __init__(self, kind, folder, user, password):
        self.port = free_port()
        if kind == "tinyproxy":
            config = os.path.join(folder, "tinyproxy.conf")
            with open(config, "w") as f:
                f.write("Port %d\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\n"
                        "BasicAuth %s %s\n" % (self.port, user, password))
            args = ["tinyproxy", "-d", "-c", config]
        else:
            args = ["microsocks", "-i", "127.0.0.1", "-p", str(self.port), "-u", user,
                    "-P", password]
        self.log = []
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + 5
        while not self._listening():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("%s did not start: %r" % (kind, self.log))
            time.sleep(0.05)

    def _read(self):
        for raw in self.proc.stdout:
            self.log.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    def close(self):
        end_process(self.proc)
        self._reader.join(5)
        self.proc.stdout.close()


@unittest.skipIf(proxies_unavailable(), proxies_unavailable())
class Proxies(StreamTestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = OffLoopbackHost()
        cls.folder = tempfile.mkdtemp(prefix="norvane-proxy-")
        try:
            cls.tinyproxy = ProxyServer("tinyproxy", cls.folder, "agent", "pr0xy-pass")
            cls.microsocks = ProxyServer("microsocks", cls.folder, "agent", "s0cks-pass")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for proxy in ("tinyproxy", "microsocks"):
            if hasattr(cls, proxy):
                getattr(cls, proxy).close()
        cls.host.close()
        shutil.rmtree(cls.folder, True)

    def proxied_run(self, proxy_url):
        # ws goes through HTTP_PROXY; the unusable HTTPS_PROXY shows it is not the one taken.
        env = {"HTTP_PROXY": proxy_url, "HTTPS_PROXY": "ftp://127.0.0.1:1"}
        return self.run_client(token=SEEDED_TOKEN, env=env, netns=self.host.netns,
                               listen=self.host.address + ":0")

    def test_connect_and_socks5_with_credentials(self):
        t, m = self.tinyproxy.port, self.microsocks.port
        cases = [
            ("CONNECT with Basic credentials", "http://agent:pr0xy-pass@127.0.0.1:%d" % t, None),
            # tinyproxy answers refused Basic credentials with 401 rather than 407.
            ("CONNECT with a wrong password", "http://agent:wrong@127.0.0.1:%d" % t, "401"),
            ("SOCKS5 with user name and password",
             "socks5://agent:s0cks-pass@127.0.0.1:%d" % m, None),
            ("SOCKS5 with a wrong password", "socks5://agent:wrong@127.0.0.1:%d" % m, "socks5"),
            ("a proxy scheme that is not supported", "ftp://127.0.0.1:%d" % t, "scheme"),
        ]
        runs = [(label, self.proxied_run(url), expected) for label, url, expected in cases]
        for label, run, expected in runs:
            with self.subTest(label):
                self.assertTrue(run.cp.url.startswith("http://" + self.host.address + ":"))
                if expected is None:
                    run.wait_connected()
                else:
                    # The runs started together; a later one may have retried by now.
                    line = run.client.wait_for_line(DISCONNECTED)[0]
                    self.assertIn(expected, line)
                    self.assertFalse(run.status()["connected"])
                    self.assertNotIn("wrong", line, "the proxy password stays out of the log")
        ok_cp_port = runs[0][1].cp.port
        self.assertTrue(any("CONNECT" in l and "%s:%d" % (self.host.address, ok_cp_port) in l
                            for l in self.tinyproxy.log), self.tinyproxy.log)
        socks_cp_port = runs[2][1].cp.port
        self.assertTrue(any("%s:%d" % (self.host.address, socks_cp_port) in l
                            for l in self.microsocks.log), self.microsocks.log)


if __name__ == "__main__":
    unittest.main()
