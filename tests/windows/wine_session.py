"""A private Wine session for the Windows tests: its own prefix in a temporary folder, and, when
asked, its own X server. Everything it starts is ended by PID when the session closes."""

import functools
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import harness  # noqa: E402
from harness import free_port  # noqa: E402,F401  (the Wine tests take their ports from here too)

# The Wine tests' waits poll five times a second: each look at a program under Wine (a status
# request, a search for its window) costs far more than on Linux.
wait_until = functools.partial(harness.wait_until, interval=0.2)


def port_listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class WineSession:
    def __init__(self, with_display=False):
        self.folder = tempfile.mkdtemp(prefix="norvane-wine-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)
        self.xvfb = None
        if with_display:
            self._start_xvfb()
        # The first start of a prefix creates it; -i waits until that is done.
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=180,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _start_xvfb(self):
        # -displayfd makes Xvfb pick a free display itself and write its number to the pipe.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def windows_path(self, unix_path):
        """The path as a program under Wine names it (Wine maps / to drive Z:)."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def run(self, args, timeout=120, **kwargs):
        return subprocess.run(["wine"] + args, env=self.env, timeout=timeout, **kwargs)

    def start(self, args, env=None, **kwargs):
        return subprocess.Popen(["wine"] + args, env=dict(self.env, **(env or {})), **kwargs)

    def start_detached(self, exe, args, timeout=60):
        """Starts the program the way Explorer does: through ShellExecute, with no standard
        handles. Gives the Unix PID of the program, found by its command line and prefix."""
        subprocess.run(["wine", "start", "/unix", exe] + args, env=self.env, check=True,
                       timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name = os.path.basename(exe).encode()
        wanted = [a.encode() for a in args]

        def find():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmdline = f.read().split(b"\0")
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        environ = f.read().split(b"\0")
                except OSError:
                    continue
                if (cmdline and cmdline[0].endswith(name) and cmdline[1:len(wanted) + 1] == wanted
                        and b"WINEPREFIX=" + self.prefix.encode() in environ):
                    return int(pid)
            return None
        return wait_until(find, "the started program's process", timeout=timeout)

    def close(self):
        # Wine's helper processes end by themselves shortly after the last program; only if
        # they do not, wineserver -k ends what is left in this session's own prefix.
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
