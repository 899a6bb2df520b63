"""Follows an install in a running TolvanPacker the way a screen reader user does, over AT-SPI,
and prints what it found as one JSON object.

Run inside its own D-Bus session, with DISPLAY set to an X server that a window manager manages:
  install_probe.py PROGRAM SETUP GO_AHEAD_FILE PREFIX
It starts the AT-SPI bus and PROGRAM with SETUP (taken as a drop), presses Install, records what
is announced, raises another window over the installer's, presses Show Installer, lets the
installer end by writing GO_AHEAD_FILE, reads the choice of programs, presses Pack and reads where
the focus is. The installer's window id is read from PREFIX/installer.window.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
import screenreader_probe as sr  # noqa: E402
from screenreader_probe import describe, pump, states, wait_for  # noqa: E402


def showing(role, name=None, prefix=None):
    def matches(o):
        return (o is not None and o.getRoleName() == role and "showing" in states(o)
                and (name is None or o.name == name) and (prefix is None or (o.name or "").startswith(prefix)))
    return matches


def active_window():
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
    try:
        return int(out.rsplit("#", 1)[1].split(",")[0].strip(), 16)
    except (IndexError, ValueError):
        return 0


def read_int(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 0


def main():
    program, setup, go_ahead, prefix = sys.argv[1:5]
    report = {}
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app_process = None
    other = None
    try:
        time.sleep(1)
        for kind in ("object:state-changed:showing", "object:state-changed:focused"):
            pyatspi.Registry.registerEventListener(sr.record, kind)
        app_process = subprocess.Popen([program, setup], env=env)
        app = wait_for(sr.find_app, 30)
        if app is None:
            report["error"] = "TolvanPacker did not appear on the AT-SPI bus"
            return report
        install = wait_for(lambda: pyatspi.findDescendant(
            app, lambda o: showing("push button", prefix="Install")(o) and "enabled" in states(o)), 30)
        if install is None:
            report["error"] = "no Install button was offered for the setup"
            return report
        mark = len(sr.events)
        install.queryAction().doAction(0)

        window_file = os.path.join(prefix, "installer.window")
        installer = wait_for(lambda: read_int(window_file), 60)
        line = wait_for(lambda: pyatspi.findDescendant(app, lambda o: showing("label", "What to do now")(o)
                                                        and o.queryText().getText(0, -1).startswith("Finish")), 20)
        pump(1)
        report["announced"] = [e["name"] for e in sr.events[mark:]
                               if e.get("role") == "notification" and e["type"] == "object:state-changed:showing"
                               and e["detail1"] == 1]
        busy = pyatspi.findDescendant(app, showing("progress bar"))
        report["busy"] = describe(busy) if busy else {}
        report["line"] = describe(line) if line else {}

        show = {"installer_window": installer or 0}
        button = wait_for(lambda: pyatspi.findDescendant(app, showing("push button", "Show Installer")), 10)
        show["found"] = button is not None
        if button is not None and installer:
            show["description"] = button.description or ""
            # The installer is active once it maps; another window then comes over it.
            wait_for(lambda: active_window() == installer, 10)
            other = subprocess.Popen(["xlogo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: active_window() not in (0, installer), 10)
            show["active_before"] = active_window()
            button.queryAction().doAction(0)
            wait_for(lambda: active_window() == installer, 10)
            show["active_after"] = active_window()
        report["show_installer"] = show
        # As a user closes what they no longer need: once the installer's window goes, the window
        # manager gives TolvanPacker the focus again.
        if other is not None:
            other.terminate()
            other.wait(5)
            other = None

        with open(go_ahead, "w"):
            pass
        pack = wait_for(lambda: pyatspi.findDescendant(app, showing("push button", "Pack")), 60)
        pump(1)
        report["choice"] = ["%s|%s" % (o.getRoleName(), o.name) for o in pyatspi.findAllDescendants(
            app, lambda o: o is not None and o.getRoleName() in ("radio button", "check box", "text")
            and "showing" in states(o))]
        if pack is None:
            report["error"] = "the choice of programs was not shown"
            return report
        pack.queryAction().doAction(0)
        desktop_app = os.path.join(os.environ["HOME"], "Desktop", "Sketchpad.app")
        wait_for(lambda: os.path.isdir(desktop_app), 30)
        focused = wait_for(lambda: pyatspi.findDescendant(
            app, lambda o: o is not None and o.getRoleName() == "list item" and "focused" in states(o)), 15)
        if focused is None:
            focused = pyatspi.findDescendant(app, lambda o: o is not None and "focused" in states(o))
        report["focused_after_pack"] = describe(focused) if focused else {}
        return report
    finally:
        for process in (other, app_process, bus):
            if process is not None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


if __name__ == "__main__":
    print(json.dumps(main(), indent=1))
