"""Runs the tests of the hidden window that hears the end of the session and the machine's
wakes under Wine on a private X server: Wine makes windows only on a display, so these tests
cannot run from ctest."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineSession  # noqa: E402

BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", "")
UNIT = os.path.join(BUILD, "tests", "unit")
TESTS = {
    "termination": os.path.join(UNIT, "platform", "termination", "termination_windows_tests.exe"),
    "machine events": os.path.join(UNIT, "platform", "machine_events", "machine_events_windows_tests.exe"),
    "hidden window": os.path.join(UNIT, "platform", "hidden_window", "hidden_window_windows_tests.exe"),
}


@unittest.skipUnless(all(map(os.path.exists, TESTS.values())), "the Windows build is missing")
class EventWindowsUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession(with_display=True)

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()

    def run_tests(self, name):
        result = self.wine.run([TESTS[name]], timeout=180, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("[  PASSED  ]", result.stdout)
        self.assertNotIn("SKIPPED", result.stdout)

    def test_termination_window(self):
        self.run_tests("termination")

    def test_machine_event_window(self):
        self.run_tests("machine events")

    def test_one_hidden_window(self):
        self.run_tests("hidden window")


if __name__ == "__main__":
    unittest.main()
