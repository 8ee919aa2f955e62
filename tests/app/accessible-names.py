# SPDX-License-Identifier: MIT
# Reads the messenger's accessibility tree over AT-SPI, as a screen reader
# does, once its conversation tab is there: every control a user can reach
# (buttons, fields, lists, tabs, menu items...) must have a name. Prints the
# tree; exits 1 naming each control without one.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

CONTROLS = {"push button", "toggle button", "check box", "radio button", "text", "password text",
            "entry", "combo box", "spin button", "list", "tree", "tree table", "table", "page tab",
            "page tab list", "menu item", "check menu item", "slider", "scroll bar"}
# Scroll bars are named by their orientation only where a toolkit does so;
# Qt's are reached through their view, which is named.
UNNAMED_ALLOWED = {"scroll bar"}


def walk(node, depth, path, out, lines):
    role = node.get_role_name()
    name = (node.get_name() or "").strip()
    lines.append("  " * depth + f"{role}: {name!r}")
    if role in CONTROLS and role not in UNNAMED_ALLOWED and not name:
        out.append(" > ".join(path + [role]))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, path + [f"{role} {name!r}"], out, lines)


def find_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "zorvel":
            return app
    return None


deadline = time.time() + 20
while True:
    app = find_app()
    lines, unnamed = [], []
    if app is not None:
        walk(app, 0, [], unnamed, lines)
        if any("page tab: '100002'" in line for line in lines):
            break
    if time.time() > deadline:
        print("\n".join(lines) if lines else "accessible-names: the messenger is not on the AT-SPI bus")
        sys.exit(1)
    time.sleep(0.2)

print("\n".join(lines))
if unnamed:
    print("controls without an accessible name:")
    print("\n".join("  " + u for u in unnamed))
    sys.exit(1)
print(f"accessible-names: {len(lines)} nodes, every control named")
