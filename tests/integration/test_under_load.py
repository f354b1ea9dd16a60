"""The real executable under load: status polls that share their start-at-login queries and
never hold up a sync, quick routes that answer while enrollments hang, and the bounded number
of handler threads."""
import http.client
import json
import os
import socket
import threading
import time
import unittest

from api_fixture import ApiRun, SEEDED_TOKEN

SYNC = json.dumps({"virtual_ip": "198.51.100.10", "dns_servers": ["198.51.100.1"],
                   "dns_search_domains": ["load.example"], "peers": []})


class Pollers:
    """`count` threads that each poll the status on a kept-alive connection until stopped; the
    answers' bodies are kept."""

    def __init__(self, port, count):
        self.port = port
        self.bodies = []
        self.failures = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._poll, daemon=True) for _ in range(count)]
        for t in self._threads:
            t.start()

    def _poll(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            while not self._stop.is_set():
                conn.request("GET", "/api/status")
                r = conn.getresponse()
                body = r.read()
                with self._lock:
                    (self.bodies if r.status == 200 else self.failures).append(body)
        except OSError as e:
            with self._lock:
                self.failures.append(repr(e))
        finally:
            conn.close()

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(30)


def push_to_the_stream(cp, text):
    """Pushes once a stream is open: a change of the host's network (another test's link)
    closes the stream, and the client dials again after its pause. Gives the time of the push
    that reached it."""
    deadline = time.monotonic() + 15
    while True:
        pushed = time.time()
        if cp.push(text) == 1:
            return pushed
        if time.monotonic() > deadline:
            raise AssertionError("no open stream to push to")
        time.sleep(0.05)


def reg_queries(run):
    return [a for a in run.client.tool_calls("reg") if a and a[0] == "query"]


def calls_since(run, tool, since):
    with open(run.client.fake_log, encoding="utf-8") as f:
        calls = [json.loads(line) for line in f if line.strip()]
    return [c for c in calls if c["tool"] == tool and c["time"] >= since]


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

        queries_before = len(reg_queries(run))
        pollers = Pollers(run.port, 50)
        try:
            time.sleep(1.5)
            pushed = push_to_the_stream(run.cp, SYNC)
            deadline = time.monotonic() + 10
            while not calls_since(run, "powershell", pushed) and time.monotonic() < deadline:
                time.sleep(0.01)
            applied = calls_since(run, "powershell", pushed)
            time.sleep(0.5)
        finally:
            pollers.stop()
        self.assertEqual(pollers.failures, [])
        self.assertTrue(applied, "the sync never ran PowerShell under the polls")
        # Today's lock held the writer off for seconds; a reg run is 0.1 s here.
        self.assertLess(applied[0]["time"] - pushed, 1.0)

        queries = len(reg_queries(run)) - queries_before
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


class SilentControlPlane:
    """Takes connections and never answers them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.held = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def threads_of(pid):
    return len(os.listdir("/proc/%d/task" % pid))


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
