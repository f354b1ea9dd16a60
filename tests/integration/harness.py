"""Helpers for the integration tests: start the real executable with its own home folder, fake
system tools on PATH and a free port, read its log lines, and talk HTTP to it."""
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time

BUILD_DIR = os.environ.get("NORVANE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build/linux"))
SOURCE_DIR = os.environ.get("NORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
CLIENT = os.path.join(BUILD_DIR, "src", "norvane-vpn")
SANITIZER_MARKS = ("WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                   "ERROR: LeakSanitizer:", "runtime error: ")
FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def free_port():
    """A port that is free now, chosen below the system's ephemeral range: a port the kernel
    hands out for bind(0) or an outgoing connection could be taken by a control plane of a test
    running alongside before the client binds it, and the client prints its listening line
    before it binds, so the test would talk to that other server."""
    while True:
        port = random.randrange(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def wait_until(predicate, what, timeout=10, context=None, interval=0.05):
    """Polls until `predicate` gives a true value and returns it; `context` adds to the failure."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s%s" % (what, "; " + context() if context else ""))
        time.sleep(interval)


class Client:
    """One run of the client executable. The log lines of standard error are collected as they
    come; the process is ended (by its own PID) when the test is done with it. `prefix` is a
    command that runs the client in place (exec), such as wg.WireGuardGo.command's nsenter."""

    def __init__(self, args=(), env=None, home=None, port=None, cwd=None, fake_tools=True,
                 prefix=()):
        self.tmp = tempfile.TemporaryDirectory(prefix="norvane-it-", ignore_cleanup_errors=True)
        self.home = home if home is not None else os.path.join(self.tmp.name, "home")
        os.makedirs(self.home, exist_ok=True) if self.home else None
        self.port = port if port is not None else free_port()
        self.fake_log = os.path.join(self.tmp.name, "fake-tools.jsonl")
        self.registry = os.path.join(self.tmp.name, "registry.json")
        full_env = dict(os.environ)
        full_env.pop("VPN_SERVER_URL", None)
        for k in ("HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"):
            full_env.pop(k, None)
        if self.home:
            full_env["USERPROFILE"] = self.home
        else:
            full_env.pop("USERPROFILE", None)
        if fake_tools:
            full_env["PATH"] = FAKES + os.pathsep + full_env.get("PATH", "")
        full_env["NORVANE_FAKE_LOG"] = self.fake_log
        full_env["NORVANE_FAKE_REGISTRY"] = self.registry
        full_env.update(env or {})
        self.args = list(args)
        if "-port" not in self.args and port is not False:
            self.args = ["-port", str(self.port)] + self.args
        self.lines = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(list(prefix) + [CLIENT] + self.args, env=full_env,
                                     cwd=cwd or self.tmp.name, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    @property
    def state_dir(self):
        return os.path.join(self.home, ".norvane-vpn")

    def messages(self):
        """The log lines without their date and time prefix."""
        with self._cond:
            return [line[20:] for line in self.lines]

    def wait_for_line(self, text, timeout=10, count=1):
        """Waits until `count` log lines contain `text`; returns those lines."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [l[20:] for l in self.lines if text in l]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError("no log line %r in %r" % (text, self.lines))
                self._cond.wait(min(left, 0.1))

    def wait_listening(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    pass
            except OSError:
                if self.proc.poll() is not None:
                    raise AssertionError("client exited with %s: %r" % (self.proc.returncode, self.lines))
                time.sleep(0.05)
                continue
            # The reader thread may not have taken the lines before the port answered.
            self.wait_for_line("Client UI listening at", timeout=max(deadline - time.monotonic(), 1))
            return
        raise AssertionError("client does not listen on %d" % self.port)

    def wait_exit(self, timeout=10):
        code = self.proc.wait(timeout)
        self._reader.join(5)
        return code

    def tool_calls(self, tool=None):
        if not os.path.exists(self.fake_log):
            return []
        with open(self.fake_log, encoding="utf-8") as f:
            calls = [json.loads(l) for l in f if l.strip()]
        return [c["args"] for c in calls if tool is None or c["tool"] == tool]

    def request(self, method, path, body=None, headers=None, timeout=30):
        return http_request(self.port, method, path, body, headers, timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self._reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        # A system tool that the client started may still be writing its record after the client
        # has gone, so the folder is removed until it stays removed.
        self.tmp.cleanup()
        for _ in range(50):
            if not os.path.exists(self.tmp.name):
                break
            time.sleep(0.1)
            shutil.rmtree(self.tmp.name, ignore_errors=True)
        # A sanitizer build reports on standard error and goes on (or is killed above before it
        # could exit with a failure), so its reports are looked for here.
        reports = [l for l in self.lines if any(mark in l for mark in SANITIZER_MARKS)]
        if reports:
            raise AssertionError("sanitizer report from the client: %r" % self.lines)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def end_process(proc, grace=5):
    """Asks a process this test started to end, by its PID, and kills it after `grace` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(grace)


def http_request(port, method, path, body=None, headers=None, timeout=30):
    """Returns (status, headers as a dict of lower-case names, body bytes)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()
