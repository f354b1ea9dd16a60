"""Runs the Windows tray facility's own tests under Wine on a private X server: Wine makes
windows only on a display, so these tests cannot run from ctest."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineSession  # noqa: E402

BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", "")
TESTS = os.path.join(BUILD, "tests", "unit", "platform", "tray_facility_windows_tests.exe")


@unittest.skipUnless(os.path.exists(TESTS), "the Windows build is missing: " + TESTS)
class TrayFacilityUnderWine(unittest.TestCase):
    def test_facility(self):
        wine = WineSession(with_display=True)
        self.addCleanup(wine.close)
        result = wine.run([TESTS], timeout=180, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Every case ran: none skipped itself for want of a window.
        self.assertIn("[  PASSED  ]", result.stdout)
        self.assertNotIn("[  SKIPPED ]", result.stdout)


if __name__ == "__main__":
    unittest.main()
