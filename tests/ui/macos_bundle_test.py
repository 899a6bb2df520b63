#!/usr/bin/env python3
"""What the macOS build puts into TolvanPacker.app, checked where it can be: the Info.plist as
CMake writes it (read as a strict reader would), and the .iconset that iconutil turns into the
bundle's icon, drawn by the same code as the window icon.

usage: macos_bundle_test.py INFO_PLIST TOLVAN_PICTURES PROJECT_VERSION
"""

import os
import plistlib
import struct
import subprocess
import sys
import tempfile
import unittest

INFO_PLIST, PICTURES, VERSION = sys.argv[1:4]
del sys.argv[1:4]

# The names iconutil(1) reads from an .iconset folder, and the pixel side each must have.
ICONSET = {
    f"icon_{points}x{points}{suffix}.png": points * scale
    for points in (16, 32, 128, 256, 512)
    for suffix, scale in (("", 1), ("@2x", 2))
}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class InfoPlist(unittest.TestCase):
    def setUp(self):
        with open(INFO_PLIST, "rb") as f:
            self.plist = plistlib.load(f)

    def test_names_the_program_and_its_icon(self):
        self.assertEqual(self.plist["CFBundleExecutable"], "TolvanPacker")
        self.assertEqual(self.plist["CFBundlePackageType"], "APPL")
        self.assertEqual(self.plist["CFBundleIdentifier"], "com.tolvan.TolvanPacker")
        self.assertEqual(self.plist["CFBundleIconFile"], "TolvanPacker.icns")
        self.assertIs(self.plist["NSHighResolutionCapable"], True)

    def test_the_version_is_the_projects(self):
        self.assertEqual(self.plist["CFBundleShortVersionString"], VERSION)
        self.assertEqual(self.plist["CFBundleVersion"], VERSION)

    def test_says_why_it_reads_the_desktop(self):
        # Without it macOS refuses the Desktop without asking, and the Library stays empty.
        self.assertIn("Desktop", self.plist["NSDesktopFolderUsageDescription"])

    def test_offers_to_open_windows_programs_and_installers_without_claiming_them(self):
        # "Open With" in the Finder and drops on the Dock icon: .exe by its system type, .msi
        # by its extension (macOS has no type of its own for it). Viewer and Alternate: offered,
        # never made the default, and nothing is ever written back to the file.
        types = self.plist["CFBundleDocumentTypes"]
        opened = set()
        for document in types:
            with self.subTest(document["CFBundleTypeName"]):
                self.assertEqual(document["CFBundleTypeRole"], "Viewer")
                self.assertEqual(document["LSHandlerRank"], "Alternate")
                contents = document.get("LSItemContentTypes", [])
                self.assertNotIn("public.data", contents)
                self.assertNotIn("public.item", contents)
                opened.update(contents)
                opened.update("." + extension for extension in document.get("CFBundleTypeExtensions", []))
        self.assertEqual(opened, {"com.microsoft.windows-executable", ".msi"})

    def test_nothing_is_left_unset(self):
        with open(INFO_PLIST, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("@", text)
        self.assertNotIn("${", text)
        minimum = self.plist["LSMinimumSystemVersion"]
        self.assertRegex(minimum, r"^\d+(\.\d+)*$")
        self.assertGreaterEqual(int(minimum.split(".")[0]), 11)


class Iconset(unittest.TestCase):
    def test_every_size_iconutil_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            iconset = os.path.join(folder, "TolvanPacker.iconset")
            environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            result = subprocess.run([PICTURES, "iconset", iconset], capture_output=True, text=True, env=environment)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(iconset)), sorted(ICONSET))
            for name, side in ICONSET.items():
                with self.subTest(name):
                    self.assertEqual(png_size(os.path.join(iconset, name)), (side, side))


if __name__ == "__main__":
    unittest.main(verbosity=2)
