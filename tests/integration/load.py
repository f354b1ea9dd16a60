"""Load on the real client, shared by the load tests and bench/status_under_load.py: status
pollers, a control plane that never answers, and what the fakes and /proc tell of the client."""
import http.client
import json
import os
import socket
import threading
import time


class StatusPollers:
    """`count` threads that each poll the status on a kept-alive connection until stopped. The
    answers with status 200 are kept with the time each took; any other answer, or an error,
    is a failure."""

    def __init__(self, port, count):
        self.port = port
        self.bodies = []
        self.latencies = []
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
                start = time.perf_counter()
                conn.request("GET", "/api/status")
                r = conn.getresponse()
                body = r.read()
                took = time.perf_counter() - start
                with self._lock:
                    if r.status == 200:
                        self.bodies.append(body)
                        self.latencies.append(took)
                    else:
                        self.failures.append(body)
        except OSError as e:
            with self._lock:
                self.failures.append(repr(e))
        finally:
            conn.close()

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(30)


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


def threads_of(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def reg_queries(client):
    """The start-at-login queries the client has run, from the fakes' log."""
    return [a for a in client.tool_calls("reg") if a and a[0] == "query"]


def calls_since(client, tool, since):
    """The fakes' log entries of `tool` from `since` (time.time()) on."""
    with open(client.fake_log, encoding="utf-8") as f:
        calls = [json.loads(line) for line in f if line.strip()]
    return [c for c in calls if c["tool"] == tool and c["time"] >= since]
