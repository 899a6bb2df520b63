#!/usr/bin/env python3
"""Fails when a Linux-only interface is used outside a Linux-only place.

Per-OS code lives in files whose name ends in _linux, _mac or _unix (platform_linux.cpp,
trash_mac.cpp). A Linux-only call anywhere else would break the macOS build, which nothing
here compiles, so this check is what keeps it building: it scans the C and C++ sources under
src/ and tests/ for the names below. A name is allowed in a *_linux.* file; under tests/ it is
also allowed inside an `#ifdef __linux__` (or `#if defined(__linux__)`) branch, where a test
reads /proc or mounts a tmpfs and the same test skips elsewhere. Comments do not count. Every
*_linux file must have its *_mac half and the other way round, and a CMakeLists.txt must name
both, or one system's build lacks that piece.

usage: portability_check.py [REPOSITORY]   (default: the repository this script is in)
Exit status 0 when clean, 1 with one line per finding otherwise.
"""

import os
import re
import sys

# name shown, pattern, what Darwin offers instead
LINUX_ONLY = [
    ("pipe2", r"\bpipe2\b", "pipe() and fcntl(FD_CLOEXEC, O_NONBLOCK)"),
    ("dup3", r"\bdup3\b", "dup2() and fcntl(FD_CLOEXEC)"),
    ("accept4", r"\baccept4\b", "accept() and fcntl"),
    ("SOCK_CLOEXEC", r"\bSOCK_(CLOEXEC|NONBLOCK)\b", "fcntl after socket()"),
    ("copy_file_range", r"\bcopy_file_range\b", "fclonefileat(), copyfile(3)"),
    ("sendfile", r"\bsendfile\b", "a read/write loop (Darwin's sendfile sends to sockets only)"),
    ("splice", r"\b(vm)?splice\b", "a read/write loop"),
    ("FICLONE", r"\bFICLONE(RANGE)?\b|\bFIDEDUPERANGE\b", "fclonefileat(), copyfile(COPYFILE_CLONE)"),
    ("renameat2", r"\brenameat2\b", "renamex_np(), renameatx_np()"),
    ("RENAME_EXCHANGE", r"\bRENAME_(EXCHANGE|NOREPLACE|WHITEOUT)\b", "RENAME_SWAP, RENAME_EXCL"),
    ("statx", r"\bstatx\b", "stat(), getattrlist()"),
    ("O_PATH", r"\bO_PATH\b", "O_SYMLINK or a plain open"),
    ("O_TMPFILE", r"\bO_TMPFILE\b", "mkstemp()"),
    ("O_DIRECT", r"\bO_DIRECT\b", "fcntl(F_NOCACHE)"),
    ("O_NOATIME", r"\bO_NOATIME\b", "nothing"),
    ("inotify", r"\binotify", "FSEvents, kqueue"),
    ("fanotify", r"\bfanotify", "FSEvents"),
    ("/proc/", r"/proc/", "sysctl(), proc_pidinfo(), getrusage()"),
    ("/sys/", r"/sys/(class|fs|kernel|devices|block|bus|module)\b", "IOKit, sysctl()"),
    ("signalfd", r"\bsignalfd\b", "a self-pipe or kqueue EVFILT_SIGNAL"),
    ("timerfd", r"\btimerfd", "kqueue EVFILT_TIMER"),
    ("eventfd", r"\beventfd\b", "a pipe"),
    ("epoll", r"\bepoll_?\w*", "poll(), kqueue"),
    ("memfd_create", r"\bmemfd_create\b", "shm_open() or a temporary file"),
    ("prctl", r"\bprctl\b", "nothing"),
    ("F_SETPIPE_SZ", r"\bF_(SET|GET)PIPE_SZ\b", "nothing: the pipe size is fixed"),
    ("fallocate", r"\bfallocate\b", "fcntl(F_PREALLOCATE)"),
    ("posix_fadvise", r"\bposix_fadvise\b", "fcntl(F_RDADVISE)"),
    ("syncfs", r"\bsyncfs\b", "fcntl(F_FULLFSYNC)"),
    ("gettid", r"\bgettid\b", "pthread_threadid_np()"),
    ("getrandom", r"\bgetrandom\b", "getentropy()"),
    ("umount2", r"\bumount2\b|\bMNT_DETACH\b|\bMS_(REMOUNT|RDONLY|BIND)\b", "mount(2) and unmount(2) of Darwin"),
    ("<linux/...>", r"<linux/", "the Darwin header"),
    ("<sys/vfs.h>", r"<sys/(vfs|sysmacros|sendfile|inotify|epoll|signalfd|prctl)\.h>", "the Darwin header"),
]

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".m", ".mm")
SCANNED_FOLDERS = ("src", "tests")

COMPILED = [(name, re.compile(pattern), instead) for name, pattern, instead in LINUX_ONLY]


def needle(pattern):
    """A plain substring every match of pattern contains, to skip the slower search, or ''."""
    if any(mark in pattern for mark in ("|", "(", "?", "*", "+", "[", "\\w")):
        return ""
    return max(re.findall(r"[A-Za-z0-9_/<]+", pattern.replace(r"\b", " ")), key=len, default="")


NEEDLES = [needle(pattern) for _, pattern, _ in LINUX_ONLY]


def is_linux_file(path):
    stem = os.path.basename(path).split(".", 1)[0]
    return stem.endswith("_linux")


TOKENS = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def without_comments(text):
    """The text with // and /* */ comments blanked out; strings, characters and line breaks stay."""

    def blank(match):
        token = match.group(0)
        if token.startswith("/"):
            return "".join("\n" if ch == "\n" else " " for ch in token)
        return token

    return TOKENS.sub(blank, text)


CONDITION = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)$")
LINUX_CONDITION = re.compile(r"^\s*(defined\s*\(?\s*__linux__\s*\)?|__linux__)\s*$")


def linux_only_lines(lines):
    """For each line, whether it sits inside an #ifdef __linux__ branch (not its #else)."""
    inside = []
    stack = []  # one entry per open #if: True when that branch is Linux-only
    for line in lines:
        m = CONDITION.match(line)
        if m:
            keyword, rest = m.group(1), m.group(2).strip()
            if keyword == "ifdef":
                stack.append(rest == "__linux__")
            elif keyword == "if":
                stack.append(bool(LINUX_CONDITION.match(rest)))
            elif keyword == "ifndef":
                stack.append(False)
            elif keyword in ("elif", "else") and stack:
                stack[-1] = False
            elif keyword == "endif" and stack:
                stack.pop()
        inside.append(any(stack))
    return inside


def findings_in(path, relative):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as error:
        return [f"{relative}: could not be read: {error}"]
    if is_linux_file(path):
        return []
    stripped = without_comments(text)
    present = [entry for entry, plain in zip(COMPILED, NEEDLES) if (not plain or plain in stripped) and entry[1].search(stripped)]
    if not present:
        return []
    lines = stripped.split("\n")
    guarded = linux_only_lines(lines) if relative.startswith("tests/") else [False] * len(lines)
    found = []
    for number, line in enumerate(lines, 1):
        if guarded[number - 1]:
            continue
        for name, pattern, instead in present:
            if pattern.search(line):
                found.append(f"{relative}:{number}: {name} is Linux-only (macOS: {instead}); "
                             f"move it into a *_linux file behind a small interface")
    return found


PER_OS = re.compile(r"^(?P<stem>.+)_(?P<os>linux|mac)\.(?P<ext>[A-Za-z]+)$")


def per_os_findings(repository):
    """Every per-OS file has its other half (x_linux.cpp and x_mac.cpp or x_mac.mm), and a
    CMakeLists.txt names it: a Linux file alone would leave the macOS build without that piece."""
    findings = []
    cmake_text = ""
    names = {}
    for folder in SCANNED_FOLDERS:
        for directory, subfolders, files in os.walk(os.path.join(repository, folder)):
            subfolders.sort()
            for name in sorted(files):
                path = os.path.join(directory, name)
                if name == "CMakeLists.txt":
                    with open(path, encoding="utf-8", errors="replace") as f:
                        cmake_text += f.read()
                elif name.endswith(SOURCE_SUFFIXES):
                    names.setdefault(directory, set()).add(name)
    for directory, here in sorted(names.items()):
        for name in sorted(here):
            m = PER_OS.match(name)
            if not m:
                continue
            relative = os.path.relpath(os.path.join(directory, name), repository).replace(os.sep, "/")
            other = "mac" if m.group("os") == "linux" else "linux"
            halves = [f"{m.group('stem')}_{other}.{ext}" for ext in ("cpp", "mm", "c", "h")]
            if not any(half in here for half in halves):
                findings.append(f"{relative}: has no {'macOS' if other == 'mac' else 'Linux'} counterpart "
                                f"({halves[0]}); each system needs its own")
            if not re.search(r"(^|[\s/(])" + re.escape(name) + r"($|[\s)])", cmake_text, re.M):
                findings.append(f"{relative}: no CMakeLists.txt builds it")
    return findings


def check(repository):
    findings = per_os_findings(repository)
    for folder in SCANNED_FOLDERS:
        top = os.path.join(repository, folder)
        for directory, subfolders, files in os.walk(top):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                findings += findings_in(path, os.path.relpath(path, repository).replace(os.sep, "/"))
    return findings


def main(argv):
    repository = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(os.path.join(repository, "src")):
        print(f"portability check: no src/ in {repository}", file=sys.stderr)
        return 2
    findings = check(repository)
    for line in findings:
        print(line)
    if findings:
        print(f"portability check: {len(findings)} Linux-only use(s) outside *_linux files", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
