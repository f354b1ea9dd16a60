#!/usr/bin/env python3
"""Latency of GET /api/status against the real client, with 1 and with 50 concurrent pollers,
set against running the same start-at-login query (the fake `reg query` child process that every
status answer runs) alone; and the client's resident memory idle and while serving.

    api_status.py [--build-dir build/linux] [--requests 100]

Prints p50 and p99 for each case, "p50 / one child process = X.XX", and the resident memory in
MiB with the 10 MiB idle target."""
import argparse
import http.client
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def poll(port, count, out):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for _ in range(count):
        start = time.perf_counter()
        conn.request("GET", "/api/status")
        answer = conn.getresponse()
        answer.read()
        out.append(time.perf_counter() - start)
        if answer.status != 200:
            raise RuntimeError("status answered %d" % answer.status)
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--requests", type=int, default=100)
    options = parser.parse_args()
    os.environ["NORVANE_BUILD_DIR"] = os.path.abspath(options.build_dir)
    import harness  # noqa: E402  (reads NORVANE_BUILD_DIR)

    with harness.Client(["-headless", "-no-browser"]) as client:
        client.wait_listening()
        time.sleep(1)
        idle = resident_mib(client.proc.pid)
        client.request("GET", "/api/status")
        query = client.tool_calls("reg")[-1]
        env = dict(os.environ, NORVANE_FAKE_LOG=os.devnull, NORVANE_FAKE_REGISTRY=client.registry)
        reg = os.path.join(harness.FAKES, "reg")

        child = []
        for _ in range(options.requests):
            start = time.perf_counter()
            subprocess.run([reg] + query, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            child.append(time.perf_counter() - start)
        child_p50 = statistics.median(child)
        print("one child process (reg query): p50 %.2f ms, p99 %.2f ms"
              % (child_p50 * 1e3, percentile(child, 99) * 1e3))

        serving = idle
        for pollers in (1, 50):
            latencies = []
            per = max(1, options.requests // pollers) if pollers > 1 else options.requests
            threads = [threading.Thread(target=poll, args=(client.port, per, latencies))
                       for _ in range(pollers)]
            for t in threads:
                t.start()
            while any(t.is_alive() for t in threads):
                serving = max(serving, resident_mib(client.proc.pid))
                time.sleep(0.05)
            for t in threads:
                t.join()
            p50 = statistics.median(latencies)
            print("/api/status with %2d poller(s): p50 %.2f ms, p99 %.2f ms, "
                  "p50 / one child process = %.2f"
                  % (pollers, p50 * 1e3, percentile(latencies, 99) * 1e3, p50 / child_p50))
        print("resident memory: idle %.1f MiB (target at most 10), while serving %.1f MiB"
              % (idle, serving))
    return 0


if __name__ == "__main__":
    sys.exit(main())
