"""Start-up of the Windows executable under Wine: the usage and its exit status, the state
folder that a first headless start creates in the given USERPROFILE, and the temporary files of
interrupted writes that a start deletes there."""
import contextlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineSession, free_port, port_listens, wait_until  # noqa: E402

BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", "")
EXE = os.path.join(BUILD, "src", "norvane-vpn.exe")


@unittest.skipUnless(os.path.isfile(EXE), "the Windows build is missing")
class StartupUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession()

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()

    def test_help_prints_the_usage_and_exits_0(self):
        for flag in ("-h", "--help"):
            done = self.wine.run([EXE, flag], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("-server string", done.stderr)
            self.assertIn("Local UI/API port (default 8081)", done.stderr)
        done = self.wine.run([EXE, "-undefined"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("flag provided but not defined: -undefined", done.stderr)

    def test_headless_start_creates_the_key_in_the_given_profile(self):
        profile = os.path.join(self.wine.folder, "profile with blank")
        os.makedirs(profile)
        with self.headless_client(profile):
            key = os.path.join(profile, ".norvane-vpn", "wg.key")
            with open(key, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 45)
            self.assertTrue(data.endswith(b"\n"))

    def test_start_deletes_what_interrupted_writes_left_and_keeps_everything_else(self):
        profile = os.path.join(self.wine.folder, "profile of a crashed run")
        state = os.path.join(profile, ".norvane-vpn")
        os.makedirs(state)
        kept = {"wg.key": "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n", "notes.txt": "x",
                "wg.key.tmp-1234-0": "x", ".wg.key.tmp-abc": "x"}
        stray = {".wg.key.tmp-Q9z0Kk": "another key\n", ".device.token.tmp-aB3dE5": "old\n"}
        for name, content in {**kept, **stray}.items():
            with open(os.path.join(state, name), "w") as f:
                f.write(content)
        with self.headless_client(profile):
            self.assertEqual(sorted(os.listdir(state)), sorted(kept))
            with open(os.path.join(state, "wg.key")) as f:
                self.assertEqual(f.read(), kept["wg.key"])

    @contextlib.contextmanager
    def headless_client(self, profile):
        """The client, headless, with the given profile, until it listens and while the block
        runs."""
        # Wine sets USERPROFILE for the programs it starts from Linux; a Windows parent passes
        # its own value on, which is how a given profile reaches the client here.
        port = free_port()
        script = os.path.join(self.wine.folder, "start.bat")
        with open(script, "w", newline="\r\n") as f:
            f.write('@echo off\nset "USERPROFILE=%s"\n"%s" -headless -no-browser -port %d\n' % (
                self.wine.windows_path(profile), self.wine.windows_path(EXE), port))
        proc = self.wine.start(["cmd", "/c", self.wine.windows_path(script)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: port_listens(port), "the dashboard port", timeout=60)
            yield
        finally:
            client = self.client_pid()
            if client:
                os.kill(client, 9)
            proc.kill()
            proc.wait(30)

    def client_pid(self):
        """The Unix PID of the client that this session's prefix runs, if any."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read().split(b"\0")
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if (cmdline[0].endswith(b"norvane-vpn.exe")
                    and b"WINEPREFIX=" + self.wine.prefix.encode() in environ):
                return int(pid)
        return None


if __name__ == "__main__":
    unittest.main()
