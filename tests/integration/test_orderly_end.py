"""How the real executable ends when it is asked to, and how it renews its stream when the
network changes: SIGTERM and SIGINT stop the tunnel, which removes the split-DNS rules, and end
with status 0; a second signal ends at once; a new network link closes the stream and the
supervisor dials again."""
import json
import os
import signal
import subprocess
import time
import unittest

from api_fixture import ApiRun, SEEDED_TOKEN, USERS, client_home, network
from devcp import DevControlPlane
from harness import Client, wait_until
from load import push_to_the_stream

SYNC = json.dumps({"virtual_ip": "198.51.100.10", "dns_servers": ["198.51.100.1"],
                   "dns_search_domains": ["end.example"], "peers": []})


def is_remove(command):
    return command.startswith("Get-DnsClientNrptRule") and "Remove-DnsClientNrptRule" in command


class OrderlyEnd(unittest.TestCase):
    def test_a_signal_stops_the_tunnel_removes_the_rules_and_ends_with_0(self):
        for signum, mode in ((signal.SIGTERM, ["-headless"]), (signal.SIGINT, []),
                             (signal.SIGTERM, [])):
            with self.subTest(signal=signum.name, tray=not mode):
                cp = DevControlPlane(network=network(), users=USERS)
                self.addCleanup(cp.close)
                client = Client(mode + ["-no-browser", "-server", cp.url],
                                home=client_home(SEEDED_TOKEN))
                self.addCleanup(client.close)
                client.wait_listening()
                push_to_the_stream(cp, SYNC)

                def rules_applied():
                    commands = [a[-1] for a in client.tool_calls("powershell")]
                    return commands and not is_remove(commands[-1])

                wait_until(rules_applied, "the sync's split-DNS rules")
                started = time.monotonic()
                client.proc.send_signal(signum)
                self.assertEqual(client.wait_exit(5), 0)
                self.assertLess(time.monotonic() - started, 5)
                commands = [a[-1] for a in client.tool_calls("powershell")]
                self.assertTrue(is_remove(commands[-1]), commands)
                self.assertFalse(is_remove(commands[-2]), commands)
                cp.wait_open_streams(0)

    def test_a_second_signal_ends_at_once(self):
        run = ApiRun(token=SEEDED_TOKEN, env={"FAKE_POWERSHELL_SLEEP": "3"})
        self.addCleanup(run.close)
        run.client.wait_for_line("auto-connecting")
        time.sleep(0.2)
        run.client.proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        started = time.monotonic()
        run.client.proc.send_signal(signal.SIGINT)
        self.assertEqual(run.client.wait_exit(5), 128 + signal.SIGINT)
        self.assertLess(time.monotonic() - started, 1.5)


def skip_reason():
    probe = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "ip netns is unavailable: " + probe.stderr.strip()
    return None


@unittest.skipIf(skip_reason(), skip_reason())
class NetworkChange(unittest.TestCase):
    """The client and its control plane in a network namespace of the test's own, where a link
    can be added without touching the host's network."""

    def setUp(self):
        self.netns = "nv-renew-%d" % os.getpid()
        subprocess.run(["ip", "netns", "add", self.netns], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "delete", self.netns],
                        capture_output=True)
        self.ip("link", "set", "lo", "up")

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.netns] + list(args), check=True, capture_output=True)

    def test_a_new_link_closes_the_stream_once_and_the_supervisor_dials_again(self):
        cp = DevControlPlane(network=network(), users=USERS, netns=self.netns)
        self.addCleanup(cp.close)
        client = Client(["-headless", "-no-browser", "-server", cp.url],
                        home=client_home(SEEDED_TOKEN),
                        prefix=["ip", "netns", "exec", self.netns])
        self.addCleanup(client.close)
        cp.wait_open_streams(1)
        self.assertEqual(cp.handshake_count(), 1)

        # A link coming up and its addresses are one burst of events.
        self.ip("link", "add", "renew0", "type", "veth", "peer", "name", "renew1")
        self.ip("link", "set", "renew0", "up")
        self.ip("link", "set", "renew1", "up")
        self.ip("addr", "add", "192.0.2.7/24", "dev", "renew0")
        client.wait_for_line("VPN stream disconnected: ")
        cp.wait_for(lambda: cp.handshake_count() == 2 and cp.open_streams() == 1, 10,
                    "the second dial")
        time.sleep(0.5)
        self.assertEqual(len([m for m in client.messages() if "VPN stream disconnected" in m]), 1)
        self.assertEqual(cp.handshake_count(), 2)


if __name__ == "__main__":
    unittest.main()
