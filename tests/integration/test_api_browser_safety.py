"""The checks that keep other web sites out of the local API: a foreign Host (DNS rebinding),
cross-site requests, links opened from outside the browser, and single-sign-on callbacks that
no sign-in asked for or that are not a navigation of the whole window. Each refused request
must leave everything as it was: no request to the control plane, the token file in place, the
stream still open, the state unchanged. The headers are those that Chromium and Firefox send."""
import json
import os
import unittest
import urllib.parse

from api_fixture import ApiRun, SEEDED_TOKEN

CONNECT = {"server_url": "http://attacker.example", "username": "alice", "password": "s3cret"}

# Every route but the dashboard's files and the two readers, with a request that would change
# something or begin a sign-in.
GUARDED = [
    ("POST", "/api/connect", CONNECT),
    ("GET", "/api/connect", None),
    ("GET", "/api/disconnect", None),
    ("POST", "/api/disconnect", None),
    ("GET", "/api/logout", None),
    ("POST", "/api/logout", None),
    ("POST", "/api/exit-node", {"exit_node_id": 1}),
    ("POST", "/api/autostart", {"enabled": False}),
    ("GET", "/api/autostart", None),
    ("GET", "/api/sso/start", None),
    ("GET", "/sso-complete?code=x", None),
]

# A link opened from mail, chat or a document, or a bookmark: the browser's own navigation.
FROM_OUTSIDE = {"Sec-Fetch-Site": "none", "Sec-Fetch-Mode": "navigate",
                "Sec-Fetch-Dest": "document", "Sec-Fetch-User": "?1"}

# What another page on this computer makes the browser send for the callback URL.
SUBRESOURCES = {
    "image": {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "no-cors",
              "Sec-Fetch-Dest": "image"},
    "fetch": {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "no-cors",
              "Sec-Fetch-Dest": "empty"},
    "cors fetch": {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors",
                   "Sec-Fetch-Dest": "empty", "Origin": "http://attacker.example"},
    "frame": {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "navigate",
              "Sec-Fetch-Dest": "iframe"},
    "script": {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors",
               "Sec-Fetch-Dest": "script"},
}

# The control plane's page sending the whole window back.
NAVIGATION = {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "navigate",
              "Sec-Fetch-Dest": "document", "Sec-Fetch-User": "?1"}


class BrowserSafety(unittest.TestCase):
    def setUp(self):
        self.run = ApiRun(token=SEEDED_TOKEN)
        self.addCleanup(self.run.close)
        self.before = self.run.wait_connected()
        self.run.cp.clear_requests()

    def assertNothingHappened(self):
        run = self.run
        self.assertEqual(run.cp.registrations(), [])
        self.assertEqual(run.cp.handshakes(), [])
        self.assertEqual(run.cp.open_streams(), 1)
        self.assertTrue(os.path.exists(run.token_file))
        self.assertEqual(run.status(), self.before)
        self.assertFalse([a for a in run.client.tool_calls("reg") if a[0] != "query"])

    def assertForbidden(self, answer):
        code, headers, body = answer
        self.assertEqual(code, 403, body)
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertTrue(body.startswith(b"403 Forbidden: "), body)

    def test_a_foreign_host_is_refused_on_every_route(self):
        port = self.run.port
        for host in ("attacker.example:%d" % port, "127.0.0.1", "localhost:%d" % (port + 1),
                     "127.0.0.1.attacker.example:%d" % port):
            for method, path, body in (("GET", "/api/status", None), ("GET", "/", None),
                                       ("POST", "/api/connect", CONNECT),
                                       ("POST", "/api/logout", None),
                                       ("GET", "/api/sso/start", None),
                                       ("OPTIONS", "/api/v1/health", None)):
                with self.subTest(host=host, path=path):
                    self.assertForbidden(self.run.request(method, path, body, {"Host": host}))
        self.assertNothingHappened()

    def test_cross_site_requests_that_would_change_something_are_refused(self):
        evil = {"Origin": "http://attacker.example"}
        cases = [
            ("POST", "/api/connect", CONNECT, evil),
            ("POST", "/api/connect", CONNECT, {"Sec-Fetch-Site": "cross-site"}),
            ("GET", "/api/logout", None, {"Sec-Fetch-Site": "cross-site"}),
            ("GET", "/api/disconnect", None, {"Sec-Fetch-Site": "same-site"}),
            ("POST", "/api/exit-node", {"exit_node_id": 1}, evil),
            ("POST", "/api/autostart", {"enabled": True}, {"Origin": "null"}),
            ("GET", "/api/sso/start", None, {"Sec-Fetch-Site": "cross-site"}),
            ("POST", "/api/logout", None,
             {"Sec-Fetch-Site": "same-origin", "Origin": "http://attacker.example"}),
        ]
        for method, path, body, headers in cases:
            with self.subTest(path=path, headers=headers):
                self.assertForbidden(self.run.request(method, path, body, headers))
        self.assertNothingHappened()
        # A refused sign-in start leaves no pending sign-in behind.
        self.assertForbidden(self.run.request("GET", "/sso-complete?code=x"))
        self.assertNothingHappened()

    def test_links_from_outside_the_browser_change_nothing(self):
        for method, path, body in GUARDED:
            for headers in (FROM_OUTSIDE, {"Sec-Fetch-Site": "none"}):
                with self.subTest(method=method, path=path, headers=headers):
                    self.assertForbidden(self.run.request(method, path, body, headers))
        self.assertNothingHappened()
        # The refused sign-in starts left no sign-in pending.
        self.assertForbidden(self.run.request("GET", "/sso-complete?code=x"))
        self.assertNothingHappened()

    def test_a_typed_or_bookmarked_address_still_shows_the_dashboard_and_readers(self):
        run = self.run
        code, headers, page = run.request("GET", "/", headers=FROM_OUTSIDE)
        self.assertEqual(code, 200)
        self.assertIn(b"<!DOCTYPE html>", page)
        self.assertEqual(headers["cross-origin-opener-policy"], "same-origin")
        code, _, _ = run.request("GET", "/dashboard.css", headers=FROM_OUTSIDE)
        self.assertEqual(code, 200)
        code, _, body = run.request("GET", "/api/status", headers=FROM_OUTSIDE)
        self.assertEqual((code, json.loads(body)), (200, self.before))
        code, _, body = run.request("GET", "/api/v1/health", headers={"Sec-Fetch-Site": "none"})
        self.assertEqual((code, json.loads(body)["vpn_connected"]), (200, True))
        # What the dashboard's own page then sends still works.
        own = {"Origin": "http://127.0.0.1:%d" % run.port, "Sec-Fetch-Site": "same-origin"}
        code, _, body = run.request("POST", "/api/autostart", {"enabled": True}, own)
        self.assertEqual((code, body), (200, b'{"enabled":true}\n'))

    def test_the_dashboard_scripts_and_readers_still_work(self):
        run = self.run
        own = {"Origin": "http://127.0.0.1:%d" % run.port, "Sec-Fetch-Site": "same-origin"}
        code, _, body = run.request("POST", "/api/exit-node", {"exit_node_id": 1}, own)
        self.assertEqual((code, body), (200, b'{"selected_exit_id":1}\n'))
        # The read-only routes answer any origin, as before.
        code, headers, _ = run.request("GET", "/api/status",
                                       headers={"Origin": "http://attacker.example",
                                                "Sec-Fetch-Site": "cross-site"})
        self.assertEqual((code, headers["access-control-allow-origin"]), (200, "*"))
        code, _, _ = run.request("GET", "/", headers={"Sec-Fetch-Site": "cross-site",
                                                     "Host": "LOCALHOST:%d" % run.port})
        self.assertEqual(code, 200)
        # A script without browser headers, like curl.
        code, _, body = run.request("POST", "/api/disconnect")
        self.assertEqual((code, body), (200, b'{"status":"disconnected"}\n'))
        run.cp.wait_open_streams(0)

    def test_sso_callbacks_are_taken_only_once_for_a_sign_in_begun_here(self):
        run = self.run
        callback = "http://127.0.0.1:%d/sso-complete" % run.port

        def callback_path():
            back = urllib.parse.urlsplit(run.cp.sso_code(callback))
            return back.path + "?" + back.query

        # Nothing pending: a valid code from the control plane is refused without a request.
        path = callback_path()
        run.cp.clear_requests()
        self.assertForbidden(run.request("GET", path))
        self.assertNothingHappened()

        # Begun here: the first callback is taken, even when it comes from another site.
        code, _, _ = run.request("GET", "/api/sso/start", headers={"Sec-Fetch-Site": "same-origin"})
        self.assertEqual(code, 302)
        path = callback_path()
        run.cp.clear_requests()
        code, headers, _ = run.request("GET", path, headers=NAVIGATION)
        self.assertEqual((code, headers["location"]), (302, "/"))
        self.assertEqual(len(run.cp.registrations()), 1)

        # A second callback finds nothing pending.
        path = callback_path()
        run.cp.clear_requests()
        self.assertForbidden(run.request("GET", path, headers=NAVIGATION))
        self.assertEqual(run.cp.registrations(), [])

    def start_sign_in(self):
        code, _, _ = self.run.request("GET", "/api/sso/start",
                                      headers={"Sec-Fetch-Site": "same-origin",
                                               "Sec-Fetch-Mode": "navigate",
                                               "Sec-Fetch-Dest": "document"})
        self.assertEqual(code, 302)

    def fresh_callback(self):
        back = urllib.parse.urlsplit(self.run.cp.sso_code(
            "http://127.0.0.1:%d/sso-complete" % self.run.port))
        return back.path + "?" + back.query

    def test_while_a_sign_in_is_pending_only_a_navigation_may_answer_it(self):
        run = self.run
        self.start_sign_in()
        # Another page loads the callback with codes that the control plane would accept.
        for kind, headers in SUBRESOURCES.items():
            path = self.fresh_callback()
            run.cp.clear_requests()
            with self.subTest(kind=kind):
                self.assertForbidden(run.request("GET", path, headers=headers))
                self.assertNothingHappened()
        path = self.fresh_callback()
        run.cp.clear_requests()
        self.assertForbidden(run.request("GET", path, headers=FROM_OUTSIDE))
        self.assertNothingHappened()

        # The user's own callback, still pending, is taken.
        path = self.fresh_callback()
        run.cp.clear_requests()
        code, headers, _ = run.request("GET", path, headers=NAVIGATION)
        self.assertEqual((code, headers["location"]), (302, "/"))
        self.assertEqual(len(run.cp.registrations()), 1)

    def test_failed_enrollments_leave_the_sign_in_pending_five_times(self):
        run = self.run
        self.start_sign_in()
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                code, _, body = run.request("GET", "/sso-complete?code=junk-%d" % attempt,
                                            headers=NAVIGATION)
                self.assertEqual(code, 401, body)
                self.assertTrue(body.startswith(b"enrollment failed: "), body)
        self.assertEqual(len(run.cp.registrations()), 4)
        # After four refused codes the good one is still taken.
        path = self.fresh_callback()
        run.cp.clear_requests()
        code, headers, _ = run.request("GET", path, headers=NAVIGATION)
        self.assertEqual((code, headers["location"]), (302, "/"))
        self.assertEqual(len(run.cp.registrations()), 1)

        # The fifth refused code uses the sign-in up.
        self.start_sign_in()
        run.cp.clear_requests()
        for attempt in range(5):
            code, _, _ = run.request("GET", "/sso-complete?code=junk", headers=NAVIGATION)
            self.assertEqual(code, 401)
        path = self.fresh_callback()
        run.cp.clear_requests()
        self.assertForbidden(run.request("GET", path, headers=NAVIGATION))
        self.assertEqual(run.cp.registrations(), [])


if __name__ == "__main__":
    unittest.main()
