#!/usr/bin/env python3
"""The real client under load, each figure set against a baseline measured in the same run:

1. GET /api/status with 1, 10 and 50 concurrent pollers, against one run of the same
   start-at-login child (the fake `reg query`) started alone with posix_spawn, as the client
   starts it; and how many children the polls started.
2. A sync under 50 pollers with a `reg` that takes 100 ms: from the message to the first
   PowerShell run, against the same without pollers.
3. Handler threads at rest and with 300 connect requests held by a control plane that never
   answers, against the pool size; the status and the page's latency meanwhile.

    status_under_load.py [--build-dir build/linux] [--seconds 3]

Targets: p50 at 50 pollers <= 2x one child run, p99 <= 4x, children <= requests / 5; a sync
under pollers <= 0.3 s; threads <= pool size + 4; the page <= 100 ms while connects hang (the
status answer includes its own child run, so it is set against the status at rest). Ends with 1
when a target is missed."""
import argparse
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
from load import (  # noqa: E402
    SilentControlPlane, StatusPollers, calls_since, reg_queries, threads_of)

QUICK_WORKERS, SLOW_WORKERS = 3, 4  # HttpServerLimits' defaults
POOL_SIZE = QUICK_WORKERS + SLOW_WORKERS


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def spawn_and_wait(argv, env):
    """One child started the way the client starts it (posix_spawn, then wait)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        os.waitpid(pid, 0)
    finally:
        os.close(devnull)


def bench_pollers(harness, seconds):
    with harness.Client(["-headless", "-no-browser"]) as client:
        client.wait_listening()
        client.request("GET", "/api/status")
        query = client.tool_calls("reg")[-1]
        env = dict(os.environ, NORVANE_FAKE_LOG=os.devnull, NORVANE_FAKE_REGISTRY=client.registry)
        reg = [os.path.join(harness.FAKES, "reg")] + query
        child = []
        for _ in range(30):
            start = time.perf_counter()
            spawn_and_wait(reg, env)
            child.append(time.perf_counter() - start)
        child_p50 = statistics.median(child)
        print("one child run alone (reg query, posix_spawn): p50 %.1f ms" % (child_p50 * 1e3))
        met = True
        for count in (1, 10, 50):
            before = len(reg_queries(client))
            pollers = StatusPollers(client.port, count)
            time.sleep(seconds)
            pollers.stop()
            children = len(reg_queries(client)) - before
            lat = pollers.latencies
            p50, p99 = statistics.median(lat), percentile(lat, 99)
            print("  %2d poller(s): %5d answers, p50 %.1f ms = %.2fx, p99 %.1f ms = %.2fx, "
                  "children %d = requests / %.1f" % (
                      count, len(lat), p50 * 1e3, p50 / child_p50, p99 * 1e3, p99 / child_p50,
                      children, len(lat) / max(children, 1)))
            if count == 50:
                met = p50 <= 2 * child_p50 and p99 <= 4 * child_p50 and children <= len(lat) / 5
        print("  targets at 50 pollers (p50 <= 2x, p99 <= 4x, children <= requests / 5): %s"
              % ("met" if met else "MISSED"))
        return met


def bench_sync(harness, rounds):
    from api_fixture import ApiRun, SEEDED_TOKEN

    def time_to_powershell(run, n):
        sync = json.dumps({"virtual_ip": "198.51.100.10", "dns_servers": ["198.51.100.1"],
                           "dns_search_domains": ["round%d.example" % n], "peers": []})
        pushed = time.time()
        run.cp.push(sync)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ran = calls_since(run.client, "powershell", pushed)
            if ran:
                return ran[0]["time"] - pushed
            time.sleep(0.005)
        return float("inf")

    run = ApiRun(token=SEEDED_TOKEN, env={"FAKE_REG_SLEEP": "0.1"})
    try:
        run.wait_connected()
        time.sleep(0.5)
        alone = []
        for n in range(rounds):
            alone.append(time_to_powershell(run, n))
            time.sleep(0.3)
        pollers = StatusPollers(run.port, 50)
        try:
            time.sleep(1)
            loaded = []
            for n in range(rounds):
                loaded.append(time_to_powershell(run, 100 + n))
                time.sleep(0.3)
        finally:
            pollers.stop()
        base, worst = statistics.median(alone), max(loaded)
        print("sync to first PowerShell run, reg taking 100 ms: alone p50 %.0f ms; under 50 "
              "pollers p50 %.0f ms, worst %.0f ms = %.1fx alone (target <= 300 ms: %s)" % (
                  base * 1e3, statistics.median(loaded) * 1e3, worst * 1e3, worst / base,
                  "met" if worst <= 0.3 else "MISSED"))
        return worst <= 0.3
    finally:
        run.close()


def bench_threads(harness):
    from api_fixture import ApiRun

    silent = SilentControlPlane()
    run = ApiRun()
    try:
        pid = run.client.proc.pid
        def worst_latencies():
            worst = {}
            for path in ("/api/status", "/"):
                took = []
                for _ in range(20):
                    start = time.perf_counter()
                    code, _, _ = run.client.request("GET", path, timeout=10)
                    took.append(time.perf_counter() - start)
                    assert code == 200, (path, code)
                worst[path] = max(took)
            return worst

        at_rest = worst_latencies()
        time.sleep(6)  # longer than the workers' idle time: the threads of a server at rest
        idle = threads_of(pid)
        answers = []

        def connect():
            try:
                answers.append(run.request("POST", "/api/connect",
                                           {"server_url": silent.url, "username": "alice",
                                            "password": "s3cret"})[0])
            except OSError:
                answers.append("error")

        for _ in range(300):
            threading.Thread(target=connect, daemon=True).start()
        deadline = time.monotonic() + 20
        while len(silent.held) < SLOW_WORKERS and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1)
        busy = threads_of(pid)
        quick = worst_latencies()
        print("threads: at rest %d, with 300 hanging connects %d (%d waiting on the control "
              "plane, %d answered 503); pool size %d + 4 = %d: %s" % (
                  idle, busy, len(silent.held), answers.count(503), POOL_SIZE, POOL_SIZE + 4,
                  "met" if max(idle, busy) <= POOL_SIZE + 4 else "MISSED"))
        # The status answer waits for its start-at-login child, which alone takes about 100 ms
        # with the fake reg: it is set against the same answers with nothing hanging.
        print("while they hang: / worst %.1f ms (target <= 100 ms: %s); /api/status worst "
              "%.1f ms = %.2fx its worst at rest (%.1f ms), the child's own run included" % (
                  quick["/"] * 1e3, "met" if quick["/"] <= 0.1 else "MISSED",
                  quick["/api/status"] * 1e3, quick["/api/status"] / at_rest["/api/status"],
                  at_rest["/api/status"] * 1e3))
        return max(idle, busy) <= POOL_SIZE + 4 and quick["/"] <= 0.1
    finally:
        run.close()
        silent.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--seconds", type=float, default=3)
    options = parser.parse_args()
    os.environ["NORVANE_BUILD_DIR"] = os.path.abspath(options.build_dir)
    import harness  # noqa: E402  (reads NORVANE_BUILD_DIR)

    met = [bench_pollers(harness, options.seconds), bench_sync(harness, 5), bench_threads(harness)]
    return 0 if all(met) else 1


if __name__ == "__main__":
    sys.exit(main())
