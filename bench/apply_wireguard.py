#!/usr/bin/env python3
"""What a sync costs wireguard-go once its peers are in place. The baseline is one full
application of N new peers, sent as a set request that this script writes itself (independently
of the client) to a fresh wireguard-go: the floor for a first sync. Then the client
(wg_configure, which uses openWireGuardClient) applies the same peers again several times, and
once with one peer changed. Each cost is the wall time of the application and wireguard-go's
CPU time (user and system, from /proc/<pid>/stat, counted until it is idle again), printed as a
ratio of the full application's. For scale it also prints the floor of any resync that reads
the interface: the same number of get requests, each followed by a set of the private key
alone, sent by this script.

    apply_wireguard.py [--build-dir build/linux] [--peers 5000] [--resyncs 5] [--smoke]

Targets: the resyncs together cost at most 0.10 of the full application, the changed peer at
most 0.03, in wall and in CPU time; the script exits with 1 when one is missed. --smoke runs a
few hundred peers and checks the results only, not the targets. Needs root (for the network and
mount namespaces of the interface); otherwise it says why and does nothing."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import wg  # noqa: E402
from uapi_baseline import description, exchange, make_peers, measured, set_text  # noqa: E402

UNCHANGED_TARGET, CHANGED_TARGET = 0.10, 0.03


def apply_with_client(interface, program, text):
    """wg_configure's own timing of the application, and wireguard-go's CPU time for it."""
    def run():
        result = interface.run([program, "--time"], network=False, input=text,
                               capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("wg_configure failed: " + result.stderr.strip())
        return float(result.stdout)
    return measured(interface, run)


def check_peers(interface, peers):
    dump = interface.dump()["peers"]
    expected = {wg.key_base64(p["key"]): p["endpoint"] for p in peers}
    got = {key: peer["endpoint"] for key, peer in dump.items()}
    if got != expected:
        wrong = next(k for k in expected if got.get(k) != expected[k]) if len(got) == len(
            expected) else f"{len(got)} peers instead of {len(expected)}"
        raise RuntimeError(f"wg0 is not as configured: {wrong}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--peers", type=int, default=5000)
    parser.add_argument("--resyncs", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    if options.smoke:
        options.peers, options.resyncs = 300, 2
    program = os.path.join(os.path.abspath(options.build_dir), "tests", "integration", "wireguard",
                           "wg_configure")

    reason = wg.unavailable_reason()
    if reason:
        print(f"apply_wireguard: skipped, {reason}")
        return 0
    private_key = wg.clamped_private_key()
    peers = make_peers(options.peers)
    with wg.WireGuardGo() as interface:
        (_, full_wall), full_cpu = measured(
            interface, lambda: exchange(interface, set_text(private_key, peers)))
        check_peers(interface, peers)

        # Measured one by one like the client's resyncs, each from an idle wireguard-go.
        def floor():
            get = exchange(interface, "get=1\n\n")[1]
            return get + exchange(interface, f"set=1\nprivate_key={private_key}\n\n")[1]
        floor_wall = floor_cpu = 0.0
        for _ in range(options.resyncs):
            wall, cpu = measured(interface, floor)
            floor_wall += wall
            floor_cpu += cpu
        text = description(private_key, peers)
        resync_wall = resync_cpu = 0.0
        for _ in range(options.resyncs):
            wall, cpu = apply_with_client(interface, program, text)
            resync_wall += wall
            resync_cpu += cpu
        check_peers(interface, peers)
        peers[len(peers) // 2]["endpoint"] = "203.0.113.99:4242"
        changed_wall, changed_cpu = apply_with_client(interface, program,
                                                      description(private_key, peers))
        check_peers(interface, peers)

    # The client's first application of the same peers, on a fresh interface, for comparison.
    with wg.WireGuardGo() as interface:
        first_wall, first_cpu = apply_with_client(interface, program, text)

    def ratio(part, whole):
        return part / whole if whole > 0 else float("inf")

    n = options.peers
    print(f"apply_wireguard: full application of {n} new peers (the script's own request): "
          f"wall {full_wall * 1e3:.1f} ms, wireguard-go CPU {full_cpu * 1e3:.0f} ms")
    print(f"apply_wireguard: the client's first application of the same peers: "
          f"wall {first_wall * 1e3:.1f} ms, CPU {first_cpu * 1e3:.0f} ms; "
          f"client / full = {ratio(first_wall, full_wall):.2f} wall, "
          f"{ratio(first_cpu, full_cpu):.2f} CPU")
    print(f"apply_wireguard: floor, {options.resyncs} gets and key-only sets by the script: "
          f"wall {floor_wall * 1e3:.1f} ms, CPU {floor_cpu * 1e3:.0f} ms; / full = "
          f"{ratio(floor_wall, full_wall):.3f} wall, {ratio(floor_cpu, full_cpu):.3f} CPU")
    rows = [(f"{options.resyncs} resyncs of the same {n} peers", resync_wall, resync_cpu,
             UNCHANGED_TARGET),
            (f"1 resync with 1 of {n} peers changed", changed_wall, changed_cpu, CHANGED_TARGET)]
    missed = []
    for what, wall, cpu, target in rows:
        wall_ratio, cpu_ratio = ratio(wall, full_wall), ratio(cpu, full_cpu)
        print(f"apply_wireguard: {what}: wall {wall * 1e3:.1f} ms, CPU {cpu * 1e3:.0f} ms; "
              f"/ full = {wall_ratio:.3f} wall, {cpu_ratio:.3f} CPU (target <= {target})")
        if wall_ratio > target or cpu_ratio > target:
            missed.append(what)
    if options.smoke:
        print("apply_wireguard: smoke run, targets not checked")
        return 0
    for what in missed:
        print(f"apply_wireguard: target missed: {what}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
