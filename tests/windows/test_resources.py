"""The resources of the cross-built executable, read straight from its PE file: the shield icon
(the same bytes the tray draws), the manifest and the version information."""

import os
import re
import struct
import unittest

BUILD = os.environ.get("NORVANE_WINDOWS_BUILD_DIR", "")
EXE = os.path.join(BUILD, "src", "norvane-vpn.exe")
ICO = os.path.join(BUILD, "src", "resources", "norvane-vpn.ico")

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(path):
    """{type: {id: [data of each language]}} from the file's resource section."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x20B, "not a PE32+ file"
    rsrc_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, vsize, vaddr, _, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if vaddr <= rsrc_rva < vaddr + vsize:
            base = raw + rsrc_rva - vaddr
            delta = vaddr - raw
            break
    else:
        raise AssertionError("no resource section")

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", image, base + offset)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * i)
            yield name, target

    found = {}
    for type_id, type_dir in entries(0):
        for res_id, res_dir in entries(type_dir & 0x7FFFFFFF):
            for _, leaf in entries(res_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                found.setdefault(type_id, {}).setdefault(res_id, []).append(
                    image[rva - delta:rva - delta + size])
    return found


@unittest.skipUnless(os.path.exists(EXE), "the Windows build is missing: " + EXE)
class ExecutableResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.res = resources(EXE)

    def test_icon_is_the_tray_drawing(self):
        with open(ICO, "rb") as f:
            ico = f.read()
        png = ico[22:]
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
        icons = [data for per_id in self.res[RT_ICON].values() for data in per_id]
        self.assertEqual(icons, [png])
        group = self.res[RT_GROUP_ICON][1][0]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        width, height, _, _, planes, bits, size = struct.unpack_from("<BBBBHHI", group, 6)
        self.assertEqual((width, height, planes, bits, size), (32, 32, 1, 32, len(png)))

    def test_one_manifest_asking_for_no_elevation(self):
        manifests = self.res[RT_MANIFEST]
        self.assertEqual(list(manifests), [1])
        self.assertEqual(len(manifests[1]), 1, "more than one manifest was linked in")
        text = manifests[1][0].decode("utf-8")
        self.assertRegex(text, r'requestedExecutionLevel level="asInvoker"')
        self.assertIn("PerMonitorV2", text)
        self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", text)

    def test_version_information_carries_the_project_version(self):
        with open(os.path.join(os.environ.get("NORVANE_SOURCE_DIR", ""), "CMakeLists.txt")) as f:
            version = re.search(r"project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)", f.read()).groups()
        data = self.res[RT_VERSION][1][0]
        fixed = data.find(struct.pack("<I", 0xFEEF04BD))
        self.assertGreater(fixed, 0)
        ms, ls = struct.unpack_from("<II", data, fixed + 8)
        self.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16), tuple(int(v) for v in version))
        text = data.decode("utf-16-le", errors="replace")
        self.assertIn("ProductVersion\0" + ".".join(version), text)
        self.assertIn("OriginalFilename\0norvane-vpn.exe", text)


if __name__ == "__main__":
    unittest.main()
