"""The local HTTP API of the real executable, against the development control plane: the exact
answers of every endpoint, routing, the static page, and what each request changes."""
import json
import os
import socket
import unittest
import urllib.parse

from api_fixture import ApiRun, KEY_GATEWAY, SEEDED_IP, SEEDED_TOKEN

PLAIN = "text/plain; charset=utf-8"


class ApiTestCase(unittest.TestCase):
    def run_client(self, **kwargs):
        run = ApiRun(**kwargs)
        self.addCleanup(run.close)
        return run

    def assertError(self, answer, status, message):
        code, headers, body = answer
        self.assertEqual(code, status, body)
        self.assertEqual(headers["content-type"], PLAIN)
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertEqual(body, (message + "\n").encode())

    def assertJSON(self, answer, expected_bytes):
        code, headers, body = answer
        self.assertEqual(code, 200, body)
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["cache-control"], "no-store")
        self.assertEqual(body, expected_bytes)


class StatusAndHealth(ApiTestCase):
    def test_exact_bytes_before_the_first_sync_and_after_it(self):
        run = self.run_client(token=SEEDED_TOKEN, auto_sync=False)
        run.cp.wait_open_streams(1)
        public_key = run.status()["public_key"]
        self.assertEqual(len(public_key), 44)
        self.assertTrue(public_key.endswith("="))
        before = ('{"autostart":false,"connected":false,"dns_domains":null,"dns_servers":null,'
                  '"enrolled":true,"exit_nodes":null,"peers_count":0,"public_key":"%s",'
                  '"selected_exit_id":0,"server_url":"%s","virtual_ip":""}\n'
                  % (public_key, run.cp.url)).encode()
        self.assertJSON(run.request("GET", "/api/status"), before)
        self.assertJSON(run.request("GET", "/api/v1/health"),
                        b'{"dns_domains":null,"virtual_ip":"","vpn_connected":false}\n')

        run.cp.resend_sync()
        run.wait_connected()
        # Empty lists stay [], markup in names is escaped, ExitNode keys keep their field order,
        # and without a wg0 the reason closes the answer.
        after = ('{"autostart":false,"connected":true,'
                 '"dns_domains":["corp.example","\\u003clab\\u003e\\u0026.example"],'
                 '"dns_servers":[],"enrolled":true,'
                 '"exit_nodes":[{"node_id":1,"name":"gw \\u003cb\\u003e\\u0026amp;",'
                 '"public_key":"%s","virtual_ip":"198.51.100.1"}],'
                 '"peers_count":2,"public_key":"%s","selected_exit_id":0,"server_url":"%s",'
                 '"virtual_ip":"%s","wireguard_error":"WireGuard interface wg0 not found"}\n'
                 % (KEY_GATEWAY, public_key, run.cp.url, SEEDED_IP)).encode()
        self.assertJSON(run.request("GET", "/api/status"), after)
        self.assertJSON(run.request("GET", "/api/v1/health"),
                        ('{"dns_domains":["corp.example","\\u003clab\\u003e\\u0026.example"],'
                         '"virtual_ip":"%s","vpn_connected":true}\n' % SEEDED_IP).encode())

    def test_a_missing_wg0_is_logged_once_however_often_it_is_met(self):
        run = self.run_client(token=SEEDED_TOKEN)
        run.wait_connected()
        for exit_node in (1, 0, 1):
            # Answered once the last message has been applied again.
            code, _, body = run.request("POST", "/api/exit-node", {"exit_node_id": exit_node})
            self.assertEqual(code, 200, body)
        self.assertEqual([m for m in run.client.messages() if "WireGuard" in m],
                         ["WireGuard wg0 not configured: WireGuard interface wg0 not found"])
        self.assertEqual(run.status()["wireguard_error"], "WireGuard interface wg0 not found")

    def test_cors_headers_and_options_on_the_two_open_routes(self):
        run = self.run_client()
        for path in ("/api/status", "/api/v1/health"):
            for method in ("GET", "OPTIONS"):
                with self.subTest(path=path, method=method):
                    code, headers, body = run.request(method, path,
                                                      headers={"Origin": "http://elsewhere.example"})
                    self.assertEqual(code, 200 if method == "GET" else 204)
                    self.assertEqual(headers["access-control-allow-origin"], "*")
                    self.assertEqual(headers["access-control-allow-methods"], "GET, OPTIONS")
                    if method == "OPTIONS":
                        self.assertEqual(body, b"")
        # OPTIONS elsewhere runs the endpoint itself.
        code, headers, body = run.request("OPTIONS", "/api/disconnect")
        self.assertEqual(body, b'{"status":"disconnected"}\n')
        self.assertNotIn("access-control-allow-origin", headers)

    def test_autostart_is_queried_anew_for_every_status(self):
        run = self.run_client()
        self.assertFalse(run.status()["autostart"])
        run.request("POST", "/api/autostart", {"enabled": True})
        self.assertTrue(run.status()["autostart"])


class Routing(ApiTestCase):
    def test_static_page_redirects_and_not_found(self):
        run = self.run_client()
        code, headers, page = run.request("GET", "/")
        self.assertEqual(code, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(headers["x-frame-options"], "DENY")
        self.assertEqual(headers["content-security-policy"], "frame-ancestors 'none'")
        self.assertEqual(headers["cross-origin-opener-policy"], "same-origin")
        self.assertNotIn("etag", headers)
        self.assertNotIn("last-modified", headers)
        self.assertIn(b"<title>Norvane VPN \xe2\x80\x94 Client</title>", page)
        with open(os.path.join(os.environ.get("NORVANE_SOURCE_DIR", "../.."), "static",
                               "index.html"), "rb") as f:
            self.assertEqual(page, f.read())

        code, headers, part = run.request("GET", "/", headers={"Range": "bytes=0-14"})
        self.assertEqual((code, part), (206, b"<!DOCTYPE html>"))
        self.assertEqual(headers["content-range"], "bytes 0-14/%d" % len(page))
        code, headers, _ = run.request("GET", "/", headers={"Range": "bytes=%d-" % len(page)})
        self.assertEqual(code, 416)
        self.assertEqual(headers["content-range"], "bytes */%d" % len(page))

        code, headers, body = run.request("GET", "/index.html")
        self.assertEqual((code, headers["location"], body), (301, "./", b""))
        self.assertNotIn("content-type", headers)

        for path in ("/api/status/", "/api/v1/health/", "/nothing", "/api"):
            with self.subTest(path=path):
                self.assertError(run.request("GET", path), 404, "404 page not found")

    def test_unclean_paths_redirect_to_their_clean_form_before_any_endpoint_runs(self):
        run = self.run_client(token=SEEDED_TOKEN)
        run.cp.wait_open_streams(1)
        cases = [("GET", "//api/status", "/api/status"),
                 ("GET", "/api/./v1/health", "/api/v1/health"),
                 ("POST", "/x/../api/logout", "/api/logout"),
                 ("GET", "/api//status/?a=1", "/api/status/?a=1")]
        for method, path, location in cases:
            with self.subTest(path=path):
                code, headers, body = run.request(method, path)
                self.assertEqual(code, 301)
                self.assertEqual(headers["location"], location)
                if method == "GET":
                    self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                    self.assertEqual(body, ('<a href="%s">Moved Permanently</a>.\n'
                                            % location.replace("&", "&amp;")).encode())
                else:
                    self.assertEqual(body, b"")
        # The redirected sign-out did not run.
        self.assertTrue(os.path.exists(run.token_file))
        self.assertEqual(run.cp.open_streams(), 1)

    def test_every_method_reaches_the_endpoint(self):
        run = self.run_client()
        for method in ("GET", "PUT", "DELETE", "PATCH"):
            with self.subTest(method=method):
                self.assertJSON(run.request(method, "/api/disconnect"),
                                b'{"status":"disconnected"}\n')


class Flood(ApiTestCase):
    def test_idle_and_slow_connections_never_stop_the_dashboard_from_answering(self):
        run = self.run_client()
        flood = []
        try:
            for i in range(400):  # more than the client keeps open at once
                s = socket.create_connection(("127.0.0.1", run.port), timeout=5)
                if i % 2:
                    s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
                flood.append(s)
            code, _, page = run.request("GET", "/")
            self.assertEqual(code, 200)
            self.assertIn(b"Norvane VPN", page)
            self.assertEqual(run.status()["connected"], False)
        finally:
            for s in flood:
                s.close()


class Autostart(ApiTestCase):
    def test_get_reports_and_post_changes(self):
        run = self.run_client()
        c = run.client
        self.assertJSON(run.request("GET", "/api/autostart"), b'{"enabled":false}\n')
        self.assertEqual([a[0] for a in c.tool_calls("reg")], ["query"])
        cases = [({"enabled": True}, b'{"enabled":true}\n'),
                 ("not json", b'{"enabled":true}\n'),      # changes nothing
                 ("", b'{"enabled":true}\n'),
                 ({"enabled": "yes"}, b'{"enabled":true}\n'),
                 ({}, b'{"enabled":false}\n'),               # a missing key reads as false
                 ({"ENABLED": True}, b'{"enabled":true}\n')]  # keys match in any case
        for body, answer in cases:
            with self.subTest(body=body):
                self.assertJSON(run.request("POST", "/api/autostart", body), answer)
        verbs = [a[0] for a in c.tool_calls("reg")]
        self.assertEqual([v for v in verbs if v != "query"], ["add", "delete", "add"])
        self.assertJSON(run.request("GET", "/api/autostart"), b'{"enabled":true}\n')


class Connect(ApiTestCase):
    def test_bodies_that_do_not_decode_are_400(self):
        run = self.run_client()
        for body in ("", "{", '{"username": 5}', "[]"):
            with self.subTest(body=body):
                code, headers, text = run.request("POST", "/api/connect", body)
                self.assertEqual(code, 400)
                self.assertEqual(headers["content-type"], PLAIN)
                self.assertTrue(text.endswith(b"\n") and len(text) > 1, text)
        self.assertEqual(run.cp.registrations(), [])

    def test_server_url_alone_is_stored_without_one_trailing_slash_and_starts_nothing(self):
        run = self.run_client()
        for sent, stored in (("http://127.0.0.1:1/", "http://127.0.0.1:1"),
                             ("http://127.0.0.1:2//", "http://127.0.0.1:2/")):
            self.assertJSON(run.request("POST", "/api/connect", {"server_url": sent}),
                            b'{"status":"connecting"}\n')
            self.assertEqual(run.status()["server_url"], stored)
        self.assertFalse(run.status()["enrolled"])
        self.assertEqual(run.cp.handshake_count(), 0)

    def test_refused_enrollment_is_401_and_keeps_the_new_url(self):
        run = self.run_client()
        url = run.cp.url + "/"
        code, headers, body = run.request("POST", "/api/connect",
                                          {"server_url": url, "username": "alice",
                                           "password": "wrong"})
        self.assertEqual(code, 401)
        self.assertEqual(headers["content-type"], PLAIN)
        self.assertTrue(body.startswith(b"enrollment failed: "), body)
        self.assertNotIn(b"wrong", body)
        s = run.status()
        self.assertEqual((s["server_url"], s["enrolled"]), (run.cp.url, False))
        self.assertEqual(run.cp.handshake_count(), 0)

        code, _, body = run.request("POST", "/api/connect",
                                    {"server_url": "http://127.0.0.1:1", "username": "alice"})
        self.assertEqual(code, 401)
        self.assertTrue(body.startswith(b"control plane unreachable: "), body)

    def test_credentials_enroll_store_the_token_and_connect(self):
        run = self.run_client()
        self.assertJSON(run.request("POST", "/api/connect",
                                    {"username": "alice", "password": "s3cret"}),
                        b'{"status":"connecting"}\n')
        [registration] = run.cp.registrations()
        sent = json.loads(registration["body"])
        self.assertEqual((sent["username"], sent["password"]), ("alice", "s3cret"))
        s = run.wait_connected()
        self.assertEqual(sent["public_key"], s["public_key"])
        self.assertTrue(s["enrolled"])
        self.assertTrue(os.path.exists(run.token_file))
        self.assertIn("add", [a[0] for a in run.client.tool_calls("reg")])


class DisconnectLogoutExitNode(ApiTestCase):
    def test_logout_stops_and_forgets_the_token_but_keeps_the_last_sync(self):
        run = self.run_client(token=SEEDED_TOKEN)
        synced = run.wait_connected()
        self.assertJSON(run.request("POST", "/api/logout"), b'{"status":"logged_out"}\n')
        s = run.status()
        self.assertEqual((s["connected"], s["enrolled"]), (False, False))
        for key in ("virtual_ip", "dns_domains", "dns_servers", "exit_nodes", "peers_count"):
            self.assertEqual(s[key], synced[key], key)
        self.assertFalse(os.path.exists(run.token_file))
        run.cp.wait_open_streams(0)

    def test_exit_node_choice_is_stored_as_sent_and_reapplied_after_a_disconnect(self):
        run = self.run_client(token=SEEDED_TOKEN)
        run.wait_connected()
        self.assertJSON(run.request("POST", "/api/disconnect"), b'{"status":"disconnected"}\n')
        run.cp.wait_open_streams(0)
        self.assertFalse(run.status()["connected"])
        self.assertJSON(run.request("POST", "/api/exit-node", {"exit_node_id": 1}),
                        b'{"selected_exit_id":1}\n')
        s = run.status()
        self.assertEqual((s["connected"], s["selected_exit_id"]), (True, 1))
        self.assertEqual(run.cp.open_streams(), 0)  # re-applied, not reconnected
        self.assertJSON(run.request("POST", "/api/exit-node", {"exit_node_id": 99}),
                        b'{"selected_exit_id":99}\n')
        self.assertEqual(run.status()["selected_exit_id"], 99)
        self.assertJSON(run.request("POST", "/api/exit-node", {"exit_node_id": 0}),
                        b'{"selected_exit_id":0}\n')
        for body in ({"exit_node_id": "2"}, {"exit_node_id": 1.5}, "", "nope"):
            with self.subTest(body=body):
                code, _, _ = run.request("POST", "/api/exit-node", body)
                self.assertEqual(code, 400)
        self.assertEqual(run.status()["selected_exit_id"], 0)


class SingleSignOn(ApiTestCase):
    def test_start_redirects_to_the_control_plane_with_the_escaped_callback(self):
        run = self.run_client()
        code, headers, body = run.request("GET", "/api/sso/start")
        self.assertEqual(code, 302)
        location = (run.cp.url + "/sso/login?callback=http%3A%2F%2F127.0.0.1%3A"
                    + str(run.port) + "%2Fsso-complete")
        self.assertEqual(headers["location"], location)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(body, ('<a href="%s">Found</a>.\n' % location).encode())

    def test_missing_code_rejected_code_and_an_accepted_code(self):
        run = self.run_client()
        for path in ("/sso-complete", "/sso-complete?code=", "/sso-complete?other=1"):
            with self.subTest(path=path):
                self.assertError(run.request("GET", path), 400, "Missing SSO code")

        run.request("GET", "/api/sso/start")
        code, headers, body = run.request("GET", "/sso-complete?code=not-issued")
        self.assertEqual(code, 401)
        self.assertEqual(headers["content-type"], PLAIN)
        self.assertTrue(body.startswith(b"enrollment failed: "), body)

        # The refused code left the sign-in pending: the good one needs no new start.
        callback = "http://127.0.0.1:%d/sso-complete" % run.port
        back = urllib.parse.urlsplit(run.cp.sso_code(callback))
        code, headers, _ = run.request("GET", back.path + "?" + back.query)
        self.assertEqual((code, headers["location"]), (302, "/"))
        [_, accepted] = run.cp.registrations()
        self.assertIn("device_auth_code", json.loads(accepted["body"]))
        self.assertTrue(run.wait_connected()["enrolled"])


if __name__ == "__main__":
    unittest.main()
