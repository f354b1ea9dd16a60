"""A scripted HTTP and WebSocket peer on 127.0.0.1 for the WinHTTP client tests. It plays fixed
scenes by path and records what the client sent, for the test to check afterwards."""
import base64
import hashlib
import http.server
import socket
import struct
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
    def __init__(self):
        self.records = {"agent_headers": None, "pongs": [], "client_close": None,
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
        path, _, query = h.path.partition("?")
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        if path == "/ws/agent":
            self.records["agent_headers"] = {"path": h.path, **{k: v for k, v in h.headers.items()}}
            self.agent_scene(self.upgrade(h))
        elif path == "/ws/silent":
            self.silent_scene(self.upgrade(h))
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


def closed_port():
    """A socket bound to a port without listening, so that connections to it are refused."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s
