"""Reads a running TolvanPacker the way a screen reader does, over AT-SPI, and prints what it
found as one JSON object.

Run inside its own D-Bus session with DISPLAY set: it starts the AT-SPI bus and the program
given as its argument, finds the window in the accessible tree, uses the tabs' and buttons'
actions, presses keys through the AT-SPI registry, records the events the program sends, and
stops everything it started.
"""
import json
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

events = []


def record(event):
    try:
        source = event.source
        events.append({
            "type": event.type,
            "role": source.getRoleName(),
            "name": source.name or "",
            "detail1": event.detail1,
            "data": event.any_data if isinstance(event.any_data, str) else "",
        })
    except Exception as error:  # a source that died meanwhile
        events.append({"type": event.type, "error": str(error)})


def pump(seconds):
    """Lets AT-SPI deliver events and answers for a while."""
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


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "TolvanPacker":
            return app
    return None


def find(root, predicate):
    return pyatspi.findDescendant(root, predicate)


def by(role, name=None):
    return lambda o: o is not None and o.getRoleName() == role and (name is None or o.name == name)


def states(o):
    return sorted(pyatspi.stateToString(s) for s in o.getState().getStates())


def describe(o):
    d = {"role": o.getRoleName(), "name": o.name or "", "description": o.description or "", "states": states(o)}
    try:
        text = o.queryText()
        d["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    try:
        action = o.queryAction()
        d["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    return d


def tree(o, depth=0):
    d = describe(o)
    d["children"] = [tree(o.getChildAtIndex(i), depth + 1) for i in range(o.childCount)] if depth < 12 else []
    return d


def do_action(o):
    o.queryAction().doAction(0)


def events_since(mark, kind):
    return [e for e in events[mark:] if e["type"].startswith(kind)]


def press_key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def main():
    program = sys.argv[1]
    report = {}
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app_process = None
    try:
        time.sleep(1)
        for kind in ("object:text-changed", "object:state-changed:showing", "object:state-changed:selected",
                     "object:state-changed:focused", "object:state-changed:active",
                     "object:property-change:accessible-name",
                     "object:property-change:accessible-description"):
            pyatspi.Registry.registerEventListener(record, kind)
        app_process = subprocess.Popen([program], env=env)
        app = wait_for(find_app, 30)
        if app is None:
            report["error"] = "TolvanPacker did not appear on the AT-SPI bus"
            return report
        frame = wait_for(lambda: find(app, by("frame")) or (app.getChildAtIndex(0) if app.childCount else None), 10)
        wait_for(lambda: find(frame, by("status bar")), 10)
        pump(1)
        report["tree"] = tree(frame)

        # The tab action, as a reader's "activate" does it.
        tabs = {t.name: t for t in (find(frame, by("page tab list")) or [])}
        mark = len(events)
        do_action(tabs["Library"])
        wait_for(lambda: len(events_since(mark, "object:state-changed:selected")) >= 2, 20)
        wait_for(lambda: find(frame, by("label", "No packed .app bundles on Desktop yet")), 10)
        pump(0.5)
        report["after_library_action"] = {
            "selected": [name for name, t in tabs.items() if "selected" in states(t)],
            "library_text_showing": bool(find(frame, lambda o: o is not None and o.name ==
                                               "No packed .app bundles on Desktop yet" and
                                               "showing" in states(o))),
            "pack_button_showing": bool(find(frame, lambda o: o is not None and o.getRoleName() == "push button"
                                              and o.name.startswith("Pack ") and "showing" in states(o))),
            "events": events_since(mark, "object:state-changed:selected"),
        }
        do_action(tabs["DX12 Metal"])
        pump(1)

        # A new status, then the same one again.
        pack = wait_for(lambda: find(frame, lambda o: o is not None and o.getRoleName() == "push button"
                                     and o.name.startswith("Pack ") and "showing" in states(o)), 10)
        statuses = []
        for press in range(2):
            mark = len(events)
            do_action(pack)
            if press == 0:
                wait_for(lambda: events_since(mark, "object:state-changed:showing"), 20)
            # Long enough for a late or repeated announcement to show up.
            pump(2)
            bar = find(frame, by("status bar"))
            statuses.append({
                "status_bar": describe(bar),
                "notification": describe(bar.getChildAtIndex(bar.childCount - 1)),
                "events": [e for e in events[mark:] if e.get("role") in ("status bar", "notification")],
            })
        report["pack_presses"] = statuses

        # The file picker, opened with Space on the drop zone and closed with Return on a file.
        zone = find(frame, lambda o: o is not None and o.getRoleName() == "push button"
                    and o.name == "Drop .exe file here")
        chosen = os.path.join(os.environ["HOME"], "Game.exe")
        with open(chosen, "wb") as f:
            f.write(b"MZ")
        for attempt, close_with in enumerate(("choose", "cancel")):
            zone.queryComponent().grabFocus()
            wait_for(lambda: "focused" in states(zone), 5)
            press_key(0x20)  # space
            dialog = wait_for(lambda: find(app, by("dialog")), 15)
            picker = {"opened": dialog is not None}
            if dialog is not None:
                field = wait_for(lambda: find(dialog, lambda o: o is not None and o.getRoleName() == "text"
                                              and "focused" in states(o)), 10)
                if close_with == "choose" and field is not None:
                    field.queryEditableText().setTextContents(chosen)
                    pump(0.5)
                    press_key(0xff0d)  # Return
                else:
                    press_key(0xff1b)  # Escape
                picker["closed"] = bool(wait_for(lambda: not find(app, by("dialog")), 15))
                pump(1.5)
            picker["frame_states"] = states(frame)
            picker["zone"] = describe(zone)
            picker["focused"] = [describe(o) for o in
                                 [find(app, lambda o: o is not None and "focused" in states(o))] if o]
            report["picker_" + close_with] = picker

        # A packed app whose program fails, launched from its row with the button's action.
        bundle = os.path.join(os.environ["HOME"], "Desktop", "Game.app")
        os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
        os.makedirs(os.path.join(bundle, "Contents", "Resources"))
        with open(os.path.join(bundle, "Contents", "Resources", "tolvan.marker"), "w") as f:
            f.write("tp")
        launcher = os.path.join(bundle, "Contents", "MacOS", "launcher")
        with open(launcher, "w") as f:
            f.write("#!/bin/bash\necho hello\nexit 3\n")
        os.chmod(launcher, 0o755)
        do_action(tabs["DX12 Metal"])
        pump(0.5)
        do_action(tabs["Library"])
        item = wait_for(lambda: find(frame, by("list item", "Game")), 15)
        run = {"item_found": item is not None}
        if item is not None:
            launch = find(item, lambda o: o is not None and o.name == "Launch Game")
            mark = len(events)
            do_action(launch)
            bar = find(frame, by("status bar"))
            wait_for(lambda: "exited with status 3" in (bar.queryText().getText(0, -1)), 20)
            pump(1)
            run["item"] = describe(item)
            run["buttons"] = [describe(item.getChildAtIndex(i)) for i in range(item.childCount)]
            run["status_bar"] = describe(bar)
            run["events"] = [e for e in events[mark:] if e["type"].startswith("object:property-change:accessible-description")
                             or e.get("role") in ("status bar", "notification")]
        report["launch"] = run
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
