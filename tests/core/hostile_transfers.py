#!/usr/bin/env python3
"""Writes .tolvanapp files an adversary would make, one per case, with Python's tarfile and the
zstd tool: each is a well-formed pax tar with a manifest first, wrong in one way only.

usage: hostile_transfers.py OUTDIR OUTSIDE
OUTSIDE is a folder outside the importing home where a successful escape would write."""

import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile

OUT, OUTSIDE = sys.argv[1], sys.argv[2]
USER, HOME = "alice", "/home/alice"
HELLO = b"hello"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def base_entries():
    """The manifest's items of a small valid app, and the bytes of its files."""
    folders = ["apps/Game.app", "apps/Game.app/Contents", "apps/Game.app/Contents/MacOS", "prefix",
               "prefix/drive_c", "prefix/drive_c/users", "prefix/drive_c/users/" + USER]
    entries = [{"path": p, "type": "folder", "mode": 0o755} for p in folders]
    entries.append({"path": "prefix/drive_c/a.txt", "type": "file", "mode": 0o644, "size": len(HELLO),
                    "sha256": sha(HELLO)})
    return entries


def manifest(entries, **changes):
    m = {"format": 1, "user": USER, "home": HOME, "prefix": "Game",
         "prefixPath": HOME + "/Library/Application Support/TolvanPacker/prefixes/Game",
         "architecture": "win64", "wineVersion": "wine-8.0", "withoutUserData": False,
         "apps": [{"name": "Game", "mode": "dx12", "program": "Contents/Resources/Game.exe",
                   "programIn": "bundle", "workingDirectory": "", "arguments": [], "settings": {},
                   "wine": "/usr/lib/wine/wine64"}],
         "entries": entries}
    m.update(changes)
    return json.dumps(m).encode()


def member(name, kind=tarfile.REGTYPE, data=b"", size=None, **fields):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.size = len(data) if size is None else size
    for key, value in fields.items():
        setattr(info, key, value)
    return info, (data if kind == tarfile.REGTYPE else None)


def members_for(entries, contents):
    out = []
    for e in entries:
        if e["type"] == "folder":
            out.append(member(e["path"], tarfile.DIRTYPE))
        elif e["type"] == "file":
            out.append(member(e["path"], data=contents.get(e["path"], HELLO)))
        else:
            out.append(member(e["path"], tarfile.SYMTYPE, linkname=e["target"]))
    return out


def write(case, manifest_bytes, members):
    tar_path = os.path.join(OUT, case + ".tar")
    with tarfile.open(tar_path, "w", format=tarfile.PAX_FORMAT) as tar:
        if manifest_bytes is not None:
            info, data = member("manifest.json", data=manifest_bytes)
            tar.addfile(info, io.BytesIO(data))
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    subprocess.run(["zstd", "-q", "-f", "--rm", tar_path, "-o", os.path.join(OUT, case + ".tolvanapp")],
                   check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    entries = base_entries()
    good = members_for(entries, {})
    escape = os.path.join(OUTSIDE, "escaped.txt")

    # The valid one, to show the cases fail for their one fault.
    write("valid", manifest(entries), good)

    # An item that climbs out with "..", listed nowhere; and one the manifest itself lists.
    write("dotdot", manifest(entries), good + [member("prefix/../../../../" + escape.lstrip("/"), data=HELLO)])
    listed = entries + [{"path": "prefix/../escaped.txt", "type": "file", "mode": 0o644, "size": 5,
                         "sha256": sha(HELLO)}]
    write("dotdot-listed", manifest(listed), good + [member("prefix/../escaped.txt", data=HELLO)])
    # An absolute path.
    write("absolute", manifest(entries), good + [member(escape, data=HELLO)])
    # A link out of the staging folder, then a write through it.
    write("link-then-write", manifest(entries), good + [
        member("prefix/drive_c/evil", tarfile.SYMTYPE, linkname=OUTSIDE),
        member("prefix/drive_c/evil/escaped.txt", data=HELLO)])
    # The one kind of link a prefix may hold, listed, then a write through it.
    users_link = entries + [{"path": "prefix/drive_c/users/%s/Documents" % USER, "type": "link", "mode": 0o777,
                             "target": HOME + "/Documents"}]
    write("allowed-link-then-write", manifest(users_link), members_for(users_link, {}) + [
        member("prefix/drive_c/users/%s/Documents/escaped.txt" % USER, data=HELLO)])
    # A link that leads out, listed in the manifest as it is in the archive.
    link_out = entries + [{"path": "prefix/drive_c/out", "type": "link", "mode": 0o777, "target": OUTSIDE}]
    write("link-out", manifest(link_out), members_for(link_out, {}))
    # A user folder's link that climbs out of the home.
    climbing = entries + [{"path": "prefix/drive_c/users/%s/Music" % USER, "type": "link", "mode": 0o777,
                           "target": HOME + "/../../" + OUTSIDE.lstrip("/")}]
    write("link-climbs-out-of-home", manifest(climbing), members_for(climbing, {}))
    # A hard link to /etc/passwd where the manifest lists a file.
    passwd = entries + [{"path": "prefix/drive_c/passwd", "type": "file", "mode": 0o644, "size": 5,
                         "sha256": sha(HELLO)}]
    write("hardlink", manifest(passwd), good + [member("prefix/drive_c/passwd", tarfile.LNKTYPE,
                                                       linkname="/etc/passwd")])
    # A device and a named pipe where the manifest lists a file.
    write("device", manifest(passwd), good + [member("prefix/drive_c/passwd", tarfile.CHRTYPE, devmajor=1,
                                                     devminor=3)])
    write("fifo", manifest(passwd), good + [member("prefix/drive_c/passwd", tarfile.FIFOTYPE)])
    # A manifest that lies about a size or a checksum.
    small = [dict(e, size=3) if e["type"] == "file" else e for e in entries]
    write("lying-size", manifest(small), good)
    wrong = [dict(e, sha256=sha(b"other")) if e["type"] == "file" else e for e in entries]
    write("lying-checksum", manifest(wrong), good)
    # The same lie in the first of several files, of several chunks each: the files after it are
    # right, and must not hide it.
    big = bytes(range(256)) * (12 * 1024)
    several = entries + [{"path": "prefix/drive_c/b%d.bin" % i, "type": "file", "mode": 0o644, "size": len(big),
                          "sha256": sha(b"other") if i == 0 else sha(big)} for i in range(3)]
    write("lying-checksum-first", manifest(several),
          members_for(several, {"prefix/drive_c/b%d.bin" % i: big for i in range(3)}))
    # An honest bomb: a manifest that promises more than any disk here holds (a PiB), and one
    # whose sizes add up past what a number holds.
    huge = [dict(e, size=2 ** 50) if e["type"] == "file" else e for e in entries]
    write("more-than-the-disk", manifest(huge), good)
    many = entries + [{"path": "prefix/drive_c/f%d" % i, "type": "file", "mode": 0o644, "size": 9 * 10 ** 15,
                       "sha256": sha(HELLO)} for i in range(1100)]
    write("sizes-past-a-number", manifest(many), good)
    # A bomb: 64 MiB of zeros, a few KiB compressed, where the manifest promises 5 bytes.
    write("bomb", manifest(entries), [m for m in good if m[0].name != "prefix/drive_c/a.txt"] + [
        (member("prefix/drive_c/a.txt", size=64 * 1024 * 1024)[0], bytes(64 * 1024 * 1024))])
    # A second manifest after the first.
    write("second-manifest", manifest(entries), good + [member("manifest.json", data=manifest(entries))])
    # An item the manifest does not list.
    write("unlisted", manifest(entries), good + [member("prefix/drive_c/extra.txt", data=HELLO)])
    # An item listed twice in the archive.
    write("twice", manifest(entries), good + [member("prefix/drive_c/a.txt", data=HELLO)])
    # Items the manifest lists that the archive lacks.
    write("missing-items", manifest(entries), good[:-1])
    # A manifest of a later format, and one that is not first.
    write("newer-format", manifest(entries, format=99), good)
    write("manifest-not-first", None, good + [member("manifest.json", data=manifest(entries))])
    # A prefix for another architecture.
    write("other-architecture", manifest(entries, architecture="arm64"), good)
    # An app name that is a path.
    write("app-name-path", manifest(entries, apps=[{"name": "../../Game", "mode": "dx12"}]), good)


main()
