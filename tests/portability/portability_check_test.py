#!/usr/bin/env python3
"""The portability check itself: it must fail when a Linux-only call lands outside a _linux file.

Each case copies the repository's src/ and tests/ into a temporary folder, adds one piece of
code to one file there, and runs the check on the copy as ctest runs it on the real tree.

usage: portability_check_test.py REPOSITORY
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(REPOSITORY, "scripts", "portability_check.py")

PIPE2 = "static int leak() { int fds[2]; return ::pipe2(fds, 0); }\n"

# (what, file in the copy, text appended to it, what the finding names: None when there is none)
CASES = [
    ("a call in a shared source file", "src/base/paths.cpp", PIPE2, "pipe2"),
    ("a call in a shared header", "src/base/paths.h", "#include <linux/fs.h>\n", "<linux/...>"),
    ("a path under /proc in a test", "tests/base/base_test.cpp", 'static const char* io = "/proc/self/io";\n', "/proc/"),
    ("the Linux swap in a shared file", "src/packer/bundleformat.cpp",
     "static int swap(const char* a, const char* b) { return renameat2(0, a, 0, b, RENAME_EXCHANGE); }\n", "renameat2"),
    ("a call in a Linux file", "src/base/platform_linux.cpp", PIPE2, None),
    ("a Linux file without its macOS half", "src/base/leak_linux.cpp", PIPE2, "counterpart"),
    ("a call named only in a comment", "src/base/paths.cpp", "// not pipe2: pipe() and fcntl, as Darwin has no pipe2\n", None),
    ("a call in a block comment", "src/base/paths.cpp", "/* copy_file_range\n   inotify_init */\n", None),
    ("a call inside #ifdef __linux__ in a test", "tests/base/base_test.cpp",
     "#ifdef __linux__\n" + PIPE2 + "#endif\n", None),
    ("a call inside #if defined(__linux__) in a test", "tests/base/base_test.cpp",
     "#if defined(__linux__)\n" + PIPE2 + "#endif\n", None),
    ("a call in the #else of #ifdef __linux__ in a test", "tests/base/base_test.cpp",
     "#ifdef __linux__\nstatic int a = 0;\n#else\n" + PIPE2 + "#endif\n", "pipe2"),
    ("a call inside #ifndef __APPLE__ in a test", "tests/base/base_test.cpp",
     "#ifndef __APPLE__\n" + PIPE2 + "#endif\n", "pipe2"),
    ("a call inside #ifdef __linux__ in the program itself", "src/base/paths.cpp",
     "#ifdef __linux__\n" + PIPE2 + "#endif\n", "pipe2"),
]


def run_check(repository):
    return subprocess.run([sys.executable, CHECK, repository], capture_output=True, text=True)


class PortabilityCheckTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="portability-")
        for part in ("src", "tests"):
            shutil.copytree(os.path.join(REPOSITORY, part), os.path.join(self.folder, part),
                            ignore=shutil.ignore_patterns("build*", "__pycache__"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_copy_passes_as_it_is(self):
        result = run_check(self.folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_injected_use(self):
        for what, relative, text, says in CASES:
            with self.subTest(what):
                path = os.path.join(self.folder, relative)
                with open(path, "a", encoding="utf-8") as f:
                    f.write("\n" + text)
                try:
                    result = run_check(self.folder)
                    if says is None:
                        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                        continue
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    lines = [line for line in result.stdout.splitlines() if line.startswith(relative + ":") and says in line]
                    self.assertTrue(lines, result.stdout)
                    # A use is named by its line: the one that was added.
                    number = lines[0].split(":")[1]
                    if number.isdigit():
                        with open(path, encoding="utf-8") as f:
                            total = f.read().count("\n")
                        self.assertGreater(int(number), total - text.count("\n") - 1)
                finally:
                    # Each case starts from the clean copy again.
                    original = os.path.join(REPOSITORY, relative)
                    if os.path.exists(original):
                        shutil.copy(original, path)
                    else:
                        os.remove(path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
