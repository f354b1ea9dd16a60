"""The real executable under load: status polls that share their start-at-login queries and
never hold up a sync, quick routes that answer while enrollments hang, and the bounded number
of handler threads."""
import json
import os
import threading
import time
import unittest

from api_fixture import ApiRun, SEEDED_TOKEN
from harness import wait_until
from load import (SilentControlPlane, StatusPollers, calls_since, push_to_the_stream, reg_queries,
                  threads_of)

SYNC = json.dumps({"virtual_ip": "198.51.100.10", "dns_servers": ["198.51.100.1"],
                   "dns_search_domains": ["load.example"], "peers": []})


class StatusUnderPollers(unittest.TestCase):
    def test_polls_share_reg_runs_one_at_a_time_and_a_sync_is_not_held_up(self):
        spans = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                             "norvane-spans-%d-%d" % (os.getpid(), time.monotonic_ns()))
        self.addCleanup(lambda: os.path.exists(spans) and os.remove(spans))
        run = ApiRun(token=SEEDED_TOKEN,
                     env={"FAKE_REG_SLEEP": "0.1", "NORVANE_FAKE_SPANS": spans})
        self.addCleanup(run.close)
        run.wait_connected()
        code, _, alone_bytes = run.request("GET", "/api/status")
        self.assertEqual(code, 200)
        alone = json.loads(alone_bytes)

        queries_before = len(reg_queries(run.client))
        pollers = StatusPollers(run.port, 50)
        try:
            time.sleep(1.5)
            pushed = push_to_the_stream(run.cp, SYNC)
            applied = wait_until(lambda: calls_since(run.client, "powershell", pushed),
                                 "the sync's PowerShell run under the polls")
            time.sleep(0.5)
        finally:
            pollers.stop()
        self.assertEqual(pollers.failures, [])
        # Today's lock held the writer off for seconds; a reg run is 0.1 s here.
        self.assertLess(applied[0]["time"] - pushed, 1.0)

        queries = len(reg_queries(run.client)) - queries_before
        self.assertLessEqual(queries, len(pollers.bodies) / 5, (queries, len(pollers.bodies)))
        with open(spans, encoding="utf-8") as f:
            reg_spans = sorted((float(s), float(e)) for tool, s, e in
                               (line.split() for line in f) if tool == "reg")
        for (_, end), (start, _) in zip(reg_spans, reg_spans[1:]):
            self.assertGreaterEqual(start, end - 0.005, "two reg children ran at once")
        # Every answer is a whole status answer, the ones before the sync byte for byte like an
        # answer without load.
        for body in pollers.bodies:
            self.assertEqual(sorted(json.loads(body)), sorted(alone))
        self.assertIn(alone_bytes, pollers.bodies)
        self.assertEqual(run.status()["dns_domains"], ["load.example"])


class QuickRoutesWhileConnectsHang(unittest.TestCase):
    def test_status_and_page_answer_while_300_connects_wait_for_a_silent_control_plane(self):
        silent = SilentControlPlane()
        self.addCleanup(silent.close)
        run = ApiRun()
        self.addCleanup(run.close)
        pid = run.client.proc.pid
        idle_threads = threads_of(pid)

        answers = []
        lock = threading.Lock()

        def connect():
            try:
                code, _, _ = run.request("POST", "/api/connect",
                                         {"server_url": silent.url, "username": "alice",
                                          "password": "s3cret"})
            except OSError as e:
                code = repr(e)
            with lock:
                answers.append(code)

        connects = [threading.Thread(target=connect, daemon=True) for _ in range(300)]
        for t in connects:
            t.start()
        deadline = time.monotonic() + 20
        while len(silent.held) < 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(silent.held), 4, "the enrollments never reached the plane")
        time.sleep(0.5)

        for path in ("/api/status", "/", "/api/v1/health"):
            started = time.monotonic()
            code, _, _ = run.client.request("GET", path, timeout=5)
            took = time.monotonic() - started
            self.assertEqual(code, 200, path)
            self.assertLess(took, 0.5, path)
        busy_threads = threads_of(pid)
        # The connects beyond the slow pool and its waiting room were refused at once.
        with lock:
            self.assertGreater(answers.count(503), 200, answers[:10])
        # Four slow workers and the quick ones beside what the client holds at rest (main, split
        # DNS, the signal and network watches, and a sanitizer's own).
        self.assertLessEqual(busy_threads, idle_threads + 3 + 4, (idle_threads, busy_threads))


if __name__ == "__main__":
    unittest.main()
