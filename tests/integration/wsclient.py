"""A minimal WebSocket client (RFC 6455) for the tests: the opening handshake with extra headers,
masked frames from the client, and reading text, binary, ping, pong and close frames."""
import base64
import collections
import hashlib
import os
import socket
import ssl
import struct
import urllib.parse

_ACCEPT_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

OP_CONTINUATION, OP_TEXT, OP_BINARY = 0x0, 0x1, 0x2
OP_CLOSE, OP_PING, OP_PONG = 0x8, 0x9, 0xA

Frame = collections.namedtuple("Frame", "fin opcode payload")
Message = collections.namedtuple("Message", "opcode data")


class HandshakeError(Exception):
    """The server answered the upgrade with something other than 101."""

    def __init__(self, status, headers, body):
        super().__init__("handshake answered with %d: %r" % (status, body))
        self.status, self.headers, self.body = status, headers, body


class Closed(Exception):
    """The server sent a close frame; `code` is None when the frame carried no code."""

    def __init__(self, code, reason):
        super().__init__("closed by the server with %s %r" % (code, reason))
        self.code, self.reason = code, reason


class ConnectionLost(Exception):
    """The connection ended without a close frame."""


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + _ACCEPT_GUID).digest()).decode()


class WebSocket:
    def __init__(self, sock, leftover=b""):
        self.sock = sock
        self._buffer = leftover
        self.close_sent = False

    @classmethod
    def connect(cls, url, headers=None, timeout=10, ssl_context=None):
        """Dials `url` ("ws://" or "wss://") and completes the opening handshake; `timeout`
        bounds each step of it. For wss the system's roots are trusted unless `ssl_context` is
        given."""
        parts = urllib.parse.urlsplit(url)
        secure = parts.scheme == "wss"
        port = parts.port or (443 if secure else 80)
        sock = socket.create_connection((parts.hostname, port), timeout=timeout)
        try:
            if secure:
                context = ssl_context or ssl.create_default_context()
                sock = context.wrap_socket(sock, server_hostname=parts.hostname)
            key = base64.b64encode(os.urandom(16)).decode()
            target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
            lines = ["GET %s HTTP/1.1" % target, "Host: %s" % parts.netloc,
                     "Upgrade: websocket", "Connection: Upgrade",
                     "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
            lines += ["%s: %s" % item for item in (headers or {}).items()]
            sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            status, answer, rest = _read_http_head(sock)
            if status != 101:
                body = rest
                length = int(answer.get("content-length", "0"))
                while len(body) < length:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    body += chunk
                raise HandshakeError(status, answer, body)
            if answer.get("sec-websocket-accept") != accept_value(key):
                raise HandshakeError(status, answer, b"wrong Sec-WebSocket-Accept")
            sock.settimeout(None)
            return cls(sock, rest)
        except BaseException:
            sock.close()
            raise

    # --- sending -----------------------------------------------------------------------------

    def send_frame(self, opcode, payload=b"", fin=True):
        """Sends one frame, masked as a client must."""
        header = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def send(self, data):
        if isinstance(data, str):
            self.send_frame(OP_TEXT, data.encode())
        else:
            self.send_frame(OP_BINARY, bytes(data))

    def ping(self, data=b""):
        self.send_frame(OP_PING, data)

    def close(self, code=1000, timeout=5):
        """Sends a close frame and waits for the server's; returns the code it answered with.
        The connection is closed afterwards."""
        self.send_frame(OP_CLOSE, struct.pack("!H", code))
        self.close_sent = True
        try:
            while True:
                self.recv(timeout)
        except Closed as closed:
            return closed.code

    # --- receiving ---------------------------------------------------------------------------

    def recv_frame(self, timeout=None):
        """The next frame as it arrived, control frames included, without answering it."""
        self.sock.settimeout(timeout)
        head = self._read_exact(2)
        fin, opcode = bool(head[0] & 0x80), head[0] & 0x0F
        n = head[1] & 0x7F
        if head[1] & 0x80:
            raise AssertionError("the server masked a frame")
        if n == 126:
            n = struct.unpack("!H", self._read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read_exact(8))[0]
        return Frame(fin, opcode, self._read_exact(n))

    def recv(self, timeout=None):
        """The next whole message (fragments joined) as Message(opcode, bytes). Pings are
        answered with pongs; a close frame is answered and raises Closed."""
        opcode, parts = None, []
        while True:
            frame = self.recv_frame(timeout)
            if frame.opcode == OP_PING:
                self.send_frame(OP_PONG, frame.payload)
            elif frame.opcode == OP_PONG:
                continue
            elif frame.opcode == OP_CLOSE:
                code = struct.unpack("!H", frame.payload[:2])[0] if len(frame.payload) >= 2 else None
                if not self.close_sent:
                    self.send_frame(OP_CLOSE, frame.payload[:2])
                    self.close_sent = True
                # The closing handshake is complete: end the connection as a client should.
                self.sock.close()
                raise Closed(code, frame.payload[2:])
            else:
                if frame.opcode != OP_CONTINUATION:
                    opcode = frame.opcode
                parts.append(frame.payload)
                if frame.fin:
                    return Message(opcode, b"".join(parts))

    def recv_text(self, timeout=None):
        message = self.recv(timeout)
        if message.opcode != OP_TEXT:
            raise AssertionError("expected a text message, got opcode %d" % message.opcode)
        return message.data.decode("utf-8")

    def _read_exact(self, n):
        while len(self._buffer) < n:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError as e:
                raise ConnectionLost("the connection was reset") from e
            if not chunk:
                raise ConnectionLost("the connection ended without a close frame")
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def shutdown(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()


def _read_http_head(sock):
    """Reads a response head; returns (status, headers with lower-case names, bytes after it)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionLost("the connection ended during the handshake")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, rest
