#!/usr/bin/env python3
"""The client's own share of a sync (decoding the message, building the configuration, reading
the interface's get reply, working out the difference and writing the set request), per peer,
against what the same requests cost wireguard-go.

For each size the script writes the sync message and the set request of a first sync itself,
sends the request and a get to a fresh wireguard-go and keeps its replies, then times the
client's part with bench_wireguard_client_share on them: once for a first sync (the interface
has no peers) and once for a resync (it has them all). wireguard-go's cost is its CPU time for
the same requests: the set request for a first sync, the get and a set of the private key alone
for a resync. wireguard-go needs about 100 kB per peer, so sizes above --wireguard-go-max peers
use its per-peer cost at the largest size measured, and a get reply the script writes in
wireguard-go's form; those lines say "(per-peer cost of N)".

    client_share.py [--build-dir build/linux] [--peers 1000 10000 50000]
                    [--wireguard-go-max 10000] [--smoke]

Targets: the client's time per peer grows by at most a factor of 2 from the smallest size to
the largest (linear), and stays at most 0.5 of wireguard-go's for the same requests; the script
exits with 1 when one is missed. --smoke runs small sizes and checks nothing but the results.
Needs root for the interface's namespaces; otherwise it says why and does nothing."""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import wg  # noqa: E402
from uapi_baseline import exchange, make_peers, measured, set_text, sync_message  # noqa: E402

RATIO_TARGET, LINEAR_TARGET = 0.5, 2.0
RESYNC_REPEATS = 10


def written_reply(private_key_hex, peers):
    """A get reply of an interface with these peers, in the form wireguard-go writes."""
    lines = ["private_key=" + private_key_hex, "listen_port=51820"]
    for peer in peers:
        lines += ["public_key=" + peer["key"], "preshared_key=" + "0" * 64, "protocol_version=1",
                  "endpoint=" + peer["endpoint"], "last_handshake_time_sec=0",
                  "last_handshake_time_nsec=0", "tx_bytes=0", "rx_bytes=0",
                  f"persistent_keepalive_interval={peer['keepalive']}"]
        lines += ["allowed_ip=" + ip for ip in peer["allowed_ips"]]
    return ("\n".join(lines) + "\nerrno=0\n\n").encode()


def wireguard_go_costs(private_key, peers):
    """wireguard-go's CPU seconds for a first sync and for a resync, and its two get replies."""
    with wg.WireGuardGo() as interface:
        empty, _ = exchange(interface, "get=1\n\n")
        _, first = measured(interface, lambda: exchange(interface, set_text(private_key, peers)))

        # Repeated, since one resync of a small interface is below the clock's 10 ms ticks.
        def resyncs():
            for _ in range(RESYNC_REPEATS):
                reply, _ = exchange(interface, "get=1\n\n")
                exchange(interface, f"set=1\nprivate_key={private_key}\n\n")
            return reply
        full, again = measured(interface, resyncs)
    return first, again / RESYNC_REPEATS, empty, full


def client_seconds(program, folder, message, reply, expected_written):
    paths = [os.path.join(folder, name) for name in ("message.json", "reply")]
    for path, data in zip(paths, (message.encode(), reply)):
        with open(path, "wb") as f:
            f.write(data)
    out = subprocess.run([program] + paths + ["5"], check=True, capture_output=True,
                         text=True).stdout.split()
    if int(out[3]) != expected_written:
        raise RuntimeError(f"the client would write {out[3]} peers, expected {expected_written}")
    return float(out[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--peers", type=int, nargs="+", default=[1000, 10000, 50000])
    parser.add_argument("--wireguard-go-max", type=int, default=10000)
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    if options.smoke:
        options.peers, options.wireguard_go_max = [200, 2000], 2000
    program = os.path.join(os.path.abspath(options.build_dir), "bench",
                           "bench_wireguard_client_share")

    reason = wg.unavailable_reason()
    if reason:
        print(f"client_share: skipped, {reason}")
        return 0
    private_key = wg.clamped_private_key()
    rows, per_peer_cost, measured_at = [], None, None
    with tempfile.TemporaryDirectory(prefix="norvane-bench-share-") as folder:
        for n in sorted(options.peers):
            peers = make_peers(n)
            if n <= options.wireguard_go_max:
                first, again, empty, full = wireguard_go_costs(private_key, peers)
                per_peer_cost, measured_at = (first / n, again / n), n
                source = ""
            else:
                first, again = per_peer_cost[0] * n, per_peer_cost[1] * n
                empty, full = b"listen_port=51820\nerrno=0\n\n", written_reply(private_key, peers)
                source = f" (per-peer cost of {measured_at})"
            message = sync_message(peers)
            client_first = client_seconds(program, folder, message, empty, n)
            client_again = client_seconds(program, folder, message, full, 0)
            rows.append((n, "first sync", client_first, first, source))
            rows.append((n, "resync", client_again, again, source))

    missed = []
    for n, what, client, go, source in rows:
        ratio = client / go if go > 0 else float("inf")
        print(f"client_share: {n} peers, {what}: client {client * 1e3:.1f} ms "
              f"({client / n * 1e6:.2f} us/peer), wireguard-go {go * 1e3:.0f} ms{source}; "
              f"client / wireguard-go = {ratio:.2f} (target <= {RATIO_TARGET})")
        if ratio > RATIO_TARGET:
            missed.append(f"{what} at {n} peers")
    for what in ("first sync", "resync"):
        per_peer = [client / n for n, w, client, _, _ in rows if w == what]
        growth = max(per_peer) / min(per_peer)
        print(f"client_share: {what}: time per peer from {min(options.peers)} to "
              f"{max(options.peers)} peers grows by {growth:.2f} (target <= {LINEAR_TARGET})")
        if growth > LINEAR_TARGET:
            missed.append(f"{what} is not linear")
    if options.smoke:
        print("client_share: smoke run, targets not checked")
        return 0
    for what in missed:
        print(f"client_share: target missed: {what}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
