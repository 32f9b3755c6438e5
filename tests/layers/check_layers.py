#!/usr/bin/env python3
"""Fails when a source file under app/src includes a header of a layer it may not use.

The layers, lowest first: lib (the shared helpers), then shell (the window shell) and the
subsystems modules, cache and update, each on lib alone, then lib/app (the composition, with
the helpers in the app shell's folder but a layer of its own), which may use all of them. No subsystem includes another, and the shell includes nothing of the app.

    check_layers.py SRC_DIR
"""
import os
import re
import sys

SUBSYSTEMS = {"modules", "cache", "update"}
# What each folder's sources may include, besides their own folder's headers.
ALLOWED = {
    "lib": {"lib"},
    "shell": {"lib"},
    **{s: {"lib"} for s in SUBSYSTEMS},
    "app": {"lib", "shell", "app"} | SUBSYSTEMS,
    "": {"app", "lib"},  # main.cpp and the entries of the private libraries
}
# Generated headers: the build settings belong to the base, the page assets to the app.
GENERATED = {"config.h": "lib", "page_assets.h": "app"}
# Opening a module: a web module opens in a window of its own, which only the app can make.
EXCEPTIONS = {("modules/open.cpp", "lib/app/windows.h")}

# How a layer is named in a fault.
NAMES = {"": "main", "app": "lib/app"}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def layer_of_header(name):
    if name in GENERATED:
        return GENERATED[name]
    if name.startswith("lib/app/"):
        return "app"
    first = name.split("/", 1)[0]
    return first if "/" in name and first in ALLOWED and first != "app" else None


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "shell" and len(parts) > 2 and parts[1] == "webext":
        return "webext"
    if parts[0] == "lib" and len(parts) > 2 and parts[1] == "app":
        return "app"
    return parts[0] if len(parts) > 1 else ""


def check(src):
    faults = []
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".cpp", ".h", ".h.in")):
                continue
            path = os.path.relpath(os.path.join(root, f), src)
            folder = folder_of(path)
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    target = layer_of_header(header)
                    if target is None or (path, header) in EXCEPTIONS:
                        continue
                    # The web extension runs in WebKit's web process: it shares the shell's wire
                    # names and nothing else.
                    if folder == "webext":
                        allowed = header == "shell/wire.h"
                    else:
                        allowed = target == folder or target in ALLOWED.get(folder, set())
                    if not allowed:
                        faults.append(f"{path}:{number}: {NAMES.get(folder, folder)} may not include {header}")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers")
        sys.exit(1)
    print("layers: every include goes downward")


if __name__ == "__main__":
    main()
