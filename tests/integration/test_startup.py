"""Start-up of the real executable: flags, exit statuses, the state folder, the listening line
and listen failures in both modes."""
import json
import os
import socket
import tempfile
import time
import unittest

from harness import Client, free_port


class CommandLine(unittest.TestCase):
    def test_exit_statuses_and_nothing_created_before_parsing(self):
        cases = [
            (["-undefined"], 2, "flag provided but not defined: -undefined"),
            (["-port", "x"], 2, 'invalid value "x" for flag -port: parse error'),
            (["-port"], 2, "flag needs an argument: -port"),
            (["-h"], 0, "Usage of"),
            (["--help"], 0, "Usage of"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args), Client(args, port=False) as c:
                self.assertEqual(c.wait_exit(), status)
                output = "\n".join(c.lines)
                self.assertIn(text, output)
                for flag in ("-server string", "-port int", "-no-browser bool", "-headless bool"):
                    self.assertIn(flag, output)
                self.assertIn("(default 8081)", output)
                self.assertFalse(os.path.exists(c.state_dir))
                # Only the usage was written: no log line with a date.
                self.assertFalse(any(l[:4].isdigit() and l[4:5] == "/" for l in c.lines))


class ServerDefault(unittest.TestCase):
    def test_environment_gives_the_default_and_the_flag_wins(self):
        with Client(["-h"], port=False) as c:
            c.wait_exit()
            builtin = next(l for l in c.lines if "Control Plane URL (default" in l)
            builtin = builtin.split('(default "', 1)[1].rstrip('")')
        cases = [
            ({}, [], builtin),
            ({"VPN_SERVER_URL": ""}, [], builtin),
            ({"VPN_SERVER_URL": "http://env.example/"}, [], "http://env.example"),
            ({"VPN_SERVER_URL": "http://env.example"}, ["-server", "http://flag.example//"],
             "http://flag.example/"),
        ]
        for env, args, expected in cases:
            with self.subTest(env=env, args=args), \
                    Client(["-headless", "-no-browser"] + args, env=env) as c:
                c.wait_listening()
                status, _, body = c.request("GET", "/api/status")
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body)["server_url"], expected)


class StateFolder(unittest.TestCase):
    def test_first_start_creates_owner_only_key_and_listens_on_loopback(self):
        with Client(["-headless", "-no-browser"]) as c:
            c.wait_listening()
            key = os.path.join(c.state_dir, "wg.key")
            with open(key, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 45)
            self.assertTrue(data.endswith(b"\n"))
            self.assertEqual(os.stat(c.state_dir).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
            self.assertFalse(os.path.exists(os.path.join(c.state_dir, "device.token")))
            self.assertEqual(c.messages()[-1],
                             "Norvane VPN Client UI listening at http://127.0.0.1:%d" % c.port)
            # Nothing is started without a token, and the browser stays closed.
            self.assertFalse(any("auto-connecting" in m for m in c.messages()))
            self.assertEqual(c.tool_calls("xdg-open"), [])
            # Bound to 127.0.0.1 alone: another loopback address is refused.
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.2", c.port), timeout=1).close()

    def test_start_deletes_what_interrupted_writes_left_and_keeps_everything_else(self):
        home = tempfile.TemporaryDirectory(prefix="norvane-it-home-")
        self.addCleanup(home.cleanup)
        state = os.path.join(home.name, ".norvane-vpn")
        os.makedirs(state, mode=0o700)
        key = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
        kept = {"wg.key": key, "device.token": "tok\n", "notes.txt": "x",
                "wg.key.tmp-1234-0": "x", ".wg.key.tmp-abc": "x", ".wg.key.tmp-abcdef.old": "x"}
        # Complete copies of the secrets, as a kill between writing and renaming leaves them.
        stray = {".wg.key.tmp-Q9z0Kk": "another key\n", ".device.token.tmp-aB3dE5": "old\n",
                 ".device.token.tmp-000000": ""}
        for name, content in {**kept, **stray}.items():
            with open(os.path.join(state, name), "w") as f:
                f.write(content)
        with Client(["-headless", "-no-browser", "-server", "http://127.0.0.1:1"],
                    home=home.name) as c:
            c.wait_listening()
            self.assertEqual(sorted(os.listdir(state)), sorted(kept))
            for name, content in kept.items():
                with open(os.path.join(state, name)) as f:
                    self.assertEqual(f.read(), content, name)
            status, _, body = c.request("GET", "/api/status")
            self.assertEqual(status, 200)
            self.assertTrue(json.loads(body)["enrolled"])

    def test_without_userprofile_the_state_folder_is_in_the_working_folder(self):
        with Client(["-headless", "-no-browser"], home="") as c:
            c.wait_listening()
            self.assertTrue(os.path.isfile(os.path.join(c.tmp.name, ".norvane-vpn", "wg.key")))

    def test_stored_key_is_kept_and_token_auto_connects_before_listening(self):
        with Client(["-headless", "-no-browser"]) as first:
            first.wait_listening()
            home = first.home
            with open(os.path.join(first.state_dir, "wg.key"), "rb") as f:
                key = f.read()
            with open(os.path.join(first.state_dir, "device.token"), "w") as f:
                f.write("tok\r\n")
            first.proc.kill()
            first.wait_exit()
            with Client(["-headless", "-no-browser", "-server", "http://127.0.0.1:1"],
                        home=home) as second:
                second.wait_listening()
                m = second.messages()
                auto = m.index("Found persisted device token \u2014 auto-connecting to Norvane VPN...")
                listening = [i for i, l in enumerate(m) if l.startswith("Norvane VPN Client UI listening at")]
                self.assertLess(auto, listening[0])
                with open(os.path.join(home, ".norvane-vpn", "wg.key"), "rb") as f:
                    self.assertEqual(f.read(), key)

    def test_browser_is_opened_with_the_dashboard_url(self):
        port = free_port()
        with Client(["-headless", "-port", str(port)], port=False) as c:
            c.port = port
            c.wait_listening()
            for _ in range(100):
                if c.tool_calls("xdg-open"):
                    break
                time.sleep(0.05)
            self.assertEqual(c.tool_calls("xdg-open"), [["http://127.0.0.1:%d" % port]])


class ListenFailures(unittest.TestCase):
    def test_port_taken_or_out_of_range_ends_with_status_1_after_the_listening_line(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        taken = blocker.getsockname()[1]
        try:
            cases = [
                (["-headless", "-no-browser"], taken, ""),
                (["-no-browser"], taken, "Client UI HTTP error: "),
                # The browser would show the page of whoever holds the port: it stays closed.
                (["-headless"], taken, ""),
                ([], taken, "Client UI HTTP error: "),
                (["-headless", "-no-browser"], 70000, ""),
                (["-no-browser"], -1, "Client UI HTTP error: "),
            ]
            for args, port, prefix in cases:
                with self.subTest(args=args, port=port), \
                        Client(args + ["-port", str(port)], port=False) as c:
                    self.assertEqual(c.wait_exit(), 1)
                    m = c.messages()
                    self.assertEqual(m[0], "Norvane VPN Client UI listening at http://127.0.0.1:%d" % port)
                    self.assertEqual(len(m), 2, m)
                    self.assertTrue(m[1].startswith(prefix), m)
                    self.assertIn(str(port), m[1])
                    if not prefix:
                        self.assertFalse(m[1].startswith("Client UI HTTP error"))
                    if "-no-browser" not in args:
                        time.sleep(1)  # a browser started before the end records itself late
                    self.assertEqual(c.tool_calls("xdg-open"), [])
        finally:
            blocker.close()


if __name__ == "__main__":
    unittest.main()
