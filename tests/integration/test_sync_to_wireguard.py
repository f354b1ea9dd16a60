"""Sync messages of the development control plane end as the configuration of a real
wireguard-go wg0 and as the PowerShell runs of the split-DNS rules: the real executable, the
real control plane, the real interface and a fake powershell on PATH. Each sync changes only
what differs on wg0, which a second wireguard-go, handshaking with wg0 as one of its peers,
makes visible: a peer created again would lose its session."""
import json
import os
import shutil
import tempfile
import unittest

import wg
from devcp import DevControlPlane
from harness import Client, wait_until

TOKEN = "tok-wireguard-laptop"
# Public keys of the peers, in the hex that wg_configure and the dump helpers use.
KEY_GATEWAY, KEY_BUILD, KEY_WIKI = (wg.random_public_key() for _ in range(3))
REMOVE = ("Get-DnsClientNrptRule | Where-Object DisplayName -eq 'Norvane-VPN-SplitDNS' | "
          "Remove-DnsClientNrptRule -Force -ErrorAction SilentlyContinue")


def powershell(command):
    return ["-NoProfile", "-NonInteractive", "-Command", command]


def network():
    return {
        "subnet_cidr": "198.51.100.0/24",
        "dns_servers": ["198.51.100.53", "198.51.100.54"],
        "dns_search_domains": ["corp.example", " .o'neil.example"],
        "nodes": [
            # Host bits in the allowed IPs are cleared; an item without a prefix is left out.
            {"node_id": 1, "name": "gateway", "public_key": wg.key_base64(KEY_GATEWAY),
             "virtual_ip": "198.51.100.1", "endpoint": "203.0.113.7:51820",
             "allowed_ips": ["10.8.0.7/24", "fd00:8::5/64"], "persistent_keepalive": 25,
             "is_gateway": True, "exit_node": True},
            {"node_id": 2, "name": "build", "public_key": wg.key_base64(KEY_BUILD),
             "virtual_ip": "198.51.100.2", "endpoint": "[2001:db8::2]:443",
             "allowed_ips": ["198.51.100.2/32", "10.9.0.1"]},
            # A host name is looked up; no keepalive in the network is an explicit 0.
            {"node_id": 3, "name": "wiki", "public_key": wg.key_base64(KEY_WIKI),
             "virtual_ip": "198.51.100.3", "endpoint": "localhost:51999",
             "allowed_ips": ["10.10.0.0/16"]},
        ],
        "devices": [{"token": TOKEN, "node_id": 10, "name": "laptop",
                     "virtual_ip": "198.51.100.10"}],
    }


SYNCED_PEERS = {
    wg.key_base64(KEY_GATEWAY): {"endpoint": "203.0.113.7:51820", "keepalive": 25,
                                 "allowed_ips": ["10.8.0.0/24", "fd00:8::/64"]},
    wg.key_base64(KEY_BUILD): {"endpoint": "[2001:db8::2]:443", "keepalive": 0,
                               "allowed_ips": ["198.51.100.2/32"]},
    wg.key_base64(KEY_WIKI): {"endpoint": "127.0.0.1:51999", "keepalive": 0,
                              "allowed_ips": ["10.10.0.0/16"]},
}
ADD = ("Add-DnsClientNrptRule -Namespace '.corp.example','.o''neil.example' "
       "-NameServers '198.51.100.53' -DisplayName 'Norvane-VPN-SplitDNS' "
       "-ErrorAction SilentlyContinue")
ACTIVE = "Windows Split-DNS active (corp.example, .o'neil.example -> 198.51.100.53)"


@unittest.skipIf(wg.unavailable_reason(), wg.unavailable_reason())
class SyncToWireGuard(unittest.TestCase):
    def start(self, env=None):
        self.wg = wg.WireGuardGo()
        self.wg.start()
        self.addCleanup(self.wg.stop)
        self.cp = DevControlPlane(network=network())
        self.addCleanup(self.cp.close)
        home = tempfile.mkdtemp(prefix="norvane-wg-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, ".norvane-vpn"), mode=0o700)
        with open(os.path.join(home, ".norvane-vpn", "device.token"), "w") as f:
            f.write(TOKEN)
        # The client shares wg0's mount namespace (for its socket) and keeps the host's network,
        # where the control plane and its own API listen.
        self.client = Client(["-headless", "-no-browser", "-server", self.cp.url], home=home,
                             env=env, prefix=self.wg.command([], network=False))
        self.addCleanup(self.client.close)
        self.client.wait_listening()
        with open(os.path.join(home, ".norvane-vpn", "wg.key")) as f:
            self.private_key = f.read().strip()

    def status(self):
        code, _, body = self.client.request("GET", "/api/status")
        self.assertEqual(code, 200, body)
        return json.loads(body)

    def wait_for(self, predicate, what, timeout=10):
        return wait_until(predicate, what, timeout, lambda: "log %r" % self.client.lines)

    def wait_peers(self, peers):
        self.wait_for(lambda: self.wg.dump()["peers"] == peers, "wg0 peers %r" % peers)

    def test_syncs_exit_node_and_disconnect_reach_wg0_and_the_nrpt_commands(self):
        self.start()
        self.client.wait_for_line(ACTIVE)
        dump = self.wg.dump()
        self.assertEqual(dump["private_key"], self.private_key)
        self.assertEqual(dump["peers"], SYNCED_PEERS)
        # The start-up sweep, then the remove and add of the applied message.
        self.assertEqual(self.client.tool_calls("powershell"),
                         [powershell(REMOVE), powershell(REMOVE), powershell(ADD)])

        # A peer with an unusable key is left out of wg0 but still counted.
        self.cp.push(text=json.dumps({"peers": [
            {"node_id": 7, "public_key": "bm90IGEga2V5", "allowed_ips": ["10.7.0.0/16"]},
            {"node_id": 2, "public_key": wg.key_base64(KEY_BUILD),
             "allowed_ips": ["10.2.0.9/31"], "persistent_keepalive": 5}]}))
        # The message gives the peer no endpoint, so it keeps the one it has.
        self.wait_peers({wg.key_base64(KEY_BUILD): {"endpoint": "[2001:db8::2]:443",
                                                    "keepalive": 5,
                                                    "allowed_ips": ["10.2.0.8/31"]}})
        self.assertEqual(self.status()["peers_count"], 2)

        # A message without peers and DNS lists: no peer is left, and the rules stay.
        self.cp.push(text='{"virtual_ip":"198.51.100.10","peers":[],"dns_servers":[]}')
        self.wait_peers({})
        self.assertEqual(self.status()["peers_count"], 0)
        self.assertEqual(len(self.client.tool_calls("powershell")), 3)

        # Choosing the exit node re-applies the last message with the default route on its peer.
        self.cp.resend_sync()
        self.wait_peers(SYNCED_PEERS)
        code, _, body = self.client.request("POST", "/api/exit-node", {"exit_node_id": 1})
        self.assertEqual(code, 200, body)
        with_exit = json.loads(json.dumps(SYNCED_PEERS))
        with_exit[wg.key_base64(KEY_GATEWAY)]["allowed_ips"].append("0.0.0.0/0")
        self.assertEqual(self.wg.dump()["peers"], with_exit)
        self.client.request("POST", "/api/exit-node", {"exit_node_id": 0})
        self.assertEqual(self.wg.dump()["peers"], SYNCED_PEERS)

        # Disconnecting removes the rules and leaves wg0 as it was.
        code, _, body = self.client.request("POST", "/api/disconnect")
        self.assertEqual(code, 200, body)
        self.assertEqual(self.client.tool_calls("powershell"),
                         [powershell(REMOVE)] + [powershell(REMOVE), powershell(ADD)] * 4
                         + [powershell(REMOVE)])
        self.assertEqual(self.wg.dump()["peers"], SYNCED_PEERS)
        self.assertEqual(len(self.client.wait_for_line(ACTIVE, count=4)), 4)

        # A choice made while disconnected programs wg0 and the rules again, without a stream.
        self.client.request("POST", "/api/exit-node", {"exit_node_id": 1})
        self.assertEqual(self.wg.dump()["peers"], with_exit)
        self.assertEqual(self.client.tool_calls("powershell")[-2:],
                         [powershell(REMOVE), powershell(ADD)])
        self.assertEqual(self.cp.open_streams(), 0)

    def test_failing_powershell_gives_the_notice_and_wg0_is_still_programmed(self):
        self.start(env={"FAKE_POWERSHELL_EXIT": "1"})
        self.client.wait_for_line(
            "Windows NRPT Split-DNS notice (requires admin/service): exit status 1")
        self.assertEqual(self.wg.dump()["peers"], SYNCED_PEERS)
        self.assertTrue(self.status()["connected"])
        self.assertNotIn(ACTIVE, self.client.messages())
        self.assertEqual(self.client.tool_calls("powershell"),
                         [powershell(REMOVE), powershell(REMOVE), powershell(ADD)])

    def test_a_rejected_configuration_is_logged_once_and_shown_until_a_sync_succeeds(self):
        self.start()
        self.client.wait_for_line(ACTIVE)
        code, _, programmed = self.client.request("GET", "/api/status")
        self.assertEqual(code, 200, programmed)
        self.assertNotIn(b"wireguard_error", programmed)

        # A keepalive beyond 16 bits is passed on as it is, and wireguard-go refuses it.
        rejected = network()
        rejected["nodes"][1]["persistent_keepalive"] = 70000
        self.cp.write_network(rejected)
        self.client.wait_for_line(ACTIVE, count=2)
        self.cp.resend_sync()
        self.client.wait_for_line(ACTIVE, count=3)
        reason = "the WireGuard interface rejected the configuration: errno=-22"
        self.assertEqual([m for m in self.client.messages() if m.startswith("WireGuard wg0")],
                         ["WireGuard wg0 not configured: " + reason])
        failing = self.status()
        self.assertEqual(list(failing)[-2:], ["virtual_ip", "wireguard_error"])
        self.assertEqual(failing.pop("wireguard_error"), reason)
        self.assertEqual(failing, json.loads(programmed), "connected and the rest as before")
        # Split DNS is applied whatever wg0 did: the sweep, then a removal and an addition each.
        self.assertEqual(len(self.client.tool_calls("powershell")), 1 + 2 * 3)

        self.cp.write_network(network())
        self.client.wait_for_line(ACTIVE, count=4)
        code, _, body = self.client.request("GET", "/api/status")
        self.assertEqual(body, programmed, "the usual answer, byte for byte")
        self.assertEqual(self.wg.dump()["peers"], SYNCED_PEERS)
        self.assertEqual(len([m for m in self.client.messages() if m.startswith("WireGuard")]), 1)


def linked_network(gateway_endpoint, keys):
    """A network whose gateway is a real wireguard-go at `gateway_endpoint`; the laptop of
    another user behind NAT has no endpoint."""
    gateway, laptop, wiki = keys
    return {
        "subnet_cidr": "198.51.100.0/24",
        "dns_servers": ["198.51.100.53"],
        "dns_search_domains": ["corp.example"],
        "nodes": [
            {"node_id": 1, "name": "gateway", "public_key": wg.key_base64(gateway),
             "virtual_ip": "198.51.100.1", "endpoint": gateway_endpoint,
             "allowed_ips": ["10.8.0.0/24"], "persistent_keepalive": 1, "exit_node": True},
            {"node_id": 2, "name": "laptop", "public_key": wg.key_base64(laptop),
             "virtual_ip": "198.51.100.2", "allowed_ips": ["198.51.100.2/32"]},
            {"node_id": 3, "name": "wiki", "public_key": wg.key_base64(wiki),
             "virtual_ip": "198.51.100.3", "endpoint": "192.0.2.3:51820",
             "allowed_ips": ["10.10.0.0/16"]},
        ],
        "devices": [{"token": TOKEN, "node_id": 10, "name": "this laptop",
                     "virtual_ip": "198.51.100.10"}],
    }


ACTIVE_LINKED = "Windows Split-DNS active (corp.example -> 198.51.100.53)"


@unittest.skipIf(wg.unavailable_reason(), wg.unavailable_reason())
class SyncChangesOnlyWhatDiffers(unittest.TestCase):
    """wg0 with a session to a real gateway: a second wireguard-go in a namespace linked to
    wg0's. A peer that a sync created again would show a new handshake time (to the
    nanosecond) and counters that started again; a roamed endpoint would be gone."""

    def setUp(self):
        self.wg = wg.WireGuardGo()
        self.wg.start()
        self.addCleanup(self.wg.stop)
        self.wg.up()
        self.gateway = wg.WireGuardGo("wgp")
        self.gateway.start()
        self.addCleanup(self.gateway.stop)
        _, gateway_address = self.wg.link(self.gateway)

        client_private, client_public = wg.key_pair()
        gateway_private, self.key_gateway = wg.key_pair()
        self.key_laptop, self.key_wiki = wg.random_public_key(), wg.random_public_key()
        self.gateway.run(["wg", "set", "wgp", "listen-port", "51820", "private-key", "/dev/stdin",
                          "peer", wg.key_base64(client_public), "allowed-ips", "198.51.100.10/32"],
                         input=wg.key_base64(gateway_private), check=True, text=True)
        self.gateway.up()

        self.network = linked_network(gateway_address + ":51820",
                                      (self.key_gateway, self.key_laptop, self.key_wiki))
        self.cp = DevControlPlane(network=self.network)
        self.addCleanup(self.cp.close)
        home = tempfile.mkdtemp(prefix="norvane-wg-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, ".norvane-vpn"), mode=0o700)
        with open(os.path.join(home, ".norvane-vpn", "device.token"), "w") as f:
            f.write(TOKEN)
        with open(os.path.join(home, ".norvane-vpn", "wg.key"), "w") as f:
            f.write(wg.key_base64(client_private) + "\n")
        self.client = Client(["-headless", "-no-browser", "-server", self.cp.url], home=home,
                             prefix=self.wg.command([], network=False))
        self.addCleanup(self.client.close)
        self.applications = 1
        self.client.wait_for_line(ACTIVE_LINKED)
        self.session = self.wait_for(self.gateway_session, "a handshake with the gateway")

    def wait_for(self, predicate, what, timeout=10):
        return wait_until(predicate, what, timeout, lambda: "log %r" % self.client.lines)

    def gateway_session(self):
        """The gateway peer's handshake time and counters, once it has had a handshake."""
        peer = self.wg.uapi_get().get(wg.key_base64(self.key_gateway))
        if not peer or peer["last_handshake_time_sec"] == "0":
            return None
        return {"handshake": (peer["last_handshake_time_sec"], peer["last_handshake_time_nsec"]),
                "rx": int(peer["rx_bytes"]), "tx": int(peer["tx_bytes"])}

    def assertSessionKept(self):
        session = self.gateway_session()
        self.assertIsNotNone(session, "the gateway peer lost its session")
        self.assertEqual(session["handshake"], self.session["handshake"],
                         "the gateway peer was created again")
        self.assertGreaterEqual(session["rx"], self.session["rx"])
        self.assertGreaterEqual(session["tx"], self.session["tx"])

    def applied(self, trigger):
        """Runs `trigger` and waits until the application it causes has finished."""
        trigger()
        self.applications += 1
        self.client.wait_for_line(ACTIVE_LINKED, count=self.applications)

    def peers(self):
        return self.wg.dump()["peers"]

    def test_a_resync_of_the_same_message_creates_no_peer_again(self):
        # The laptop behind NAT wrote from an address of its own.
        self.wg.run(["wg", "set", "wg0", "peer", wg.key_base64(self.key_laptop), "endpoint",
                     "203.0.113.50:40000"], check=True)
        before = self.peers()
        for _ in range(3):
            self.applied(self.cp.resend_sync)
        self.assertEqual(self.peers(), before)
        self.assertEqual(before[wg.key_base64(self.key_laptop)]["endpoint"], "203.0.113.50:40000")
        self.assertSessionKept()

    def test_peers_that_left_or_were_added_by_hand_go_and_a_changed_peer_stays(self):
        self.wg.run(["wg", "set", "wg0", "peer", wg.random_public_key_base64(), "allowed-ips",
                     "10.99.0.0/16"], check=True)
        self.assertEqual(len(self.peers()), 4)
        network = json.loads(json.dumps(self.network))
        del network["nodes"][2]  # the wiki leaves
        network["nodes"][0]["allowed_ips"].append("10.77.0.0/16")
        network["nodes"][0]["persistent_keepalive"] = 2
        self.applied(lambda: self.cp.write_network(network))
        peers = self.peers()
        self.assertEqual(sorted(peers), sorted([wg.key_base64(self.key_gateway),
                                                wg.key_base64(self.key_laptop)]))
        self.assertEqual(peers[wg.key_base64(self.key_gateway)]["allowed_ips"],
                         ["10.8.0.0/24", "10.77.0.0/16"])
        self.assertEqual(peers[wg.key_base64(self.key_gateway)]["keepalive"], 2)
        self.assertSessionKept()

    def test_choosing_and_clearing_the_exit_node_creates_no_peer_again(self):
        before = self.peers()
        code, _, body = self.client.request("POST", "/api/exit-node", {"exit_node_id": 1})
        self.assertEqual(code, 200, body)
        self.applications += 1
        self.assertEqual(self.peers()[wg.key_base64(self.key_gateway)]["allowed_ips"],
                         ["10.8.0.0/24", "0.0.0.0/0"])
        self.assertSessionKept()
        code, _, body = self.client.request("POST", "/api/exit-node", {"exit_node_id": 0})
        self.assertEqual(code, 200, body)
        self.assertEqual(self.peers(), before)
        self.assertSessionKept()


if __name__ == "__main__":
    unittest.main()
