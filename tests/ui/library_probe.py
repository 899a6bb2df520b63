"""Reads the Library of a running TolvanPacker as a screen reader does, over AT-SPI, and prints
what it found as one JSON object: the window's texts on every tab, the order of the Library's
rows, and a run that the user stops (with tolvanpack stop: the window's own Stop is driven by the widget
tests).

Run as screenreader_probe.py is (its own D-Bus session, DISPLAY set); the Desktop is prepared
by the test. Arguments: the program, tolvanpack, and the name of the app to launch and stop.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
import screenreader_probe as sr  # noqa: E402


def texts(o, found, depth=0):
    """Every name, description and text in the tree under o."""
    d = sr.describe(o)
    for key in ("name", "description", "text"):
        if d.get(key):
            found.append(d[key])
    if depth < 14:
        for i in range(o.childCount):
            texts(o.getChildAtIndex(i), found, depth + 1)
    return found


def main():
    program, tolvanpack, app_name = sys.argv[1], sys.argv[2], sys.argv[3]
    report = {}
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app_process = None
    try:
        time.sleep(1)
        pyatspi.Registry.registerEventListener(sr.record, "object:property-change:accessible-description")
        app_process = subprocess.Popen([program], env=env)
        app = sr.wait_for(sr.find_app, 30)
        if app is None:
            report["error"] = "TolvanPacker did not appear on the AT-SPI bus"
            return report
        frame = sr.wait_for(lambda: sr.find(app, sr.by("frame")), 10)
        sr.wait_for(lambda: sr.find(frame, sr.by("status bar")), 10)
        sr.pump(1)

        # What the window says, on every tab.
        tabs = {t.name: t for t in (sr.find(frame, sr.by("page tab list")) or [])}
        report["tab_descriptions"] = {name: t.description or "" for name, t in tabs.items()}
        said = []
        for name in ("Classic", "DX12 Metal", "Steam Online", "Library"):
            sr.do_action(tabs[name])
            sr.pump(1)
            said.extend(texts(frame, []))
        report["texts"] = said

        # The rows, top to bottom.
        apps = sr.wait_for(lambda: sr.find(frame, sr.by("list", "Packed apps")), 15)
        sr.wait_for(lambda: apps.childCount > 0, 10)
        report["rows"] = [apps.getChildAtIndex(i).name for i in range(apps.childCount)]

        # Launch, then stop: the row then reads as stopped.
        item = sr.find(apps, sr.by("list item", app_name))
        run = {"item_found": item is not None}
        if item is not None:
            sr.do_action(sr.find(item, lambda o: o is not None and o.name == "Launch " + app_name))
            run["running"] = bool(sr.wait_for(lambda: item.description.startswith("Running since "), 30))
            run["while_running"] = item.description
            stopped = subprocess.run([tolvanpack, "stop", app_name], capture_output=True, text=True, timeout=60)
            run["stop_said"] = stopped.stdout + stopped.stderr
            sr.wait_for(lambda: item.description.startswith("Stopped at "), 30)
            sr.pump(0.5)
            run["item"] = sr.describe(item)
            run["buttons"] = [item.getChildAtIndex(i).name for i in range(item.childCount)]
        report["stop"] = run
        return report
    finally:
        if app_process is not None:
            app_process.terminate()
            try:
                app_process.wait(5)
            except subprocess.TimeoutExpired:
                app_process.kill()
        bus.terminate()
        try:
            bus.wait(5)
        except subprocess.TimeoutExpired:
            bus.kill()


if __name__ == "__main__":
    print(json.dumps(main(), indent=1))
