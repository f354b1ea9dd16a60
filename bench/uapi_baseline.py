"""What the WireGuard benchmarks measure wireguard-go with, written here independently of the
client: peers, the sync message and the set request text that configure them, a plain exchange
on the interface's socket, and wireguard-go's CPU time."""
import base64
import json
import os
import socket
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def make_peers(count):
    """`count` peers with a fresh key, an endpoint and two allowed IPs each. No keepalive: with
    one, wireguard-go keeps trying handshakes with every peer (their endpoints lead nowhere),
    and that work, a second of CPU every few seconds for 5,000 peers, would drown what the
    requests cost."""
    return [{"key": os.urandom(32).hex(),
             "endpoint": f"198.51.{100 + i // 65536 % 2}.{i // 256 % 256}:{1024 + i % 60000}",
             "keepalive": 0,
             "allowed_ips": [f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}/32",
                             f"fd00::{i // 65536:x}:{i % 65536:x}/128"]}
            for i in range(count)]


def set_text(private_key_hex, peers):
    """The set request that gives an interface without peers these peers."""
    lines = ["set=1", "private_key=" + private_key_hex]
    for peer in peers:
        lines += ["public_key=" + peer["key"], "endpoint=" + peer["endpoint"],
                  f"persistent_keepalive_interval={peer['keepalive']}", "replace_allowed_ips=true"]
        lines += ["allowed_ip=" + ip for ip in peer["allowed_ips"]]
    return "\n".join(lines) + "\n\n"


def description(private_key_hex, peers):
    """The input of wg_configure for these peers."""
    lines = [f"private_key {private_key_hex}"]
    for peer in peers:
        address, port = peer["endpoint"].rsplit(":", 1)
        lines += [f"peer {peer['key']}", f"endpoint {address} {port}",
                  f"keepalive {peer['keepalive']}"]
        lines += [f"allowed_ip {ip}" for ip in peer["allowed_ips"]]
    return "\n".join(lines) + "\n"


def sync_message(peers):
    """The sync message of the stream that carries these peers."""
    return json.dumps({
        "node_id": 1, "node_name": "bench-laptop", "virtual_ip": "10.255.255.254",
        "subnet_cidr": "10.0.0.0/8", "dns_servers": ["10.255.0.1"],
        "dns_search_domains": ["bench.example"],
        "peers": [{"node_id": 1000 + i, "name": f"node-{i}",
                   "public_key": base64.b64encode(bytes.fromhex(p["key"])).decode(),
                   "endpoint": p["endpoint"], "allowed_ips": p["allowed_ips"],
                   "persistent_keepalive": p["keepalive"], "is_gateway": False}
                  for i, p in enumerate(peers)],
        "exit_nodes": []})


def exchange(interface, text):
    """Sends one request on the interface's socket; its reply and the seconds it took."""
    path = f"/proc/{interface.proc.pid}/root/run/wireguard/{interface.interface}.sock"
    start = time.perf_counter()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(text.encode())
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
            if chunk.endswith(b"\n\n"):
                break
    reply = b"".join(chunks)
    elapsed = time.perf_counter() - start
    if not reply.endswith(b"errno=0\n\n"):
        raise RuntimeError("wireguard-go refused the request: " + reply[-40:].decode(errors="replace"))
    return reply, elapsed


def cpu_seconds(pid):
    """User and system time of the process, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def settled_cpu(pid, timeout=5):
    """The process's CPU time once it has stopped using any, so that work it does after a
    reply (its garbage collection) counts for the request that caused it."""
    last = cpu_seconds(pid)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = cpu_seconds(pid)
        if now == last:
            return now
        last = now
    return last


def measured(interface, action):
    """Runs action(); its result, the seconds of wireguard-go's CPU it cost."""
    before = settled_cpu(interface.proc.pid)
    result = action()
    return result, settled_cpu(interface.proc.pid) - before
