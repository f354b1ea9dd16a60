"""Another account of this computer reaching the local API over loopback: every request of its
connections is refused before any handler runs, and nothing changes (the token file, the stream,
start at login in the registry, the NRPT rules), while the account that runs the client is
served as before. The other account is `nobody`, so the test needs root."""
import json
import os
import pwd
import subprocess
import unittest

from api_fixture import ApiRun, SEEDED_TOKEN

# Debian's interpreter: the one on PATH may live where `nobody` cannot reach.
SYSTEM_PYTHON = "/usr/bin/python3"
REFUSAL = b"Forbidden: this client belongs to another user\n"

# Runs as the other account: sends the requests of argv[2] (JSON) to the port argv[1], all on
# one kept-alive connection and then each on a fresh one, and prints the answers as JSON.
CLIENT = r"""
import http.client, json, sys
port, requests = int(sys.argv[1]), json.loads(sys.argv[2])
def send(conn, method, path, body, headers):
    conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
    r = conn.getresponse()
    return [r.status, r.getheader("Content-Type"), r.read().decode("latin-1")]
shared = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
answers = [send(shared, *request) for request in requests]
for request in requests:
    fresh = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    answers.append(send(fresh, *request))
    fresh.close()
print(json.dumps(answers))
"""

OWN = {"Sec-Fetch-Site": "same-origin"}
REQUESTS = [
    ("GET", "/api/status", None, {}),
    ("OPTIONS", "/api/status", None, {}),
    ("GET", "/api/v1/health", None, {}),
    ("GET", "/", None, {}),
    ("GET", "/nothing", None, {}),
    ("GET", "//api/status", None, {}),
    ("POST", "/api/connect", {"server_url": "http://127.0.0.1:1", "username": "mallory",
                              "password": "x"}, OWN),
    ("POST", "/api/connect", {"server_url": "http://127.0.0.1:1"}, {}),
    ("POST", "/api/exit-node", {"exit_node_id": 1}, OWN),
    ("POST", "/api/autostart", {"enabled": False}, OWN),
    ("GET", "/api/sso/start", None, {}),
    ("GET", "/sso-complete?code=x", None, {}),
    ("POST", "/api/disconnect", None, OWN),
    ("POST", "/api/logout", None, OWN),
]


def can_act_as_another_account():
    return os.geteuid() == 0 and os.path.exists(SYSTEM_PYTHON)


@unittest.skipUnless(can_act_as_another_account(), "needs root and " + SYSTEM_PYTHON)
class AnotherAccount(unittest.TestCase):
    def setUp(self):
        self.run = ApiRun(token=SEEDED_TOKEN)
        self.addCleanup(self.run.close)
        self.run.wait_connected()
        # Start at login is on, so that turning it off would show.
        code, _, _ = self.run.request("POST", "/api/autostart", {"enabled": True})
        self.assertEqual(code, 200)
        self.run.cp.clear_requests()

    def as_nobody(self, requests):
        nobody = pwd.getpwnam("nobody")
        done = subprocess.run(
            [SYSTEM_PYTHON, "-c", CLIENT, str(self.run.port), json.dumps(requests)],
            user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[], cwd="/",
            env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def snapshot(self):
        run = self.run
        with open(run.token_file, "rb") as f:
            token = f.read()
        registry = None
        if os.path.exists(run.client.registry):
            with open(run.client.registry) as f:
                registry = json.load(f)
        return {"token file": token, "registry": registry,
                "reg calls": [a for a in run.client.tool_calls("reg") if a[0] != "query"],
                "powershell calls": run.client.tool_calls("powershell"),
                "status": run.status()}

    def test_every_route_refuses_the_other_account_and_nothing_changes(self):
        run = self.run
        before = self.snapshot()
        answers = self.as_nobody(REQUESTS)
        self.assertEqual(len(answers), 2 * len(REQUESTS))
        for (method, path, _, _), answer in zip(REQUESTS * 2, answers):
            with self.subTest(method=method, path=path):
                self.assertEqual(answer, [403, "text/plain; charset=utf-8",
                                          REFUSAL.decode()])
        self.assertEqual(run.cp.registrations(), [])
        self.assertEqual(run.cp.handshakes(), [])
        self.assertEqual(run.cp.open_streams(), 1)
        self.assertEqual(self.snapshot(), before)

        # The account that runs the client is served on the same routes.
        code, _, body = run.request("GET", "/api/v1/health")
        self.assertEqual((code, json.loads(body)["vpn_connected"]), (200, True))
        code, _, body = run.request("POST", "/api/logout", headers=OWN)
        self.assertEqual((code, body), (200, b'{"status":"logged_out"}\n'))
        self.assertFalse(os.path.exists(run.token_file))
        run.cp.wait_open_streams(0)


if __name__ == "__main__":
    unittest.main()
