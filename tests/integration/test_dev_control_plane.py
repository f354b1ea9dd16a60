"""The development control plane on its own: registration, the sign-in page, the agent stream
and the control port that the other integration tests drive."""
import copy
import ipaddress
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from devcp import EXECUTABLE, DevControlPlane, header, load_sample_network
from wsclient import (OP_BINARY, OP_PING, OP_PONG, OP_TEXT, Closed, ConnectionLost, HandshakeError,
                      WebSocket)

KEY_A = "hG0pUHx2KkqyTMtDbBPrqP3a5W7Gu1vq6XcbHZH4oDk="
KEY_B = "Jr0ULRWzKKVBcrqSVhvsZWr5f8O7QWjD4hVrxaoy53s="


def registration(public_key=KEY_A, **extra):
    fields = {"name": "laptop", "os": "windows", "public_key": public_key}
    fields.update(extra)
    return fields


class RegistrationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cp = DevControlPlane(users={"alice": "s3cret&<>"})

    @classmethod
    def tearDownClass(cls):
        cls.cp.close()

    def register_ok(self, **fields):
        status, body = self.cp.register(**fields)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_credentials_give_a_token_and_a_free_address(self):
        sample = load_sample_network()
        taken = {n["virtual_ip"] for n in sample["nodes"]}
        first = self.register_ok(**registration(KEY_A, username="demo", password="demo"))
        second = self.register_ok(**registration(KEY_B, username="alice", password="s3cret&<>"))
        again = self.register_ok(**registration(KEY_A, username="demo", password="demo"))

        self.assertRegex(first["device_token"], r"^[0-9a-f]{64}$")
        self.assertNotEqual(first["device_token"], second["device_token"])
        subnet = ipaddress.ip_network(sample["subnet_cidr"])
        for reply in (first, second):
            self.assertIn(ipaddress.ip_address(reply["virtual_ip"]), subnet)
            self.assertNotIn(reply["virtual_ip"], taken)
        self.assertNotEqual(first["virtual_ip"], second["virtual_ip"])
        # The same key registering again is the same device: same address, a new token.
        self.assertEqual(again["virtual_ip"], first["virtual_ip"])
        self.assertNotEqual(again["device_token"], first["device_token"])

    def test_requests_are_recorded_as_sent(self):
        self.cp.clear_requests()
        body = '{"name":"pc","os":"windows","password":"demo","public_key":"%s","username":"demo"}' % KEY_A
        status, _, _ = self.cp.http("POST", "/api/v1/nodes/register", body,
                                    {"Content-Type": "application/json", "X-Probe": "1"})
        self.assertEqual(status, 200)
        [record] = self.cp.registrations()
        self.assertEqual((record["method"], record["target"], record["body"]),
                         ("POST", "/api/v1/nodes/register", body))
        self.assertEqual(header(record, "content-type"), "application/json")
        self.assertEqual(header(record, "X-Probe"), "1")

    def test_canned_registration_reply(self):
        self.addCleanup(self.cp.register_reply, None)
        self.cp.clear_requests()
        self.cp.register_reply(201, '{"device_token":"t"}')
        status, _, body = self.cp.http("POST", "/api/v1/nodes/register",
                                       json.dumps(registration(username="demo", password="demo")))
        self.assertEqual((status, body), (201, b'{"device_token":"t"}'))
        self.cp.register_reply(403, " denied \n", "text/plain")
        status, headers, body = self.cp.http("POST", "/api/v1/nodes/register", "{}")
        self.assertEqual((status, headers["content-type"], body), (403, "text/plain", b" denied \n"))
        self.assertEqual(len(self.cp.registrations()), 2)
        self.cp.register_reply(None)
        self.register_ok(**registration(username="demo", password="demo"))

    def test_rejections(self):
        cases = [
            ("wrong password", registration(username="demo", password="nope"), 401),
            ("unknown user", registration(username="mallory", password="demo"), 401),
            ("empty password", registration(username="demo", password=""), 401),
            ("unknown code", registration(device_auth_code="0123"), 401),
            ("no credentials", registration(), 400),
            ("no public key", {"name": "pc", "os": "windows", "username": "demo", "password": "demo"}, 400),
            ("short public key", registration("abc=", username="demo", password="demo"), 400),
            ("password not a string", registration(username="demo", password=5), 400),
            ("name not a string", dict(registration(username="demo", password="demo"), name=1), 400),
        ]
        for label, fields, expected in cases:
            with self.subTest(label):
                status, body = self.cp.register(**fields)
                self.assertEqual(status, expected, body)
                self.assertTrue(body.strip())
        for label, raw in (("not JSON", b"{"), ("an array", b"[]"), ("empty", b"")):
            with self.subTest(label):
                status, _, _ = self.cp.http("POST", "/api/v1/nodes/register", raw)
                self.assertEqual(status, 400)
        status, _, _ = self.cp.http("GET", "/api/v1/nodes/register")
        self.assertEqual(status, 405)

    def test_sign_in_code_registers_once(self):
        callback = "http://127.0.0.1:8081/sso-complete"
        location = self.cp.sso_code(callback)
        self.assertRegex(location, "^" + re.escape(callback) + r"\?code=[0-9a-f]+$")
        code = location.split("code=")[1]

        self.register_ok(**registration(device_auth_code=code))
        status, body = self.cp.register(**registration(device_auth_code=code))
        self.assertEqual(status, 401, body)

        # Each visit issues its own code.
        self.assertNotEqual(self.cp.sso_code(callback), location)

    def test_sign_in_callback_forms(self):
        self.assertRegex(self.cp.sso_code("http://127.0.0.1:9/done?state=x%20y"),
                         r"^http://127\.0\.0\.1:9/done\?state=x%20y&code=[0-9a-f]+$")
        self.assertRegex(self.cp.sso_code("https://localhost/done#frag"),
                         r"^https://localhost/done\?code=[0-9a-f]+#frag$")
        for bad in ("javascript:alert(1)", "/relative", "", "ftp://127.0.0.1/"):
            with self.subTest(bad):
                status, _, _ = self.cp.http("GET", "/sso/login?callback=" + bad)
                self.assertEqual(status, 400)
        status, _, _ = self.cp.http("GET", "/sso/login")
        self.assertEqual(status, 400)

    def test_sign_in_page_escapes_the_callback(self):
        status, headers, page = self.cp.http(
            "GET", "/sso/login?callback=" + urllib.parse.quote("http://127.0.0.1/cb?a=1&b='x'", ""))
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        self.assertIn(b'value="http://127.0.0.1/cb?a=1&amp;b=&#39;x&#39;"', page)
        self.assertIn(b"<button", page)


class StreamTest(unittest.TestCase):
    def setUp(self):
        self.network = load_sample_network()
        self.network["devices"] = [{"token": "tok-build", "node_id": 2, "name": "build-server"}]
        self.cp = DevControlPlane(network=self.network)
        self.addCleanup(self.cp.close)
        self.sockets = []

    def connect(self, token="tok-build", headers=None, **kwargs):
        if headers is None:
            headers = {"Authorization": "Bearer " + token}
        ws = WebSocket.connect(self.cp.ws_url, headers, **kwargs)
        self.addCleanup(ws.shutdown)
        return ws

    def test_registered_device_receives_its_sync_on_open(self):
        status, body = self.cp.register(**registration(username="demo", password="demo"))
        reply = json.loads(body)
        ws = self.connect(reply["device_token"])
        sync = json.loads(ws.recv_text(5))

        self.assertEqual(sorted(sync), sorted(["node_id", "node_name", "virtual_ip", "subnet_cidr",
                                               "dns_servers", "dns_search_domains", "peers",
                                               "exit_nodes"]))
        self.assertEqual(sync["node_name"], "laptop")
        self.assertEqual(sync["virtual_ip"], reply["virtual_ip"])
        self.assertNotIn(sync["node_id"], [n["node_id"] for n in self.network["nodes"]])
        self.assertEqual(sync["subnet_cidr"], self.network["subnet_cidr"])
        self.assertEqual(sync["dns_servers"], self.network["dns_servers"])
        self.assertEqual(sync["dns_search_domains"], self.network["dns_search_domains"])
        expected_peers = [{"node_id": n["node_id"], "name": n["name"],
                           "public_key": n["public_key"], "endpoint": n["endpoint"],
                           "allowed_ips": n["allowed_ips"],
                           "persistent_keepalive": n.get("persistent_keepalive", 0),
                           "is_gateway": n.get("is_gateway", False)}
                          for n in self.network["nodes"]]
        self.assertEqual(sync["peers"], expected_peers)
        self.assertEqual(sync["exit_nodes"], [
            {"node_id": n["node_id"], "name": n["name"], "public_key": n["public_key"],
             "virtual_ip": n["virtual_ip"]} for n in self.network["nodes"] if n.get("exit_node")])

        [handshake] = self.cp.handshakes()
        self.assertEqual(header(handshake, "Authorization"), "Bearer " + reply["device_token"])
        self.assertEqual(handshake["target"], "/ws/agent")

    def test_seeded_device_is_not_its_own_peer(self):
        sync = json.loads(self.connect("tok-build").recv_text(5))
        self.assertEqual((sync["node_id"], sync["node_name"]), (2, "build-server"))
        self.assertEqual([p["node_id"] for p in sync["peers"]], [1, 3])

        seeded = self.cp.seed_token("tok-new", name="probe", virtual_ip="198.51.100.77")
        sync = json.loads(self.connect("tok-new").recv_text(5))
        self.assertEqual((sync["node_id"], sync["node_name"], sync["virtual_ip"]),
                         (seeded["node_id"], "probe", "198.51.100.77"))

    def test_network_change_is_sent_to_every_open_stream(self):
        first, second = self.connect(), self.connect()
        for ws in (first, second):
            ws.recv_text(5)
        changed = copy.deepcopy(self.network)
        changed["dns_servers"] = ["198.51.100.54"]
        del changed["nodes"][2]
        self.cp.write_network(changed)
        for ws in (first, second):
            sync = json.loads(ws.recv_text(5))
            self.assertEqual(sync["dns_servers"], ["198.51.100.54"])
            self.assertEqual([p["node_id"] for p in sync["peers"]], [1])

    def test_broken_network_file_keeps_the_previous_network(self):
        ws = self.connect()
        ws.recv_text(5)
        with open(self.cp.network_path, "w") as f:
            f.write('{"nodes": [{"node_id": "one"}]}')
        self.cp.wait_for(lambda: any("keeping the previous network" in l for l in self.cp.log),
                         what="the reload error")
        self.assertEqual(self.cp.stats()["network_version"], 1)
        self.cp.resend_sync()
        self.assertEqual(len(json.loads(ws.recv_text(5))["peers"]), 2)

    def test_handshake_needs_a_known_bearer_token(self):
        cases = [("no header", None, {}), ("unknown token", "nope", {}),
                 ("other scheme", None, {"Authorization": "Basic dG9rLWJ1aWxk"}),
                 ("empty token", None, {"Authorization": "Bearer "})]
        for label, token, headers in cases:
            with self.subTest(label):
                if token is not None:
                    headers = {"Authorization": "Bearer " + token}
                with self.assertRaises(HandshakeError) as caught:
                    WebSocket.connect(self.cp.ws_url, headers)
                self.assertEqual(caught.exception.status, 401)
        self.assertEqual(self.cp.open_streams(), 0)
        self.assertEqual(self.cp.handshake_count(), len(cases))
        # The scheme name is case-insensitive, as in HTTP.
        self.connect(headers={"Authorization": "bearer tok-build"}).recv_text(5)

    def test_push_text_and_binary_to_all_streams(self):
        streams = [self.connect(), self.connect()]
        for ws in streams:
            ws.recv_text(5)
        self.assertEqual(self.cp.push(text='{"virtual_ip":"x"}'), 2)
        self.assertEqual(self.cp.push(data=b"\x00\xff{}"), 2)
        self.assertEqual(self.cp.push(data=b"\xff\xfe", binary=False), 2)
        for ws in streams:
            self.assertEqual(ws.recv(5), (OP_TEXT, b'{"virtual_ip":"x"}'))
            self.assertEqual(ws.recv(5), (OP_BINARY, b"\x00\xff{}"))
            self.assertEqual(ws.recv(5), (OP_TEXT, b"\xff\xfe"))

    def test_close_with_code_and_abruptly(self):
        ws = self.connect()
        ws.recv_text(5)
        self.assertEqual(self.cp.close_streams(code=4001), 1)
        with self.assertRaises(Closed) as caught:
            ws.recv(5)
        self.assertEqual(caught.exception.code, 4001)
        self.cp.wait_open_streams(0)

        ws = self.connect()
        ws.recv_text(5)
        self.assertEqual(self.cp.close_streams(abrupt=True), 1)
        with self.assertRaises(ConnectionLost):
            ws.recv(5)
        self.cp.wait_open_streams(0)

    def test_pings_answered_and_client_close_seen(self):
        ws = self.connect()
        ws.recv_text(5)
        ws.ping(b"abc")
        self.assertEqual(ws.recv_frame(5), (True, OP_PONG, b"abc"))
        self.assertEqual(self.cp.open_streams(), 1)
        self.assertEqual(ws.close(4100), 4100)
        self.cp.wait_open_streams(0)
        self.assertEqual(self.cp.stream_events(),
                         [{"event": "close", "code": 4100, "reason": "", "token": "tok-build"}])

    def test_close_frame_without_a_code_is_recorded(self):
        ws = self.connect()
        ws.recv_text(5)
        ws.send_frame(0x8)
        with self.assertRaises(Closed):
            ws.recv(5)
        self.cp.wait_open_streams(0)
        self.assertEqual(self.cp.stream_events(),
                         [{"event": "close", "code": None, "reason": "", "token": "tok-build"}])

    def test_server_pings_and_the_clients_answers_are_recorded(self):
        ws = self.connect()
        ws.recv_text(5)
        self.assertEqual(self.cp.ping("probe"), 1)
        frame = ws.recv_frame(5)
        self.assertEqual(frame, (True, OP_PING, b"probe"))
        ws.send_frame(OP_PONG, frame.payload)
        self.cp.close_streams(code=4003)
        with self.assertRaises(Closed):
            ws.recv(5)  # answers with the same code
        self.cp.wait_open_streams(0)
        self.assertEqual(self.cp.stream_events(), [
            {"event": "pong", "data": "probe", "token": "tok-build"},
            {"event": "close", "code": 4003, "reason": "", "token": "tok-build"}])

    def test_refused_upgrades(self):
        self.cp.refuse(503)
        with self.assertRaises(HandshakeError) as caught:
            self.connect()
        self.assertEqual(caught.exception.status, 503)
        self.cp.refuse(None)
        self.connect().recv_text(5)

    def test_stalled_upgrade_is_never_answered(self):
        self.cp.stall(True)
        started = time.monotonic()
        with self.assertRaises(socket.timeout):
            self.connect(timeout=1.5)
        self.assertGreaterEqual(time.monotonic() - started, 1.4)
        self.assertEqual(self.cp.handshake_count(), 1)
        self.assertEqual(self.cp.open_streams(), 0)
        self.cp.stall(False)
        self.connect().recv_text(5)

    def test_sync_held_back_until_asked(self):
        self.cp.auto_sync(False)
        ws = self.connect()
        with self.assertRaises(socket.timeout):
            ws.recv(0.5)
        self.assertEqual(self.cp.resend_sync(), 1)
        self.assertEqual(json.loads(ws.recv_text(5))["node_id"], 2)


class TlsTest(unittest.TestCase):
    def test_https_registration_and_wss_stream(self):
        with DevControlPlane(tls=True) as cp:
            self.assertTrue(cp.url.startswith("https://127.0.0.1:"))
            status, body = cp.register(**registration(username="demo", password="demo"))
            self.assertEqual(status, 200, body)
            token = json.loads(body)["device_token"]
            ws = WebSocket.connect(cp.ws_url, {"Authorization": "Bearer " + token},
                                   ssl_context=cp.ssl_context())
            with ws:
                self.assertEqual(json.loads(ws.recv_text(5))["node_name"], "laptop")
                ws.ping(b"tls")
                self.assertEqual(ws.recv_frame(5), (True, OP_PONG, b"tls"))
                cp.close_streams(code=4002)
                with self.assertRaises(Closed) as caught:
                    ws.recv(5)
                self.assertEqual(caught.exception.code, 4002)
            cp.wait_open_streams(0)


class CommandLineTest(unittest.TestCase):
    def run_plane(self, *args):
        return subprocess.run([EXECUTABLE, *args], capture_output=True, timeout=10)

    def test_users_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            users = os.path.join(tmp, "users.txt")
            with open(users, "w") as f:
                f.write("# test users\nbob:pa:ss\n\ncarol:\n")
            with DevControlPlane(network={"subnet_cidr": "198.51.100.0/24"},
                                 args=["--users", users]) as cp:
                for user, password, expected in (("bob", "pa:ss", 200), ("carol", "", 200),
                                                 ("bob", "pa", 401), ("demo", "demo", 401)):
                    with self.subTest(user=user, password=password):
                        status, body = cp.register(**registration(username=user, password=password))
                        self.assertEqual(status, expected, body)

    def test_refuses_bad_command_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = os.path.join(tmp, "network.json")
            with open(good, "w") as f:
                json.dump({"subnet_cidr": "198.51.100.0/24"}, f)
            bad = os.path.join(tmp, "bad.json")
            with open(bad, "w") as f:
                f.write('{"nodes": [{"node_id": 1, "name": "x", "public_key": "short", "virtual_ip": "198.51.100.9"}]}')
            bad_users = os.path.join(tmp, "users.txt")
            with open(bad_users, "w") as f:
                f.write("alice:one\nbob\n")
            cases = [
                ("no network", [], 2, b"--network"),
                ("control off loopback", ["--network", good, "--control", "0.0.0.0:0"], 2,
                 b"loopback"),
                ("bad address", ["--network", good, "--listen", "127.0.0.1"], 2, b"HOST:PORT"),
                ("cert without key", ["--network", good, "--tls-cert", good], 2, b"--tls-key"),
                ("missing file", ["--network", os.path.join(tmp, "none.json")], 1, b"read"),
                ("bad users file", ["--network", good, "--users", bad_users], 2, b"NAME:PASSWORD"),
                ("bad network", ["--network", bad], 1, b"public_key"),
            ]
            for label, args, status, message in cases:
                with self.subTest(label):
                    result = self.run_plane(*args)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
