"""A real user-space WireGuard interface for tests: wireguard-go serving one interface inside a
network namespace and a private mount namespace that this helper creates, so that parallel tests
and the host's own /run/wireguard never meet. Everything it creates it removes again; the one
process it starts it ends by PID."""
import base64
import itertools
import os
import shutil
import socket
import subprocess
import time

_counter = itertools.count()


def unavailable_reason():
    """Why a real interface cannot be had here, or None when it can."""
    if os.geteuid() != 0:
        return "needs root for network and mount namespaces"
    for tool in ("ip", "wireguard-go", "wg", "nsenter", "unshare"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not os.path.exists("/dev/net/tun"):
        return "/dev/net/tun is missing"
    probe = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "ip netns is unavailable: " + probe.stderr.strip()
    return None


def key_base64(hex_key):
    return base64.b64encode(bytes.fromhex(hex_key)).decode()


def clamped_private_key():
    key = bytearray(os.urandom(32))
    key[0] &= 248
    key[31] = (key[31] & 127) | 64
    return key.hex()


def random_public_key():
    return os.urandom(32).hex()


def random_public_key_base64():
    return key_base64(random_public_key())


def key_pair():
    """A private key and its public key, in hex, made by wg(8)."""
    private = subprocess.run(["wg", "genkey"], check=True, capture_output=True,
                             text=True).stdout.strip()
    public = subprocess.run(["wg", "pubkey"], input=private, check=True, capture_output=True,
                            text=True).stdout.strip()
    return base64.b64decode(private).hex(), base64.b64decode(public).hex()


class WireGuardGo:
    """wireguard-go serving `interface` at the default socket path of its own mount namespace."""

    def __init__(self, interface="wg0"):
        self.interface = interface
        self.netns = f"nv-wg-{os.getpid()}-{next(_counter)}"
        self.proc = None
        self._netns_created = False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=10):
        subprocess.run(["ip", "netns", "add", self.netns], check=True, capture_output=True)
        self._netns_created = True
        try:
            self._start_wireguard_go(timeout)
        except BaseException:
            self.stop()
            raise

    def _start_wireguard_go(self, timeout):
        # ip netns exec and unshare both exec in place, and so does sh, so the PID is
        # wireguard-go's own. A tmpfs on /run gives it an empty /var/run/wireguard.
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, "unshare", "--mount", "--propagation", "private",
             "sh", "-c", f"mount -t tmpfs tmpfs /run && exec wireguard-go -f {self.interface}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        socket_path = f"/proc/{self.proc.pid}/root/run/wireguard/{self.interface}.sock"
        deadline = time.monotonic() + timeout
        while not os.path.exists(socket_path):
            if self.proc.poll() is not None:
                raise RuntimeError("wireguard-go ended early: " +
                                   self.proc.stderr.read().decode(errors="replace"))
            if time.monotonic() > deadline:
                raise RuntimeError("wireguard-go did not open its socket")
            time.sleep(0.02)

    def command(self, args, network=True):
        """The command line that runs `args` in the interface's mount namespace, where its socket
        is, and unless network is False also in its network namespace. A client that only
        needs the socket (the client executable with its local API on the host's loopback, say)
        can stay in the host's network."""
        namespaces = ["-m", "-n"] if network else ["-m"]
        return ["nsenter", "-t", str(self.proc.pid)] + namespaces + ["--"] + list(args)

    def run(self, args, network=True, **kwargs):
        return subprocess.run(self.command(args, network), **kwargs)

    def dump(self):
        """`wg show <interface> dump` as {"private_key", "listen_port", "peers": {key: peer}},
        keys in Base64 as wg prints them; each peer has "endpoint" (None when unset),
        "allowed_ips" (a list, in wg's order) and "keepalive" (0 when off)."""
        out = self.run(["wg", "show", self.interface, "dump"], check=True, capture_output=True,
                       text=True).stdout
        lines = out.splitlines()
        private_key, _public_key, listen_port, _fwmark = lines[0].split("\t")
        peers = {}
        for line in lines[1:]:
            key, _psk, endpoint, allowed, _handshake, _rx, _tx, keepalive = line.split("\t")
            peers[key] = {
                "endpoint": None if endpoint == "(none)" else endpoint,
                "allowed_ips": [] if allowed == "(none)" else allowed.split(","),
                "keepalive": 0 if keepalive == "off" else int(keepalive),
            }
        return {"private_key": private_key, "listen_port": int(listen_port), "peers": peers}

    def up(self):
        """Brings the interface up, so that it sends and answers handshakes."""
        subprocess.run(["ip", "-n", self.netns, "link", "set", self.interface, "up"], check=True,
                       capture_output=True)

    def link(self, other, subnet=0):
        """A veth pair between this interface's network namespace (10.250.<subnet>.1/30) and
        `other`'s (10.250.<subnet>.2/30); removed with the namespaces. Gives the two addresses."""
        ours, theirs = f"nva{os.getpid() % 10000}-{subnet}", f"nvb{os.getpid() % 10000}-{subnet}"
        subprocess.run(["ip", "link", "add", ours, "netns", self.netns, "type", "veth", "peer",
                        "name", theirs, "netns", other.netns], check=True, capture_output=True)
        addresses = (f"10.250.{subnet}.1", f"10.250.{subnet}.2")
        for netns, device, address in ((self.netns, ours, addresses[0]),
                                       (other.netns, theirs, addresses[1])):
            subprocess.run(["ip", "-n", netns, "addr", "add", address + "/30", "dev", device],
                           check=True, capture_output=True)
            subprocess.run(["ip", "-n", netns, "link", "set", device, "up"], check=True,
                           capture_output=True)
        return addresses

    def uapi_get(self):
        """The interface's peers as its configuration socket reports them: {Base64 key: {UAPI
        key: value}} with the values as text, allowed_ip as a list."""
        path = f"/proc/{self.proc.pid}/root/run/wireguard/{self.interface}.sock"
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(path)
            s.sendall(b"get=1\n\n")
            reply = b""
            while not reply.endswith(b"\n\n"):
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("the interface closed its socket mid-reply")
                reply += chunk
        peers, peer = {}, None
        for line in reply.decode().splitlines():
            key, _, value = line.partition("=")
            if key == "public_key":
                peer = peers.setdefault(base64.b64encode(bytes.fromhex(value)).decode(),
                                        {"allowed_ip": []})
            elif key == "errno" and value != "0":
                raise RuntimeError("get=1 failed: errno=" + value)
            elif peer is not None and key == "allowed_ip":
                peer["allowed_ip"].append(value)
            elif peer is not None:
                peer[key] = value
        return peers

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None:
            self.proc.stderr.close()
        self.proc = None
        if self._netns_created:
            subprocess.run(["ip", "netns", "delete", self.netns], capture_output=True)
            self._netns_created = False
