#!/usr/bin/env python3
"""Every text that src/core gives tr() is filed by lupdate under a context of the program's own
namespace, the one tr() looks it up in when the program runs. Where lupdate cannot read a class
(an attribute between "struct" and its name), it files the class's texts under the bare class
name, and no translation of them would ever be found.

Usage: translation_contexts_check.py LUPDATE SRC_DIR. Checks SRC_DIR/core, and first that the check
finds that fault in a small class written for it. Exits 77 when LUPDATE is missing."""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def contexts_and_complaints(lupdate, include, folder, scratch):
    ts = os.path.join(scratch, "check.ts")
    if os.path.exists(ts):
        os.remove(ts)
    run = subprocess.run([lupdate, "-I", include, folder, "-ts", ts], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("lupdate failed:\n" + run.stdout + run.stderr)
    complaints = [line for line in (run.stdout + run.stderr).splitlines() if "unknown namespace/class" in line]
    contexts = {}
    for context in ET.parse(ts).getroot().iter("context"):
        contexts[context.findtext("name")] = len(context.findall("message"))
    return contexts, complaints


def misfiled(contexts, complaints):
    return [name for name in contexts if not name.startswith("tolvan::")] + complaints


FAULTY = """#pragma once
#include <QCoreApplication>
namespace tolvan {
struct [[nodiscard]] Said {
    Q_DECLARE_TR_FUNCTIONS(tolvan::Saying)
public:
    QString text() const;
};
}
"""

FAULTY_TEXT = """#include "said.h"
namespace tolvan {
QString Said::text() const { return tr("Said"); }
}
"""


def main():
    lupdate, src = sys.argv[1], sys.argv[2]
    if not lupdate or not os.access(lupdate, os.X_OK):
        print("lupdate is not installed; nothing checked", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        faulty = os.path.join(scratch, "faulty")
        os.mkdir(faulty)
        with open(os.path.join(faulty, "said.h"), "w") as f:
            f.write(FAULTY)
        with open(os.path.join(faulty, "said.cpp"), "w") as f:
            f.write(FAULTY_TEXT)
        if not misfiled(*contexts_and_complaints(lupdate, faulty, faulty, scratch)):
            print("the check did not find a class lupdate cannot read", file=sys.stderr)
            return 1

        contexts, complaints = contexts_and_complaints(lupdate, src, os.path.join(src, "core"), scratch)
        wrong = misfiled(contexts, complaints)
        if wrong:
            print("Texts lupdate files where tr() never looks:", file=sys.stderr)
            print("\n".join(wrong), file=sys.stderr)
            return 1
        if not contexts:
            print("lupdate found no text in src/core", file=sys.stderr)
            return 1
        print("%d texts in %d contexts, each where tr() looks" % (sum(contexts.values()), len(contexts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
