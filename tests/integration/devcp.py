"""Starts the development control plane for a test and wraps its control port.

    with DevControlPlane(network={...}, users={"alice": "secret"}) as cp:
        cp.url                 # "http://127.0.0.1:PORT", the client's -server value
        cp.push(text="...")    # a message to every open stream
        cp.handshakes()        # recorded stream handshakes with their headers
"""
import base64
import ctypes
import html
import http.client
import json
import os
import queue
import re
import socket
import ssl
import subprocess
import tempfile
import threading
import urllib.parse

from harness import end_process, wait_until

BUILD_DIR = os.environ.get("NORVANE_BUILD_DIR",
                           os.path.join(os.path.dirname(__file__), "../../build/linux"))
EXECUTABLE = os.path.join(BUILD_DIR, "tools", "dev-control-plane", "norvane-dev-control-plane")
SAMPLE_NETWORK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "../../tools/dev-control-plane/sample-network.json")


def load_sample_network():
    with open(SAMPLE_NETWORK, encoding="utf-8") as f:
        return json.load(f)


def header(record, name):
    """The value of header `name` (any letter case) in a recorded request, or None."""
    for key, value in record["headers"]:
        if key.lower() == name.lower():
            return value
    return None


class DevControlPlane:
    """One run of the control plane. `network` is a dict or the path of a network file (default:
    the sample network); it is copied into a private folder, so write_network never touches the
    original. `users` maps names to passwords. `tls=True` serves https/wss with a fresh
    self-signed certificate for 127.0.0.1 (see `cert_path` and `ssl_context()`); a pair of paths
    (certificate chain, key) serves that certificate instead. `netns` runs the control plane in
    that network namespace (its control port is then reached from inside it), listening on
    `listen` ("HOST:PORT"). `args` are further command-line options."""

    def __init__(self, network=None, users=None, tls=False, args=(), start_timeout=10, netns=None,
                 listen=None):
        extra_args = args
        self.tmp = tempfile.TemporaryDirectory(prefix="norvane-devcp-")
        self.network_path = os.path.join(self.tmp.name, "network.json")
        if network is None:
            network = load_sample_network()
        elif not isinstance(network, dict):
            with open(network, encoding="utf-8") as f:
                network = json.load(f)
        self._write_file(network)
        self.netns = netns
        args = [EXECUTABLE, "--network", self.network_path]
        if listen:
            args += ["--listen", listen]
        for name, password in (users or {}).items():
            args += ["--user", "%s:%s" % (name, password)]
        self.cert_path = None
        if isinstance(tls, tuple):
            self.cert_path, key_path = tls
            args += ["--tls-cert", self.cert_path, "--tls-key", key_path]
        elif tls:
            self.cert_path = os.path.join(self.tmp.name, "cert.pem")
            key_path = os.path.join(self.tmp.name, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                            "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", key_path, "-out", self.cert_path, "-days", "2",
                            "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                           check=True, capture_output=True)
            args += ["--tls-cert", self.cert_path, "--tls-key", key_path]
        self.log = []
        args += list(extra_args)
        if netns:
            # ip netns exec runs the program in place, so the PID is the control plane's.
            args = ["ip", "netns", "exec", netns] + args
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self._stdout = queue.Queue()
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()
        try:
            self.url = self._printed_url("listening on ", start_timeout)
            self.control_url = self._printed_url("control on ", start_timeout)
        except BaseException:
            self.close()
            raise
        self.port = urllib.parse.urlsplit(self.url).port
        self.control_port = urllib.parse.urlsplit(self.control_url).port
        self.ws_url = self.url.replace("http", "ws", 1) + "/ws/agent"

    def _read_stdout(self):
        for raw in self.proc.stdout:
            self._stdout.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._stdout.put(None)

    def _read_stderr(self):
        for raw in self.proc.stderr:
            self.log.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _printed_url(self, prefix, timeout):
        try:
            line = self._stdout.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the control plane printed no %r line" % prefix) from None
        if line is None or not line.startswith(prefix):
            self.proc.wait(5)
            raise AssertionError("control plane: expected %r, got %r; log %r"
                                 % (prefix, line, self.log))
        return line[len(prefix):]

    # --- the public port ---------------------------------------------------------------------

    def ssl_context(self):
        """A client context that trusts this run's certificate."""
        return ssl.create_default_context(cafile=self.cert_path)

    def http(self, method, path, body=None, headers=None, timeout=10):
        """A request to the public port; returns (status, headers with lower-case names, body)."""
        parts = urllib.parse.urlsplit(self.url)
        if parts.scheme == "https":
            conn = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=timeout,
                                               context=self.ssl_context())
        else:
            conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
        try:
            if isinstance(body, dict):
                body = json.dumps(body)
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def register(self, **fields):
        """POSTs a registration; returns (status, body bytes)."""
        status, _, body = self.http("POST", "/api/v1/nodes/register", json.dumps(fields),
                                    {"Content-Type": "application/json"})
        return status, body

    def sso_code(self, callback):
        """Walks the sign-in page the way a browser does and returns where it sends the browser
        back: the callback URL with the fresh code added."""
        status, _, page = self.http("GET", "/sso/login?" + urllib.parse.urlencode(
            {"callback": callback}))
        if status != 200:
            raise AssertionError("sign-in page answered %d: %r" % (status, page))
        form = urllib.parse.urlencode({"callback": _hidden_value(page.decode(), "callback")})
        status, headers, body = self.http("POST", "/sso/authorize", form,
                                          {"Content-Type": "application/x-www-form-urlencoded"})
        if status != 303:
            raise AssertionError("sign-in answered %d: %r" % (status, body))
        return headers["location"]

    # --- the control port --------------------------------------------------------------------

    def control(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=10)
        if self.netns:
            conn.sock = _socket_in_netns(self.netns, ("127.0.0.1", self.control_port))
        try:
            conn.request(method, path, body=None if body is None else json.dumps(body),
                         headers={"Content-Type": "application/json"})
            r = conn.getresponse()
            data = r.read()
            if r.status != 200:
                raise AssertionError("control %s %s answered %d: %r" % (method, path, r.status, data))
            return json.loads(data)
        finally:
            conn.close()

    def push(self, text=None, data=None, binary=None):
        """Sends `text` as a text message, or the bytes `data` as a binary message (a text
        message with binary=False), to every open stream; returns how many got it."""
        if text is not None:
            body = {"text": text}
        else:
            body = {"base64": base64.b64encode(bytes(data)).decode()}
        if binary is not None:
            body["binary"] = binary
        return self.control("POST", "/push", body)["streams"]

    def resend_sync(self):
        """Sends every open stream its sync message again."""
        return self.control("POST", "/push", {"sync": True})["streams"]

    def close_streams(self, code=1000, abrupt=False):
        """Ends every open stream with a close frame of `code`, or with a TCP reset."""
        return self.control("POST", "/close", {"code": code, "abrupt": abrupt})["streams"]

    def ping(self, data=""):
        """Sends a ping carrying `data` (at most 125 bytes) on every open stream."""
        return self.control("POST", "/ping", {"data": data})["streams"]

    def stream_events(self):
        """What the clients sent on their streams, in order: {"event": "pong", "data": ...} and
        {"event": "close", "code": ..., "reason": ...}, each with the stream's "token"."""
        return self.control("GET", "/stream-events")["events"]

    def clear_stream_events(self):
        self.control("DELETE", "/stream-events")

    def refuse(self, status):
        """Answers stream handshakes with `status` from now on; None accepts them again."""
        self.control("POST", "/refuse", {"status": status})

    def register_reply(self, status, body="", content_type="application/json"):
        """Answers every registration with `status` and `body` from now on (the request is still
        recorded); None gives the real answers again."""
        if status is None:
            self.control("POST", "/register-reply", {"status": None})
        else:
            self.control("POST", "/register-reply",
                         {"status": status, "body": body, "content_type": content_type})

    def stall(self, on=True):
        """Takes stream handshakes and never answers them while on."""
        self.control("POST", "/stall", {"on": on})

    def auto_sync(self, on):
        """Whether streams get their sync message on open and after network changes."""
        self.control("POST", "/auto-sync", {"on": on})

    def seed_token(self, token, name=None, virtual_ip=None, node_id=None):
        body = {"token": token}
        for key, value in (("name", name), ("virtual_ip", virtual_ip), ("node_id", node_id)):
            if value is not None:
                body[key] = value
        return self.control("POST", "/tokens", body)

    def requests(self, kind=None):
        """Recorded requests of the public port: dicts with kind ("register", "sso", "stream",
        "other"), method, target, headers (a list of [name, value]) and body."""
        records = self.control("GET", "/requests")["requests"]
        return [r for r in records if kind is None or r["kind"] == kind]

    def handshakes(self):
        return self.requests("stream")

    def registrations(self):
        return self.requests("register")

    def clear_requests(self):
        self.control("DELETE", "/requests")

    def stats(self):
        return self.control("GET", "/stats")

    def open_streams(self):
        return self.stats()["open_streams"]

    def handshake_count(self):
        return self.stats()["handshakes"]

    def wait_for(self, predicate, timeout=10, what="condition"):
        return wait_until(predicate, what, timeout)

    def wait_open_streams(self, count, timeout=10):
        self.wait_for(lambda: self.open_streams() == count, timeout,
                      "%d open stream(s)" % count)

    def write_network(self, network, timeout=5):
        """Replaces the network file and waits until the control plane has loaded it (and so
        sent the new sync message to every open stream)."""
        before = self.stats()["network_version"]
        self._write_file(network)
        self.wait_for(lambda: self.stats()["network_version"] > before, timeout,
                      "the network file to be reloaded")

    def _write_file(self, network):
        # Replaced in one step, so the watcher never reads a half-written file.
        partial = self.network_path + ".partial"
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(network, f, indent=2)
        os.replace(partial, self.network_path)

    # --- lifetime ----------------------------------------------------------------------------

    def close(self):
        end_process(self.proc)
        for reader in self._readers:
            reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _socket_in_netns(netns, address):
    """A TCP connection to `address` as seen from network namespace `netns`. The namespace is
    entered by a short-lived thread of its own (a network namespace belongs to a thread), and a
    socket stays in the namespace it was made in."""
    result = {}

    def connect():
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            with open("/run/netns/" + netns) as ns:
                if libc.setns(ns.fileno(), _CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns into " + netns)
            result["socket"] = socket.create_connection(address, timeout=10)
        except BaseException as e:  # handed to the calling thread
            result["error"] = e

    worker = threading.Thread(target=connect)
    worker.start()
    worker.join()
    if "error" in result:
        raise result["error"]
    return result["socket"]


_CLONE_NEWNET = 0x40000000


def _hidden_value(page, name):
    match = re.search(r'<input type="hidden" name="%s" value="([^"]*)">' % re.escape(name), page)
    if not match:
        raise AssertionError("no hidden %r field in %r" % (name, page))
    return html.unescape(match.group(1))
