"""The WireGuard configuration client against a real wireguard-go interface: what the client
sends is what `wg show` reads back, peers are replaced as a whole, and the failures of a missing
interface and of a rejected configuration reach the caller."""
import os
import subprocess
import unittest

import wg

BUILD_DIR = os.environ.get("NORVANE_BUILD_DIR",
                           os.path.join(os.path.dirname(__file__), "../../build/linux"))
CONFIGURE = os.path.join(BUILD_DIR, "tests", "integration", "wireguard", "wg_configure")


def describe(private_key, peers):
    """The input of wg_configure for a private key and peers given as dicts."""
    lines = [f"private_key {private_key}"]
    for peer in peers:
        lines.append(f"peer {peer['key']}")
        if "endpoint" in peer:
            lines.append("endpoint " + " ".join(peer["endpoint"]))
        lines.append(f"keepalive {peer.get('keepalive', 0)}")
        lines += [f"allowed_ip {ip}" for ip in peer.get("allowed_ips", [])]
    return "\n".join(lines) + "\n"


@unittest.skipIf(wg.unavailable_reason(), wg.unavailable_reason())
class WireGuardClientAgainstWireGuardGo(unittest.TestCase):
    def setUp(self):
        self.wg = wg.WireGuardGo()
        self.wg.start()
        self.addCleanup(self.wg.stop)
        self.private_key = wg.clamped_private_key()

    def configure(self, peers, *args):
        # The client needs only the socket, so it runs in the host's network namespace.
        return self.wg.run([CONFIGURE] + list(args), network=False,
                           input=describe(self.private_key, peers), capture_output=True, text=True)

    def assertConfigured(self, peers):
        result = self.configure(peers)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_private_key_peers_endpoints_keepalive_and_allowed_ips(self):
        listen_port = self.wg.dump()["listen_port"]
        peers = [
            {"key": wg.random_public_key(), "endpoint": ("203.0.113.7", "51820"), "keepalive": 25,
             "allowed_ips": ["10.8.0.0/24", "0.0.0.0/0"]},
            {"key": wg.random_public_key(), "endpoint": ("2001:db8::1", "443"),
             "allowed_ips": ["fd00:1::/64", "10.9.0.2/32"]},
            {"key": wg.random_public_key(), "keepalive": 0, "allowed_ips": []},
        ]
        self.assertConfigured(peers)

        dump = self.wg.dump()
        self.assertEqual(dump["private_key"], wg.key_base64(self.private_key))
        self.assertEqual(dump["listen_port"], listen_port, "the listen port is left alone")
        self.assertEqual(dump["peers"], {
            wg.key_base64(peers[0]["key"]): {"endpoint": "203.0.113.7:51820", "keepalive": 25,
                                             "allowed_ips": ["10.8.0.0/24", "0.0.0.0/0"]},
            wg.key_base64(peers[1]["key"]): {"endpoint": "[2001:db8::1]:443", "keepalive": 0,
                                             "allowed_ips": ["fd00:1::/64", "10.9.0.2/32"]},
            wg.key_base64(peers[2]["key"]): {"endpoint": None, "keepalive": 0, "allowed_ips": []},
        })

    def test_a_new_configuration_replaces_peers_and_their_allowed_ips(self):
        kept, dropped = wg.random_public_key(), wg.random_public_key()
        self.assertConfigured([
            {"key": kept, "keepalive": 25, "allowed_ips": ["10.1.0.0/16", "10.2.0.0/16"]},
            {"key": dropped, "allowed_ips": ["10.3.0.0/16"]},
        ])
        self.assertEqual(len(self.wg.dump()["peers"]), 2)

        added = wg.random_public_key()
        self.assertConfigured([
            {"key": kept, "allowed_ips": ["10.4.0.0/16"]},
            {"key": added, "endpoint": ("198.51.100.1", "1"), "allowed_ips": ["10.5.0.0/16"]},
        ])
        self.assertEqual(self.wg.dump()["peers"], {
            wg.key_base64(kept): {"endpoint": None, "keepalive": 0, "allowed_ips": ["10.4.0.0/16"]},
            wg.key_base64(added): {"endpoint": "198.51.100.1:1", "keepalive": 0,
                                   "allowed_ips": ["10.5.0.0/16"]},
        })

        self.assertConfigured([])
        self.assertEqual(self.wg.dump()["peers"], {})

    def test_an_absent_interface_is_not_found(self):
        result = self.configure([], "--interface", "wg1")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "WireGuard interface wg1 not found\n")

    def test_a_rejected_configuration_is_the_interfaces_failure(self):
        # A keepalive above 65535 seconds is passed on unchecked; wireguard-go refuses it.
        result = self.configure([{"key": wg.random_public_key(), "keepalive": 70000}])
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr,
                         r"^the WireGuard interface rejected the configuration: errno=-?[1-9]\d*\n$")

if __name__ == "__main__":
    unittest.main()
