#!/usr/bin/env python3
"""A resync of many peers applied end to end against the least any resync asks of the same
wireguard-go.

End to end: the development control plane sends its sync message again to the real client,
which decodes it, reads wg0's configuration through wireguard-go's socket, works out that
nothing differs and sets the private key alone. The clock starts when the benchmark asks the
control plane to send, and stops when the client starts its first PowerShell run, which it does
right after the WireGuard requests have been answered: a fake `powershell` on PATH writes the
time it starts (so the end-to-end time includes that one short process start). Direct: this
script itself sends the same two requests (a get, and a set of the private key) on the same
socket, timed around the exchanges.

    apply_sync_end_to_end.py [--build-dir build/linux] [--peers 1000 5000] [--rounds 5]

Prints one line per size ending in "end to end / direct = X.XX". Needs root (for the network
and mount namespaces of the interface); otherwise it says why and does nothing."""
import argparse
import base64
import ipaddress
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import wg  # noqa: E402
from uapi_baseline import exchange  # noqa: E402

TOKEN = "bench-end-to-end"
MARKER = """#!/bin/bash
echo "$EPOCHREALTIME" >> "$NORVANE_BENCH_MARKS"
"""


def peers_of(count):
    """(public key hex, endpoint address, port, allowed IPs) for `count` peers."""
    return [(wg.random_public_key(), f"198.51.{100 + i // 65536 % 2}.{i // 256 % 256}",
             1024 + i % 60000,
             [f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}/32",
              f"fd00::{i // 65536:x}:{i % 65536:x}/128"]) for i in range(count)]


def network(peers):
    # No keepalive: wireguard-go would keep trying handshakes with peers that lead nowhere.
    nodes = [{"node_id": i + 1, "name": f"peer-{i}", "public_key": wg.key_base64(key),
              "virtual_ip": ips[0].split("/")[0], "endpoint": f"{address}:{port}",
              "allowed_ips": ips, "persistent_keepalive": 0}
             for i, (key, address, port, ips) in enumerate(peers)]
    return {"subnet_cidr": "10.0.0.0/8", "dns_servers": ["198.51.100.53"],
            "dns_search_domains": ["bench.example"], "nodes": nodes,
            "devices": [{"token": TOKEN, "node_id": len(peers) + 1, "name": "bench",
                         "virtual_ip": "10.255.255.254"}]}


def expected_dump_peers(peers):
    return {wg.key_base64(key): {"endpoint": f"{address}:{port}", "keepalive": 0,
                                 "allowed_ips": [str(ipaddress.ip_network(ip)) for ip in ips]}
            for key, address, port, ips in peers}


def timed_direct(interface, private_key_hex):
    _, get = exchange(interface, "get=1\n\n")
    _, set_key = exchange(interface, f"set=1\nprivate_key={private_key_hex}\n\n")
    return get + set_key


class Marks:
    def __init__(self, path):
        self.path = path

    def read(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as f:
            return [float(line.replace(",", ".")) for line in f if line.strip()]

    def wait_count(self, count, timeout, client):
        deadline = time.monotonic() + timeout
        while True:
            marks = self.read()
            if len(marks) >= count:
                return marks
            if time.monotonic() > deadline or client.proc.poll() is not None:
                raise RuntimeError(f"the client ran PowerShell {len(marks)} times, expected "
                                   f"{count}; log {client.lines[-5:]!r}")
            time.sleep(0.002)


def measure(interface, folder, count, rounds):
    # Imported here: the helpers find the build through NORVANE_BUILD_DIR when first imported.
    from devcp import DevControlPlane
    from harness import Client

    peers = peers_of(count)
    with DevControlPlane(network=network(peers)) as cp:
        home = os.path.join(folder, f"home-{count}")
        os.makedirs(os.path.join(home, ".norvane-vpn"), mode=0o700)
        with open(os.path.join(home, ".norvane-vpn", "device.token"), "w") as f:
            f.write(TOKEN)
        marks = Marks(os.path.join(folder, f"marks-{count}"))
        env = {"PATH": os.path.join(folder, "bin") + os.pathsep + os.environ["PATH"],
               "NORVANE_BENCH_MARKS": marks.path}
        with Client(["-headless", "-no-browser", "-server", cp.url], home=home, env=env,
                    fake_tools=False, prefix=interface.command([], network=False)) as client:
            # The start-up sweep, then the remove and add of the first sync: the peers exist.
            marks.wait_count(3, 60, client)
            with open(os.path.join(home, ".norvane-vpn", "wg.key")) as f:
                private_key = base64.b64decode(f.read().strip()).hex()
            end_to_end, direct = [], []
            for _ in range(rounds):
                direct.append(timed_direct(interface, private_key))
                before = len(marks.read())
                start = time.time()
                cp.resend_sync()
                # Its remove and add both finished, so the next round starts from rest.
                end_to_end.append(marks.wait_count(before + 2, 60, client)[before] - start)
            # The client left wg0 exactly as the direct request does.
            dump = interface.dump()
            expected = expected_dump_peers(peers)
            if dump["peers"] != expected:
                wrong = next(k for k in expected if dump["peers"].get(k) != expected[k])
                raise RuntimeError(f"wg0 differs from the sync: peer {wrong} is "
                                   f"{dump['peers'].get(wrong)}, expected {expected[wrong]}")
            if dump["private_key"] != wg.key_base64(private_key):
                raise RuntimeError("wg0 does not have the client's private key")
    return end_to_end, direct


def marker_cost(folder):
    """What one start of the fake powershell adds: from asking for it to its time stamp."""
    path = os.path.join(folder, "marks-probe")
    env = dict(os.environ, NORVANE_BENCH_MARKS=path)
    costs = []
    for _ in range(20):
        start = time.time()
        subprocess.run([os.path.join(folder, "bin", "powershell")], env=env, check=True)
        costs.append(Marks(path).read()[-1] - start)
    return statistics.median(costs)


def spread(times):
    return f"{min(times) * 1000:.0f}-{max(times) * 1000:.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--peers", type=int, nargs="+", default=[1000, 5000])
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    os.environ["NORVANE_BUILD_DIR"] = build_dir  # read by the test helpers when imported

    reason = wg.unavailable_reason()
    if reason:
        print(f"apply_sync_end_to_end: skipped, {reason}")
        return 0
    folder = tempfile.mkdtemp(prefix="norvane-bench-e2e-")
    try:
        os.makedirs(os.path.join(folder, "bin"))
        marker = os.path.join(folder, "bin", "powershell")
        with open(marker, "w") as f:
            f.write(MARKER)
        os.chmod(marker, 0o755)
        print(f"apply_sync_end_to_end: one start of the time-stamping powershell takes about "
              f"{marker_cost(folder) * 1000:.1f} ms (part of each end-to-end time)")
        for count in options.peers:
            with wg.WireGuardGo() as interface:
                end_to_end, direct = measure(interface, folder, count, options.rounds)
            e, d = statistics.median(end_to_end), statistics.median(direct)
            print(f"apply_sync_end_to_end: {count} peers x 2 allowed IPs: end to end "
                  f"{e * 1000:.1f} ms ({spread(end_to_end)}), direct {d * 1000:.1f} ms "
                  f"({spread(direct)}), medians of {options.rounds}, "
                  f"end to end / direct = {e / d:.2f}")
    finally:
        shutil.rmtree(folder, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
