"""A scripted HTTP and WebSocket peer on 127.0.0.1 for the WinHTTP client tests. It plays fixed
scenes by path and records what the client sent, for the test to check afterwards."""
import base64
import hashlib
import http.server
import os
import socket
import ssl
import struct
import subprocess
import threading

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def ws_frame(opcode, payload=b"", fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 1 << 16:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("peer closed")
        data += chunk
    return data


def read_client_frame(sock):
    """One masked client frame: (opcode, payload)."""
    b0, b1 = read_exact(sock, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", read_exact(sock, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read_exact(sock, 8))[0]
    mask = read_exact(sock, 4) if b1 & 0x80 else b"\0\0\0\0"
    data = read_exact(sock, n)
    return b0 & 0x0F, bytes(c ^ mask[i % 4] for i, c in enumerate(data))


class Peer:
    """The peer on plain HTTP; with `tls` (a certificate chain and key file), on HTTPS."""

    def __init__(self, tls=None):
        self.records = {"agent_headers": None, "pongs": [], "client_close": None, "empty_close_answer": None,
                        "silent_opcodes": None, "count_hits": 0}
        self.stopping = threading.Event()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                peer.handle(self)

            do_POST = do_PUT = do_HEAD = do_GET

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    # --- scenes -------------------------------------------------------------------------------

    def handle(self, h):
        target = h.path
        if "://" in target:  # absolute form, which servers must accept too
            target = "/" + target.split("://", 1)[1].partition("/")[2]
        path, _, query = target.partition("?")
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        if path == "/ws/agent":
            self.records["agent_headers"] = {"path": target, **{k: v for k, v in h.headers.items()}}
            self.agent_scene(self.upgrade(h))
        elif path == "/ws/silent":
            self.silent_scene(self.upgrade(h))
        elif path == "/ws/proxied":
            sock = self.upgrade(h)
            sock.sendall(ws_frame(0x1, b"via-proxy"))
            sock.sendall(ws_frame(0x8, struct.pack("!H", 1000)))
            sock.settimeout(5)
            try:
                read_client_frame(sock)
            except (ConnectionError, OSError):
                pass
        elif path == "/ws/close-empty":
            sock = self.upgrade(h)
            sock.settimeout(10)
            sock.sendall(ws_frame(0x8))
            while True:
                opcode, payload = read_client_frame(sock)
                if opcode == 0x8:
                    self.records["empty_close_answer"] = payload
                    break
        elif path == "/ws/ping":
            self.ping_scene(self.upgrade(h))
        elif path == "/ws/count":
            self.records["count_hits"] += 1
            self.reply(h, 404, b"")
        elif path == "/ws/refuse":
            self.reply(h, 403, b"forbidden\n")
        elif path in ("/api/v1/nodes/register", "/echo"):
            ctype = h.headers.get("Content-Type") or "-"
            self.reply(h, 200, f"{h.command} {path} {ctype} ".encode() + body)
        elif path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            self.reply(h, code, b"  denied \n" if code == 403 else b"no location")
        elif path.startswith("/redirect/"):
            _, _, code, n = path.split("/")
            n = int(n)
            absolute = query == "abs=1"
            if n == 1:
                location = "/echo" if absolute else "../../echo"
            else:
                location = f"/redirect/{code}/{n - 1}?abs=1" if absolute else str(n - 1)
            self.reply(h, int(code), b"moving", {"Location": location})
        elif path.startswith(("/same/", "/cross/")):
            # A redirect to this peer under the same host name, or under "localhost".
            host = h.headers["Host"] if path.startswith("/same/") else f"localhost:{self.port}"
            self.reply(h, int(path.rsplit("/", 1)[1]), b"", {"Location": f"http://{host}/headers"})
        elif path == "/headers":
            self.reply(h, 200, f"auth={h.headers.get('Authorization') or '-'}".encode())
        elif path == "/hang":
            self.stopping.wait(30)
        else:
            self.reply(h, 404, b"not found\n")

    def reply(self, h, code, body, headers=None):
        h.send_response(code)
        for k, v in (headers or {}).items():
            h.send_header(k, v)
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        h.wfile.write(body)
        h.wfile.flush()

    def upgrade(self, h):
        accept = base64.b64encode(hashlib.sha1(h.headers["Sec-WebSocket-Key"].encode() + WS_GUID)
                                  .digest()).decode()
        h.send_response(101)
        h.send_header("Upgrade", "websocket")
        h.send_header("Connection", "Upgrade")
        h.send_header("Sec-WebSocket-Accept", accept)
        h.end_headers()
        h.wfile.flush()
        h.close_connection = True
        return h.connection

    def await_pong(self, sock):
        while True:
            opcode, payload = read_client_frame(sock)
            if opcode == 0xA:
                self.records["pongs"].append(payload)
                return

    def agent_scene(self, sock):
        sock.settimeout(10)
        sock.sendall(ws_frame(0x1, b'{"virtual_ip":"100.64.0.2","peers":[]}'))
        sock.sendall(ws_frame(0x1, b"alpha-", fin=False))
        sock.sendall(ws_frame(0x0, b"beta-", fin=False))
        sock.sendall(ws_frame(0x0, b"gamma"))
        sock.sendall(ws_frame(0x2, b'\x00\x01{"peers":null}\xff'))
        sock.sendall(ws_frame(0x1, b""))
        sock.sendall(ws_frame(0x2, b"x" * (300 * 1024)))
        sock.sendall(ws_frame(0x8, struct.pack("!H", 4001) + b"going away"))
        while True:
            opcode, payload = read_client_frame(sock)
            if opcode == 0x8:
                self.records["client_close"] = payload
                return

    def ping_scene(self, sock):
        sock.settimeout(10)
        sock.sendall(ws_frame(0x9, b"hb-1"))
        self.await_pong(sock)
        sock.sendall(ws_frame(0x1, b"after-ping"))
        sock.sendall(ws_frame(0x8, struct.pack("!H", 1000)))

    def silent_scene(self, sock):
        """Sends nothing and records the opcodes of the frames the client sends until it hangs up."""
        sock.settimeout(60)
        opcodes = []
        try:
            while True:
                opcodes.append(read_client_frame(sock)[0])
        except (ConnectionError, OSError):
            pass
        self.records["silent_opcodes"] = opcodes


def make_test_pki(folder):
    """Two certificate authorities and, for each, a server certificate for "localhost" and
    "peer.test" (a name only the recording proxy knows). The
    first authority is the one the tests trust. Returns paths: trusted CA (DER), and the
    (certificate, key) pairs of the trusted and the untrusted server."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    paths = {}
    for name in ("trusted", "untrusted"):
        ca_key, ca_pem = os.path.join(folder, f"{name}-ca.key"), os.path.join(folder, f"{name}-ca.pem")
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            f"/CN=Norvane test {name} CA", "-keyout", ca_key, "-out", ca_pem,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        key, csr, crt = (os.path.join(folder, f"{name}-server.{e}") for e in ("key", "csr", "pem"))
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key, "-out", csr)
        ext = os.path.join(folder, f"{name}.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,DNS:peer.test\nextendedKeyUsage=serverAuth\n")
        run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "2", "-extfile", ext, "-out", crt)
        paths[name] = (crt, key)
        if name == "trusted":
            paths["ca_der"] = os.path.join(folder, "trusted-ca.der")
            run("x509", "-in", ca_pem, "-outform", "DER", "-out", paths["ca_der"])
    return paths["ca_der"], paths["trusted"], paths["untrusted"]


def closed_port():
    """A socket bound to a port without listening, so that connections to it are refused."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


class RecordingProxy:
    """An HTTP proxy that sends every request, whatever host it names, to the same port on
    127.0.0.1 (so that tests can use names the proxy alone "resolves"), demands Basic credentials
    with a 407 when `credentials` is set, and records each request head it receives."""

    def __init__(self, credentials=None):
        self.expected = ("Basic " + base64.b64encode(credentials.encode()).decode()
                         if credentials else None)
        self.requests = []  # (request line, Proxy-Authorization or None)
        self.origin_headers = []  # (request line, whether it carried an Authorization header)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _read_head(sock):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                return None, b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode("latin-1").split("\r\n"), rest

    def _serve(self, client):
        with client:
            while True:
                lines, rest = self._read_head(client)
                if lines is None:
                    return
                auth = next((l.split(":", 1)[1].strip() for l in lines[1:]
                             if l.lower().startswith("proxy-authorization:")), None)
                self.requests.append((lines[0], auth))
                self.origin_headers.append(
                    (lines[0], any(l.lower().startswith("authorization:") for l in lines[1:])))
                if self.expected and auth != self.expected:
                    # Drain a body so that the connection can carry the retry.
                    length = next((int(l.split(":", 1)[1]) for l in lines[1:]
                                   if l.lower().startswith("content-length:")), 0)
                    while len(rest) < length:
                        rest += client.recv(4096)
                    client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                   b"Content-Length: 0\r\n\r\n")
                    continue
                break
            method, target, version = lines[0].split(" ", 2)
            authority = target if method == "CONNECT" else target.split("://", 1)[1].split("/")[0]
            upstream = socket.create_connection(("127.0.0.1", int(authority.rsplit(":", 1)[1])))
            if method == "CONNECT":
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                # One request per connection keeps this forwarder simple: the peer closes after
                # answering, except for a WebSocket upgrade, which then owns the connection.
                path = "/" + target.split("://", 1)[1].partition("/")[2]
                head = [f"{method} {path} {version}"] + [
                    l for l in lines[1:] if not l.lower().startswith(("proxy-", "connection:"))]
                upgrade = any(l.lower().startswith("upgrade:") for l in lines[1:])
                head.append("Connection: Upgrade" if upgrade else "Connection: close")
                upstream.sendall("\r\n".join(head).encode("latin-1") + b"\r\n\r\n" + rest)
            self._pipe(client, upstream)

    @staticmethod
    def _pipe(a, b):
        def copy(src, dst):
            try:
                while data := src.recv(65536):
                    dst.sendall(data)
            except OSError:
                pass
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        t = threading.Thread(target=copy, args=(b, a), daemon=True)
        t.start()
        copy(a, b)
        t.join()
        b.close()
