#!/usr/bin/env python3
"""Applying many peers to a real wireguard-go interface through the client (openWireGuardClient,
the UAPI serializer and the socket back end) against writing the same request text straight to
the same socket. Both sides are timed inside the same small program (wg_configure), around the
configuration call only, and each apply replaces every peer, so each round does the same work.

    apply_wireguard.py [--build-dir build/linux] [--peers 1000 5000] [--rounds 7]

Prints one line per size ending in "client / direct = X.XX". Needs root (for the network and
mount namespaces of the interface); otherwise it says why and does nothing."""
import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import wg  # noqa: E402


def description(peers):
    lines = [f"private_key {wg.clamped_private_key()}"]
    for i in range(peers):
        lines += [f"peer {wg.random_public_key()}",
                  f"endpoint 198.51.{100 + i // 65536 % 2}.{i // 256 % 256} {1024 + i % 60000}",
                  "keepalive 25",
                  f"allowed_ip 10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}/32",
                  f"allowed_ip fd00::{i // 65536:x}:{i % 65536:x}/128"]
    return "\n".join(lines) + "\n"


def timed_apply(interface, program, text, direct):
    args = [program, "--time"] + (["--direct"] if direct else [])
    result = interface.run(args, input=text, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"wg_configure {' '.join(args[1:])} failed: {result.stderr.strip()}")
    return float(result.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--peers", type=int, nargs="+", default=[1000, 5000])
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()
    program = os.path.join(options.build_dir, "tests", "integration", "wireguard", "wg_configure")

    reason = wg.unavailable_reason()
    if reason:
        print(f"apply_wireguard: skipped, {reason}")
        return 0
    with wg.WireGuardGo() as interface:
        for peers in options.peers:
            text = description(peers)
            timed_apply(interface, program, text, direct=False)  # warm-up: the peers exist
            client, direct = [], []
            for _ in range(options.rounds):
                client.append(timed_apply(interface, program, text, direct=False))
                direct.append(timed_apply(interface, program, text, direct=True))
            dump = interface.dump()
            if len(dump["peers"]) != peers:
                raise RuntimeError(f"wg0 has {len(dump['peers'])} peers, expected {peers}")
            c, d = statistics.median(client), statistics.median(direct)
            print(f"apply_wireguard: {peers} peers x 2 allowed IPs: client {c * 1000:.1f} ms, "
                  f"direct {d * 1000:.1f} ms (medians of {options.rounds}), "
                  f"client / direct = {c / d:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
