"""A run of the real client against the development control plane, for the API tests: a
network with markup in its names, a seeded device whose token can be put in place before the
client starts, and helpers that read the client's answers."""
import json
import os
import tempfile
import time

from devcp import DevControlPlane
from harness import Client

KEY_GATEWAY = "dSobr+STmPXZAe4MsWuKcx4P6B3fDVUmTGz/w3u9plI="
KEY_BUILD = "MygPsrzaltGxBjskASznyj+WI5q6YWL/JlXZIInggFA="
SEEDED_TOKEN = "tok-seeded-laptop"
SEEDED_IP = "198.51.100.10"
USERS = {"alice": "s3cret"}


def network():
    return {
        "subnet_cidr": "198.51.100.0/24",
        "dns_servers": [],
        "dns_search_domains": ["corp.example", "<lab>&.example"],
        "nodes": [
            {"node_id": 1, "name": "gw <b>&amp;", "public_key": KEY_GATEWAY,
             "virtual_ip": "198.51.100.1", "endpoint": "127.0.0.1:51821",
             "is_gateway": True, "exit_node": True},
            {"node_id": 2, "name": "build", "public_key": KEY_BUILD,
             "virtual_ip": "198.51.100.2", "endpoint": "127.0.0.1:51822"},
        ],
        "devices": [{"token": SEEDED_TOKEN, "node_id": 10, "name": "laptop",
                     "virtual_ip": SEEDED_IP}],
    }


def client_home(token=None):
    """A home folder of the client's own; with `token`, the client starts enrolled."""
    home = tempfile.mkdtemp(prefix="norvane-home-")
    if token:
        os.makedirs(os.path.join(home, ".norvane-vpn"), mode=0o700)
        with open(os.path.join(home, ".norvane-vpn", "device.token"), "w") as f:
            f.write(token)
    return home


class ApiRun:
    """The control plane and one client (headless, no browser) that talks to it. With
    `token` the client starts enrolled and connects at once. `env` goes to the client;
    `server` is its -server value, with {url} and {port} of the control plane filled in;
    other keywords go to DevControlPlane."""

    def __init__(self, token=None, auto_sync=True, args=(), env=None, server="{url}",
                 **control_plane):
        self.cp = DevControlPlane(network=network(), users=USERS, **control_plane)
        try:
            if not auto_sync:
                self.cp.auto_sync(False)
            self.home = client_home(token)
            server = server.format(url=self.cp.url, port=self.cp.port)
            self.client = Client(["-headless", "-no-browser", "-server", server] + list(args),
                                 home=self.home, env=env)
            self.client.wait_listening()
        except BaseException:
            self.cp.close()
            raise
        self.port = self.client.port

    def close(self):
        self.client.close()
        self.cp.close()

    @property
    def token_file(self):
        return os.path.join(self.home, ".norvane-vpn", "device.token")

    def request(self, method, path, body=None, headers=None):
        return self.client.request(method, path, body, headers)

    def status(self):
        code, _, body = self.request("GET", "/api/status")
        assert code == 200, (code, body)
        return json.loads(body)

    def wait_status(self, predicate, what, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            s = self.status()
            if predicate(s):
                return s
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; last status %r" % (what, s))
            time.sleep(0.05)

    def wait_connected(self):
        """The status once a sync has been applied. There is no wg0 here, so an application
        ends with the reason recorded."""
        return self.wait_status(lambda s: s["connected"] and "wireguard_error" in s,
                                "a sync applied")
