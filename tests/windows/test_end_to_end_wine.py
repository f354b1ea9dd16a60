"""The cross-built client end to end under Wine, on the Windows code paths throughout.

The client runs in tray mode from a folder with a blank in its name, in a private prefix on a
private X server, beside the development control plane (reached over WinHTTP), the test pipe
server standing in for user-space WireGuard (owned by Local System) and a recording
powershell.exe first on the Wine PATH. Chromium on the Linux side signs in through the
dashboard's credentials form; the test then follows the sync onto wg0 and into the NRPT
commands, reads start at login back from Wine's registry, disconnects, reconnects, chooses an
exit node and quits from the tray menu; syncs after the first write no peer that is already as
wanted. Screenshots go to the build's test artifacts.

A second test takes the things away that a Windows machine may lack: no WireGuard, no
PowerShell, no X display and so no notification area. The client keeps serving its dashboard."""

import base64
import http.client
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from devcp import EXECUTABLE as CONTROL_PLANE, DevControlPlane, header, load_sample_network  # noqa
from test_tray_wine import Screenshot, drawn_menu, open_tray_menu, xdotool  # noqa
from wine_session import WineSession, free_port, port_listens, wait_until  # noqa: E402

SOURCE = os.path.abspath(os.environ.get("NORVANE_SOURCE_DIR", os.path.join(HERE, "..", "..")))
BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", os.path.join(SOURCE, "build", "windows"))
EXE = os.path.join(BUILD, "src", "norvane-vpn.exe")
PIPE_SERVER = os.path.join(BUILD, "tests", "unit", "wireguard", "uapi_pipe_server.exe")
FAKE_TOOLS = os.path.join(BUILD, "tests", "windows", "fake-tools")
ARTIFACTS = os.path.join(BUILD, "test-artifacts")
DRIVER = os.path.join(HERE, "dashboard_driver.mjs")

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
REMOVE_RULES = ["-NoProfile", "-NonInteractive", "-Command",
                "Get-DnsClientNrptRule | Where-Object DisplayName -eq 'Norvane-VPN-SplitDNS' | "
                "Remove-DnsClientNrptRule -Force -ErrorAction SilentlyContinue"]
ADD_RULE = ["-NoProfile", "-NonInteractive", "-Command",
            "Add-DnsClientNrptRule -Namespace '.corp.example','.lab.example' "
            "-NameServers '198.51.100.53' -DisplayName 'Norvane-VPN-SplitDNS' "
            "-ErrorAction SilentlyContinue"]
PRIVATE_ONLY = "Private Network Only (Internal Apps & Servers)"
USER, PASSWORD = "demo", "demo"  # the sample network's user
GATEWAY_ID = 1


def missing_parts():
    parts = [EXE, PIPE_SERVER, os.path.join(FAKE_TOOLS, "powershell.exe"), CONTROL_PLANE,
             os.path.join(SOURCE, "node_modules", "playwright-core")]
    missing = [p for p in parts if not os.path.exists(p)]
    missing += [tool for tool in ("wine", "node", "chromium", "Xvfb", "xdotool", "import",
                                  "openssl") if not shutil.which(tool)]
    return ", ".join(missing)


def without_proxies(env):
    return {k: v for k, v in env.items()
            if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}


def public_key_of(private_key):
    """The X25519 public key of a Base64 private key, computed by OpenSSL."""
    pkcs8 = bytes.fromhex("302e020100300506032b656e04220420") + base64.b64decode(private_key)
    spki = subprocess.run(["openssl", "pkey", "-inform", "DER", "-pubout", "-outform", "DER"],
                          input=pkcs8, capture_output=True, check=True, timeout=30).stdout
    return base64.b64encode(spki[-32:]).decode()


def hex_key(key):
    return base64.b64decode(key).hex()


def wg0_peers(nodes, exit_node_id=0):
    """The peers that `nodes` put onto the interface, by their key in hex."""
    return {hex_key(node["public_key"]): {
        "endpoint": node["endpoint"], "keepalive": node.get("persistent_keepalive", 0),
        "allowed_ips": node["allowed_ips"] + (["0.0.0.0/0"] if node["node_id"] == exit_node_id
                                              else [])} for node in nodes}


def pipe_state(path):
    """What uapi_pipe_server reports in its state file: the requests it served, its private key
    and the peer entries that set requests wrote, and its peers by key in hex, each with the
    number of its creation."""
    state = {"requests": 0, "private_key": None, "peer_entries": 0, "peers": {}}
    for line in read_text(path).splitlines():
        words = line.split()
        if words[0] in ("requests", "peer_entries"):
            state[words[0]] = int(words[1])
        elif words[0] == "private_key":
            state["private_key"] = None if words[1] == "-" else words[1]
        elif words[0] == "peer":
            key, creation, _psk, endpoint, keepalive, allowed = words[1:]
            state["peers"][key] = {"creation": int(creation),
                                   "endpoint": None if endpoint == "-" else endpoint,
                                   "keepalive": int(keepalive),
                                   "allowed_ips": [] if allowed == "-" else allowed.split(",")}
    return state


def settings(peers):
    """Peers without their creation numbers."""
    return {key: {k: v for k, v in peer.items() if k != "creation"} for key, peer in peers.items()}


def creations(peers):
    return {key: peer["creation"] for key, peer in peers.items()}


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Client:
    """The client under Wine with its standard error in a file, ended by PID if still running."""

    def __init__(self, wine, exe, port, env):
        self.port = port
        self.log_path = os.path.join(wine.folder, "client-stderr.log")
        with open(self.log_path, "w") as log:
            self.proc = wine.start([exe, "-no-browser", "-port", str(port)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        wait_until(lambda: port_listens(port) or self.proc.poll() is not None,
                   "the dashboard port", timeout=90)
        if self.proc.poll() is not None:
            raise AssertionError("the client ended with %d: %s" % (self.proc.returncode,
                                                                    self.log()))
        # It answers once the owner check's self-check is done, which reads the whole TCP
        # table: under Wine on a machine busy with other tests that can take a while.
        wait_until(self.answers, "the first answer of the dashboard", timeout=90)

    def answers(self):
        try:
            return self.api("GET", "/api/v1/health")[0] == 200
        except OSError:
            return self.proc.poll() is not None

    def log(self):
        return read_text(self.log_path)

    def api(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            conn.request(method, path, None if body is None else json.dumps(body), headers)
            answer = conn.getresponse()
            data = answer.read()
            kind = answer.getheader("Content-Type", "")
            return answer.status, json.loads(data) if kind == "application/json" else data
        finally:
            conn.close()

    def status(self):
        code, answer = self.api("GET", "/api/status")
        if code != 200:
            raise AssertionError("status answered %d: %r" % (code, answer))
        return answer

    def end(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait(30)


class Dashboard:
    """Chromium on the dashboard, through dashboard_driver.mjs."""

    def __init__(self, folder):
        self.errors_path = os.path.join(folder, "dashboard-driver.log")
        env = without_proxies(os.environ)
        env.pop("DISPLAY", None)
        with open(self.errors_path, "w") as errors:
            self.proc = subprocess.Popen(["node", DRIVER], cwd=SOURCE, env=env, text=True,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=errors)

    def do(self, op, **args):
        self.proc.stdin.write(json.dumps(dict(op=op, **args)) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the dashboard driver ended: " + read_text(self.errors_path))
        answer = json.loads(line)
        if not answer["ok"]:
            raise AssertionError("dashboard %s %r: %s" % (op, args, answer["error"]))
        return answer["value"]

    def screenshot(self, name):
        self.do("screenshot", path=os.path.join(ARTIFACTS, "end-to-end-%s.png" % name))

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write('{"op": "close"}\n')
                self.proc.stdin.close()
                self.proc.wait(30)
                self.proc.stdout.close()
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def state_folder(wine):
    """Where the client keeps its files: Wine gives every program its own profile folder as
    USERPROFILE, so the state folder is in the prefix."""
    profile = wine.run(["cmd", "/c", "echo", "%USERPROFILE%"], capture_output=True, text=True,
                       check=True).stdout.strip()
    unix = subprocess.run(["winepath", "-u", profile], env=wine.env, capture_output=True,
                          text=True, check=True, timeout=60).stdout.strip()
    return os.path.join(unix, ".norvane-vpn")


@unittest.skipIf(missing_parts(), "missing: " + missing_parts())
class EndToEndUnderWine(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.wine = WineSession(with_display=True)
        self.addCleanup(self.wine.close)
        self.cp = DevControlPlane()
        self.addCleanup(self.cp.close)
        self.network = load_sample_network()

    def start_pipe_server(self, state_file):
        proc = self.wine.start([PIPE_SERVER, "wg0", self.wine.windows_path(state_file),
                                "--owner-system"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.terminate(), proc.wait(30)))
        return proc

    def test_sign_in_sync_wireguard_dns_autostart_exit_node_and_quit(self):
        # The client as installed under a folder whose name holds a blank.
        exe = os.path.join(self.wine.folder, "Norvane VPN", "norvane-vpn.exe")
        os.makedirs(os.path.dirname(exe))
        shutil.copy(EXE, exe)
        pipe_state_file = os.path.join(self.wine.folder, "wg0.state")
        powershell_record = os.path.join(self.wine.folder, "powershell.jsonl")
        pipe_server = self.start_pipe_server(pipe_state_file)

        def wg0():
            return pipe_state(pipe_state_file)

        def wait_requests(count, what):
            """The state once the pipe has served `count` requests: a get and a set each."""
            return wait_until(lambda: wg0()["requests"] >= count and wg0(), what, timeout=20)

        def powershell_calls():
            return [json.loads(line) for line in read_text(powershell_record).splitlines()]

        def wait_calls(count, what):
            return wait_until(lambda: len(powershell_calls()) >= count and powershell_calls(),
                              what, timeout=30)

        port = free_port()
        client = Client(self.wine, exe, port, without_proxies({
            "WINEPATH": self.wine.windows_path(FAKE_TOOLS),
            "NORVANE_FAKE_POWERSHELL_LOG": self.wine.windows_path(powershell_record),
            # Wine names every menu entry it draws on this channel.
            "WINEDEBUG": "-all,+menu"}))
        self.addCleanup(client.end)
        self.assertIn("Norvane VPN Client UI listening at http://127.0.0.1:%d\n" % port,
                      client.log())
        # Wine's TCP table names no socket's owner, not even that of the client's own listening
        # socket: the self-check says so once, after the listening line, and every account is
        # served as before.
        open_to_all = "Local API open to every account of this computer: "
        # On a machine busy with other tests Wine can take long to get there.
        wait_until(lambda: open_to_all in client.log(), "the owner check's self-check", timeout=90)
        self.assertEqual(client.log().count(open_to_all), 1, client.log())
        self.assertLess(client.log().index("Norvane VPN Client UI listening at"),
                        client.log().index(open_to_all))
        # Rules a crashed run may have left are swept at start, before anyone signs in.
        self.assertEqual(wait_calls(1, "the start-up sweep of old rules"), [REMOVE_RULES])
        before = client.status()
        self.assertFalse(before["enrolled"] or before["connected"], before)
        self.assertIsNone(pipe_server.poll(), "the pipe server ended")
        self.assertEqual(wg0()["requests"], 0)

        dashboard = Dashboard(self.wine.folder)
        self.addCleanup(dashboard.close)
        self.assertEqual(dashboard.do("open", url="http://127.0.0.1:%d/" % port), 200)
        dashboard.do("waitText", id="statusText", text="Disconnected")
        dashboard.screenshot("1-signed-out")

        # Sign-in: the registration carries this computer, "windows" and the key in wg.key.
        dashboard.do("signIn", server=self.cp.url, username=USER, password=PASSWORD)
        dashboard.do("waitText", id="statusText", text="Connected", timeout=45000)
        state = state_folder(self.wine)
        private_key = read_text(os.path.join(state, "wg.key")).strip()
        public_key = public_key_of(private_key)
        registrations = self.cp.registrations()
        self.assertEqual(len(registrations), 1, registrations)
        registration = json.loads(registrations[0]["body"])
        # Wine reports the Linux host name as the computer's DNS host name.
        self.assertEqual(registration.pop("name", "").lower(),
                         socket.gethostname().split(".")[0].lower())
        self.assertEqual(registration, {"os": "windows", "password": PASSWORD,
                                        "public_key": public_key, "username": USER})
        token = read_text(os.path.join(state, "device.token")).strip()
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        handshakes = self.cp.handshakes()
        self.assertEqual([header(h, "Authorization") for h in handshakes], ["Bearer " + token])

        # Enrollment turned start at login on, through Wine's own reg.exe.
        query = self.wine.run(["reg", "query", RUN_KEY, "/v", "NorvaneVPN"],
                              capture_output=True, text=True)
        self.assertEqual(query.returncode, 0, query.stdout + query.stderr)
        self.assertRegex(query.stdout, r"(?m)^\s+NorvaneVPN\s+REG_SZ\s+%s\r?$" % re.escape(
            '"%s" --no-browser' % self.wine.windows_path(exe)))

        # The sync: shown by the API and the page, programmed onto wg0 and into the NRPT.
        status = client.status()
        nodes = self.network["nodes"]
        virtual_ip = status["virtual_ip"]
        self.assertIn(ipaddress.ip_address(virtual_ip),
                      ipaddress.ip_network(self.network["subnet_cidr"]))
        self.assertNotIn(virtual_ip, [n["virtual_ip"] for n in nodes])
        self.assertEqual(status, {
            "autostart": True, "connected": True, "enrolled": True,
            "dns_domains": ["corp.example", "lab.example"], "dns_servers": ["198.51.100.53"],
            "exit_nodes": [{"node_id": 1, "name": "gateway-amsterdam",
                            "public_key": nodes[0]["public_key"],
                            "virtual_ip": nodes[0]["virtual_ip"]}],
            "peers_count": 3, "public_key": public_key, "selected_exit_id": 0,
            "server_url": self.cp.url, "virtual_ip": virtual_ip})
        self.assertEqual(dashboard.do("texts", ids=["ipDisplay", "dnsDisplay"]), {
            "ipDisplay": "Private IP: %s \u2022 3 peer(s)" % virtual_ip,
            "dnsDisplay": "Private Domains: corp.example, lab.example"})
        self.assertEqual(dashboard.do("options", id="exitSelect"), [
            {"value": "0", "text": PRIVATE_ONLY, "selected": True},
            {"value": "1", "text": "Route All Traffic via gateway-amsterdam", "selected": False}])
        self.assertTrue(dashboard.do("checked", id="autostartToggle"))
        dashboard.screenshot("2-connected")

        synced = wait_requests(2, "the requests on the WireGuard pipe")
        self.assertEqual(synced["private_key"], hex_key(private_key))
        self.assertEqual(settings(synced["peers"]), wg0_peers(nodes))
        self.assertEqual(synced["peer_entries"], 3)
        self.assertEqual(wait_calls(3, "the split-DNS commands"),
                         [REMOVE_RULES, REMOVE_RULES, ADD_RULE])
        self.assertIn(" Windows Split-DNS active (corp.example,lab.example -> 198.51.100.53)\n",
                      client.log())

        # Disconnect: the stream closes and the rules go; the peers of wg0 stay as they were.
        dashboard.do("click", id="disconnectBtn")
        dashboard.do("waitText", id="statusText", text="Reconnecting...")
        self.assertEqual(powershell_calls()[3:], [REMOVE_RULES])
        # Wine's WinHTTP keeps the connection of a closed WebSocket handle open while a receive
        # is pending in it, until the next message arrives; Windows' closes it at once. Either
        # way a message sent now must be dropped, not applied.
        self.cp.resend_sync()
        self.cp.wait_open_streams(0)
        status = client.status()
        self.assertEqual((status["connected"], status["enrolled"]), (False, True))
        self.assertEqual(powershell_calls()[3:], [REMOVE_RULES])
        self.assertEqual(wg0(), synced)
        dashboard.screenshot("3-disconnected")

        # Reconnect with the stored token: a new stream, the same sync applied again.
        self.assertEqual(client.api("POST", "/api/connect", {}), (200, {"status": "connecting"}))
        dashboard.do("waitText", id="statusText", text="Connected", timeout=30000)
        reconnected_at = time.monotonic()
        self.assertEqual([header(h, "Authorization") for h in self.cp.handshakes()],
                         ["Bearer " + token] * 2)
        self.assertEqual(len(self.cp.registrations()), 1)
        # The same sync again: wg0 is read, and no peer is written or created again.
        self.assertEqual(wait_requests(4, "the requests of the second sync"),
                         dict(synced, requests=4))
        self.assertEqual(wait_calls(6, "the split-DNS commands of the reconnect")[4:],
                         [REMOVE_RULES, ADD_RULE])

        # The exit node: the gateway's peer gets the default route in the next request.
        dashboard.do("select", id="exitSelect", value=str(GATEWAY_ID))
        chosen = wait_requests(6, "the requests for the exit node")
        self.assertEqual(settings(chosen["peers"]), wg0_peers(nodes, exit_node_id=GATEWAY_ID))
        self.assertEqual(creations(chosen["peers"]), creations(synced["peers"]))
        self.assertEqual(chosen["peer_entries"], 4, "only the gateway's peer was written")
        self.assertEqual(wg0()["requests"], 6)
        self.assertEqual(wait_calls(8, "the split-DNS commands of the exit node")[6:],
                         [REMOVE_RULES, ADD_RULE])
        self.assertEqual(client.status()["selected_exit_id"], GATEWAY_ID)
        # A page opened afresh shows the choice the client reports.
        dashboard.do("open", url="http://127.0.0.1:%d/" % port)
        dashboard.do("waitText", id="statusText", text="Connected")
        self.assertEqual(dashboard.do("options", id="exitSelect")[1],
                         {"value": "1", "text": "Route All Traffic via gateway-amsterdam",
                          "selected": True})
        dashboard.screenshot("4-exit-node")

        # Quit from the tray menu: the rules are removed before the process ends with status 0.
        self.assertEqual(self.cp.open_streams(), 1)
        calls_before_quit = len(powershell_calls())
        # The tray rewrites its status line every 2 s; let one rewrite pass since the reconnect.
        time.sleep(max(0.0, reconnected_at + 3 - time.monotonic()))
        self.quit_from_tray()
        try:
            exit_status = client.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the client did not end after Quit")
        self.assertEqual(exit_status, 0, client.log())
        after_quit = powershell_calls()[calls_before_quit:]
        self.assertTrue(after_quit, "no split-DNS removal ran before the client ended")
        self.assertEqual(after_quit, [REMOVE_RULES] * len(after_quit))
        self.cp.wait_open_streams(0)
        self.assertFalse(port_listens(port))
        self.assertEqual(wg0()["requests"], 6, "quitting reprogrammed wg0")
        # The menu that Quit was chosen from showed the connection. Its check mark was read
        # once, when the menu was built before the sign-in.
        self.assertEqual([(title, kind) for title, kind, _ in drawn_menu(client.log())], [
            ("Connected (%s)" % virtual_ip, "grey"), (None, "separator"),
            ("Open Norvane VPN", ""), ("Disconnect", ""), ("Start on System Login", ""),
            (None, "separator"), ("Quit", "")])

    def quit_from_tray(self):
        env = self.wine.env
        open_tray_menu(env)
        # Up from the top wraps to the last entry, Quit.
        xdotool(env, "key", "Up")
        Screenshot(env, save_as=os.path.join(ARTIFACTS, "end-to-end-5-tray-quit.png"))
        xdotool(env, "key", "Return")


@unittest.skipIf(missing_parts(), "missing: " + missing_parts())
class WithoutWireGuardPowerShellOrNotificationArea(unittest.TestCase):
    def test_the_client_keeps_serving(self):
        wine = WineSession(with_display=False)
        self.addCleanup(wine.close)
        cp = DevControlPlane()
        self.addCleanup(cp.close)
        # Wine brings a powershell.exe of its own; this machine has none.
        stand_in = os.path.join(wine.prefix, "drive_c", "windows", "system32",
                                "WindowsPowerShell", "v1.0", "powershell.exe")
        os.remove(stand_in)

        port = free_port()
        # Wine's own diagnostics say when the tray window cannot be made.
        client = Client(wine, EXE, port, without_proxies({"WINEDEBUG": "-all,err+winediag"}))
        self.addCleanup(client.end)
        answer = client.api("POST", "/api/connect", {"server_url": cp.url, "username": USER,
                                                     "password": PASSWORD})
        self.assertEqual(answer, (200, {"status": "connecting"}))
        wait_until(lambda: client.status()["connected"], "the sync", timeout=30)
        self.assertEqual(client.status()["peers_count"], 3)

        notice = wait_until(lambda: re.search(
            r"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Windows NRPT Split-DNS notice "
            r"\(requires admin/service\): (.*powershell.*)$", client.log()),
            "the split-DNS notice", timeout=30)
        self.assertNotIn("Split-DNS active", client.log())

        # Choosing an exit node applies the sync again against the same missing pieces; the
        # missing wg0 is logged once, and the status says why it is not programmed.
        self.assertEqual(client.api("POST", "/api/exit-node", {"exit_node_id": GATEWAY_ID}),
                         (200, {"selected_exit_id": GATEWAY_ID}))
        self.assertEqual(client.log().count(notice.group(1)), 2, client.log())
        self.assertEqual(re.findall(r"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (WireGuard.*)$",
                                    client.log()),
                         ["WireGuard wg0 not configured: WireGuard interface wg0 not found"])
        self.assertEqual(client.status()["wireguard_error"], "WireGuard interface wg0 not found")
        code, page = client.api("GET", "/")
        self.assertEqual(code, 200)
        self.assertIn(b"Norvane VPN", page)
        self.assertEqual(client.api("GET", "/api/v1/health"), (200, {
            "dns_domains": ["corp.example", "lab.example"], "virtual_ip":
            client.status()["virtual_ip"], "vpn_connected": True}))
        self.assertEqual(client.api("POST", "/api/disconnect"),
                         (200, {"status": "disconnected"}))
        self.assertFalse(client.status()["connected"])
        self.assertIsNone(client.proc.poll(), "the client ended")
        self.assertIn("Application tried to create a window, but no driver could be loaded",
                      client.log())


if __name__ == "__main__":
    unittest.main()
