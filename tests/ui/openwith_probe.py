"""Opens files with TolvanPacker as a desktop does and reads the window over AT-SPI, as a screen
reader would; prints what it found as one JSON object.

Run inside its own D-Bus session with DISPLAY, HOME, PATH (the installed tolvanpacker first),
XDG_DATA_DIRS and XDG_RUNTIME_DIR set:

    openwith_probe.py ENTRY SETUP MSI MISSING OTHER_DISPLAY

ENTRY is the installed menu entry, SETUP a real setup program, MSI a Windows Installer package,
MISSING a path that does not exist, OTHER_DISPLAY a second X server of the same user.
"""
import json
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def pump(seconds):
    end = time.time() + seconds
    context = GLib.MainContext.default()
    while time.time() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        try:
            found = predicate()
        except Exception:
            found = None
        if found:
            return found
        pump(0.1)
    return None


def apps():
    return [a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "TolvanPacker"]


def find(root, predicate):
    return pyatspi.findDescendant(root, predicate)


def findall(root, predicate):
    return pyatspi.findAllDescendants(root, predicate)


def states(o):
    return sorted(pyatspi.stateToString(s) for s in o.getState().getStates())


def showing(role, prefix):
    return lambda o: (o is not None and o.getRoleName() == role and (o.name or "").startswith(prefix)
                      and "showing" in states(o))


def window_state(app):
    """What the window shows of the chosen file: the drop zone, the install box, the action
    button and the status bar; and how many windows the one application has."""
    frames = findall(app, lambda o: o is not None and o.getRoleName() == "frame")
    zone = find(app, lambda o: o is not None and o.getRoleName() == "push button"
                and ((o.name or "").startswith("Executable: ") or o.name == "Drop .exe file here"))
    install = find(app, showing("check box", "Install it"))
    action = find(app, lambda o: o is not None and o.getRoleName() == "push button"
                  and ((o.name or "").startswith("Pack ") or (o.name or "").startswith("Install ")))
    bar = find(app, lambda o: o is not None and o.getRoleName() == "status bar")
    return {
        "frames": len(frames),
        "zone": zone.name if zone else None,
        "install_box": install.name if install else None,
        "install_checked": ("checked" in states(install)) if install else None,
        "action": action.name if action else None,
        "status": bar.queryText().getText(0, -1) if bar else None,
    }


def wait_for_state(app, predicate, seconds=30):
    found = wait_for(lambda: predicate(window_state(app)), seconds)
    pump(0.5)
    return window_state(app)


def stop(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    wait_for(lambda: not any(a.get_process_id() == pid for a in apps()), 15)


def start_direct(arguments, env):
    """A first start from a terminal: the window it opens, and the process."""
    process = subprocess.Popen(["tolvanpacker"] + arguments, env=env)
    app = wait_for(lambda: next((a for a in apps() if a.get_process_id() == process.pid), None), 30)
    return process, app


def run_later_start(arguments, env):
    """A later start: how it ended and how long it took."""
    began = time.time()
    process = subprocess.Popen(["tolvanpacker"] + arguments, env=env, stderr=subprocess.PIPE)
    try:
        _, err = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return {"exit": None, "seconds": time.time() - began}
    return {"exit": process.returncode, "seconds": time.time() - began, "stderr": err.decode(errors="replace")}


def main():
    entry, setup, msi, missing, other_display = sys.argv[1:6]
    report = {}
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = []
    try:
        time.sleep(1)

        # "Open With" from a file manager: the menu entry started with the setup as its file.
        # (The window inherits gio's standard streams, so they are not pipes that would stay open.)
        log = os.path.join(os.environ["HOME"], "gio.log")
        with open(log, "w") as streams:
            launched = subprocess.run(["gio", "launch", entry, setup], env=env, stdout=streams, stderr=streams,
                                      timeout=30)
        with open(log) as streams:
            report["gio"] = {"exit": launched.returncode, "stderr": streams.read()}
        app = wait_for(lambda: apps()[0] if apps() else None, 30)
        if app is None:
            report["error"] = "TolvanPacker did not appear on the AT-SPI bus after gio launch"
            return report
        first_pid = app.get_process_id()
        started.append(first_pid)
        report["gio_window"] = wait_for_state(app, lambda s: s["install_box"])

        # A second "Open With", of an installer package: the same window takes it.
        report["second_start"] = run_later_start([msi], env)
        report["after_second"] = wait_for_state(app, lambda s: s["zone"] and "msi" in s["zone"])
        report["apps_after_second"] = len(apps())

        # A path that is not there, handed to the running window.
        report["missing_start"] = run_later_start([missing], env)
        report["after_missing"] = wait_for_state(app, lambda s: s["status"] and s["status"].startswith("Could not"))

        # The same user on another display gets a window of its own there.
        other_env = dict(env, DISPLAY=other_display)
        other = subprocess.Popen(["tolvanpacker", setup], env=other_env)
        time.sleep(4)
        report["other_display_running"] = other.poll() is None
        other_app = wait_for(lambda: next((a for a in apps() if a.get_process_id() == other.pid), None), 20)
        report["other_display_window"] = window_state(other_app) if other_app else None
        report["first_after_other"] = window_state(app)
        other.terminate()
        other.wait(10)
        stop(first_pid)

        # Started from a terminal with a path, no window running: the path that is not there
        # opens the window with the warning, and the setup opens it with the setup chosen.
        for key, path, ready in (("direct_missing", missing, lambda s: s["status"] and s["status"] != "Ready"),
                                 ("direct_setup", setup, lambda s: s["install_box"])):
            process, direct = start_direct([path], env)
            if direct is None:
                report[key] = None
            else:
                report[key] = wait_for_state(direct, ready)
            process.terminate()
            process.wait(10)
        return report
    finally:
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        bus.terminate()
        try:
            bus.wait(5)
        except subprocess.TimeoutExpired:
            bus.kill()


if __name__ == "__main__":
    print(json.dumps(main(), indent=1))
