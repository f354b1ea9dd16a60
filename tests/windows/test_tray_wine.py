"""The cross-built client in tray mode under Wine on a private X server: its icon appears in
Wine's notification area, a left click opens the menu with the seven entries, and Quit chosen
from the keyboard ends the process with status 0.

The menu is checked twice over: Wine's +menu debug channel names every entry it draws (title,
separator, greyed state), and the screenshot must show the highlight on the Quit row after Up
was pressed while the status refresher had meanwhile pushed its titles into the open menu."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineSession, free_port, port_listens, wait_until  # noqa: E402

BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", "")
EXE = os.path.join(BUILD, "src", "norvane-vpn.exe")
ARTIFACTS = os.path.join(BUILD, "test-artifacts")

ICON_BACKGROUND = (15, 23, 42)

EXPECTED_MENU = [
    ("Status: Disconnected", "grey"),
    (None, "separator"),
    ("Open Norvane VPN", ""),
    ("Connect", ""),
    ("Start on System Login", ""),
    (None, "separator"),
    ("Quit", ""),
]


class Screenshot:
    """The X root window as RGB pixels, read through ImageMagick's PPM output."""

    def __init__(self, env, save_as=None):
        png = subprocess.run(["import", "-window", "root", "png:-"], env=env, check=True,
                             capture_output=True, timeout=30).stdout
        if save_as:
            with open(save_as, "wb") as f:
                f.write(png)
        ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png,
                             check=True, capture_output=True, timeout=30).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = ppm[header.end():]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


def xdotool(env, *args):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                            timeout=30)
    return result.stdout.split() if result.returncode == 0 else []


def geometry(env, window):
    text = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                          capture_output=True, text=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in text.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def drawn_menu(trace):
    """The entries of the first popup Wine drew: (title or None, kind) with their rows."""
    entries = []
    lines = trace.splitlines()
    for i, line in enumerate(lines):
        if "trace:menu:draw_menu_item {" not in line:
            continue
        text = re.search(r'Text=L"([^"]*)"', line)
        kind = "separator" if "fType=sep" in line else ("grey" if "State=grey" in line else "")
        rect = re.search(r"rect=\((\d+),(\d+)\)-\((\d+),(\d+)\)", lines[i + 1])
        entries.append((text.group(1) if text else None, kind,
                        tuple(int(v) for v in rect.groups()) if rect else None))
        if len(entries) == len(EXPECTED_MENU):
            break
    return entries


@unittest.skipUnless(os.path.exists(EXE), "the Windows build is missing: " + EXE)
def open_tray_menu(env):
    """Left-clicks the client's icon in Wine's tray window and gives the popup menu's window."""
    tray = wait_until(lambda: xdotool(env, "search", "--onlyvisible", "--name",
                                      "^Wine System Tray$"), "Wine's tray window", timeout=90)[0]
    tx, ty, tw, th = geometry(env, tray)

    # The icon shows the shield's dark background; the click goes to its centre.
    def icon_pixels():
        shot = Screenshot(env)
        return [(x, y) for y in range(ty, ty + th) for x in range(tx, tx + tw)
                if shot.at(x, y) == ICON_BACKGROUND]
    icon = wait_until(icon_pixels, "the shield icon in the tray", timeout=30)
    cx = (min(x for x, _ in icon) + max(x for x, _ in icon)) // 2
    cy = (min(y for _, y in icon) + max(y for _, y in icon)) // 2

    windows_before = set(xdotool(env, "search", "--onlyvisible", "--name", ""))
    xdotool(env, "mousemove", str(cx), str(cy), "click", "1")
    return wait_until(
        lambda: set(xdotool(env, "search", "--onlyvisible", "--name", "")) - windows_before,
        "the popup menu", timeout=20).pop()


class TrayUnderWine(unittest.TestCase):
    def setUp(self):
        self.wine = WineSession(with_display=True)
        self.addCleanup(self.wine.close)
        os.makedirs(ARTIFACTS, exist_ok=True)

    def test_icon_menu_and_quit(self):
        env = self.wine.env
        port = free_port()
        trace_path = os.path.join(self.wine.folder, "client.log")
        with open(trace_path, "w") as trace_file:
            client = self.wine.start([EXE, "-no-browser", "-port", str(port)],
                                     env={"WINEDEBUG": "-all,+menu"},
                                     stdout=trace_file, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: client.poll() is None and (client.kill(), client.wait()))
        wait_until(lambda: port_listens(port), "the dashboard port", timeout=90)

        menu_window = open_tray_menu(env)

        # Keep the menu open across a refresh of the status line, then select the last entry.
        time.sleep(2.5)
        xdotool(env, "key", "Up")
        time.sleep(0.7)
        shot_path = os.path.join(ARTIFACTS, "tray-menu.png")
        shot = Screenshot(env, save_as=shot_path)
        mx, my, mw, mh = geometry(env, menu_window)

        with open(trace_path, errors="replace") as f:
            entries = drawn_menu(f.read())
        self.assertEqual([(title, kind) for title, kind, _ in entries], EXPECTED_MENU,
                         "entries Wine drew in the popup; screenshot: " + shot_path)

        # Rows are in the menu's client area, inside an even border.
        left, top, right, bottom = entries[-1][2]
        border = (mw - right) // 2
        def row_colour(rect):
            y = my + border + (rect[1] + rect[3]) // 2
            return shot.at(mx + border + 3, y)
        quit_colour = row_colour(entries[-1][2])
        connect_colour = row_colour(entries[3][2])
        self.assertNotEqual(quit_colour, connect_colour,
                            "the Quit row is not highlighted; screenshot: " + shot_path)
        strip = {shot.at(x, my + border + top + 2) for x in range(mx + border + 1,
                                                                  mx + border + right - 1)}
        self.assertLessEqual(len(strip), 2, "the highlight does not span the Quit row")

        xdotool(env, "key", "Return")
        try:
            status = client.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the client did not end after Quit")
        self.assertEqual(status, 0)
        with open(trace_path, errors="replace") as f:
            log = f.read()
        self.assertIn("Norvane VPN Client UI listening at http://127.0.0.1:%d" % port, log)
        self.assertFalse(port_listens(port))


if __name__ == "__main__":
    unittest.main()
