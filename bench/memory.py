#!/usr/bin/env python3
"""Private memory of the idle client against a program that only sleeps.

Linux: the real executable, headless, idle without a token, then connected to the development
control plane with a sync of each given number of peers (no wg0: the WireGuard request fails
and is dropped, the kept message stays). Private memory is the Anonymous figure of
/proc/PID/smaps_rollup, in MiB.

Wine (with --windows-build): the Windows executable in tray mode (under Xvfb) and headless,
and the baseline built for Windows, in one private prefix. Private memory is that of the Unix
process that runs the program (the same figure: Wine keeps a program's private commit in
anonymous pages, and answers GetProcessMemoryInfo with a PrivateUsage of 0), in MB (10^6 bytes).

    memory.py [--build-dir build/linux] [--windows-build build/windows] [--peers 5000 50000]
              [--idle 5] [--breakdown]

Prints one line per case with "/ baseline = X.XX" and, where there is one, its target; exits
with 1 when a target is missed. With --breakdown it also prints the mappings that hold the
most private memory."""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "windows"))
import wg  # noqa: E402
from load import threads_of  # noqa: E402

TOKEN = "bench-memory"
# Private memory the idle client may hold: Linux with 50,000 peers in MiB, Wine in MB.
LINUX_TARGET_MIB = {50000: 25}
WINE_TARGET_MB = {"tray mode (Xvfb)": 8, "headless": 6}
missed = []


def target_note(value, target, unit):
    if target is None:
        return ""
    if value > target:
        missed.append("%.2f %s > %s %s" % (value, unit, target, unit))
        return "   MISSED target %s %s" % (target, unit)
    return "   target %s %s met" % (target, unit)


def private_kib(pid):
    """The process's anonymous pages, in KiB: heap, stacks and every page it wrote, the kind
    of memory that Windows counts as private. Pages of files (code, read-only data) can be
    dropped and read again, so they are not counted."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Anonymous:"):
                return int(line.split()[1])
    return 0


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def breakdown(pid, top=8):
    """The mappings with the most anonymous memory: (name, KiB), grouped by file."""
    sizes = collections.Counter()
    name, start, private = None, "", 0
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if "-" in fields[0] and not fields[0].endswith(":"):
                start = fields[0].split("-")[0]
                name = fields[5] if len(fields) > 5 else None
                name = os.path.basename(name) if name and name.startswith("/") else name
                private = 0
            elif fields[0] == "Anonymous:":
                private += int(fields[1])
            elif fields[0] == "VmFlags:":
                # Wine's copies of images and its heaps are anonymous: those are told apart by
                # their address when they are big enough to matter.
                if name is None:
                    name = "[anonymous at %s]" % start if private >= 256 else "[anonymous, small]"
                sizes[name] += private
    return sizes.most_common(top)


def print_breakdown(pid):
    for name, kib in breakdown(pid):
        print("      %8.2f MiB  %s" % (kib / 1024, name))


def settle(pid, idle):
    """Waits `idle` seconds, then until three readings a second apart agree within 1% and find
    the same number of threads."""
    time.sleep(idle)
    readings = []
    for _ in range(30):
        readings = (readings + [(private_kib(pid), threads_of(pid))])[-3:]
        if len(readings) == 3 and len({threads for _, threads in readings}) == 1 and \
                max(kib for kib, _ in readings) - min(kib for kib, _ in readings) \
                <= readings[-1][0] / 100:
            break
        time.sleep(1)
    return readings[-1][0]


def network(count):
    nodes = [{"node_id": i + 1, "name": "peer-%d" % i,
              "public_key": wg.key_base64(wg.random_public_key()),
              "virtual_ip": "10.%d.%d.%d" % (i // 65536 % 256, i // 256 % 256, i % 256),
              "endpoint": "198.51.%d.%d:%d" % (100 + i // 65536 % 2, i // 256 % 256,
                                              1024 + i % 60000),
              "allowed_ips": ["10.%d.%d.%d/32" % (i // 65536 % 256, i // 256 % 256, i % 256),
                              "fd00::%x:%x/128" % (i // 65536, i % 65536)],
              "persistent_keepalive": 25}
             for i in range(count)]
    return {"subnet_cidr": "10.0.0.0/8", "dns_servers": ["198.51.100.53"],
            "dns_search_domains": ["bench.example"], "nodes": nodes,
            "devices": [{"token": TOKEN, "node_id": count + 1, "name": "bench",
                         "virtual_ip": "10.255.255.254"}]}


def linux_cases(build_dir, peer_counts, idle, show_breakdown):
    from devcp import DevControlPlane
    from harness import Client

    baseline = subprocess.Popen([os.path.join(build_dir, "bench", "bench_memory_baseline")])
    try:
        base = settle(baseline.pid, 1)
    finally:
        baseline.kill()
        baseline.wait()
    print("linux  baseline (sleeps only)        %7.2f MiB" % (base / 1024))

    def report(what, pid, kib, target=None):
        print("linux  %-30s %7.2f MiB  / baseline = %.2f   (resident %.2f MiB, %d threads)%s"
              % (what, kib / 1024, kib / base, resident_kib(pid) / 1024, threads_of(pid),
                 target_note(kib / 1024, target, "MiB")))
        if show_breakdown:
            print_breakdown(pid)

    with Client(["-headless", "-no-browser"]) as client:
        client.wait_listening()
        report("idle, no token", client.proc.pid, settle(client.proc.pid, idle))

    for count in peer_counts:
        with DevControlPlane(network=network(count)) as cp, \
                tempfile.TemporaryDirectory(prefix="norvane-memory-") as home:
            os.makedirs(os.path.join(home, ".norvane-vpn"), mode=0o700)
            with open(os.path.join(home, ".norvane-vpn", "device.token"), "w") as f:
                f.write(TOKEN)
            with Client(["-headless", "-no-browser", "-server", cp.url], home=home) as client:
                client.wait_listening()
                deadline = time.monotonic() + 120
                while True:
                    status, _, body = client.request("GET", "/api/status")
                    if status == 200 and json.loads(body).get("peers_count") == count:
                        break
                    if time.monotonic() > deadline:
                        raise RuntimeError("the sync of %d peers did not arrive" % count)
                    time.sleep(0.5)
                report("connected, %d peers" % count, client.proc.pid,
                       settle(client.proc.pid, idle), LINUX_TARGET_MIB.get(count))


def wine_cases(windows_build, idle, show_breakdown):
    from wine_session import WineSession, free_port, port_listens, wait_until

    exe = os.path.join(windows_build, "src", "norvane-vpn.exe")
    baseline_exe = os.path.join(windows_build, "bench", "bench_memory_baseline.exe")
    wine = WineSession(with_display=True)
    started = []
    try:
        def measure(program, args, port=None, counted=True):
            pid = wine.start_detached(program, args)
            started.append(pid)
            if port:
                wait_until(lambda: port_listens(port), "the dashboard port", timeout=90)
            # Under Wine the tray comes up seconds after the port: its menu waits for reg.exe.
            kib = settle(pid, idle * 3)
            threads = threads_of(pid)
            if show_breakdown and counted:
                print_breakdown(pid)
            os.kill(pid, 9)
            started.remove(pid)
            time.sleep(1)
            return kib, threads

        def measure_client(args, counted=True):
            port = free_port()
            return measure(exe, ["-no-browser", "-port", str(port)] + args, port, counted)

        base, _ = measure(baseline_exe, [])
        print("wine   baseline (sleeps only)        %7.2f MB" % (base * 1024 / 1e6))
        # The first program with a window in a fresh prefix holds about 0.9 MB more heap than
        # any later one: a start that is not counted leaves the cases on equal terms.
        measure_client(["-headless"], counted=False)
        for what, args in (("tray mode (Xvfb)", []), ("headless", ["-headless"])):
            kib, threads = measure_client(args)
            print("wine   %-30s %7.2f MB   / baseline = %.2f   (%d threads)%s"
                  % (what, kib * 1024 / 1e6, kib / base, threads,
                     target_note(kib * 1024 / 1e6, WINE_TARGET_MB[what], "MB")))
    finally:
        for pid in started:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        wine.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--windows-build")
    parser.add_argument("--peers", type=int, nargs="*", default=[5000, 50000])
    parser.add_argument("--idle", type=float, default=5,
                        help="seconds of rest before measuring; under Wine three times as many")
    parser.add_argument("--breakdown", action="store_true")
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    os.environ["NORVANE_BUILD_DIR"] = build_dir
    linux_cases(build_dir, options.peers, options.idle, options.breakdown)
    if options.windows_build:
        wine_cases(os.path.abspath(options.windows_build), options.idle, options.breakdown)
    if missed:
        print("targets missed: " + "; ".join(missed))
        sys.exit(1)


if __name__ == "__main__":
    main()
